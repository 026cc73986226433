// Update runs started from the pages: a real signed channel on the loopback server, the run on
// the update thread, its events as the pages see them, and play after the update.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "launcher/app/bridge_fixture.h"
#include "launcher/app/update.h"
#include "launcher/app/update_check.h"
#include "launcher/app/update_progress_meter.h"
#include "support/fake_clock.h"
#include "support/file_text.h"
#include "support/test_channel.h"

namespace mirel::launcher {
namespace {

using mirel::test::BridgeFixture;
using mirel::test::ChannelFile;
using mirel::test::ClosedLoopbackPort;
using mirel::test::TestChannel;
using mirel::test::TestRequest;
using mirel::test::TestResponse;
using Json = nlohmann::json;
using Types = std::vector<std::string>;
using TimePoint = engine::TransferRate::Clock::time_point;

const std::vector<ChannelFile> kRelease = {
    {"bin/mirel", std::string(300000, 'g'), {}, true},
    {"data/world.pak", std::string(500000, 'w'), {}, false},
    {"readme.txt", "hallo", {}, false},
};
constexpr uint64_t kReleaseBytes = 300000 + 500000 + 5;

// A clock that moves 50 ms each time it is read, so the speed of a run is a pure function
// of its events, whatever the machine's pace.
class SteppingClock final : public platform::Clock {
 public:
  TimePoint now() override { return TimePoint{} + std::chrono::milliseconds(50) * ++reads_; }
  void sleepUntil(TimePoint) override {}
  void waitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, TimePoint) override {}

 private:
  std::atomic<int64_t> reads_{0};
};

class UpdateTest : public BridgeFixture {
 protected:
  void SetUp() override {
    channel_.publish("1.0.0", kRelease);
    BridgeFixture::SetUp();
    LauncherSettings settings = app_->controller.snapshot().settings;
    settings.liveChannelUrl = channel_.url();
    settings.publicKeyHex = channel_.publicKeyHex();
    app_->controller.setSettings(settings);
    app_->updateEnvironment.retryPause = std::chrono::milliseconds(1);
    app_->progressMeter.setClock(clock_);
    app_->controller.onLaunchGame = [this](const SessionInfo& session,
                                           const LauncherSettings& launchSettings) {
      launches_.push_back(session.token + "@" + launchSettings.selectedServer);
      return Outcome{};
    };
  }

  std::filesystem::path installDir() const { return folder_ / "game"; }

  // Holds the first request for an object until the test lets it go (or the run is
  // cancelled and the server stops).
  void stallFirstObject() {
    channel_.setFault([this](const TestRequest& request) -> std::optional<TestResponse> {
      if (request.target.rfind("/channel/objects/", 0) != 0 || objectRequests_.fetch_add(1) != 0) {
        return std::nullopt;
      }
      {
        std::lock_guard lock(stallMutex_);
        stalled_ = true;
      }
      stallSeen_.notify_all();
      TestResponse response;
      response.body = std::string(1000, 'x');
      response.announcedLength = 300000;
      response.stallAfter = 100;
      response.stallFor = std::chrono::milliseconds(0);
      return response;
    });
  }
  void waitForStall() {
    std::unique_lock lock(stallMutex_);
    ASSERT_TRUE(stallSeen_.wait_for(lock, std::chrono::seconds(30), [this] { return stalled_; }));
  }

  std::vector<Json> progress() const { return window_.eventsOfType("progress"); }

  SteppingClock clock_;
  std::vector<std::string> launches_;
  std::atomic<int> objectRequests_{0};
  std::mutex stallMutex_;
  std::condition_variable stallSeen_;
  bool stalled_ = false;
  // Last, so its server's threads, which run the fault above, are joined before the members
  // that fault touches go.
  TestChannel channel_;
};

TEST_F(UpdateTest, ARunFromUpdateStartToDoneWithItsProgressAndRealSpeed) {
  signIn();
  send(R"({"type":"update.start"})");
  EXPECT_EQ(window_.pages, (Types{"update"}));
  finishUpdate();

  const std::vector<Json> events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["kind"], "manifest");
  EXPECT_EQ(events.back()["kind"], "done");
  uint64_t lastRunBytes = 0;
  int downloadsWithSpeed = 0;
  for (const Json& event : events) {
    SCOPED_TRACE(event.dump());
    // The manifest comes as download progress too, before the run knows what it fetches.
    if (event["kind"] != "download" || event["runBytesTotal"] == 0) continue;
    EXPECT_EQ(event["runBytesTotal"], kReleaseBytes);
    const uint64_t done = event["runBytesDone"];
    EXPECT_GE(done, lastRunBytes);
    EXPECT_LE(done, kReleaseBytes);
    lastRunBytes = done;
    const double speed = event["speedBps"];
    const double eta = event["etaSeconds"];
    if (speed > 0) {
      ++downloadsWithSpeed;
      if (done < kReleaseBytes) {
        // The page gets whole bytes per second; the time left comes from the exact speed.
        const double left = static_cast<double>(kReleaseBytes - done);
        EXPECT_GE(eta, std::floor(left / (speed + 0.5)));
        EXPECT_LE(eta, std::ceil(left / std::max(speed - 0.5, 0.5)));
      }
    }
  }
  EXPECT_EQ(lastRunBytes, kReleaseBytes);
  EXPECT_GT(downloadsWithSpeed, 0);
  // The stepping clock makes 50 ms per reading: the bytes of the run can never appear faster
  // than all of them in the first 100 ms.
  for (const Json& event : events) EXPECT_LE(event["speedBps"].get<double>(), kReleaseBytes * 10.0);

  EXPECT_EQ(phase(), Phase::main);
  EXPECT_EQ(window_.eventsOfType("status").back()["phase"], "main");
  EXPECT_EQ(mirel::test::readFile(installDir() / "data/world.pak"), kRelease[1].content);
  EXPECT_TRUE(std::filesystem::exists(installDir() / "installed.json"));
  EXPECT_TRUE(launches_.empty());

  // Keys of a real progress event are in byte order.
  std::string lastProgress;
  for (const std::string& text : window_.events) {
    if (text.find("\"type\":\"progress\"") != std::string::npos) lastProgress = text;
  }
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(lastProgress);
  std::vector<std::string> keys;
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (Types{"bytesDone", "bytesTotal", "etaSeconds", "kind", "message", "runBytesDone",
                         "runBytesTotal", "speedBps", "type"}));
}

TEST_F(UpdateTest, PlayRunsTheUpdateFirstAndThenStartsTheGame) {
  signIn();
  send(R"({"type":"play"})");
  EXPECT_TRUE(app_->controller.launchAfterUpdate());
  EXPECT_EQ(phase(), Phase::update);
  finishUpdate();
  finishBackground();  // the play after the update is a background task
  EXPECT_EQ(launches_, (Types{"tok-1@Aschenfeld"}));
  EXPECT_EQ(phase(), Phase::playing);
  EXPECT_EQ(service_->requestsTo("/v1/session/refresh").size(), 1u);
  EXPECT_EQ(window_.eventsOfType("status").back()["phase"], "playing");
  EXPECT_TRUE(std::filesystem::exists(installDir() / "installed.json"));
}

TEST_F(UpdateTest, PlayDuringARunningUpdateReplacesItAndStillStartsTheGame) {
  signIn();
  stallFirstObject();
  send(R"({"type":"update.start"})");
  waitForStall();
  send(R"({"type":"play"})");  // cancels and joins the stalled run, then starts anew
  finishUpdate();
  finishBackground();
  EXPECT_EQ(launches_, (Types{"tok-1@Aschenfeld"}));
  EXPECT_EQ(phase(), Phase::playing);
  // The replaced run's end is not reported: it would look like the player cancelled.
  for (const Json& event : progress()) EXPECT_NE(event["kind"], "cancelled");
}

// The play after an update refreshes the session; a slow service must not make the next
// update.start (which waits for the previous run's thread) wait for that refresh.
TEST_F(UpdateTest, AnUpdateStartDoesNotWaitForThePlaysSessionRefresh) {
  signIn();
  service_->reply("POST", "/v1/session/refresh", 200,
                  mirel::test::sessionReplyBody("spieler1", "tok-2", "ref-2"),
                  std::chrono::milliseconds(1500));
  send(R"({"type":"play"})");
  finishUpdate();  // done: the play is handed to the UI thread, which starts it as a task
  ASSERT_TRUE(app_->backgroundBusy.load());
  send(R"({"type":"update.start"})");
  EXPECT_TRUE(app_->backgroundBusy.load())
      << "the refresh still runs: the window did not wait for it";
  finishBackground();
  finishUpdate();
  EXPECT_EQ(launches_, (Types{"tok-2@Aschenfeld"}));
}

TEST_F(UpdateTest, CancelFromThePageEndsTheRunAndKeepsTheUpdatePage) {
  signIn();
  stallFirstObject();
  send(R"({"type":"play"})");
  waitForStall();
  send(R"({"type":"update.pause"})");
  send(R"({"type":"update.cancel"})");
  finishUpdate();
  const auto controls = window_.eventsOfType("update.control");
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[1]["action"], "cancel");
  EXPECT_EQ(progress().back()["kind"], "cancelled");
  EXPECT_EQ(phase(), Phase::update);
  EXPECT_FALSE(app_->controller.launchAfterUpdate());
  EXPECT_TRUE(launches_.empty());
}

// The end of a run sets the main phase while the update page stays up; "Zurück" there must
// still bring the main page, after an update as after a repair, and "Details" the update page.
TEST_F(UpdateTest, BackFromTheUpdatePageWorksAfterARun) {
  signIn();
  for (const char* start : {R"({"type":"update.start"})", R"({"type":"repair"})"}) {
    SCOPED_TRACE(start);
    send(start);
    finishUpdate();
    ASSERT_EQ(progress().back()["kind"], "done");
    ASSERT_EQ(phase(), Phase::main);
    window_.clear();
    send(R"({"type":"navigate","page":"main"})");
    EXPECT_EQ(window_.pages, (Types{"main"}));
    window_.clear();
    send(R"({"type":"navigate","page":"update"})");
    EXPECT_EQ(window_.pages, (Types{"update"}));
    send(R"({"type":"navigate","page":"main"})");
  }
}

// The launcher looks at the channel by itself: at the first "ready" a fresh folder learns the
// size of its first installation from the manifest alone; after the update the footer names
// the installed release and the check says current; a new release is found by the timer.
TEST_F(UpdateTest, TheBackgroundCheckTellsWhatWaitsWithoutFetchingAnyObject) {
  send(R"({"type":"ready"})");
  app_->checkThread.join();
  window_.pump();
  ASSERT_EQ(window_.eventsOfType("update.check").size(), 1u);
  const Json fresh = window_.eventsOfType("update.check").at(0);
  EXPECT_EQ(fresh["state"], "install");
  EXPECT_EQ(fresh["bytes"], kReleaseBytes);
  EXPECT_EQ(fresh["files"], kRelease.size());
  EXPECT_EQ(fresh["installed"], false);
  EXPECT_EQ(fresh["installDir"], installDir().string());
  for (const TestRequest& request : channel_.requests()) {
    EXPECT_EQ(request.target.find("/objects/"), std::string::npos) << request.target;
  }
  EXPECT_FALSE(std::filesystem::exists(installDir() / "installed.json"));
  EXPECT_FALSE(std::filesystem::exists(installDir() / "update-staging"));
  EXPECT_TRUE(progress().empty()) << "a check is quiet";

  signIn();
  window_.clear();
  send(R"({"type":"update.start"})");
  finishUpdate();
  EXPECT_EQ(window_.eventsOfType("status").back()["version"], "1.0.0")
      << "the footer follows at once";
  EXPECT_EQ(window_.eventsOfType("update.check").back()["state"], "current");

  std::vector<ChannelFile> changed = kRelease;
  changed[2].content = "hallo, neue Welt";
  channel_.publish("1.1.0", changed);
  window_.clear();
  startUpdateCheck(*app_, CheckReason::Timer);
  app_->checkThread.join();
  window_.pump();
  const Json available = window_.eventsOfType("update.check").at(0);
  EXPECT_EQ(available["state"], "available");
  EXPECT_EQ(available["bytes"], changed[2].content.size());
  EXPECT_EQ(available["files"], 1u);

  // Coming back to the window right after a check asks nobody again; a page loaded later
  // hears the last answer.
  window_.clear();
  const size_t asked = channel_.requests().size();
  startUpdateCheck(*app_, CheckReason::Returned);
  app_->checkThread.join();
  EXPECT_EQ(channel_.requests().size(), asked);
  send(R"({"type":"ready"})");
  window_.pump();
  EXPECT_EQ(window_.eventsOfType("update.check").back()["state"], "available");
}

// The support log names the sign-in, the run, its channel and outcome, and the failure's code;
// never the password, the tokens or the protected blob of "Angemeldet bleiben".
TEST_F(UpdateTest, TheSupportLogTellsWhatHappenedAndNoSecret) {
  const std::filesystem::path file = folder_ / "logs" / "launcher.log";
  app_->supportLog = std::make_unique<engine::SupportLog>(file);
  service_->reply("POST", "/v1/login", 200,
                  mirel::test::sessionReplyBody("spieler1", "tok-SECRET-4711", "ref-SECRET-0815"));
  send(R"({"type":"login","username":"spieler1","password":"pw-SECRET-geheim","remember":true})");
  finishBackground();
  send(R"({"type":"update.start"})");
  finishUpdate();
  channel_.tamperManifest(R"({"version":"9.9.9","files":[]})");
  send(R"({"type":"update.start"})");
  finishUpdate();

  const std::string log = mirel::test::readFile(file);
  for (const char* part : {"sign-in ok remember=1",
                           "run start mode=update channel=live url=", "run end result=updated",
                           "run end result=failed code=signature_rejected"}) {
    EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
  }
  EXPECT_NE(log.find(channel_.url()), std::string::npos) << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  const std::filesystem::path blob = folder_ / "config" / "mirel-launcher" / "refresh.dpapi";
  if (std::filesystem::exists(blob)) {
    const std::string bytes = mirel::test::readFile(blob);
    EXPECT_EQ(log.find(bytes.substr(0, std::min<size_t>(bytes.size(), 16))), std::string::npos);
  }
}

// While the game runs there is no second start; when it ends the window is back to main.
TEST_F(UpdateTest, NoSecondStartWhileTheGameRunsAndTheWindowReturnsWhenItEnds) {
  signIn();
  app_->controller.setPhase(Phase::playing);
  window_.clear();
  send(R"({"type":"play"})");
  EXPECT_EQ(window_.eventsOfType("error").at(0)["code"], "already_playing");
  EXPECT_TRUE(launches_.empty());
  EXPECT_FALSE(app_->updateThread.joinable()) << "not even the update before a start";
  app_->controller.gameEnded();
  window_.pump();
  EXPECT_EQ(phase(), Phase::main);
  EXPECT_EQ(window_.eventsOfType("status").back()["phase"], "main");
  app_->controller.gameEnded();  // a late second report changes nothing
  EXPECT_EQ(phase(), Phase::main);
}

// Offline the check ends quietly: no error for the pages, just "unknown" with the code.
TEST_F(UpdateTest, AnUnreachableChannelMakesTheCheckSayUnknownAndNothingElse) {
  ClosedLoopbackPort closed;
  ASSERT_TRUE(closed.reserved());
  LauncherSettings settings = app_->controller.snapshot().settings;
  settings.liveChannelUrl = closed.url();
  app_->controller.setSettings(settings);
  startUpdateCheck(*app_, CheckReason::Start);
  app_->checkThread.join();
  window_.pump();
  EXPECT_EQ(window_.typesExcept("update.check").size(), 0u);
  ASSERT_EQ(window_.eventsOfType("update.check").size(), 1u);
  EXPECT_EQ(window_.eventsOfType("update.check")[0]["state"], "unknown");
  EXPECT_EQ(window_.eventsOfType("update.check")[0]["code"], "transport");
}

TEST_F(UpdateTest, AFailedRunIsReplayedToAPageLoadedLater) {
  channel_.tamperManifest(R"({"version":"9.9.9","files":[]})");
  signIn();
  send(R"({"type":"update.start"})");
  finishUpdate();
  EXPECT_EQ(progress().back()["kind"], "error");
  EXPECT_EQ(phase(), Phase::update);
  ASSERT_EQ(window_.eventsOfType("update.hint").size(), 1u) << "the page learns what to do";
  EXPECT_EQ(window_.eventsOfType("update.hint")[0]["code"], "signature_rejected")
      << "a tampered manifest";
  const std::string failure = progress().back()["message"];
  EXPECT_EQ(app_->controller.snapshot().lastUpdateError, failure);

  window_.clear();
  send(R"({"type":"ready"})");
  EXPECT_EQ(window_.types().at(3), "progress");
  EXPECT_EQ(progress().at(0)["message"], failure);
}

TEST_F(UpdateTest, WithoutAChannelKeyNothingIsFetched) {
  LauncherSettings settings = app_->controller.snapshot().settings;
  settings.publicKeyHex = "";
  app_->controller.setSettings(settings);
  signIn();
  send(R"({"type":"update.start"})");
  EXPECT_EQ(window_.eventsOfType("error").at(0)["code"], "no_channel_key");
  EXPECT_EQ(progress().at(0)["kind"], "error");
  EXPECT_EQ(progress().at(0)["message"], "Kanal-Schlüssel fehlt");
  EXPECT_EQ(phase(), Phase::update);
  EXPECT_FALSE(app_->updateThread.joinable());
  EXPECT_TRUE(channel_.requests().empty());
}

TEST_F(UpdateTest, ASelfUpdateEndsWithTheFixedTextAndARestart) {
  signIn();
  send(R"({"type":"navigate","page":"update"})");
  window_.clear();
  auto runner = std::make_shared<engine::UpdateRunner*>(nullptr);
  const uint64_t generation = app_->updateGeneration.load();
  engine::ProgressCallback handler = updateProgressHandler(*app_, generation, runner);
  engine::ProgressEvent selfUpdate;
  selfUpdate.kind = static_cast<decltype(selfUpdate.kind)>(engine::ProgressKind::SelfUpdate);
  selfUpdate.message = "mirel-launcher";
  handler(selfUpdate);
  engine::ProgressEvent done;
  done.kind = static_cast<decltype(done.kind)>(engine::ProgressKind::Done);
  done.message = "needs restart";
  handler(done);
  window_.pump();
  ASSERT_EQ(progress().size(), 2u);
  EXPECT_EQ(progress()[0]["kind"], "selfUpdate");
  EXPECT_EQ(window_.events.back(), kSelfUpdateProgressText);
  EXPECT_EQ(window_.restartCalls, 1);
  EXPECT_EQ(phase(), Phase::update);
  EXPECT_TRUE(launches_.empty());

  // A restart that cannot start the new launcher says so.
  window_.restartSucceeds = false;
  handler(done);
  window_.pump();
  EXPECT_EQ(
      window_.events.back(),
      R"({"code":"restart_failed","message":"Der Launcher wurde aktualisiert. Bitte neu starten.","type":"error"})");
}

TEST(UpdateProgressMeter, SpeedAndTimeLeftFollowTheRunCounters) {
  mirel::test::FakeClock clock;
  UpdateProgressMeter meter(&clock);
  meter.startRun();
  ProgressFigures figures = meter.figures({0, 2, 1000, 11000});
  EXPECT_EQ(figures.runBytesDone, 1000u);
  EXPECT_EQ(figures.runBytesTotal, 11000u);
  EXPECT_EQ(figures.speedBps, 0);  // one sample: unknown
  EXPECT_EQ(figures.etaSeconds, 0);
  clock.advance(std::chrono::milliseconds(500));
  figures = meter.figures({0, 2, 3000, 11000});
  EXPECT_EQ(figures.speedBps, 4000);
  EXPECT_EQ(figures.etaSeconds, 2);
  clock.advance(std::chrono::milliseconds(500));
  figures = meter.figures({1, 2, 3500, 11000});
  EXPECT_EQ(figures.speedBps, 2500);
  EXPECT_EQ(figures.etaSeconds, 3);  // 7500 / 2500
  // Nothing planned yet (manifest, verify of a run without downloads): no figures at all.
  EXPECT_EQ(meter.figures({}).speedBps, 0);
  // A new run forgets the old speed.
  meter.startRun();
  EXPECT_EQ(meter.figures({0, 1, 100, 200}).speedBps, 0);
}

TEST(UpdateProgressMeter, DownloadProgressIsPacedButEveryOtherEventPasses) {
  mirel::test::FakeClock clock;
  UpdateProgressMeter meter(&clock);
  auto event = [](engine::ProgressKind kind, uint64_t done, uint64_t total) {
    engine::ProgressEvent e;
    e.kind = static_cast<decltype(e.kind)>(kind);
    e.bytesDone = done;
    e.bytesTotal = total;
    return e;
  };
  EXPECT_TRUE(meter.shouldSend(event(engine::ProgressKind::Download, 10, 100)));
  EXPECT_FALSE(meter.shouldSend(event(engine::ProgressKind::Download, 20, 100)));
  EXPECT_TRUE(meter.shouldSend(event(engine::ProgressKind::Verify, 100, 100)));
  EXPECT_TRUE(
      meter.shouldSend(event(engine::ProgressKind::Download, 100, 100)));  // a finished file
  clock.advance(std::chrono::milliseconds(99));
  EXPECT_FALSE(meter.shouldSend(event(engine::ProgressKind::Download, 30, 100)));
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(meter.shouldSend(event(engine::ProgressKind::Download, 40, 100)));
  EXPECT_TRUE(meter.shouldSend(event(engine::ProgressKind::Done, 0, 0)));
}

}  // namespace
}  // namespace mirel::launcher
