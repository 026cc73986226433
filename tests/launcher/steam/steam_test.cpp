// Steam through the stand-in library, found beside the program (its folder in the build tree).
#include "launcher/steam/steam.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "launcher/account/fake_account_service.h"
#include "launcher/controller/controller.h"
#include "launcher/steam/steam_fixture.h"
#include "launcher/steam/steam_sign_in.h"
#include "support/fake_clock.h"
#include "support/scratch_folder.h"

namespace mirel::test {
namespace {

using mirel::launcher::steam::SteamClient;
using mirel::launcher::steam::WebApiTicket;
using std::chrono::milliseconds;

class SteamTest : public FakeSteamTest {
 protected:
  // The stand-in's folder plays the program's.
  std::filesystem::path besideFolder_ =
      std::filesystem::path(MIREL_BINARY_DIR) / "tests/launcher/fake-steam";
  FakeClock clock_;  // moves only when the client sleeps, so waits take no real time
  // Must stay below besideFolder_ and clock_: members are initialised in the order they are
  // declared, and this initialiser uses both.
  SteamClient steam_{besideFolder_, "", clock_};
};

// One client serves all rows, so a time-out or refusal in one row must not spoil the request of
// the next. Initialising before the loop keeps that step out of the calls compared per row.
TEST_F(SteamTest, TicketOutcomesFollowTheCallbackForTheirOwnHandle) {
  struct Case {
    const char* why;
    const char* mode;
    bool ok;
    const char* code;
    const char* text;
    bool cancelledInside;  // the request gave the ticket back itself
    int sleeps;            // 50 ms pumping steps taken
    milliseconds waited;   // on the clock, from the request to its outcome
  };
  // The waiting rows follow from the step length: 15000 ms in steps of 50 ms are 300 sleeps. The
  // other rows expect 0 sleeps, so an answer that is already there has to be seen before the first
  // sleep.
  const Case cases[] = {
      {"an answer with EResult 1 hands out the ticket", "answer", true, "", "", false, 0,
       milliseconds(0)},
      {"EResult 2 is a refusal naming the result", "refuse", false, "steam_ticket_refused",
       "Steam lehnte das Ticket ab (EResult 2)", true, 0, milliseconds(0)},
      {"no answer ends at the time-out of 15 s", "silent", false, "steam_ticket_timeout",
       "Steam antwortete nicht (Ticket)", true, 300, milliseconds(15000)},
      {"an answer for another ticket is ignored, so the time-out ends it", "other-handle", false,
       "steam_ticket_timeout", "Steam antwortete nicht (Ticket)", true, 300, milliseconds(15000)},
      {"no handle: nothing to wait for, nothing to cancel", "no-handle", false, "steam_no_ticket",
       "Steam gab kein Ticket aus", false, 0, milliseconds(0)},
  };
  ASSERT_TRUE(steam_.init().ok());
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    setMode(row.mode);
    // The log grows across rows. Without removing it, the positions and the cancel search below
    // would also see the calls of earlier rows.
    std::filesystem::remove(control_.path() / "calls.log");
    // The clock is shared by all rows and never reset, so sleeps and time are compared as
    // differences from here.
    const size_t sleepsBefore = clock_.sleeps().size();
    const auto elapsedBefore = clock_.elapsed();
    const launcher::Result<WebApiTicket> ticket = steam_.getWebApiTicket("vmq-login", 15000);
    EXPECT_EQ(ticket.ok(), row.ok);
    EXPECT_EQ(ticket.code, row.code);
    EXPECT_EQ(ticket.message, row.text);
    EXPECT_EQ(clock_.sleeps().size() - sleepsBefore, static_cast<size_t>(row.sleeps));
    EXPECT_EQ(clock_.elapsed() - elapsedBefore, row.waited);
    std::vector<std::string> seen = callsWithoutPumping();
    // Stops the test before size() - 1 could wrap around on an empty log. Three is the least a
    // request leaves, as in the row without a handle: register, request, unregister.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.at(seen.size() - 1), "UnregisterCallback 168");  // in every case, last
    // A registration that never happened gives seen.size() here, which is not below any request
    // position, so the order check further down fails for it too.
    const auto registered =
        std::find(seen.begin(), seen.end(), "RegisterCallback 168") - seen.begin();
    const auto requested =
        std::find_if(seen.begin(), seen.end(),
                     [](const std::string& line) {
                       return line.rfind("GetAuthTicketForWebApi vmq-login ", 0) == 0;
                     }) -
        seen.begin();
    EXPECT_LT(registered, requested) << "the callback is registered before the request";
    // The request itself has to give back a ticket it does not hand out, since the caller gets no
    // handle to cancel. On success the ticket must stay valid, so no cancel may appear yet.
    bool cancelled = std::any_of(seen.begin(), seen.end(), [](const std::string& line) {
      return line.rfind("CancelAuthTicket ", 0) == 0;
    });
    EXPECT_EQ(cancelled, row.cancelledInside);
    // The five expected bytes include a zero and values from 0x80 up. Text handling that stops at
    // a zero, or sign extension of a byte, would change the hex.
    if (row.ok) {
      EXPECT_EQ(ticket.value.hex, "007f80abff");
      EXPECT_NE(ticket.value.handle, 0u);
    }
  }
}

// No init() comes first: the ticket request initialises Steam by itself.
TEST_F(SteamTest, ATicketLongerThanTheRecordKeepsItsFirst2560Bytes) {
  setMode("big-ticket");
  const launcher::Result<WebApiTicket> ticket = steam_.getWebApiTicket("vmq-login", 15000);
  ASSERT_TRUE(ticket.ok()) << ticket.message;
  // Two hex digits per byte make 2560 * 2 = 5120. The last eight digits start at 5112 and cover
  // bytes 2556 to 2559; in a pattern counting up modulo 256 these are fc to ff, as 2559 mod 256 is
  // 255. A record cut short or shifted would end differently.
  ASSERT_EQ(ticket.value.hex.size(), 5120u);
  EXPECT_EQ(ticket.value.hex.substr(0, 8), "00010203");
  EXPECT_EQ(ticket.value.hex.substr(5112), "fcfdfeff");
}

TEST_F(SteamTest, InitialisationFailuresKeepTheirTextAndAreNotRetried) {
  struct Case {
    const char* why;
    const char* mode;
    const char* code;
    const char* text;
  };
  const Case cases[] = {
      {"no Steam client", "not-running", "steam_not_running", "Steam laeuft nicht"},
      {"another failure quotes Steam's message", "init-failed", "steam_init_failed",
       "Steam: kaputt"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    setMode(row.mode);
    std::filesystem::remove(control_.path() / "calls.log");
    // Each row needs a new client, since steam_ or the previous row's client would answer with an
    // outcome it already holds.
    SteamClient steam(besideFolder_, "", clock_);
    const launcher::Outcome usable = steam.init();
    EXPECT_EQ(usable.code, row.code);
    EXPECT_EQ(usable.message, row.text);
    setMode("answer");  // Steam would work now, but the outcome is kept for the process
    // The ticket request reports the stored failure with its own code and text, not a general
    // ticket error, so the player still sees the real cause.
    const launcher::Result<WebApiTicket> ticket = steam.getWebApiTicket("vmq-login", 15000);
    EXPECT_EQ(ticket.code, row.code);
    EXPECT_EQ(ticket.message, row.text);
    EXPECT_FALSE(steam.available());
    EXPECT_EQ(steam.personaName(), "");
    steam.cancelWebApiTicket(7);
    steam.shutdown();
    // Compares the whole log, pumping included. A failed client therefore may not cancel, shut
    // down or ask for the name through the library.
    EXPECT_EQ(calls(), std::vector<std::string>{"InitFlat"}) << "one attempt, then no Steam call";
  }
}

TEST_F(SteamTest, NotLoggedOnOrNoUserInterfaceFailsBeforeAnyTicket) {
  for (const char* mode : {"logged-off", "no-user"}) {
    SCOPED_TRACE(mode);
    setMode(mode);
    // A new client per mode makes the ticket request go through initialisation again. That
    // succeeds in both modes; it is the check after it that yields steam_offline.
    SteamClient steam(besideFolder_, "", clock_);
    const launcher::Result<WebApiTicket> ticket = steam.getWebApiTicket("vmq-login", 15000);
    EXPECT_EQ(ticket.code, "steam_offline");
    EXPECT_EQ(ticket.message, "Steam ist nicht angemeldet (offline?)");
    // Nothing was registered, so this early exit leaves no callback behind to unregister.
    EXPECT_EQ(count("RegisterCallback 168"), 0u);
  }
}

// The order of calls is the test: the first cancel has no handle, the second reaches Steam, and
// the second shutdown and the last cancel arrive when Steam is already closed. The counts below
// then tell which of them got through.
TEST_F(SteamTest, NameCancelAndShutdown) {
  ASSERT_TRUE(steam_.init().ok());
  EXPECT_TRUE(steam_.available());
  EXPECT_EQ(steam_.personaName(), "Testspieler Ä");
  steam_.cancelWebApiTicket(0);
  steam_.cancelWebApiTicket(9);
  steam_.shutdown();
  EXPECT_FALSE(steam_.available());
  steam_.shutdown();
  steam_.cancelWebApiTicket(9);
  EXPECT_EQ(steam_.personaName(), "");
  std::vector<std::string> seen = calls();
  EXPECT_EQ(count("CancelAuthTicket 9"), 1u) << "handle 0 and a shut-down Steam cancel nothing";
  EXPECT_EQ(count("Shutdown"), 1u);
  // If the friends call were missing, find would give the end position, which is not below that of
  // Shutdown, and the comparison would fail.
  auto state = std::find(seen.begin(), seen.end(), "GetPersonaState");
  auto shutdown = std::find(seen.begin(), seen.end(), "Shutdown");
  EXPECT_LT(state - seen.begin(), shutdown - seen.begin())
      << "the friends call comes before shutting down";
}

TEST_F(SteamTest, SteamAppIdIsSetOnlyWhenSteamDidNotSetOne) {
  struct Case {
    const char* why;
    // Null and "" are different starting points here: null leaves the variable out of the
    // environment, "" sets it without a value.
    const char* presetAppId;  // null: unset
    uint32_t appId;
    const char* appIdAfter;  // null: unset
    const char* gameIdAfter;
  };
  const Case cases[] = {
      {"fresh start: both set", nullptr, 480, "480", "480"},
      {"an empty value counts as unset", "", 480, "480", "480"},
      {"Steam's own id stays, and the game id is left alone", "999", 480, "999", nullptr},
      {"id 0 sets nothing", nullptr, 0, nullptr, nullptr},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    // Environment variables belong to the whole process, so each row first removes what the row
    // before it left.
    setVariable("SteamAppId", std::nullopt);
    setVariable("SteamGameId", std::nullopt);
    if (row.presetAppId) setVariable("SteamAppId", row.presetAppId);
    mirel::launcher::steam::applySteamAppId(row.appId);
    // The marker keeps an unset variable apart from one set to an empty text, which value_or("")
    // would merge.
    EXPECT_EQ(variable("SteamAppId").value_or("<unset>"),
              row.appIdAfter ? row.appIdAfter : "<unset>");
    EXPECT_EQ(variable("SteamGameId").value_or("<unset>"),
              row.gameIdAfter ? row.gameIdAfter : "<unset>");
  }
  // Leaves the process without an app id, so that tests running later do not inherit the last
  // row's state.
  setVariable("SteamAppId", std::nullopt);
  setVariable("SteamGameId", std::nullopt);
}

// The service is built anew for each test, so prepared replies and recorded requests never carry
// over from one test to another.
class SteamFlowTest : public SteamTest {
 protected:
  FakeAccountService service_;
};

TEST_F(SteamFlowTest, SignInSendsTheTicketAndGivesItBack) {
  launcher::AuthResult result = launcher::signInWithSteam(steam_, service_.baseUrl());
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_TRUE(result.value.viaSteam);
  ASSERT_EQ(service_.requestsTo("/v1/steam/login").size(), 1u);
  EXPECT_NE(service_.requestsTo("/v1/steam/login").at(0).body.find("007f80abff"),
            std::string::npos);
  // The cancel follows even the unregistering of the callback, so the handle outlives the ticket
  // request and is released by the sign-in.
  EXPECT_EQ(callsWithoutPumping().back(), "CancelAuthTicket 7")
      << "given back after the service used it";
}

// Of the service's error codes, steam_not_linked passes through because the page acts on it. The
// unknown "boom" and the local refusal both become steam_login_failed, while the message stays
// that of the real cause.
TEST_F(SteamFlowTest, ServiceAndSteamFailuresCarryTheirCodes) {
  service_.reply("POST", "/v1/steam/login", 403,
                 R"({"error":"steam_not_linked","message":"Kein Konto verknüpft"})");
  launcher::AuthResult notLinked = launcher::signInWithSteam(steam_, service_.baseUrl());
  EXPECT_FALSE(notLinked.ok());
  EXPECT_EQ(notLinked.code, "steam_not_linked");
  EXPECT_EQ(notLinked.message, "Kein Konto verknüpft");
  EXPECT_EQ(count("CancelAuthTicket 7"), 1u) << "given back whatever the outcome";

  service_.reply("POST", "/v1/steam/login", 500, R"({"error":"boom","message":"Dienst gestört"})");
  launcher::AuthResult other = launcher::signInWithSteam(steam_, service_.baseUrl());
  EXPECT_EQ(other.code, "steam_login_failed");
  EXPECT_EQ(other.message, "Dienst gestört");

  setMode("refuse");
  launcher::AuthResult refused = launcher::signInWithSteam(steam_, service_.baseUrl());
  EXPECT_EQ(refused.code, "steam_login_failed");
  EXPECT_EQ(refused.message, "Steam lehnte das Ticket ab (EResult 2)");
  // The two requests are those of the first two sign-ins; the refused ticket added none.
  EXPECT_EQ(service_.requestsTo("/v1/steam/login").size(), 2u) << "no ticket, no request";
}

// The page learns of an unlinked account by its code, with the Steam page to link it: the
// sign-in and the controller agree on the code of the launcher's one table.
TEST_F(SteamFlowTest, AnUnlinkedAccountReachesThePageAsSuch) {
  service_.reply("POST", "/v1/steam/login", 403,
                 R"({"error":"steam_not_linked","message":"Kein Konto verknüpft"})");
  // Declared before the controller that posts to it, so it is destroyed after the controller.
  struct Recorder final : launcher::EventSink {
    std::vector<std::string> events;
    void post(const std::string& event) override { events.push_back(event); }
  } recorder;
  launcher::LauncherController controller(recorder);
  const std::vector<std::string>& events = recorder.events;
  controller.onSteamLogin = [this] {
    return launcher::signInWithSteam(steam_, service_.baseUrl());
  };
  // The sign-in has finished when this returns, so phase and events can be read at once without
  // waiting.
  controller.steamLogin();
  EXPECT_EQ(controller.snapshot().phase, launcher::Phase::steam);
  ASSERT_FALSE(events.empty());
  // Compared as complete text, so the order of the keys is part of the expectation.
  EXPECT_EQ(events.back(),
            R"({"code":"steam_not_linked","message":"Kein Konto verknüpft","type":"error"})");
}

TEST_F(SteamFlowTest, LinkSendsTheAccountAndTheTicket) {
  launcher::AuthResult linked =
      launcher::linkWithSteam(steam_, service_.baseUrl(), "anna", "geheim", "123456");
  ASSERT_TRUE(linked.ok()) << linked.message;
  EXPECT_TRUE(linked.value.viaSteam);
  ASSERT_EQ(service_.requestsTo("/v1/steam/link").size(), 1u);
  const std::string body = service_.requestsTo("/v1/steam/link").at(0).body;
  EXPECT_NE(body.find("007f80abff"), std::string::npos);
  EXPECT_NE(body.find("anna"), std::string::npos);
  EXPECT_EQ(callsWithoutPumping().back(), "CancelAuthTicket 7");

  service_.reply("POST", "/v1/steam/link", 401,
                 R"({"error":"bad_credentials","message":"Falsches Passwort"})");
  launcher::AuthResult refused =
      launcher::linkWithSteam(steam_, service_.baseUrl(), "anna", "falsch", "");
  // Linking has a general code of its own: even bad_credentials is replaced by steam_link_failed,
  // and only the message tells a wrong password from other failures.
  EXPECT_EQ(refused.code, "steam_link_failed");
  EXPECT_EQ(refused.message, "Falsches Passwort");

  // The client has been in use since the first link, so this also shows that the log-on state is
  // asked again for each ticket and not remembered from initialisation.
  setMode("logged-off");
  launcher::AuthResult offline =
      launcher::linkWithSteam(steam_, service_.baseUrl(), "anna", "geheim", "");
  EXPECT_EQ(offline.code, "steam_link_failed");
  EXPECT_EQ(offline.message, "Steam ist nicht angemeldet (offline?)");
}

}  // namespace
}  // namespace mirel::test
