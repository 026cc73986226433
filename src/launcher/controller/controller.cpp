/*
 * Holds the launcher's state and moves it between phases in answer to page commands, update events
 * and the end of the game. Methods change or copy the state under mutex_, release it, and only
 * then call callbacks and emit events, because both may need the mutex again. startPlay notes the
 * wish in launchAfterUpdate_ and starts an update; that run's Done event leads to play, which
 * refreshes the session, resolves the world and launches the game.
 */
#include "launcher/controller/controller.h"

#include <optional>
#include <utility>

namespace mirel::launcher {
namespace {

// The fields "settings.set" changes, back to `from`; the rest may have moved meanwhile.
void restorePageFields(LauncherSettings& to, const LauncherSettings& from) {
  to.installDir = from.installDir;
  to.installDirChosen = from.installDirChosen;
  to.language = from.language;
  to.channel = from.channel;
  to.bandwidth = from.bandwidth;
}

}  // namespace

const char* phaseName(Phase phase) {
  switch (phase) {
    case Phase::boot: return "boot";
    case Phase::playing: return "playing";
    case Phase::error: return "error";
    default: break;
  }
  // pageShowing may answer with a page that belongs to another phase; comparing the phases turns
  // that case into "unknown" instead of a wrong name.
  const Page& page = pageShowing(phase);
  return page.phase == phase ? page.name : "unknown";
}

// Returns a copy, so callers can read it without the lock; it may be out of date as soon as it is
// returned.
LauncherState LauncherController::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void LauncherController::setSettings(LauncherSettings settings) {
  std::lock_guard lock(mutex_);
  state_.settings = std::move(settings);
}

void LauncherController::setServerStatus(std::string text) {
  std::lock_guard lock(mutex_);
  state_.serverStatus = std::move(text);
}

void LauncherController::setVersion(std::string text) {
  std::lock_guard lock(mutex_);
  state_.version = std::move(text);
}

bool LauncherController::launchAfterUpdate() const {
  std::lock_guard lock(mutex_);
  return launchAfterUpdate_;
}

// A test world needs a test channel address; any other kind is always offered. The account's right
// to the test channel is not part of this answer, so callers check canUseTestChannel themselves.
bool worldOffered(const ServerInfo& world, const LauncherSettings& settings) {
  return world.kind != "test" || !settings.testChannelUrl.empty();
}

void LauncherController::setPhase(Phase phase) {
  {
    std::lock_guard lock(mutex_);
    state_.phase = phase;
  }
  // emitStatus takes mutex_ itself through snapshot, so the block above has to release it first.
  emitStatus();
}

void LauncherController::setSession(SessionInfo session) {
  {
    std::lock_guard lock(mutex_);
    state_.phase = session.ndaRequired ? Phase::nda : Phase::main;
    // Resolved before the session is moved into the state below.
    const ServerInfo world = resolveServer(session, state_.settings.selectedServer);
    if (!world.name.empty()) {
      const bool testWorld = world.kind == "test";
      // A test world moves the channel to "test" only when the account may use it and an address
      // is set; otherwise the channel stays as it was. Any other world that resolves moves it to
      // "live".
      if (!testWorld || (session.canUseTestChannel && worldOffered(world, state_.settings))) {
        state_.settings.channel = testWorld ? "test" : "live";
      }
    }
    state_.session = std::move(session);
    state_.lastUpdateError.clear();
  }
  emitStatus();
}

void LauncherController::emitStatus() {
  // One snapshot serves both events, so status and servers describe the same moment.
  const LauncherState state = snapshot();
  emit(makeStatusEvent(state));
  emitServersOf(state);
}

void LauncherController::emitSettings() { emit(makeSettingsEvent(snapshot())); }

void LauncherController::emitServers() { emitServersOf(snapshot()); }

void LauncherController::emitServersOf(const LauncherState& state) {
  emit(makeServersEvent(state));
}

void LauncherController::emit(const std::string& event) const { events_.post(event); }

void LauncherController::emitError(const LauncherError& error) const {
  emit(makeErrorEvent(error));
}

void LauncherController::emitError(const LauncherError& error, const std::string& message) const {
  emit(makeErrorEvent(error.code, message));
}

void LauncherController::emitError(const Outcome& failure) const {
  emit(makeErrorEvent(failure.code, failure.message));
}

void LauncherController::onUpdateProgress(const engine::ProgressEvent& event,
                                          const ProgressFigures& figures) {
  const auto kind = static_cast<int32_t>(event.kind);
  // Goes out before the switch changes the phase, so the pages see the progress event ahead of any
  // status event it causes.
  emit(makeProgressEvent(progressKindName(kind), event.bytesDone, event.bytesTotal, event.message,
                         figures, displayFileOf(event)));
  switch (static_cast<engine::ProgressKind>(kind)) {
    case engine::ProgressKind::Done: {
      bool playPending = false;
      {
        std::lock_guard lock(mutex_);
        // Only read here; play clears the flag when it begins.
        playPending = launchAfterUpdate_;
      }
      if (playPending && onPlayAfterUpdate) {
        onPlayAfterUpdate();
      } else if (playPending) {
        play();
      } else {
        setPhase(Phase::main);
      }
      return;
    }
    // The phase stays as it is and the text is kept in the state. Dropping the play wish keeps a
    // later run's Done from starting the game unasked.
    case engine::ProgressKind::Error: {
      std::lock_guard lock(mutex_);
      state_.lastUpdateError = event.message;
      launchAfterUpdate_ = false;
      return;
    }
    case engine::ProgressKind::Cancelled: {
      std::lock_guard lock(mutex_);
      launchAfterUpdate_ = false;
      return;
    }
    default: {
      std::lock_guard lock(mutex_);
      // Set without a status event, since the progress event above has already gone to the pages.
      state_.phase = Phase::update;
      return;
    }
  }
}

void LauncherController::ready() {
  emitStatus();
  emitSettings();
}

void LauncherController::startUpdate(bool repair) {
  // The phase changes first, so the status event precedes whatever the new run reports.
  setPhase(Phase::update);
  if (onStartUpdate) onStartUpdate(repair);
}

void LauncherController::login(const BridgeCommand& command) {
  if (!onLogin) {
    emitError(kNoLogin);
    return;
  }
  Result<SessionInfo> signedIn =
      onLogin(command.username, command.password, command.totp, command.remember);
  if (signedIn.ok()) {
    setSession(std::move(signedIn.value));
  } else {
    emitError(signedIn);
  }
}

void LauncherController::steamLogin() {
  if (!onSteamLogin) {
    emitError(kSteamUnavailable);
    setPhase(Phase::steam);
    return;
  }
  AuthResult result = onSteamLogin();
  if (result.ok()) {
    setSession(std::move(result.value));
  } else if (result.code == kSteamNotLinked.code) {
    // An account that is not linked leads to the Steam page, with the error sent after the status.
    // Other sign-in failures leave the phase alone.
    setPhase(Phase::steam);
    emitError(kSteamNotLinked, result.message);
  } else {
    emitError(kSteamLoginFailed, result.message);
  }
}

// Checks in order: signed in, agreement accepted, no game running. The local phase carries the
// decision out of the lock, with boot standing for "no session".
void LauncherController::startPlay() {
  Phase phase;
  {
    std::lock_guard lock(mutex_);
    if (!state_.session) {
      phase = Phase::boot;
    } else {
      // Written to the state too, so the status event sent below shows the agreement page.
      if (state_.session->ndaRequired) state_.phase = Phase::nda;
      phase = state_.phase;
    }
  }
  if (phase == Phase::boot) {
    emitError(kAuthRequired);
    return;
  }
  if (phase == Phase::nda) {
    emitStatus();
    return;
  }
  // One game at a time: not even the update before a start while it runs.
  if (phase == Phase::playing) {
    emitError(kAlreadyPlaying);
    return;
  }
  if (!onStartUpdate) {
    play();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Set before the run starts, because its Done event may come from another thread before
    // onStartUpdate returns.
    launchAfterUpdate_ = true;
  }
  setPhase(Phase::update);
  onStartUpdate(false);
}

void LauncherController::gameEnded() {
  {
    std::lock_guard lock(mutex_);
    // Only the playing phase goes back to main; a game that ends after a logout leaves the login
    // page in place.
    if (state_.phase != Phase::playing) return;
    state_.phase = Phase::main;
  }
  emitStatus();
}

// Copies session and settings under the lock and works on the copies, since refreshing and
// launching run without it. Every refusal emits its error and returns before onLaunchGame.
void LauncherController::play() {
  SessionInfo session;
  LauncherSettings settings;
  bool signedIn = false;
  bool playing = false;
  {
    std::lock_guard lock(mutex_);
    // One game at a time: a second start while it runs would fight over its files.
    playing = state_.phase == Phase::playing;
    // Cleared before any check, so a refused start does not leave a wish behind for the next
    // update.
    launchAfterUpdate_ = false;
    if (state_.session) {
      signedIn = true;
      session = *state_.session;
      settings = state_.settings;
    }
  }
  if (playing) {
    emitError(kAlreadyPlaying);
    return;
  }
  if (!signedIn) {
    emitError(kAuthRequired);
    return;
  }
  if (onRefreshBeforePlay) {
    Result<SessionInfo> refreshed = onRefreshBeforePlay(session);
    // A failed refresh signs the player out: the session is dropped and the phase becomes login.
    if (!refreshed.ok()) {
      {
        std::lock_guard lock(mutex_);
        state_.session.reset();
        state_.phase = Phase::login;
        launchAfterUpdate_ = false;
      }
      emitError(refreshed);
      emitStatus();
      return;
    }
    session = std::move(refreshed.value);
    // This lock ends with the enclosing block; the setPhase calls below need the mutex.
    std::lock_guard lock(mutex_);
    state_.session = session;
  }
  if (session.ndaRequired) {
    setPhase(Phase::nda);
    return;
  }
  const ServerInfo world = resolveServer(session, settings.selectedServer);
  // An empty world stops the start only when a refresh callback is set; without one, onLaunchGame
  // receives an empty selectedServer.
  if (onRefreshBeforePlay && world.name.empty()) {
    emitError(kNoServer);
    setPhase(Phase::main);
    return;
  }
  // Changes the local copy only; the selection in the state stays as the player left it.
  settings.selectedServer = world.name;
  if (!onLaunchGame) {
    emitError(kNoClient);
    setPhase(Phase::main);
    return;
  }
  if (Outcome started = onLaunchGame(session, settings); started.ok()) {
    setPhase(Phase::playing);
  } else {
    emitError(started);
    setPhase(Phase::main);
  }
}

// Applies the fields under the lock, saves a copy outside it and puts the old values back if
// saving fails. An empty string means "not given", so no text field can be cleared this way.
void LauncherController::changeSettings(const BridgeCommand& command) {
  bool denied = false;
  LauncherSettings before;
  LauncherSettings changed;
  {
    std::lock_guard lock(mutex_);
    before = state_.settings;
    LauncherSettings& settings = state_.settings;
    // Sending the current folder again does not mark it as chosen by the player.
    if (!command.installDir.empty() && command.installDir != settings.installDir) {
      settings.installDir = command.installDir;
      settings.installDirChosen = true;
    }
    if (!command.language.empty()) settings.language = command.language;
    if (!command.channel.empty()) {
      // A refused channel does not undo the folder or language set above, which are still saved;
      // the bandwidth is skipped.
      if (command.channel == "test" && !(state_.session && state_.session->canUseTestChannel)) {
        denied = true;
      } else {
        settings.channel = command.channel;
      }
    }
    if (!denied && command.hasBandwidth) settings.bandwidth = command.bandwidth;
    changed = settings;
  }
  // Without a save callback the default Outcome stands in, and the change lives in memory only.
  const Outcome saved = onSaveSettings ? onSaveSettings(changed) : Outcome{};
  if (!saved.ok()) {
    std::lock_guard lock(mutex_);
    restorePageFields(state_.settings, before);
  }
  if (denied) emitError(kChannelDenied);
  if (!saved.ok()) {
    emitError(saved);
    emitSettings();  // what is still kept, so the page does not show the change as saved
    return;
  }
  if (denied) return;
  emitSettings();
  emitStatus();
}

void LauncherController::logout() {
  {
    std::lock_guard lock(mutex_);
    state_.session.reset();
    state_.phase = Phase::login;
    // Keeps an update still under way from starting the game when it ends.
    launchAfterUpdate_ = false;
  }
  emitStatus();
}

void LauncherController::navigate(const std::string& page) {
  const Page* asked = pageNamed(page);
  // An unknown page name is ignored without an error.
  if (asked == nullptr) return;
  Phase target = asked->phase;
  bool allowed = true;
  {
    std::lock_guard lock(mutex_);
    if (state_.session) {
      // With the agreement open, a request for "settings" ends on the agreement page; only login
      // stays reachable. Without a session, only login and steam are allowed.
      if (state_.session->ndaRequired && target != Phase::login) target = Phase::nda;
    } else {
      allowed = target == Phase::login || target == Phase::steam;
    }
  }
  if (!allowed) {
    emitError(kAuthRequired);
    return;
  }
  setPhase(target);
}

void LauncherController::selectServer(const std::string& server) {
  enum class Choice { ignored, denied, unknown, selected } choice = Choice::ignored;
  {
    std::lock_guard lock(mutex_);
    if (state_.session) {
      const ServerInfo world = resolveServer(*state_.session, server);
      // The name is compared with the request because resolveServer may answer with another world;
      // such a fallback is refused as unknown, not selected.
      if (world.name.empty() || world.name != server || !worldOffered(world, state_.settings)) {
        choice = Choice::unknown;
      } else if (world.kind == "test" && !state_.session->canUseTestChannel) {
        choice = Choice::denied;
      } else {
        state_.settings.selectedServer = world.name;
        // Set under the same lock as the world, so no snapshot shows the new world with the old
        // channel.
        state_.settings.channel = world.kind == "test" ? "test" : "live";
        choice = Choice::selected;
      }
    }
  }
  switch (choice) {
    case Choice::ignored: return;
    case Choice::denied: emitError(kChannelDenied); return;
    case Choice::unknown: emitError(kServerUnknown); return;
    case Choice::selected:
      emitSettings();
      emitStatus();
      return;
  }
}

void LauncherController::acceptNda(const std::string& version) {
  // Works on a copy because the service call runs without the lock; without a session there is
  // nothing to accept.
  std::optional<SessionInfo> session = snapshot().session;
  if (!session) return;
  if (onAcceptNda) {
    if (Outcome accepted = onAcceptNda(*session, version); !accepted.ok()) {
      // A refusal leaves ndaRequired and the phase untouched, so the player can try again.
      emitError(accepted);
      return;
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (state_.session) state_.session->ndaRequired = false;
    state_.phase = Phase::main;
  }
  emitStatus();
}

}  // namespace mirel::launcher
