/*
 * Builds the fixed demo session and picks its starting phase; the session asks demoStartPhase
 * itself, so its agreement flag and the phase cannot disagree for the same page name.
 */
#include "launcher/shell/demo_start_state.h"

namespace mirel::launcher::shell {

SessionInfo demoStartSession(const std::string& startPage) {
  SessionInfo session;
  session.username = "Sturmfalke";
  session.token = kDemoToken;
  session.canUseTestChannel = true;
  session.viaSteam = false;
  session.servers = {
      {"Vodez", "127.0.0.1:11677", "live", "Vodez-Welt"},
      {"Vodez-Test", "127.0.0.1:11680", "test", "Testserver des Teams"},
  };
  session.ndaRequired = demoStartPhase(startPage) == Phase::nda;
  session.ndaVersion = session.ndaRequired ? "demo" : "";
  return session;
}

Phase demoStartPhase(const std::string& startPage) {
  const Page* page = pageNamed(startPage);
  // The null test comes first because an unknown name has no phase to read.
  return page != nullptr && page->phase != Phase::login ? page->phase : Phase::main;
}

}  // namespace mirel::launcher::shell
