// The command line of mirel-update: options, the usage text, key decoding and the exact
// output lines (event lines, status lines) with their exit codes.
//
// Pure functions without I/O, so that every text and code is checked by unit tests; the
// program (updater_program.h) writes what these return. Any thread.
//
//   const char* const argv[] = {"mirel-update", "--channel", "https://cdn.example/live"};
//   CommandLine line = parseCommandLine(3, argv);
//   if (line.action == CommandAction::Exit) return;  // errorText to stderr, exit with exitCode
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/progress_event.h"
#include "engine/update_runner.h"
#include "platform/failure.h"
#include "platform/process.h"

namespace mirel::updater {

// Exit codes of mirel-update; never renumbered.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 3;

struct UpdaterOptions {
  std::string channelUrl;
  std::filesystem::path installDir;
  std::string keyText;
  bool checkOnly = false;
  bool repair = false;
  bool steamMode = false;
  uint64_t bandwidth = 0;
  int32_t parallel = 0;  // connections; 0 = engine::kAutomaticConnections
  // The launcher this run stands in for, compared with a channel's "minLauncherVersion". Not the
  // build's version: callers and channels rely on 1.0.0 when --launcher-version is not given.
  std::string launcherVersion = "1.0.0";
  bool applyPending = false;
  platform::ProcessId waitPid = 0;
  bool progress = false;  // live progress line on standard error
  // Beyond the five usage lines (documented in the README): the largest "release.json"
  // fetched, and taking an older release or another channel than the installed one.
  uint64_t maxManifestBytes = engine::kDefaultMaxManifestBytes;
  bool allowDowngrade = false;
  bool switchChannel = false;
  // A studio's own root certificate (PEM), trusted beside the system's store.
  std::filesystem::path caFile;
};

enum class CommandAction {
  Exit,          // write errorText to standard error and end with exitCode
  ApplyPending,  // apply the postponed replacements
  Run,           // an update run
};

struct CommandLine {
  CommandAction action = CommandAction::Exit;
  int exitCode = kExitUsage;
  std::string outText;    // for Exit: what goes to standard output (the help; may be empty)
  std::string errorText;  // for Exit: what goes to standard error (may be empty)
  UpdaterOptions options;
};

// "mirel-update <version>\n", what --version prints to standard output.
std::string versionLine();

// The short usage, five lines: on standard error after every argument error.
const std::string& usageText();

// What --help prints to standard output: the usage, then every option with a line on what it
// does (German, for players and support).
const std::string& helpText();

// A --bandwidth value: bytes per second in decimal, optionally followed by k, M or G
// (binary multiples: 500k = 512000). nullopt for anything else or beyond 64 bits.
std::optional<uint64_t> parseBandwidth(std::string_view text);

// Walks the arguments (argv[0] is the program) and decides what to do. Handles every
// argument error, including malformed numbers, before anything touches the network or disk.
// The key text is not decoded here (see chooseChannelKey).
CommandLine parseCommandLine(int argc, const char* const* argv);

// Hex text to bytes, two digits per byte, high nibble first. Throws std::invalid_argument
// "hex length must be even" or "invalid hex digit". Any even length is accepted.
std::vector<uint8_t> decodeKeyHex(std::string_view text);

// Outcome of choosing the channel key: a key of any length, or an error text (ending in
// "\n") for standard error with the exit code.
struct KeyChoice {
  std::vector<uint8_t> key;
  std::string errorText;
  int exitCode = kExitOk;
};

// --key when given; otherwise the trust-anchors file of the environment, update-live first,
// then update-test. Rejects every result that is not exactly 32 bytes.
KeyChoice chooseChannelKey(const std::string& keyText);

// "manifest\trelease.json\t0/0\tfetch\n" and the like.
std::string formatEventLine(const engine::ProgressEvent& event);

// Whether the line of an event may wait in a batch (BatchedConsole::outSoon): download,
// verify and apply lines come by the thousand. Every other event (a phase change, a pause,
// the end) is written at once, after every line before it.
bool eventLineMayWait(engine::ProgressKind kind);

// The line for standard error after a failed run, for the person at the console: what failed
// and where (the channel's host for a connection problem), what to do (the option that allows
// a refused downgrade or channel change), and the failure's code in brackets.
// `message` is the run's error event text, `channelUrl` the --channel value.
//   "mirel-update: Der Server cdn.example.com ist nicht erreichbar (Verbindung fehlgeschlagen).
//    Bitte die Internetverbindung und die Adresse bei --channel prüfen. [transport]\n"
std::string failureHint(platform::FailureCode code, const std::string& message,
                        const std::string& channelUrl);

// What standard error gets after Ctrl-C ended a run: the next run continues the downloads.
const std::string& interruptedText();

// "status\tup-to-date\n" … and the exit code of a finished run.
std::string statusLine(engine::UpdateResult result);
int exitCodeFor(engine::UpdateResult result);

// The updater's own executable as the run's launcherExe: argv[0] made absolute against
// `currentDir`. A bare name (no separator) was found through PATH, so the running
// executable's real path is used instead. Empty when argv[0] is missing or empty.
std::filesystem::path ownExecutablePath(const char* argv0, const std::filesystem::path& currentDir,
                                        const std::filesystem::path& runningExecutable);

}  // namespace mirel::updater
