// The pages' commands end to end: message text in, events and page changes out, against the
// fake account service and the fake window.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "engine/support_log.h"
#include "launcher/account/session_store.h"
#include "launcher/app/account_probe.h"
#include "launcher/app/bridge_fixture.h"
#include "launcher/settings/settings.h"
#include "platform/program_names.h"

namespace mirel::launcher {
namespace {

using mirel::test::BridgeFixture;
using mirel::test::ClosedLoopbackPort;
using mirel::test::readFile;
using Json = nlohmann::json;
using Types = std::vector<std::string>;

// An empty subclass, because TEST_F takes its suite name from the class. Tests that need other
// callbacks or feature stubs derive their own fixture from BridgeFixture further down.
class BridgeTest : public BridgeFixture {};

// A sign-in reply whose agreement is still outstanding. It starts from the usual session body and
// replaces only the "nda" object, so user spieler1, token tok-1 and refresh token ref-1 stay as
// they are. AgreementFlow later expects exactly ref-1 and version 7 in the accept request.
std::string sessionWithAgreement() {
  Json reply = Json::parse(mirel::test::sessionReplyBody("spieler1", "tok-1", "ref-1"));
  reply["nda"] = {{"required", true}, {"version", "7"}, {"title", "Vertraulichkeit"}};
  return reply.dump();
}

// A page loaded later gets the last progress and error again; the event's own type picks them.
TEST(EventReplay, KeepsProgressAndErrorsByTheirOwnType) {
  // Each row states which of the two slots must hold the event afterwards. The status row has
  // "error" only in its nested detail object, so a plain search of the text for the type would
  // wrongly keep it.
  const struct {
    const char* why;
    std::string event;
    bool progress, error;
  } rows[] = {
      {"progress", R"({"kind":"download","type":"progress"})", true, false},
      {"an error", R"({"code":"play_failed","message":"x","type":"error"})", false, true},
      {"a type inside another object is not the event's",
       R"({"detail":{"type":"error"},"type":"status"})", false, false},
      {"an event that only names the type in a text",
       R"({"text":""type":"progress"","type":"service"})", false, false},
      {"not JSON", R"(x"type":"error")", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // A fresh object for each row, so an event kept for one row cannot satisfy the next.
    EventReplay replay;
    replay.remember(row.event);
    EXPECT_EQ(replay.lastProgressEvent(), row.progress ? row.event : "");
    EXPECT_EQ(replay.lastErrorEvent(), row.error ? row.event : "");
  }
}

// Three kinds of bad input share one answer: text that strict JSON refuses (comments and trailing
// commas included), valid JSON that is not an object, and objects in which a known field has the
// wrong type.
TEST_F(BridgeTest, MalformedMessagesGiveOneBadMessageErrorAndNothingElse) {
  const struct {
    const char* why;
    const char* text;
  } rows[] = {
      {"not JSON", "login please"},
      {"JSON with a comment", R"(/* hi */ {"type":"ready"})"},
      {"a trailing comma", R"({"type":"ready",})"},
      {"an array", R"([{"type":"ready"}])"},
      {"a string", R"("ready")"},
      {"a number", "42"},
      {"null", "null"},
      {"an empty text", ""},
      {"remember as the string yes",
       R"({"type":"login","username":"a","password":"b","remember":"yes"})"},
      {"a numeric type", R"({"type":5})"},
      {"a page that is a number", R"({"type":"navigate","page":7})"},
      {"a user name that is null", R"({"type":"login","username":null})"},
      {"bandwidth as text", R"({"type":"settings.set","bandwidth":"100"})"},
      {"bandwidth as a boolean", R"({"type":"settings.set","bandwidth":true})"},
      {"includeAccount as a number", R"({"type":"crash.upload","includeAccount":1})"},
      {"a channel that is an object", R"({"type":"settings.set","channel":{}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    window_.clear();
    send(row.text);
    // No row should start a task. Joining anyway means that a sign-in accepted by mistake would
    // have delivered its events before the count below, so the test would notice it.
    finishBackground();
    ASSERT_EQ(window_.events.size(), 1u);
    // Compared as text, so the event's key order and its UTF-8 output are fixed here too.
    EXPECT_EQ(window_.events[0],
              R"({"code":"bad_message","message":"Ungültige Nachricht","type":"error"})");
    EXPECT_TRUE(window_.pages.empty());
  }
  // Checked once after all rows: no message reached the service, moved the phase or wrote a
  // settings file, although several rows are login and settings.set commands.
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_EQ(phase(), Phase::login);
  EXPECT_FALSE(std::filesystem::exists(settingsPath()));
}

// Command names are case-sensitive, so "Ready" is not "ready". A message without a type counts as
// unknown and is ignored, whereas a type that is not a string gives bad_message in the test above.
TEST_F(BridgeTest, UnknownCommandsAreIgnoredWithoutAnyEvent) {
  send(R"({"type":"dance"})");
  send(R"({"type":"Ready"})");
  send(R"({"page":"settings"})");
  EXPECT_TRUE(window_.events.empty());
  EXPECT_TRUE(window_.pages.empty());
}

TEST_F(BridgeTest, FirstReadyOfAFreshLauncherAnswersWithTheWholeState) {
  send(R"({"type":"ready"})");
  // The ready command also starts the probe of the account service on a thread of its own. It has
  // to be joined before the service event and the /health request can be checked.
  finishProbe();
  // The service event is left out because it comes from the probe thread, so its place among the
  // others is not fixed. The order of the remaining seven is.
  EXPECT_EQ(window_.typesExcept("service"), (Types{"status", "servers", "settings", "features",
                                                   "theme", "crash.pending", "login.memory"}));
  EXPECT_EQ(window_.eventsOfType("login.memory").at(0),
            Json::parse(R"({"type":"login.memory","username":"","rememberFailed":false})"));
  // An ordinary literal instead of a raw one, because the version is written as UTF-8 bytes: E2 80
  // 94 is a dash, shown while no version is known. The keys are in alphabetical order, as the JSON
  // library writes its objects by default.
  EXPECT_EQ(
      window_.events[0],
      "{\"canUseTestChannel\":false,\"channel\":\"live\",\"phase\":\"login\",\"serverStatus\":\"\","
      "\"type\":\"status\",\"username\":\"\",\"version\":\"\xE2\x80\x94\"}");
  EXPECT_EQ(
      window_.events[1],
      R"({"items":[],"nda":{"required":false,"title":"","version":""},"selected":"","type":"servers"})");
  EXPECT_EQ(
      window_.eventsOfType("features").at(0),
      Json::parse(R"({"steam":false,"steamInstalled":false,"steamName":"","type":"features"})"));
  EXPECT_EQ(window_.eventsOfType("theme").at(0)["themeVersion"], "bundled");
  EXPECT_EQ(window_.eventsOfType("theme").at(0)["usedFallback"], true);
  // Searched for as exact text. The keys stand as type, consent, reports and not in alphabetical
  // order, so a change in how this event is put together shows up here even if its meaning stays
  // the same.
  EXPECT_NE(std::find(window_.events.begin(), window_.events.end(),
                      R"({"type":"crash.pending","consent":"ask","reports":[]})"),
            window_.events.end());
  EXPECT_EQ(window_.transparentCalls, 1);
  EXPECT_TRUE(window_.pages.empty());
  EXPECT_EQ(
      window_.eventsOfType("service").at(0),
      Json::parse(
          R"({"code":"","online":true,"text":"Anmelde-Dienst erreichbar","type":"service"})"));
  EXPECT_EQ(service_->requestsTo("/health").size(), 1u);
}

TEST_F(BridgeTest, PasswordSignInRunsInTheBackgroundAndShowsTheMainPage) {
  send(R"({"type":"login","username":"spieler1","password":"geheim","totp":"","remember":false})");
  finishBackground();
  // The two busy events enclose the result: the page is told that work has begun, then gets the
  // new state, and only then hears that the work is over.
  EXPECT_EQ(window_.types(), (Types{"busy", "status", "servers", "busy"}));
  EXPECT_EQ(window_.events[0], R"({"on":true,"type":"busy","what":"login"})");
  EXPECT_EQ(window_.events[3], R"({"on":false,"type":"busy","what":"login"})");
  const Json status = window_.eventsOfType("status").at(0);
  EXPECT_EQ(status["phase"], "main");
  EXPECT_EQ(status["username"], "spieler1");
  EXPECT_EQ(window_.eventsOfType("servers").at(0)["selected"], "Aschenfeld");
  EXPECT_EQ(window_.pages, (Types{"main"}));
  const auto requests = service_->requestsTo("/v1/login");
  ASSERT_EQ(requests.size(), 1u);
  // The exact body sent to the service. The password and the remember flag go out as the page gave
  // them, while the message's type is not passed on.
  EXPECT_EQ(requests[0].body, R"({"password":"geheim","remember":false,"username":"spieler1"})");
}

TEST_F(BridgeTest, FailedSignInReportsTheServiceMessage) {
  // The service's own code, bad_credentials, must not appear in the event below. The page sees
  // login_failed together with the service's message text.
  service_->reply("POST", "/v1/login", 401,
                  R"({"error":"bad_credentials","message":"Falsches Passwort"})");
  send(R"({"type":"login","username":"spieler1","password":"falsch"})");
  finishBackground();
  EXPECT_EQ(window_.events,
            (Types{R"({"on":true,"type":"busy","what":"login"})",
                   R"({"code":"login_failed","message":"Falsches Passwort","type":"error"})",
                   R"({"on":false,"type":"busy","what":"login"})"}));
  EXPECT_TRUE(window_.pages.empty());
  EXPECT_EQ(phase(), Phase::login);
}

// Each way signing in or accepting the agreement can fail reaches the page as one error event
// whose code picks the page's place for it; the service's own code never stands in for it.
TEST_F(BridgeTest, EachAccountFailureReachesThePageWithItsCode) {
  struct Reply {
    const char* method;
    const char* path;
    int status;
    std::string body;
  };
  // One row is one launcher run: an optional sign-in first, then the service's prepared answer,
  // then the command that has to fail. The code and message are what the single error event must
  // carry.
  const struct {
    const char* why;
    std::optional<std::string> signedInWith;  // the sign-in reply before the command
    std::optional<Reply> reply;
    const char* command;
    std::string code;
    std::string message;  // the start of it for the JSON library's report
  } rows[] = {
      {"the service refuses the password",
       {},
       Reply{"POST", "/v1/login", 401,
             R"({"error":"bad_credentials","message":"Falsches Passwort"})"},
       R"({"type":"login","username":"a","password":"b"})",
       kLoginFailed.code,
       "Falsches Passwort"},
      {"a password sign-in answered with the Steam code is still a failed sign-in",
       {},
       Reply{"POST", "/v1/login", 404, R"({"error":"steam_not_linked","message":"Kein Konto"})"},
       R"({"type":"login","username":"a","password":"b"})",
       kLoginFailed.code,
       "Kein Konto"},
      {"the service answers with a page that is not JSON",
       {},
       Reply{"POST", "/v1/login", 502, "<html>Bad Gateway</html>"},
       R"({"type":"login","username":"a","password":"b"})",
       kLoginFailed.code,
       "[json.exception.parse_error"},
      {"the agreement is not recorded", sessionWithAgreement(),
       Reply{"POST", "/v1/nda/accept", 500, R"({"error":"db","message":"Datenbank weg"})"},
       R"({"type":"nda.accept","version":"7"})", kNdaFailed.code, "Datenbank weg"},
      {"Steam sign-in in a build without Steam",
       {},
       {},
       R"({"type":"steamLogin"})",
       kSteamUnavailable.code,
       kSteamUnavailable.message},
      {"linking without the Steam library",
       {},
       {},
       R"({"type":"steamLink","username":"a","password":"b"})",
       kSteamLinkFailed.code,
       std::string(platform::kSteamLibrary) + " fehlt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Every row gets a new launcher, so neither a session nor a phase carries over. The fake
    // service is not restarted and keeps the replies of earlier rows, so a row that depends on a
    // reply sets it itself.
    restart();
    if (row.signedInWith) {
      // Replaces the failing login reply that earlier rows left in the service; without this the
      // sign-in that the agreement row needs would fail.
      service_->reply("POST", "/v1/login", 200, *row.signedInWith);
      signIn();
    }
    // Set after the sign-in, so a prepared failure meets the command under test and not the
    // preparation.
    if (row.reply)
      service_->reply(row.reply->method, row.reply->path, row.reply->status, row.reply->body);
    send(row.command);
    finishBackground();
    const std::vector<Json> errors = window_.eventsOfType("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["code"], row.code);
    const std::string message = errors[0]["message"];
    // Only the start is compared. The JSON library adds details of the parse error after its
    // "[json.exception.parse_error" prefix, and this test should not depend on them. For the other
    // rows the whole expected text is the prefix.
    EXPECT_EQ(message.substr(0, row.message.size()), row.message);
  }
}

TEST_F(BridgeTest, ASecondSignInWhileOneRunsIsDropped) {
  // The first sign-in waits inside its task until the second message has been handled.
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
  // A copy of the callback that wireController installed. The replacement below still performs the
  // real sign-in once it is let go, so the request count at the end means something.
  auto realLogin = app_->controller.onLogin;
  // The lock, the condition and the flag are captured by reference and used on the background
  // thread. They must outlive the task, which finishBackground ensures by joining it before the
  // test returns.
  app_->controller.onLogin = [&, realLogin](const std::string& user, const std::string& password,
                                            const std::string& totp, bool remember) {
    std::unique_lock lock(mutex);
    // The condition checks the flag, so the task also goes on when the notification came before it
    // began to wait.
    released.wait(lock, [&] { return open; });
    return realLogin(user, password, totp, remember);
  };
  send(R"({"type":"login","username":"spieler1","password":"geheim"})");
  send(R"({"type":"login","username":"spieler1","password":"geheim"})");
  // Just the first command's busy event. The second message gave neither another busy nor an
  // error, although it was handled while the first task was still held back.
  EXPECT_EQ(window_.types(), (Types{"busy"}));
  {
    std::lock_guard lock(mutex);
    // Set under the mutex. Otherwise the change could fall between the task's look at the flag and
    // its wait, and the task would miss the notification.
    open = true;
  }
  released.notify_all();
  finishBackground();
  // One request and one pair of busy events for two messages: the second command was dropped, not
  // queued for later.
  EXPECT_EQ(service_->requestsTo("/v1/login").size(), 1u);
  EXPECT_EQ(window_.eventsOfType("busy").size(), 2u);
  EXPECT_EQ(window_.eventsOfType("busy").at(0)["on"], true);
  EXPECT_EQ(window_.eventsOfType("busy").at(1)["on"], false);
  // The flag has to be down after the task, or every later background command would be dropped as
  // well.
  EXPECT_FALSE(app_->backgroundBusy.load());
}

TEST_F(BridgeTest, ABackgroundTaskThatThrowsReportsFailedAndEndsBusy) {
  // The return type is spelled out because the body only throws. A deduced type would be void,
  // which does not fit the callback.
  app_->controller.onLogin = [](const std::string&, const std::string&, const std::string&,
                                bool) -> Result<SessionInfo> {
    throw std::runtime_error("Schlüsselbund gesperrt");
  };
  send(R"({"type":"login","username":"a","password":"b"})");
  finishBackground();
  // The exception ends on the worker. Its text becomes the message of an error with the general
  // code "failed", and busy is still switched off afterwards.
  EXPECT_EQ(window_.events,
            (Types{R"({"on":true,"type":"busy","what":"login"})",
                   R"({"code":"failed","message":"Schlüsselbund gesperrt","type":"error"})",
                   R"({"on":false,"type":"busy","what":"login"})"}));
  // The next sign-in is not blocked by the failed one.
  app_->controller.onLogin = nullptr;
  // With no callback set the command still runs as a task and answers no_login, so an unset
  // callback is a reported state and not a crash.
  send(R"({"type":"login","username":"a","password":"b"})");
  finishBackground();
  // The window was not cleared, so the first task's error is still in the list; back() picks the
  // one from the second sign-in.
  EXPECT_EQ(window_.eventsOfType("error").back()["code"], "no_login");
  EXPECT_EQ(window_.eventsOfType("error").back()["message"], "Anmelde-Dienst nicht konfiguriert.");
}

TEST_F(BridgeTest, SteamSignInOutcomes) {
  const struct {
    const char* why;
    bool withCallback;
    bool succeeds;
    // Text and code are separate on purpose. One row has the text "steam_not_linked" but the code
    // steam_login_failed, and it must stay on the login page, because only the code may send the
    // user to the steam page.
    const char* errorText;
    const char* resultCode;  // what the sign-in answers
    const char* code;        // empty: no error
    Phase phase;
    const char* page;  // empty: no navigation
  } rows[] = {
      {"no Steam sign-in in this build", false, false, "", "", "steam_unavailable", Phase::steam,
       "steam"},
      {"an account without linked Steam", true, false, "Konto nicht verknüpft", "steam_not_linked",
       "steam_not_linked", Phase::steam, "steam"},
      {"the code decides, not the text", true, false, "steam_not_linked", "steam_login_failed",
       "steam_login_failed", Phase::login, ""},
      {"Steam failed otherwise", true, false, "Steam laeuft nicht", "steam_login_failed",
       "steam_login_failed", Phase::login, ""},
      {"a signed-in Steam account", true, true, "", "", "", Phase::main, "main"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // All rows share one launcher, so the logout takes the phase back to login and drops the
    // session of the row before.
    send(R"({"type":"logout"})");
    window_.clear();
    app_->controller.onSteamLogin = nullptr;
    if (row.withCallback) {
      // The callback keeps a reference to the current row. That holds because the row lives in the
      // table and finishBackground joins the task within the same pass of the loop.
      app_->controller.onSteamLogin = [&row]() -> AuthResult {
        // An Outcome with a code makes the AuthResult a failure; a SessionInfo, as returned below,
        // makes it a success.
        if (!row.succeeds) return Outcome{row.resultCode, row.errorText};
        SessionInfo session;
        session.username = "dampf";
        session.viaSteam = true;
        session.servers = {{"Aschenfeld", "10.0.0.5:4000", "live", ""}};
        return session;
      };
    }
    send(R"({"type":"steamLogin"})");
    finishBackground();
    const auto errors = window_.eventsOfType("error");
    if (std::string(row.code).empty()) {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0]["code"], row.code);
      // The row without a callback has no text of its own. Its message is
      // kSteamUnavailable.message, which is compared once after the loop.
      if (row.withCallback) {
        EXPECT_EQ(errors[0]["message"], row.errorText);
      }
    }
    EXPECT_EQ(phase(), row.phase);
    EXPECT_EQ(window_.pages, std::string(row.page).empty() ? Types{} : Types{row.page});
    // On and off for every outcome, including the build without Steam sign-in, so the page does
    // not stay blocked in any of them.
    EXPECT_EQ(window_.eventsOfType("busy").size(), 2u);
  }
  EXPECT_STREQ(
      kSteamUnavailable.message,
      "Steam-Anmeldung ist in diesem Build nicht aktiv (MIREL_LAUNCHER_STEAM) — Stand-in: bitte "
      "Konto+Passwort.");
}

TEST_F(BridgeTest, SteamLinkAndUnlink) {
  // This fixture installs no steamLink feature, so linking goes as far as the missing library. The
  // failure comes from the background task and therefore has busy events around it.
  send(R"({"type":"steamLink","username":"spieler1","password":"geheim"})");
  finishBackground();
  EXPECT_EQ(window_.events,
            (Types{R"({"on":true,"type":"busy","what":"login"})",
                   R"({"code":"steam_link_failed","message":")" +
                       std::string(platform::kSteamLibrary) + R"( fehlt","type":"error"})",
                   R"({"on":false,"type":"busy","what":"login"})"}));

  window_.clear();
  send(R"({"type":"steamUnlink"})");
  // Unlinking is answered during the command itself: there is no task to join and there are no
  // busy events.
  EXPECT_EQ(
      window_.events,
      (Types{
          R"({"code":"steam_standin","message":"Steam-Verknüpfung braucht den Anmelde-Dienst; ohne Steamworks nur Stand-in.","type":"error"})"}));
}

// Installs a linking function that skips the Steam library and talks to the fake service directly.
// The recorded arguments show what the bridge passed on.
class SteamLinkTest : public BridgeFixture {
 protected:
  // Runs inside makeApp before wireController, so the feature is already in place when the
  // callbacks are wired. It runs again for each launcher that restart() builds.
  void configure(LauncherApp& app) override {
    app.features.steamLink = [this](const std::string& url, const std::string& username,
                                    const std::string& password, const std::string& totp) {
      // Written on the background thread and read by the test after the join, which is why these
      // strings need no lock.
      linkUrl = url;
      linkAccount = username + "/" + password + "/" + totp;
      // Calls the real function with a made-up ticket. The request and the handling of the reply
      // are thus tested without Steam itself.
      return linkSteamAccount(url, "abcd", username, password, totp);
    };
  }
  std::string linkUrl;
  std::string linkAccount;
};

TEST_F(SteamLinkTest, ALinkedAccountIsSignedInAsSteamAccountAndTheUiThreadNavigates) {
  send(R"({"type":"steamLink","username":"spieler1","password":"geheim","totp":"42"})");
  // Joined directly instead of through finishBackground, which would also pump. This leaves a
  // moment in which the task is done but the UI thread has not yet run what was handed to it.
  app_->backgroundThread.join();
  EXPECT_TRUE(window_.pages.empty());  // navigation is handed to the UI thread
  window_.pump();
  EXPECT_EQ(window_.pages, (Types{"main"}));
  EXPECT_EQ(linkUrl, service_->baseUrl());
  EXPECT_EQ(linkAccount, "spieler1/geheim/42");
  ASSERT_TRUE(app_->controller.snapshot().session.has_value());
  EXPECT_TRUE(app_->controller.snapshot().session->viaSteam);
  EXPECT_EQ(window_.types(), (Types{"busy", "status", "servers", "busy"}));

  // The second attempt is made while signed in. The service's code "taken" is replaced by
  // steam_link_failed, and its message reaches the page unchanged.
  service_->reply("POST", "/v1/steam/link", 403,
                  R"({"error":"taken","message":"Schon verknüpft"})");
  window_.clear();
  send(R"({"type":"steamLink","username":"spieler1","password":"geheim"})");
  finishBackground();
  EXPECT_EQ(window_.eventsOfType("error").at(0)["code"], "steam_link_failed");
  EXPECT_EQ(window_.eventsOfType("error").at(0)["message"], "Schon verknüpft");
}

// Three rules show in the table: login and steam need no session, the other pages do, and an
// outstanding agreement turns a request for main into nda. A page that cannot be navigated to,
// such as "playing", leaves the phase where it was.
TEST_F(BridgeTest, NavigationFollowsThePhaseRules) {
  const struct {
    const char* why;
    bool signedIn;
    bool agreementOutstanding;
    const char* page;
    Phase phase;
    const char* error;  // empty: none
  } rows[] = {
      {"settings need a session", false, false, "settings", Phase::login, "auth_required"},
      {"main needs a session", false, false, "main", Phase::login, "auth_required"},
      {"steam is open to everyone", false, false, "steam", Phase::steam, ""},
      {"login is open to everyone", false, false, "login", Phase::login, ""},
      {"signed in, settings", true, false, "settings", Phase::settings, ""},
      {"signed in, update", true, false, "update", Phase::update, ""},
      {"an outstanding agreement leads to nda", true, true, "main", Phase::nda, ""},
      {"... except for login", true, true, "login", Phase::login, ""},
      {"an unknown page is ignored", true, false, "playing", Phase::main, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Ends the session of the row before, so the rows for signed-out users really start without
    // one.
    send(R"({"type":"logout"})");
    if (row.signedIn) {
      // The reply is set anew for every signed-in row, because the service would otherwise go on
      // giving the agreement of an earlier row.
      service_->reply("POST", "/v1/login", 200,
                      row.agreementOutstanding
                          ? sessionWithAgreement()
                          : mirel::test::sessionReplyBody("spieler1", "t", "r"));
      send(R"({"type":"login","username":"spieler1","password":"geheim"})");
      finishBackground();
      if (!row.agreementOutstanding) send(R"({"type":"navigate","page":"main"})");
    }
    window_.clear();
    send(std::string(R"({"type":"navigate","page":")") + row.page + "\"}");
    EXPECT_EQ(phase(), row.phase);
    const auto errors = window_.eventsOfType("error");
    if (std::string(row.error).empty()) {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0]["code"], row.error);
      EXPECT_EQ(errors[0]["message"], "Bitte zuerst anmelden.");
      // A refused request sends the error alone. No status follows, because the phase did not
      // change.
      EXPECT_TRUE(window_.eventsOfType("status").empty());
    }
  }
}

TEST_F(BridgeTest, LogoutShowsTheLoginPage) {
  signIn();
  send(R"({"type":"logout"})");
  EXPECT_EQ(phase(), Phase::login);
  EXPECT_EQ(window_.pages, (Types{"login"}));
  EXPECT_EQ(window_.eventsOfType("status").at(0)["username"], "");
  // The world list belongs to the session, so after the logout an empty list is sent and the page
  // does not keep showing the old one.
  EXPECT_EQ(window_.eventsOfType("servers").at(0)["items"].size(), 0u);
}

TEST_F(BridgeTest, SettingsChangesAreSavedAndADeniedChannelKeepsTheRest) {
  signIn();  // the default account may not use the test channel
  send(
      R"({"type":"settings.set","installDir":"/spiele/Velmora ä","language":"en","channel":"test","bandwidth":5000})");
  // The message is applied in part. The folder and the language are kept, while the channel stays
  // live and the bandwidth stays 0, although 5000 came in the same message.
  EXPECT_EQ(window_.eventsOfType("error").at(0)["code"], "channel_denied");
  EXPECT_EQ(window_.eventsOfType("error").at(0)["message"],
            "Test-Kanal ist für dieses Konto nicht freigeschaltet.");
  // The page gets the error instead of the usual settings and status events. What was kept is
  // therefore checked in the file below.
  EXPECT_TRUE(window_.eventsOfType("settings").empty());
  EXPECT_TRUE(window_.eventsOfType("status").empty());
  LauncherSettings saved = loadSettings();
  EXPECT_EQ(saved.installDir, "/spiele/Velmora ä");
  EXPECT_TRUE(saved.installDirChosen);
  EXPECT_EQ(saved.language, "en");
  EXPECT_EQ(saved.channel, "live");
  EXPECT_EQ(saved.bandwidth, 0u);
  EXPECT_EQ(window_.eventsOfType("theme").size(), 1u);  // the channel may have changed

  window_.clear();
  // The same bandwidth with a permitted channel. Now 5000 is stored, and the folder from the first
  // message is still there although this one does not name it.
  send(R"({"type":"settings.set","channel":"live","bandwidth":5000})");
  EXPECT_EQ(window_.types(), (Types{"settings", "status", "servers", "theme"}));
  const Json settings = window_.eventsOfType("settings").at(0);
  EXPECT_EQ(settings["installDir"], "/spiele/Velmora ä");
  EXPECT_EQ(settings["bandwidth"], 5000);
  EXPECT_EQ(loadSettings().bandwidth, 5000u);

  window_.clear();
  send(R"({"type":"settings.get"})");
  EXPECT_EQ(window_.types(), (Types{"settings"}));
}

#ifndef _WIN32  // the save is made to fail through POSIX folder modes
// A change that does not reach the disk is neither kept nor shown: the page gets the error
// with its code and then the settings that are on disk, and the support log names the cause.
TEST_F(BridgeTest, ASettingsChangeThatCannotBeSavedIsReportedAndUndone) {
  // The folder in which the launcher keeps settings.json, below the data root that the fixture's
  // SetUp sets.
  const std::filesystem::path dataDir = folder_ / "config" / "mirel-launcher";
  const std::filesystem::path logFile = folder_ / "log" / "launcher.log";
  app_->supportLog = std::make_unique<engine::SupportLog>(logFile);
  struct Row {
    const char* why;
    unsigned folderMode;
    const char* cause;
    bool failsForRoot;  // root writes into a read-only folder anyway
  };
  // The two rows fail in different places. Mode 0777 is refused by the launcher's own check, which
  // also applies to root; mode 0500 is refused by the system when the file is to be written, and
  // root is exempt from that.
  const Row rows[] = {
      {"a folder others may write to is refused", 0777, kDataFolderOpen, true},
      {"a read-only folder cannot take the file", 0500, kSettingsNotWritten, false},
  };
  signIn();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    if (!row.failsForRoot && ::geteuid() == 0) {
      std::printf("skipped as root: %s\n", row.why);
      continue;
    }
    // The previous row leaves its mode behind. Without the reset the preparing save below would
    // fail in the second row. In the first row the folder may not exist yet.
    if (std::filesystem::exists(dataDir)) {
      ASSERT_EQ(::chmod(dataDir.c_str(), 0700), 0);
    }
    // Puts a known state on disk, "en" and 5000, before the folder is spoiled. The failed change
    // to "fr" and 7000 must fall back to exactly these values.
    send(R"({"type":"settings.set","language":"en","bandwidth":5000})");
    ASSERT_EQ(loadSettings().language, "en");
    ASSERT_EQ(::chmod(dataDir.c_str(), row.folderMode), 0);

    window_.clear();
    send(R"({"type":"settings.set","language":"fr","bandwidth":7000})");
    ASSERT_EQ(window_.eventsOfType("error").size(), 1u);
    const Json error = window_.eventsOfType("error").at(0);
    EXPECT_EQ(error["code"], "settings_not_saved");
    const std::string message = error["message"];
    // rfind with position 0 looks at the beginning only, so this is a check that the message
    // starts with the sentence. The cause that follows must name the folder.
    EXPECT_EQ(message.rfind("Die Einstellungen ließen sich nicht speichern. ", 0), 0u) << message;
    EXPECT_NE(message.find(dataDir.string()), std::string::npos) << "the cause: " << message;
    EXPECT_EQ(window_.typesExcept("theme"), (Types{"error", "settings"}));
    // Read directly from the file and not through loadSettings, so the comparison does not depend
    // on the loader being right.
    const Json onDisk = Json::parse(readFile(dataDir / "settings.json"));
    const Json shown = window_.eventsOfType("settings").at(0);
    EXPECT_EQ(shown["language"], onDisk["language"]);
    EXPECT_EQ(shown["bandwidth"], onDisk["bandwidth"]);
    EXPECT_EQ(shown["language"], "en");
    // The copy in memory is taken back as well. If it kept 7000, the next successful save would
    // write a value the user was told had not been stored.
    EXPECT_EQ(app_->controller.snapshot().settings.bandwidth, 5000u);
    EXPECT_NE(readFile(logFile).find(std::string("code=settings_not_saved cause=") + row.cause),
              std::string::npos)
        << readFile(logFile);
  }
  // Gives the owner write permission again: entries of a folder with mode 0500 cannot be removed,
  // which would hinder the clean-up of the scratch folder.
  ASSERT_EQ(::chmod(dataDir.c_str(), 0700), 0);
}
#endif

TEST_F(BridgeTest, ServerSelection) {
  LauncherSettings settings = app_->controller.snapshot().settings;
  // The test world is offered only when the test channel has an address, so it gets one here.
  // Setting it on the controller directly sends no event, which the check for an empty list below
  // relies on.
  settings.testChannelUrl = "https://cdn.example.com/test";
  app_->controller.setSettings(settings);
  send(R"({"type":"server.select","server":"Aschenfeld"})");
  EXPECT_TRUE(window_.events.empty());  // ignored while signed out
  signIn();
  send(R"({"type":"server.select","server":"Atlantis"})");
  send(R"({"type":"server.select","server":"Nebelhain"})");
  // Two refusals for two reasons: Atlantis is not among the offered worlds, while Nebelhain is
  // offered but belongs to the test channel, which this account may not use.
  const auto errors = window_.eventsOfType("error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0]["code"], "server_unknown");
  EXPECT_EQ(errors[0]["message"], "Unbekannter Spielserver.");
  EXPECT_EQ(errors[1]["code"], "channel_denied");

  // The lambda is called on the spot and builds a reply for an account that may use the test
  // channel. It counts from the next sign-in, hence the logout and signIn that follow.
  service_->reply("POST", "/v1/login", 200, [] {
    Json reply = Json::parse(mirel::test::sessionReplyBody("tester", "t", "r"));
    reply["canUseTestChannel"] = true;
    return reply.dump();
  }());
  send(R"({"type":"logout"})");
  signIn();
  send(R"({"type":"server.select","server":"Nebelhain"})");
  EXPECT_EQ(window_.types(), (Types{"settings", "status", "servers"}));
  // Choosing a world also switches the channel. The page asked for Nebelhain only, and the
  // settings now say "test".
  EXPECT_EQ(window_.eventsOfType("settings").at(0)["channel"], "test");
  EXPECT_EQ(window_.eventsOfType("servers").at(0)["selected"], "Nebelhain");

  // Without the test channel's address the test world is not offered, so not selectable.
  send(R"({"type":"server.select","server":"Aschenfeld"})");
  // The settings are read again after going back to Aschenfeld, so the changed copy carries the
  // live channel. The older copy from the start of the test would bring back outdated values.
  settings = app_->controller.snapshot().settings;
  settings.testChannelUrl.clear();
  app_->controller.setSettings(settings);
  window_.clear();
  send(R"({"type":"server.select","server":"Nebelhain"})");
  // The same account that could choose Nebelhain a moment ago now gets server_unknown, not
  // channel_denied: the world has dropped out of the offer, and permission no longer matters.
  EXPECT_EQ(window_.eventsOfType("error").at(0)["code"], "server_unknown");
  EXPECT_EQ(app_->controller.snapshot().settings.channel, "live");
}

TEST_F(BridgeTest, AgreementFlow) {
  service_->reply("POST", "/v1/login", 200, sessionWithAgreement());
  send(R"({"type":"login","username":"spieler1","password":"geheim"})");
  finishBackground();
  EXPECT_EQ(phase(), Phase::nda);
  EXPECT_EQ(window_.pages, (Types{"nda"}));
  EXPECT_EQ(window_.eventsOfType("servers").at(0)["nda"],
            Json::parse(R"({"required":true,"title":"Vertraulichkeit","version":"7"})"));

  window_.clear();
  send(R"({"type":"ready"})");
  // In the nda phase, ready fetches the agreement text on a thread of its own. The event carries
  // version 1 from the service's text reply, not the 7 of the session.
  finishAgreement();
  EXPECT_EQ(
      window_.eventsOfType("nda.text").at(0),
      Json::parse(
          R"({"type":"nda.text","version":"1","title":"Vertraulichkeit","text":"Bitte schweigen."})"));

  // Play waits for the agreement: a status with phase nda, no update, no game.
  bool updateStarted = false;
  app_->controller.onStartUpdate = [&](bool) { updateStarted = true; };
  window_.clear();
  send(R"({"type":"play"})");
  // The probe started by ready may still be running and can deliver its event at this point, so
  // service events are left out of the comparison.
  EXPECT_EQ(window_.typesExcept("service"), (Types{"status", "servers"}));
  EXPECT_EQ(window_.eventsOfType("status").at(0)["phase"], "nda");
  EXPECT_FALSE(updateStarted);

  // Lets the probe finish before the accept steps begin, so its event does not land among theirs.
  finishProbe();
  service_->reply("POST", "/v1/nda/accept", 500, R"({"message":"Datenbank weg"})");
  window_.clear();
  send(R"({"type":"nda.accept","version":"7"})");
  finishBackground();
  EXPECT_EQ(window_.eventsOfType("error"),
            (std::vector<Json>{
                Json::parse(R"({"code":"nda_failed","message":"Datenbank weg","type":"error"})")}));
  EXPECT_EQ(window_.typesExcept("service"), (Types{"busy", "error", "busy"}));
  // A refused acceptance leaves the phase at nda, and the same command can be sent again, as
  // happens next.
  EXPECT_EQ(phase(), Phase::nda);

  // Success is a 204 without a body. The launcher must not try to read JSON from it, and it clears
  // the agreement in its own session, as the servers event below shows.
  service_->reply("POST", "/v1/nda/accept", 204, "");
  window_.clear();
  send(R"({"type":"nda.accept","version":"7"})");
  finishBackground();
  EXPECT_EQ(phase(), Phase::main);
  EXPECT_EQ(window_.pages, (Types{"main"}));
  EXPECT_EQ(window_.eventsOfType("servers").at(0)["nda"]["required"], false);
  // The acceptance is tied to the sign-in through the refresh token and to the text through the
  // version the page sent.
  EXPECT_EQ(service_->requestsTo("/v1/nda/accept").back().body,
            R"({"refreshToken":"ref-1","version":"7"})");
}

TEST_F(BridgeTest, AgreementTextThatCannotBeFetched) {
  service_->reply("POST", "/v1/login", 200, sessionWithAgreement());
  service_->reply("GET", "/v1/nda", 503, R"({"message":"Wartung"})");
  send(R"({"type":"login","username":"spieler1","password":"geheim"})");
  finishBackground();
  window_.clear();
  send(R"({"type":"ready"})");
  finishAgreement();
  // The failure comes in the nda.text event itself, with error and code in place of title and
  // text, so the page hears about it where it waits for the text. The reply had no code of its
  // own, hence http_error.
  EXPECT_EQ(window_.eventsOfType("nda.text").at(0),
            Json::parse(R"({"type":"nda.text","error":"Wartung","code":"http_error"})"));
}

// A slow account service holds a worker, never the window: each command returns before the
// service has answered, and the answer arrives as an event afterwards.
TEST_F(BridgeTest, AccountCallsNeverHoldTheWindow) {
  service_->reply("POST", "/v1/login", 200, sessionWithAgreement());
  send(R"({"type":"login","username":"spieler1","password":"geheim"})");
  finishBackground();
  finishProbe();
  // Long enough for send to return before the service has answered. The check after send relies on
  // this delay, so a much shorter one could make it fail on a busy machine.
  const auto slow = std::chrono::milliseconds(1500);
  service_->reply("GET", "/v1/nda", 200, R"({"version":"7","title":"T","text":"langsam"})", slow);
  service_->reply("POST", "/v1/nda/accept", 204, "", slow);

  struct Case {
    const char* why;
    const char* message;
    // Joins the thread that serves this command, since the text and the acceptance run on
    // different ones.
    std::function<void()> finish;
    const char* answer;  // the event type that carries the service's answer
  };
  // The acceptance must come last: it ends the nda phase, and the text is fetched only there. Its
  // sign is "status", because the busy event is already sent before the service answers.
  const Case cases[] = {
      {"the agreement text of a page that loads", R"({"type":"ready"})",
       [this] { finishAgreement(); }, "nda.text"},
      {"accepting the agreement", R"({"type":"nda.accept","version":"7"})",
       [this] { finishBackground(); }, "status"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    window_.clear();
    send(row.message);
    EXPECT_TRUE(window_.eventsOfType(row.answer).empty()) << "answered before the service did";
    row.finish();
    EXPECT_FALSE(window_.eventsOfType(row.answer).empty()) << "the answer arrives as an event";
  }
  EXPECT_EQ(phase(), Phase::main);
}

// Replaces the start of the game with a recording. A test sets launchError to make the start fail;
// while it is empty the start succeeds.
class PlayTest : public BridgeFixture {
 protected:
  void SetUp() override {
    // The base goes first, because it creates app_ and wires the real callbacks that are replaced
    // here. After a restart() the new launcher has the wired callbacks again, not these.
    BridgeFixture::SetUp();
    // Without an update callback, play goes straight on to the session refresh and the start of
    // the game.
    app_->controller.onStartUpdate = nullptr;
    app_->controller.onLaunchGame = [this](const SessionInfo& session,
                                           const LauncherSettings& settings) -> Outcome {
      // Token and world in one string, so a test sees both which session and which world the game
      // was started with.
      launches.push_back(session.token + "@" + settings.selectedServer);
      if (launchError.empty()) return {};
      return failed(kPlayFailed, launchError);
    };
  }
  std::vector<std::string> launches;
  std::string launchError;
};

TEST_F(PlayTest, PlayWithoutUpdateRefreshesTheSessionAndStartsTheGame) {
  signIn();
  service_->reply("POST", "/v1/session/refresh", 200,
                  mirel::test::sessionReplyBody("spieler1", "tok-2", "ref-2"));
  send(R"({"type":"server.select","server":"Aschenfeld"})");
  window_.clear();
  send(R"({"type":"play"})");
  // The token is tok-2 and not tok-1 from the sign-in: the session is refreshed before the game
  // starts, and the start uses the result. The list is complete as soon as send returns.
  EXPECT_EQ(launches, (Types{"tok-2@Aschenfeld"}));
  EXPECT_EQ(phase(), Phase::playing);
  EXPECT_EQ(window_.eventsOfType("status").back()["phase"], "playing");
  EXPECT_EQ(window_.pages, (Types{"main"}));  // "playing" is shown by the main page
  EXPECT_EQ(service_->requestsTo("/v1/session/refresh").at(0).body, R"({"refreshToken":"ref-1"})");
  EXPECT_EQ(app_->controller.snapshot().session->token, "tok-2");
}

// Goes through the stages of play in turn: no session, a refused refresh, no world, a failing
// start and no start callback. Each step prepares what the stages before it need in order to
// succeed.
TEST_F(PlayTest, PlayFailures) {
  send(R"({"type":"play"})");
  EXPECT_EQ(
      window_.events,
      (Types{R"({"code":"auth_required","message":"Bitte zuerst anmelden.","type":"error"})"}));

  signIn();
  service_->reply("POST", "/v1/session/refresh", 401,
                  R"({"error":"expired","message":"Sitzung abgelaufen"})");
  send(R"({"type":"play"})");
  EXPECT_EQ(window_.eventsOfType("error").at(0)["code"], "session_expired");
  EXPECT_EQ(window_.eventsOfType("error").at(0)["message"], "Sitzung abgelaufen");
  // A refresh refused with 401 ends the session and leads back to the login page. The later
  // failures keep the session and return to main.
  EXPECT_EQ(phase(), Phase::login);
  EXPECT_EQ(window_.pages, (Types{"login"}));
  EXPECT_FALSE(app_->controller.snapshot().session.has_value());

  // The sign-in that follows still offers worlds, but the refresh during play returns none.
  // no_server therefore shows that the refreshed list counts.
  service_->reply("POST", "/v1/session/refresh", 200,
                  R"({"token":"t","refreshToken":"r","servers":[]})");
  signIn();
  send(R"({"type":"play"})");
  EXPECT_EQ(window_.eventsOfType("error").at(0)["code"], "no_server");
  EXPECT_EQ(phase(), Phase::main);

  // Worlds are available again, so play gets past the world check and fails only at the start
  // itself.
  service_->reply("POST", "/v1/session/refresh", 200,
                  mirel::test::sessionReplyBody("spieler1", "t", "r"));
  launchError = "Client nicht gefunden: /spiel/mirel";
  window_.clear();
  send(R"({"type":"play"})");
  EXPECT_EQ(window_.eventsOfType("error").at(0)["code"], "play_failed");
  EXPECT_EQ(window_.eventsOfType("error").at(0)["message"], "Client nicht gefunden: /spiel/mirel");
  EXPECT_EQ(phase(), Phase::main);

  app_->controller.onLaunchGame = nullptr;
  window_.clear();
  send(R"({"type":"play"})");
  EXPECT_EQ(window_.eventsOfType("error").at(0)["code"], "no_client");
  EXPECT_EQ(window_.eventsOfType("error").at(0)["message"], "Client-Start nicht konfiguriert.");
  EXPECT_EQ(phase(), Phase::main);
}

TEST_F(BridgeTest, WindowCommandsGoToTheWindowOnly) {
  send(R"({"type":"window.minimize"})");
  send(R"({"type":"window.drag"})");
  send(R"({"type":"window.close"})");
  EXPECT_EQ(window_.minimizeCalls, 1);
  EXPECT_EQ(window_.dragCalls, 1);
  EXPECT_EQ(window_.closeCalls, 1);
  // The commands reach the window as calls and send nothing back to the page.
  EXPECT_TRUE(window_.events.empty());
}

TEST_F(BridgeTest, UpdateControlIsAnsweredEvenWithoutARunningUpdate) {
  send(R"({"type":"update.pause"})");
  send(R"({"type":"update.resume"})");
  send(R"({"type":"update.cancel"})");
  // Each command is acknowledged by name, in the order it was sent, so the page's buttons get an
  // answer whether or not an update is running.
  EXPECT_EQ(window_.events, (Types{R"({"action":"pause","type":"update.control"})",
                                   R"({"action":"resume","type":"update.control"})",
                                   R"({"action":"cancel","type":"update.control"})"}));
}

TEST_F(BridgeTest, WithoutAWindowEventsAreDroppedButStillReplayed) {
  app_->window = nullptr;
  // Refused with auth_required while there is no window. The event reaches nobody but is
  // remembered, and it is the one expected at the end.
  send(R"({"type":"navigate","page":"settings"})");
  EXPECT_TRUE(window_.events.empty());
  app_->window = &window_;
  signIn();
  // The remembered error is sent again in the update phase, so the launcher is taken there before
  // the page reports ready.
  send(R"({"type":"navigate","page":"update"})");
  window_.clear();
  send(R"({"type":"ready"})");
  // During an update a fresh page gets the usual state and then the last error.
  ASSERT_GE(window_.events.size(), 4u);
  EXPECT_EQ(window_.types()[0], "status");
  // Index 3 follows status, servers and settings. Neither the sign-in nor the navigation has
  // removed the remembered error.
  EXPECT_EQ(window_.events[3],
            R"({"code":"auth_required","message":"Bitte zuerst anmelden.","type":"error"})");
}

// The pages word an offline service by its code, so each way of being offline has its own.
TEST_F(BridgeTest, ProbeTextsAndCodes) {
  // Provides a loopback address at which no one listens, so the connection fails without depending
  // on the network outside.
  ClosedLoopbackPort closed;
  ASSERT_TRUE(closed.reserved());
  struct Row {
    const char* why;
    std::string url;
    int healthStatus;  // what the service answers; 0: no request reaches it
    bool online;
    std::string text;
    bool textGoesOn;  // the transport's own words follow
    std::string code;
  } rows[] = {
      {"no address", "", 0, false, "Anmelde-Dienst nicht eingerichtet", false, kNoLogin.code},
      {"answers 200 (slashes at the end go)", service_->baseUrl() + "//", 200, true,
       "Anmelde-Dienst erreichbar", false, ""},
      {"answers otherwise", service_->baseUrl(), 503, false, "Anmelde-Dienst antwortet nicht (503)",
       false, kErrorHttp},
      {"nobody listens", closed.url(), 0, false,
       "Keine Verbindung zu 127.0.0.1:" + std::to_string(closed.port()) + " (", true,
       kErrorNetwork},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Rows with 0 leave the service's reply alone, since their request does not get there.
    if (row.healthStatus != 0) service_->reply("GET", "/health", row.healthStatus, "");
    const AccountServiceStatus status = checkAccountService(row.url);
    EXPECT_EQ(status.online, row.online);
    // For the unreachable address only the part up to the opening bracket is fixed. What follows
    // are the transport's own words, which can differ between systems.
    EXPECT_EQ(row.textGoesOn ? status.text.substr(0, row.text.size()) : status.text, row.text);
    EXPECT_EQ(status.code, row.code);
  }

  // An empty address sends nothing and says so.
  LauncherSettings settings = app_->controller.snapshot().settings;
  settings.accountServiceUrl = "";
  app_->controller.setSettings(settings);
  // The rows above have already sent requests, so the count is compared with this value and not
  // with zero.
  const size_t before = service_->requests().size();
  startAccountProbe(*app_);
  finishProbe();
  EXPECT_EQ(
      window_.events.back(),
      R"({"code":"no_login","online":false,"text":"Anmelde-Dienst nicht eingerichtet","type":"service"})");
  EXPECT_EQ(service_->requests().size(), before);
  // The flag must be down again even when nothing was sent, or a later probe would take this one
  // to be still running.
  EXPECT_FALSE(app_->probeRunning.load());
}

TEST_F(BridgeTest, RestoreAfterARestartSignsInAgainOnce) {
  signIn(/*remember=*/true);
  // The logout ends the session but keeps the remembered sign-in on disk; the launcher started
  // next uses it to sign in again.
  send(R"({"type":"logout"})");
  restart();
  send(R"({"type":"ready"})");
  EXPECT_EQ(window_.types().at(3), "busy");  // status, servers, settings, then the restore starts
  finishBackground();
  const Json busyOff = window_.eventsOfType("busy").back();
  EXPECT_EQ(busyOff, Json::parse(R"({"type":"busy","what":"restore","on":false})"));
  EXPECT_EQ(phase(), Phase::main);
  EXPECT_EQ(window_.pages, (Types{"main"}));
  // The restore sends the refresh token stored at the first sign-in, with no password involved.
  EXPECT_EQ(service_->requestsTo("/v1/session/refresh").back().body, R"({"refreshToken":"ref-1"})");

  // A reloaded page does not restore again.
  send(R"({"type":"logout"})");
  const size_t refreshes = service_->requestsTo("/v1/session/refresh").size();
  send(R"({"type":"ready"})");
  finishBackground();
  // The count must not grow. The remembered sign-in is still there, so without the limit to one
  // restore a page reload would undo the logout at once.
  EXPECT_EQ(service_->requestsTo("/v1/session/refresh").size(), refreshes);
  EXPECT_EQ(phase(), Phase::login);
}

// The order of the two halves matters: an unreachable service keeps the remembered sign-in, which
// the second half then needs, and the rejection deletes it.
TEST_F(BridgeTest, RestoreFailures) {
  signIn(/*remember=*/true);

  // The service cannot be reached: reported, the remembered sign-in stays.
  restart();
  LauncherSettings settings = app_->controller.snapshot().settings;
  ClosedLoopbackPort closed;
  // Set after the restart, because makeApp points each new launcher at the fake service. The
  // second restart below restores the working address in the same way.
  settings.accountServiceUrl = closed.url();
  app_->controller.setSettings(settings);
  send(R"({"type":"ready"})");
  finishBackground();
  EXPECT_EQ(window_.eventsOfType("error").at(0)["code"], "restore_failed");
  EXPECT_EQ(phase(), Phase::login);
  ASSERT_TRUE(loadRememberedLogin().has_value());
  EXPECT_EQ(loadRememberedLogin()->refreshToken, "ref-1");

  // The service rejects the token: reported, the remembered sign-in is forgotten.
  restart();
  service_->reply("POST", "/v1/session/refresh", 401,
                  R"({"error":"revoked","message":"Abgemeldet"})");
  send(R"({"type":"ready"})");
  finishBackground();
  EXPECT_EQ(window_.eventsOfType("error").at(0),
            Json::parse(R"({"type":"error","code":"restore_failed","message":"Abgemeldet"})"));
  EXPECT_FALSE(loadRememberedLogin().has_value());
}

// Replaces the feature modules with stubs that record their calls and can be held back. One mutex
// and one condition variable serve two gates, one for the theme refresh and one for uploads, and
// also the list of calls. Both gates stay open once opened.
class FeatureSeamsTest : public BridgeFixture {
 protected:
  void configure(LauncherApp& app) override {
    LauncherFeatures& features = app.features;
    features.steamAvailable = [] { return true; };
    features.steamPersonaName = [] { return std::string("Dampfwalze"); };
    features.themeEventText = [this](const FeatureContext& context) {
      return R"({"channel":")" + context.settings.channel + R"(","type":"theme","themeVersion":")" +
             themeVersion + "\"}";
    };
    features.reloadCachedTheme = [this](const FeatureContext&) { ++reloads; };
    // The wait does not look at the RunControl, so cancelling does not end it. A test that starts
    // a refresh has to call openGate before the launcher is shut down, or the theme thread goes on
    // waiting.
    features.refreshThemeOnWorker = [this](const FeatureContext&,
                                           net::RunControl&) -> std::function<void()> {
      std::unique_lock lock(gateMutex);
      gateOpened.wait(lock, [this] { return gateOpen; });
      ++refreshes;
      // The worker changes nothing itself. It returns the step that installs the new theme, and
      // the UI thread runs it; themeVersion is thus used on one thread and needs no lock.
      return [this] { themeVersion = "frisch"; };
    };
    features.crashPendingEventText = [](const FeatureContext&) {
      return std::string(R"({"consent":"always","reports":[],"type":"crash.pending"})");
    };
    features.crashConsent = [this](const FeatureContext&, const std::string& consent) {
      record("consent " + consent);
    };
    features.crashUpload = [this](const FeatureContext& context, const std::string& dir,
                                  bool includeAccount, const std::string& consent,
                                  const std::function<void(std::string)>& emit,
                                  const net::RunControl& control) {
      // Recorded before the gate, so waitForCalls can tell that an upload has begun while it is
      // still held back.
      record("upload " + dir + " " + (includeAccount ? "with " : "without ") + context.username +
             " " + consent);
      waitForUploadGate(control);
      emit(R"({"dir":"/c/1","type":"crash.uploadResult"})");
    };
    features.crashDismiss = [this](const FeatureContext&, const std::string& dir) {
      record("dismiss " + dir);
    };
    features.uploadCrashReportsAfterReady = [this](const FeatureContext&,
                                                   const net::RunControl& control) {
      record("auto");
      waitForUploadGate(control);
      return true;
    };
  }
  // The upload slots run on the crash thread.
  void record(const std::string& call) {
    {
      std::lock_guard lock(gateMutex);
      calls.push_back(call);
    }
    // Wakes waitForCalls, which shares the condition variable with both gates. Each waiter checks
    // its own condition, so being woken for someone else's does no harm.
    gateOpened.notify_all();
  }
  // Has no time limit: if the expected call does not come, the test hangs here.
  void waitForCalls(size_t count) {
    std::unique_lock lock(gateMutex);
    gateOpened.wait(lock, [&] { return calls.size() >= count; });
  }
  // An upload takes until the test lets it go on, or until the launcher cancels it.
  void waitForUploadGate(const net::RunControl& control) {
    std::unique_lock lock(gateMutex);
    // Waits in steps of 10 ms because a cancellation does not notify the condition variable. A
    // plain wait would not notice that the launcher is closing.
    while (!uploadGateOpen && !control.cancelled())
      gateOpened.wait_for(lock, std::chrono::milliseconds(10));
    // Appended directly, because the mutex is already held here. Calling record() would lock it a
    // second time on the same thread.
    if (control.cancelled()) calls.push_back("upload cancelled");
  }
  void openUploadGate() {
    {
      std::lock_guard lock(gateMutex);
      uploadGateOpen = true;
    }
    gateOpened.notify_all();
  }
  void finishCrash() {
    app_->crashThread.join();
    window_.pump();
  }
  // The theme refresh waits here until the test lets it go on.
  void openGate() {
    {
      std::lock_guard lock(gateMutex);
      gateOpen = true;
    }
    gateOpened.notify_all();
  }
  // Guards both gate flags, calls and refreshes while threads are running. The tests read calls
  // and refreshes without it once the thread concerned has been joined.
  std::mutex gateMutex;
  std::condition_variable gateOpened;
  bool gateOpen = false;
  bool uploadGateOpen = false;
  std::string themeVersion = "cache";
  int reloads = 0;
  int refreshes = 0;
  std::vector<std::string> calls;
};

TEST_F(FeatureSeamsTest, ReadyUsesTheFeatureModules) {
  // Lets the automatic upload run through, while the theme gate stays shut. The theme event of
  // this ready must therefore show the cached version.
  openUploadGate();
  send(R"({"type":"ready"})");
  finishProbe();
  finishCrash();
  // The second crash.pending comes from the crash thread after the automatic upload, so the page
  // sees the list as it stands then.
  EXPECT_EQ(window_.typesExcept("service"),
            (Types{"status", "servers", "settings", "features", "theme", "crash.pending",
                   "login.memory", "crash.pending"}));
  EXPECT_EQ(
      window_.eventsOfType("features").at(0),
      Json::parse(
          R"({"type":"features","steam":true,"steamInstalled":true,"steamName":"Dampfwalze"})"));
  EXPECT_EQ(window_.eventsOfType("theme").at(0)["themeVersion"], "cache");
  EXPECT_EQ(calls, (Types{"auto"}));

  // The refresh runs on the theme thread; its result is installed on the UI thread.
  openGate();
  // Joined without pumping, then the window is cleared. The theme event found afterwards can only
  // come from the step that pump runs on the UI thread.
  app_->themeThread.join();
  window_.clear();
  window_.pump();
  EXPECT_EQ(window_.eventsOfType("theme").at(0)["themeVersion"], "frisch");
  EXPECT_EQ(refreshes, 1);

  // Only the first ready refreshes.
  send(R"({"type":"ready"})");
  app_->themeThread.join();
  EXPECT_EQ(refreshes, 1);

  // A settings change reloads the cache, shows it and refreshes again.
  window_.clear();
  send(R"({"type":"settings.set","language":"en"})");
  app_->themeThread.join();
  window_.pump();
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(refreshes, 2);
  // One event for the reloaded cache at once and a second one when the refresh is done.
  EXPECT_EQ(window_.eventsOfType("theme").size(), 2u);
}

TEST_F(FeatureSeamsTest, CrashCommandsEndWithThePendingList) {
  openGate();
  openUploadGate();
  signIn();
  send(R"({"type":"crash.consent"})");
  send(R"({"type":"crash.upload","dir":"/c/1","includeAccount":true,"consent":"always"})");
  // Has to come before the dismiss, which runs on the test thread. Without the join it could be
  // recorded ahead of the upload, and the order below would not be fixed.
  finishCrash();
  send(R"({"type":"crash.dismiss"})");
  // A consent command that names no consent is passed on as "ask".
  EXPECT_EQ(calls, (Types{"consent ask", "upload /c/1 with spieler1 always", "dismiss "}));
  EXPECT_EQ(window_.types(),
            (Types{"crash.pending", "crash.uploadResult", "crash.pending", "crash.pending"}));
}

TEST_F(FeatureSeamsTest, UploadsRunOffTheWindowThreadOneAtATimeAndEndWhenTheLauncherCloses) {
  openGate();
  signIn();
  // The upload is still running when the command returns: the window stays responsive.
  send(R"({"type":"crash.upload","dir":"","includeAccount":false,"consent":"ask"})");
  // Makes sure that the first upload is really under way. Otherwise the dismiss, which does not
  // wait for the crash thread, could be recorded first.
  waitForCalls(1);
  send(R"({"type":"crash.upload","dir":"/c/2","includeAccount":false,"consent":"ask"})");
  send(R"({"type":"crash.dismiss"})");
  EXPECT_EQ(window_.types(), (Types{"crash.pending"})) << "only the dismiss has answered";
  EXPECT_TRUE(app_->crashThread.joinable());

  // Closing cancels the upload that has no end in sight, and no upload starts after that.
  stopLauncherThreads(*app_);
  window_.pump();
  // Three entries for two upload requests and one dismiss: the request for /c/2 was dropped while
  // the first upload ran, and it was not made up for later.
  EXPECT_EQ(calls, (Types{"upload  without spieler1 ask", "dismiss ", "upload cancelled"}))
      << "the second request came while the first ran";
  // Sent after the shutdown. The thread must stay unstarted, because the launcher has already
  // joined its threads and would not wait for another one.
  send(R"({"type":"crash.upload","dir":"","includeAccount":false,"consent":"ask"})");
  EXPECT_FALSE(app_->crashThread.joinable());
  EXPECT_EQ(calls.size(), 3u);
}

TEST_F(BridgeTest, DemoModeNeedsNoService) {
  // Set after the launcher has been wired, so the commands must look at the flag when they run.
  app_->demoMode = true;
  send(R"({"type":"login","username":"","password":"","remember":false})");
  finishBackground();
  EXPECT_EQ(app_->controller.snapshot().session->username, "demo");
  EXPECT_EQ(app_->controller.snapshot().session->token, "mock-grant");
  EXPECT_TRUE(service_->requests().empty());

  // Update start without a channel shows the sample download.
  window_.clear();
  send(R"({"type":"update.start"})");
  EXPECT_EQ(phase(), Phase::update);
  EXPECT_EQ(window_.eventsOfType("progress").size(), 1u);
  // Fixed sample values. The exact text also shows that seconds and speed are written as decimal
  // numbers (3.0, 7800000.0) and the byte counts as whole ones.
  EXPECT_EQ(window_.events.back(),
            R"({"bytesDone":38,"bytesTotal":61,"etaSeconds":3.0,"file":"client/)" +
                std::string(platform::kDefaultClientExecutable) +
                R"(","kind":"download",)"
                R"("message":"https://cdn.velmora.example/live/objects/3f2a",)"
                R"("runBytesDone":38,"runBytesTotal":61,"speedBps":7800000.0,"type":"progress"})");

  // Ready: no probe, no restore; the demo agreement text in the nda phase.
  SessionInfo agreement = *app_->controller.snapshot().session;
  // The session of the demo sign-in has no agreement. The flag is set on a copy and handed to the
  // controller, so that ready meets the nda phase.
  agreement.ndaRequired = true;
  app_->controller.setSession(agreement);
  window_.clear();
  send(R"({"type":"ready"})");
  EXPECT_EQ(
      window_.eventsOfType("nda.text").at(0),
      Json::parse(
          R"({"type":"nda.text","version":"demo","title":"Vertraulichkeitsvereinbarung","text":"Demo-Text der Vereinbarung."})"));
  // Not joinable means that no probe was started at all, so nothing needs to be waited for before
  // the requests are counted.
  EXPECT_FALSE(app_->probeThread.joinable());
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(BridgeTest, UpdateStartWithoutChannelOutsideDemoMode) {
  signIn();
  // The fixture's settings name no channel address, so the update ends before it begins.
  send(R"({"type":"update.start"})");
  EXPECT_EQ(
      window_.events.at(2),
      R"({"code":"no_channel","message":"Kanal-URL fehlt in den Einstellungen.","type":"error"})");
  // The failure is reported twice, as an error event and as a progress event of kind "error", so
  // the progress display does not wait for a download. The phase stays main, and the short text is
  // kept as lastUpdateError.
  EXPECT_EQ(window_.eventsOfType("progress").at(0)["kind"], "error");
  EXPECT_EQ(window_.eventsOfType("progress").at(0)["message"], "Kanal-URL fehlt");
  EXPECT_EQ(phase(), Phase::main);
  EXPECT_EQ(app_->controller.snapshot().lastUpdateError, "Kanal-URL fehlt");
}

}  // namespace
}  // namespace mirel::launcher
