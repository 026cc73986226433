/*
 * Carries one call of the updater from its parsed command line to its exit code: print what the
 * parser decided, apply postponed replacements, or run one update. An update first settles what
 * can end it early (libsodium, the CA file, the channel key), then builds the request, and only
 * after that creates the runner. Events flow from the runner through the progress callback into a
 * batched console that the progress line shares, while errors found earlier go straight to the
 * plain console. An interrupt reaches the runner through an atomic pointer that is set for the
 * length of the run.
 */
#include "updater/updater_program.h"

#include <sodium.h>

#include <atomic>
#include <filesystem>
#include <optional>

#include "engine/apply_staging.h"
#include "engine/support_log.h"
#include "net/project_ca_file.h"
#include "platform/installation_lock.h"
#include "platform/interrupt_watch.h"
#include "platform/paths.h"
#include "platform/thread_guard.h"
#include "platform/version.h"
#include "updater/batched_console.h"
#include "updater/command_line.h"
#include "updater/progress_line.h"

namespace mirel::updater {
namespace {

constexpr const char* kBusyText =
    "Die Installation wird gerade von einem anderen Programm aktualisiert. "
    "Bitte warten, bis es fertig ist, und dann erneut versuchen.\n";

// The postponed replacements touch the staging folder a running update writes into, so they
// wait for no run: they take the installation lock like a run does.
int applyPending(const UpdaterOptions& options, Console& console) {
  // Declared outside the condition so that it lives until the function returns and covers the
  // replacements below.
  platform::InstallationLock lock;
  std::error_code error;
  // Only Busy turns the call away; any other lock result goes on to the replacements. The folder
  // is checked first, so a path that is no directory is not locked at all, and an error while
  // checking counts as no directory.
  if (std::filesystem::is_directory(options.installDir, error) &&
      lock.acquire(options.installDir) == platform::LockResult::Busy) {
    console.err(kBusyText);
    return kExitFailed;
  }
  bool nothingLeft = false;
  bool dropped = false;
  platform::GuardOutcome outcome = platform::runGuarded([&] {
    nothingLeft = engine::applyPendingReplacements(options.installDir, options.waitPid,
                                                   platform::defaultFileSystem(), {},
                                                   [&console, &dropped](const std::string& text) {
                                                     dropped = true;
                                                     console.err(text + "\n");
                                                   });
  });
  // Looked at before the two flags: after a failure nothingLeft may never have been assigned.
  if (outcome.failed) {
    console.err("pending-replace.json konnte nicht angewendet werden: " + outcome.text + "\n");
    return kExitFailed;
  }
  // A dropped replacement is content the installation still lacks: the next run fetches it.
  if (dropped) {
    console.err(
        "Nicht alle aufgeschobenen Ersetzungen konnten ausgeführt werden; "
        "der nächste Update-Lauf lädt die fehlenden Dateien.\n");
    return kExitFailed;
  }
  // False without a dropped item means that some replacement still waits in the pending file, for
  // example because its target is in use.
  return nothingLeft ? kExitOk : kExitFailed;
}

// The error_code overload keeps a working directory that was deleted or cannot be read from
// throwing; the caller then gets an empty path.
std::filesystem::path currentDirectory() {
  std::error_code error;
  std::filesystem::path current = std::filesystem::current_path(error);
  return error ? std::filesystem::path() : current;
}

int runUpdate(const UpdaterOptions& options, const char* argv0, Console& console,
              const UpdaterEnvironment& environment) {
  // sodium_init returns 1 when the library is already initialised, so only a negative value is a
  // failure.
  if (sodium_init() < 0) {
    console.err("libsodium init failed\n");
    return kExitFailed;
  }
  // Before the run's first request and before any of its threads exists.
  if (!options.caFile.empty()) {
    const net::ProjectCaResult loaded =
        net::loadProjectCaFile(options.caFile, net::CaFileRule::MustExist);
    if (loaded.failure != platform::FailureCode::None) {
      console.err("--ca " + platform::pathToUtf8(options.caFile) + ": " + loaded.error + "\n");
      return kExitUsage;
    }
  }
  KeyChoice key = chooseChannelKey(options.keyText);
  if (!key.errorText.empty()) {
    console.err(key.errorText);
    return key.exitCode;
  }

  // Ctrl-C cancels the run, so the progress line ends, staging keeps what arrived and the
  // status line still comes. The watch exists before any thread does, so all inherit its mask.
  std::atomic<engine::UpdateRunner*> running{nullptr};
  std::atomic<bool> interrupted{false};
  std::optional<platform::InterruptWatch> watch;
  if (environment.watchInterrupts) {
    // The flag is set before the pointer is read, while the code below stores the pointer before
    // it reads the flag. Whichever side comes second sees the other's write, so an interrupt
    // between the two is not lost; at worst cancel is called twice.
    watch.emplace([&running, &interrupted](int) {
      interrupted = true;
      if (engine::UpdateRunner* runner = running.load()) runner->cancel();
    });
  }

  engine::UpdateRequest request;
  request.channelUrl = options.channelUrl;
  request.installDir = options.installDir;
  request.publicKey = std::move(key.key);
  // Declared before the runner and the progress line because both reach it by reference; it is
  // destroyed after them.
  BatchedConsole batched(console);
  std::string lastError;  // of the run's thread: error events come under the run's event lock
  request.onProgress = [&batched, &lastError](const engine::ProgressEvent& event) {
    if (event.kind == engine::ProgressKind::Error) lastError = event.message;
    if (eventLineMayWait(event.kind)) {
      batched.outSoon(formatEventLine(event));
    } else {
      batched.out(formatEventLine(event));
    }
  };
  request.bandwidth = options.bandwidth;
  request.parallel = options.parallel;
  request.repair = options.repair;
  request.checkOnly = options.checkOnly;
  request.steamMode = options.steamMode;
  request.launcherVersion = options.launcherVersion;
  request.maxManifestBytes = options.maxManifestBytes;
  request.allowDowngrade = options.allowDowngrade;
  request.allowChannelSwitch = options.switchChannel;
  request.launcherExe = ownExecutablePath(argv0, currentDirectory(), platform::executablePath());

  engine::SupportLog log(environment.supportLog.empty()
                             ? engine::defaultSupportLogFolder() / "mirel-update.log"
                             : environment.supportLog);
  log.write(std::string("mirel-update ") + platform::kMirelVersion + " run start channel=" +
            options.channelUrl + " dir=" + platform::pathToUtf8(options.installDir) + " mode=" +
            (options.checkOnly ? "check"
             : options.repair  ? "repair"
                               : "update"));
  // The request is moved from here, so later code reads options instead.
  engine::UpdateRunner runner(std::move(request), environment.run);
  std::optional<ProgressLine> progressLine;
  // Its callback refers to the runner, so it must come after the runner and be gone before it.
  if (options.progress) progressLine.emplace(batched, [&runner] { return runner.progress(); });
  running = &runner;
  if (interrupted) runner.cancel();  // came before the runner could be reached
  const engine::UpdateResult result = runner.run();
  // From here an interrupt only sets the flag. The watch was declared first and outlives the
  // runner, so the pointer must not stay behind.
  running = nullptr;
  if (progressLine) progressLine->stop();
  batched.out(statusLine(result));
  // Cuts the first seven characters of the status line and then its last one. substr throws on a
  // line shorter than seven, so a change to statusLine has to be matched here.
  std::string outcome = "mirel-update run end " + statusLine(result).substr(7);
  outcome.pop_back();
  if (result == engine::UpdateResult::Failed) {
    outcome += std::string(" code=") + platform::failureCodeName(runner.failureCode()) +
               " text=" + lastError;
  }
  log.write(outcome);
  if (result == engine::UpdateResult::Failed) {
    batched.err(failureHint(runner.failureCode(), lastError, options.channelUrl));
  } else if (result == engine::UpdateResult::Cancelled && interrupted) {
    batched.err(interruptedText());
  }
  batched.stop();
  return exitCodeFor(result);
}

}  // namespace

int runUpdater(int argc, const char* const* argv, Console& console,
               const UpdaterEnvironment& environment) {
  const CommandLine line = parseCommandLine(argc, argv);
  switch (line.action) {
    case CommandAction::Exit:
      if (!line.outText.empty()) console.out(line.outText);
      if (!line.errorText.empty()) console.err(line.errorText);
      return line.exitCode;
    case CommandAction::ApplyPending: return applyPending(line.options, console);
    case CommandAction::Run:
      // With argc 0 there is no program name to read, so a null pointer is passed on.
      return runUpdate(line.options, argc > 0 ? argv[0] : nullptr, console, environment);
  }
  // Every case above returns, so this is reached only by a value outside the listed actions.
  return kExitFailed;
}

}  // namespace mirel::updater
