/*
 * Runs UpdateRunner from end to end against a local HTTP channel and a scratch installation, then
 * compares the progress events, the requests the server saw and the files on the disk. A test
 * often installs one release, publishes another and runs again, because the later run plans from
 * the record and the pending moves that the earlier one left in the installation folder. Trouble
 * comes in through the channel's fault handler, through RunEnvironment (clock, free space, file
 * system, retries) or through files written beforehand. The event lists that are compared whole
 * rely on one request in flight.
 */
#include "engine/update_runner.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include <algorithm>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/apply_staging.h"
#include "engine/installed_state.h"
#include "engine/object_store.h"
#include "engine/release/manifest.h"
#include "platform/file_system.h"
#include "platform/installation_lock.h"
#include "platform/paths.h"
#include "platform/program_names.h"
#include "support/fake_clock.h"
#include "support/file_text.h"
#include "support/forwarding_file_system.h"
#include "support/scratch_folder.h"
#include "support/test_channel.h"
#include "support/test_environment.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;
using platform::FailureCode;
using test::ChannelFile;
using test::readFile;
using test::sha256Hex;
using test::TestChannel;
using test::TestRequest;
using test::TestResponse;
using test::writeFile;

constexpr ProgressKind kDownload = ProgressKind::Download;
constexpr ProgressKind kPaused = ProgressKind::Paused;

// "kind|file|done/total|message", compact enough to compare whole runs.
std::string describe(const ProgressEvent& event) {
  // The kind appears as its number, so renumbering ProgressKind breaks the expected strings in
  // this suite. For example 2|bin/game|14/14|sha256 is kind 2 for bin/game with 14 of 14 bytes
  // done, and an event without a file or sizes reads 6||0/0|updated.
  return std::to_string(static_cast<int32_t>(event.kind)) + "|" + event.file + "|" +
         std::to_string(event.bytesDone) + "/" + std::to_string(event.bytesTotal) + "|" +
         event.message;
}

// Collects events that may come from different threads, hence the mutex. all() copies the list
// under the lock, and withoutDownloads() and count() work on that copy. They must not hold the
// mutex when they call all(), since one thread cannot lock a std::mutex twice.
class EventLog {
 public:
  void add(const ProgressEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  std::vector<ProgressEvent> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Every event except download progress, as described strings.
  std::vector<std::string> withoutDownloads() const {
    std::vector<std::string> lines;
    for (const ProgressEvent& event : all()) {
      // Download events are left out because those of the manifest and its signature interleave,
      // so their order is not fixed even with one object request in flight.
      if (event.kind != kDownload) lines.push_back(describe(event));
    }
    return lines;
  }
  int count(ProgressKind kind) const {
    int n = 0;
    for (const ProgressEvent& event : all()) n += event.kind == kind;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ProgressEvent> events_;
};

// The sizes are 14, 200,000 and 5 bytes, together the 200,019 that the space and progress tests
// count with. Tests reach the files by index: 0 is the executable, 1 is large enough to be cut off
// half-way, and 2 is the small one that later releases change. Reordering them also changes the
// expected events, which follow manifest order.
const std::vector<ChannelFile> kRelease1 = {
    {"bin/game", "game binary v1", {}, true},
    {"data/world.pak", std::string(200000, 'w'), {}, false},
    {"readme.txt", "hello", {}, false},
};

class UpdateRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    installDir_ = root_ / "install";
    channel_.publish("1.0.0", kRelease1);
  }

  // The callback keeps a reference to the log, so the log must live until the run has ended. The
  // request is valid as it stands, and tests change single fields of it afterwards.
  UpdateRequest request(EventLog& log) {
    UpdateRequest request;
    request.channelUrl = channel_.url();
    request.installDir = installDir_;
    request.publicKey = channel_.publicKey();
    request.onProgress = [&log](const ProgressEvent& event) { log.add(event); };
    request.parallel = 1;
    return request;
  }

  // One request in flight, as `parallel = 1` above used to mean: the events of a run come in
  // manifest order, and a pause waits at the run's waiting point, which reports it.
  static RunEnvironment fastEnvironment() {
    RunEnvironment environment = defaultRunEnvironment();
    environment.retryPause = std::chrono::milliseconds(1);
    environment.requestsInFlight = 1;
    return environment;
  }

  // Makes a new runner each time, so what one run leaves for the next goes through the disk. Tests
  // that need cancel(), pause(), progress() or verifiedManifest() build the runner themselves,
  // because here it is gone when the result returns.
  UpdateResult run(UpdateRequest request, RunEnvironment environment = fastEnvironment()) {
    UpdateRunner runner(std::move(request), std::move(environment));
    return runner.run();
  }

  // Publishes under version 1.0.0 whatever the files are, so two calls in a row give the same
  // version with different contents, and the second run must find its work by comparing files. It
  // also replaces the release that the test had published before.
  UpdateResult install(const std::vector<ChannelFile>& files) {
    channel_.publish("1.0.0", files);
    EventLog log;
    return run(request(log));
  }

  size_t objectRequestCount() const {
    size_t count = 0;
    for (const TestRequest& request : channel_.requests()) {
      count += request.target.rfind("/channel/objects/", 0) == 0;
    }
    return count;
  }

  fs::path staging() const { return installDir_ / "update-staging"; }

  test::ScratchFolder temp_{"update-runner"};
  fs::path root_;
  fs::path installDir_;
  TestChannel channel_;
};

// The list fixes the order of the phases: the objects are verified (2) before staging is applied
// (3), then the files move in manifest order (4), and the result comes last (6). A failed fetch
// therefore comes before the first file has moved.
TEST_F(UpdateRunnerTest, FreshInstallReportsEveryStepAndRecordsTheRelease) {
  EventLog log;
  ASSERT_EQ(run(request(log)), UpdateResult::Updated);

  const std::string world = sha256Hex(kRelease1[1].content);
  EXPECT_EQ(log.withoutDownloads(), (std::vector<std::string>{
                                        "0|release.json|0/0|fetch",
                                        "2|bin/game|14/14|sha256",
                                        "2|data/world.pak|200000/200000|sha256",
                                        "2|readme.txt|5/5|sha256",
                                        "3||0/0|apply staging",
                                        "4|bin/game|0/0|apply",
                                        "4|data/world.pak|0/0|apply",
                                        "4|readme.txt|0/0|apply",
                                        "6||0/0|updated",
                                    }));
  for (const ChannelFile& file : kRelease1) {
    EXPECT_EQ(readFile(installDir_ / file.path), file.content) << file.path;
  }
#ifndef _WIN32  // Windows files have no execute bit
  EXPECT_TRUE(platform::defaultFileSystem().isExecutable(installDir_ / "bin/game"));
  EXPECT_FALSE(platform::defaultFileSystem().isExecutable(installDir_ / "readme.txt"));
#endif
  EXPECT_FALSE(fs::exists(staging()));

  InstalledState expected;
  expected.channel = "live";
  expected.version = "1.0.0";
  for (const ChannelFile& file : kRelease1)
    expected.files.push_back({file.path, sha256Hex(file.content), 0});
  EXPECT_EQ(readFile(installDir_ / "installed.json"), serializeInstalledState(expected));

  // Download progress names the staged file and the object URL, and ends at the full size.
  const std::string worldFile = (staging() / "data/world.pak").generic_string();
  ProgressEvent last;
  for (const ProgressEvent& event : log.all()) {
    if (event.kind == kDownload && event.file == worldFile) last = event;
  }
  EXPECT_EQ(last.message, channel_.objectUrl(world));
  EXPECT_EQ(last.bytesDone, 200000u);
  EXPECT_EQ(last.bytesTotal, 200000u);
}

TEST_F(UpdateRunnerTest, SecondRunIsUpToDateWithoutFetchingObjects) {
  ASSERT_EQ(install(kRelease1), UpdateResult::Updated);
  const size_t objectsBefore = objectRequestCount();
  // The run rewrites the record; an outdated text shows that it did.
  const std::string record = readFile(installDir_ / "installed.json");
  // The files array is carried over unchanged, so the run still finds nothing to install. Just the
  // text around it differs from what the runner writes, and the comparison with record at the end
  // passes only after a rewrite.
  writeFile(installDir_ / "installed.json",
            "{\"channel\": \"live\", \"version\": \"1.0.0\", \"files\": " +
                nlohmann::json::parse(record)["files"].dump() + "}");

  EventLog log;
  ASSERT_EQ(run(request(log)), UpdateResult::UpToDate);
  EXPECT_EQ(log.withoutDownloads(),
            (std::vector<std::string>{"0|release.json|0/0|fetch", "6||0/0|up to date"}));
  std::vector<std::string> downloads;
  for (const ProgressEvent& event : log.all()) {
    if (event.kind == kDownload) downloads.push_back(event.message);
  }
  // The two are in flight together: their events interleave.
  std::sort(downloads.begin(), downloads.end());
  // unique drops equal neighbours and no others, so the sort has to come first; a download can
  // report several times with the same URL.
  downloads.erase(std::unique(downloads.begin(), downloads.end()), downloads.end());
  EXPECT_EQ(downloads, (std::vector<std::string>{channel_.url() + "/release.json",
                                                 channel_.url() + "/release.json.sig"}));
  EXPECT_EQ(objectRequestCount(), objectsBefore);
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_EQ(readFile(installDir_ / "installed.json"), record);
}

// An up-to-date run waits one round trip for the manifest and its signature, not two: the
// signature is asked for while the manifest is still on its way.
TEST_F(UpdateRunnerTest, ManifestAndSignatureAreInFlightTogether) {
  channel_.publish("1.0.0", kRelease1);
  std::mutex mutex;
  std::condition_variable signatureAsked;
  bool asked = false;
  bool askedWhileManifestWaited = false;
  channel_.setFault([&](const TestRequest& request) -> std::optional<TestResponse> {
    // The manifest's answer is held back until the signature is asked for. wait_for gives the
    // mutex up while it waits, which lets the handler of the other connection in to set asked. A
    // runner that asked for one after the other would get the manifest after 5 seconds and fail
    // the last check instead of hanging.
    std::unique_lock lock(mutex);
    if (request.target == "/channel/release.json.sig") {
      asked = true;
      signatureAsked.notify_all();
    } else if (request.target == "/channel/release.json") {
      askedWhileManifestWaited =
          signatureAsked.wait_for(lock, std::chrono::seconds(5), [&] { return asked; });
    }
    // nullopt hands the request on to the channel's normal answer, here as in the other fault
    // handlers.
    return std::nullopt;
  });
  EventLog log;
  UpdateRequest twoConnections = request(log);
  twoConnections.parallel = 2;  // the test server speaks HTTP/1.1: one request per connection
  ASSERT_EQ(run(std::move(twoConnections)), UpdateResult::Updated);
  EXPECT_TRUE(askedWhileManifestWaited);
}

// In a check-only run Updated means that an update is available and UpToDate that none is; the
// final message tells it apart from a real installation. The second half publishes two changed
// files and then shows by the object count, a game file and the record's exact text that the check
// neither fetched nor replaced them.
TEST_F(UpdateRunnerTest, CheckOnlyReportsWithoutChangingAnything) {
  ASSERT_EQ(install(kRelease1), UpdateResult::Updated);
  const std::string recordBefore = readFile(installDir_ / "installed.json");

  {
    EventLog log;
    UpdateRequest check = request(log);
    check.checkOnly = true;
    EXPECT_EQ(run(std::move(check)), UpdateResult::UpToDate);
    EXPECT_EQ(log.withoutDownloads().back(), "6||0/0|up to date");
  }

  std::vector<ChannelFile> release2 = kRelease1;
  release2[0].content = "game binary v2";
  release2[2].content = "hello again";
  channel_.publish("2.0.0", release2);
  const size_t objectsBefore = objectRequestCount();
  EventLog log;
  UpdateRequest check = request(log);
  check.checkOnly = true;
  EXPECT_EQ(run(std::move(check)), UpdateResult::Updated);
  EXPECT_EQ(log.withoutDownloads(),
            (std::vector<std::string>{"0|release.json|0/0|fetch", "6||0/0|updates available"}));
  EXPECT_EQ(objectRequestCount(), objectsBefore);
  EXPECT_EQ(readFile(installDir_ / "bin/game"), "game binary v1");
  EXPECT_EQ(readFile(installDir_ / "installed.json"), recordBefore);
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(UpdateRunnerTest, UpdateFetchesOnlyChangedFiles) {
  ASSERT_EQ(install(kRelease1), UpdateResult::Updated);
  std::vector<ChannelFile> release2 = kRelease1;
  release2[2].content = "hello again";
  channel_.publish("2.0.0", release2);
  EventLog log;
  ASSERT_EQ(run(request(log)), UpdateResult::Updated);
  EXPECT_EQ(log.withoutDownloads(), (std::vector<std::string>{
                                        "0|release.json|0/0|fetch",
                                        "2|readme.txt|11/11|sha256",
                                        "3||0/0|apply staging",
                                        "4|readme.txt|0/0|apply",
                                        "6||0/0|updated",
                                    }));
  EXPECT_EQ(readFile(installDir_ / "readme.txt"), "hello again");
  EXPECT_NE(readFile(installDir_ / "installed.json").find("\"version\": \"2.0.0\""),
            std::string::npos);
}

TEST_F(UpdateRunnerTest, RepairRefetchesOnlyDamagedFiles) {
  ASSERT_EQ(install(kRelease1), UpdateResult::Updated);
  // The damage keeps the size of 200,000 bytes, so only hashing the content can find it. A run
  // without repair compares the manifest with the record and does not notice.
  writeFile(installDir_ / "data/world.pak", std::string(200000, 'x'));

  {
    EventLog log;
    EXPECT_EQ(run(request(log)), UpdateResult::UpToDate) << "without repair the record is trusted";
  }
  EventLog log;
  UpdateRequest repair = request(log);
  repair.repair = true;
  ASSERT_EQ(run(std::move(repair)), UpdateResult::Updated);
  EXPECT_EQ(log.withoutDownloads(), (std::vector<std::string>{
                                        "0|release.json|0/0|fetch",
                                        "2|data/world.pak|200000/200000|sha256",
                                        "3||0/0|apply staging",
                                        "4|data/world.pak|0/0|apply",
                                        "6||0/0|updated",
                                    }));
  EXPECT_EQ(readFile(installDir_ / "data/world.pak"), kRelease1[1].content);
}

// A repair goes through the apply phase even when nothing is damaged and then ends with Updated.
// Callers cannot read from the result whether a file was replaced; the apply events tell that.
TEST_F(UpdateRunnerTest, RepairOfAnIntactInstallationStillEndsUpdated) {
  ASSERT_EQ(install(kRelease1), UpdateResult::Updated);
  const size_t objectsBefore = objectRequestCount();
  EventLog log;
  UpdateRequest repair = request(log);
  repair.repair = true;
  ASSERT_EQ(run(std::move(repair)), UpdateResult::Updated);
  EXPECT_EQ(log.withoutDownloads(),
            (std::vector<std::string>{"0|release.json|0/0|fetch", "3||0/0|apply staging",
                                      "6||0/0|updated"}));
  EXPECT_EQ(objectRequestCount(), objectsBefore);
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(UpdateRunnerTest, ParallelRepairHashingKeepsManifestOrder) {
  std::vector<ChannelFile> files;
  for (size_t i = 0; i < 40; ++i) {
    // Counting from 100 gives names of equal length, f/100 to f/139, whose alphabetical and
    // numeric order agree. The sizes run from 5000 to 5039, so no two files share their content,
    // even where the letter repeats after 26, and each has an object of its own.
    files.push_back({"f/" + std::to_string(100 + i),
                     std::string(5000 + i, static_cast<char>('a' + i % 26)),
                     {},
                     false});
  }
  ASSERT_EQ(install(files), UpdateResult::Updated);
  const size_t damaged[] = {3, 17, 38};
  for (size_t i : damaged) writeFile(installDir_ / files[i].path, "broken");
  fs::remove(installDir_ / files[17].path);  // missing counts as damaged too

  EventLog log;
  UpdateRequest repair = request(log);
  repair.repair = true;
  repair.parallel = 4;
  RunEnvironment environment = fastEnvironment();
  // Files are hashed by four threads and fetched four at a time, so they can finish in varying
  // order. The apply events must still come as 3, 17, 38: their order follows the manifest and not
  // the fastest thread.
  environment.hashThreads = 4;
  ASSERT_EQ(run(std::move(repair), environment), UpdateResult::Updated);
  std::vector<std::string> applied;
  for (const ProgressEvent& event : log.all()) {
    if (event.kind == ProgressKind::Apply) applied.push_back(event.file);
  }
  EXPECT_EQ(applied, (std::vector<std::string>{files[3].path, files[17].path, files[38].path}));
  for (const ChannelFile& file : files) EXPECT_EQ(readFile(installDir_ / file.path), file.content);
}

TEST_F(UpdateRunnerTest, SteamModeDoesNothing) {
  EventLog log;
  UpdateRequest steam = request(log);
  steam.steamMode = true;
  // A normal request without a channel URL is refused, so the result shows that steam mode is
  // decided before the request is checked. Neither a request nor the installation folder follows.
  steam.channelUrl.clear();
  EXPECT_EQ(run(std::move(steam)), UpdateResult::UpToDate);
  EXPECT_EQ(log.withoutDownloads(),
            (std::vector<std::string>{"6||0/0|steam mode: updates skipped"}));
  EXPECT_TRUE(channel_.requests().empty());
  EXPECT_FALSE(fs::exists(installDir_));
}

TEST_F(UpdateRunnerTest, InvalidRequestsFailBeforeAnythingHappens) {
  const struct {
    const char* why;
    // Spoils one field of an otherwise valid request, so the error can come from nothing else. The
    // key lengths 31 and 33 lie on both sides of the required 32.
    std::function<void(UpdateRequest&)> change;
    const char* error;
  } rows[] = {
      {"no channel", [](UpdateRequest& r) { r.channelUrl.clear(); },
       "channel URL and install dir are required"},
      {"no install dir", [](UpdateRequest& r) { r.installDir.clear(); },
       "channel URL and install dir are required"},
      {"short key", [](UpdateRequest& r) { r.publicKey.resize(31); },
       "public key must be 32 bytes"},
      {"long key", [](UpdateRequest& r) { r.publicKey.resize(33); }, "public key must be 32 bytes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EventLog log;
    UpdateRequest bad = request(log);
    row.change(bad);
    EXPECT_EQ(run(std::move(bad)), UpdateResult::Failed);
    EXPECT_EQ(log.withoutDownloads(),
              (std::vector<std::string>{std::string("7||0/0|") + row.error}));
  }
  EXPECT_TRUE(channel_.requests().empty());
  EXPECT_FALSE(fs::exists(installDir_));
}

TEST_F(UpdateRunnerTest, TamperedManifestIsRejected) {
  std::string manifest = channel_.manifestText();
  // 1.0.1 is as long as 1.0.0, so the text stays well-formed JSON and the signature is the one
  // thing that no longer fits. The rejection therefore cannot come from a parse error.
  manifest.replace(manifest.find("1.0.0"), 5, "1.0.1");
  channel_.tamperManifest(manifest);
  EventLog log;
  EXPECT_EQ(run(request(log)), UpdateResult::Failed);
  EXPECT_EQ(log.withoutDownloads(),
            (std::vector<std::string>{"0|release.json|0/0|fetch",
                                      "7|release.json|0/0|signature rejected"}));
  EXPECT_EQ(objectRequestCount(), 0u);
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(installDir_ / "installed.json"));
}

// A cache that kept one of the two stale serves a manifest beside another's signature; the
// run asks once more past the caches (headers and a query of its own) before it gives up.
TEST_F(UpdateRunnerTest, AManifestAndSignatureThatDoNotMatchAreFetchedOncePastTheCaches) {
  // Taken before the second release is published: this is what the cache still serves. The
  // signature is not stale, so the first look pairs the manifest of 1.0.0 with the signature of
  // 2.0.0.
  const std::string stale = channel_.manifestText();
  std::vector<ChannelFile> release2 = kRelease1;
  release2[2].content = "hello again";
  channel_.publish("2.0.0", release2);
  const struct {
    const char* why;
    bool freshAnswers;  // the second look reaches a server that has the new pair
    UpdateResult result;
  } rows[] = {
      {"the origin answers past the cache", true, UpdateResult::Updated},
      {"a server that refuses the query leaves the rejection", false, UpdateResult::Failed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(installDir_);
    channel_.setFault([&](const TestRequest& request) -> std::optional<TestResponse> {
      TestResponse response;
      // The branches go from special to general. The plain manifest is stale, a second look at it
      // gets the new text only with both cache headers, and a second look that none of these takes
      // ends at 403. Other requests, the plain signature and the objects among them, fall through
      // to the channel.
      if (request.target == "/channel/release.json") {
        response.body = stale;
      } else if (request.target.starts_with("/channel/release.json?fresh=") && row.freshAnswers &&
                 request.header("Cache-Control") == "no-cache" &&
                 request.header("Pragma") == "no-cache") {
        response.body = channel_.manifestText();
      } else if (request.target.starts_with("/channel/release.json.sig?fresh=") &&
                 row.freshAnswers) {
        response.body = channel_.signatureBytes();
      } else if (request.target.find("?fresh=") != std::string::npos) {
        response.status = 403;
      } else {
        return std::nullopt;
      }
      return response;
    });
    EventLog log;
    EXPECT_EQ(run(request(log)), row.result);
    if (row.result == UpdateResult::Failed) {
      // The second look failed with 403, but the run still reports the rejected signature, which
      // is the reason it looked again.
      EXPECT_EQ(log.withoutDownloads().back(), "7|release.json|0/0|signature rejected");
    } else {
      EXPECT_EQ(readFile(installDir_ / "readme.txt"), "hello again");
    }
  }
}

// A channel whose server names each version of the manifest and the signature by an ETag and
// answers 304 to a request that sends back the current one, like nginx.
class ConditionalChannel {
 public:
  // Installs a handler that holds this, so the object must live for as long as the channel may
  // answer requests. The bodies and their ETags are worked out for each request, which lets a test
  // publish a new release afterwards and see both change. The tests create it after the first
  // installation, which therefore runs against the plain server.
  explicit ConditionalChannel(TestChannel& channel) : channel_(channel) {
    channel_.setFault([this](const TestRequest& request) -> std::optional<TestResponse> {
      // A query of its own passes every cache and reaches the origin.
      const std::string path = request.target.substr(0, request.target.find('?'));
      // Without a question mark find returns npos, substr keeps the whole target and pastCaches is
      // false. With one, path is shorter than the target, so comparing the two is enough.
      const bool pastCaches = path != request.target;
      if (path != "/channel/release.json" && path != "/channel/release.json.sig") {
        return std::nullopt;
      }
      const bool manifest = path == "/channel/release.json";
      std::string body = manifest ? channel_.manifestText() : channel_.signatureBytes();
      std::string etag = etagOf(body);
      // A cache holds the old body together with its old ETag, so both are swapped. A request that
      // sends back the old ETag then gets a 304 although the channel has moved on.
      if (manifest && staleManifest && !pastCaches) {
        body = *staleManifest;
        etag = etagOf(body);
      }
      if (manifest && !etagOverride.empty() && !pastCaches) etag = etagOverride;
      TestResponse response;
      response.headers = {{"ETag", etag}};
      // A 304 carries no body, so the runner has to take the manifest from the pair it already
      // holds. answerEverything304 sends one even to a request without If-None-Match.
      if (request.header("If-None-Match") == etag || answerEverything304) {
        response.status = 304;
      } else {
        response.body = std::move(body);
      }
      return response;
    });
  }
  static std::string etagOf(const std::string& body) {
    return "\"" + sha256Hex(body).substr(0, 16) + "\"";
  }

  std::optional<std::string> staleManifest;  // what a cache on the way still holds
  std::string etagOverride;                  // the manifest's ETag instead of its own
  bool answerEverything304 = false;          // a broken server

 private:
  TestChannel& channel_;
};

// A check that hands on what it verified lets the next one ask whether anything changed: a
// 304 for both costs no body, the pair is verified again and the plan is made against the
// installation as it is; a changed manifest comes in full.
TEST_F(UpdateRunnerTest, ALaterCheckAsksWhetherTheVerifiedPairChanged) {
  ASSERT_EQ(install(kRelease1), UpdateResult::Updated);
  ConditionalChannel conditional(channel_);
  // Runs one check that may ask about previous and returns what the runner verified. The
  // shared_ptr outlives the runner, which is gone when the lambda returns, so the result of one
  // check can be fed to the next.
  auto check = [&](std::shared_ptr<const VerifiedManifest> previous, UpdateResult expected) {
    EventLog log;
    // this-> is needed: the new variable is already in scope within its own initializer and would
    // hide the fixture's request().
    UpdateRequest request = this->request(log);
    request.checkOnly = true;
    request.lastVerified = std::move(previous);
    UpdateRunner runner(std::move(request), fastEnvironment());
    EXPECT_EQ(runner.run(), expected);
    return runner.verifiedManifest();
  };
  const size_t before = channel_.requests().size();
  std::shared_ptr<const VerifiedManifest> first = check(nullptr, UpdateResult::UpToDate);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->manifest, channel_.manifestText());
  EXPECT_EQ(first->manifestValidator.etag, ConditionalChannel::etagOf(channel_.manifestText()));

  // This check sends the ETag back, gets a 304 and so has to take the manifest's text from first.
  // The validator is carried over unchanged, so a further check can ask again.
  std::shared_ptr<const VerifiedManifest> second = check(first, UpdateResult::UpToDate);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->manifestValidator, first->manifestValidator);
  std::vector<TestRequest> requests = channel_.requests();
  // A check makes two requests, one for the manifest and one for the signature, so those from
  // before + 2 on belong to the second check. The assertion keeps the indexing below in range.
  ASSERT_EQ(requests.size(), before + 4);
  for (size_t i = before + 2; i < requests.size(); ++i) {
    // The signature always comes: it is what tells two releases apart.
    EXPECT_EQ(requests[i].hasHeader("If-None-Match"), requests[i].target == "/channel/release.json")
        << requests[i].target;
  }

  // A validator made of a time in seconds and a size (nginx's) may stay the same over a new
  // release; the new signature does not match the earlier manifest, so the run looks again.
  conditional.etagOverride = first->manifestValidator.etag;
  std::vector<ChannelFile> release2 = kRelease1;
  release2[2].content = "hello again";
  channel_.publish("2.0.0", release2);
  // The order here is a 304 for the manifest, a new signature, a mismatch, then a second look with
  // a query. ConditionalChannel ignores etagOverride for a request with a query, so that look gets
  // the full new manifest and the check reports an update.
  std::shared_ptr<const VerifiedManifest> third = check(second, UpdateResult::Updated);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->manifest, channel_.manifestText());
}

// A 304 for the manifest beside a new signature (a cache on the way still holds the old
// manifest) is a pair that does not match: the second look past the caches asks nothing, so it
// cannot bring back the stale one, and the pair it verifies is what the next check asks about.
TEST_F(UpdateRunnerTest, AConditionalAnswerNeverBringsBackAStalePair) {
  ASSERT_EQ(install(kRelease1), UpdateResult::Updated);
  ConditionalChannel conditional(channel_);
  EventLog firstLog;
  UpdateRequest firstCheck = request(firstLog);
  firstCheck.checkOnly = true;
  UpdateRunner firstRunner(std::move(firstCheck), fastEnvironment());
  ASSERT_EQ(firstRunner.run(), UpdateResult::UpToDate);
  const std::shared_ptr<const VerifiedManifest> previous = firstRunner.verifiedManifest();
  ASSERT_NE(previous, nullptr);

  // Has to be set before publish(), since it copies what the channel serves now, the text of
  // 1.0.0. The ETag in previous belongs to this text, so the plain manifest request gets a 304,
  // while the signature already comes from 2.0.0.
  conditional.staleManifest = channel_.manifestText();
  std::vector<ChannelFile> release2 = kRelease1;
  release2[2].content = "hello again";
  channel_.publish("2.0.0", release2);
  const size_t before = channel_.requests().size();
  EventLog log;
  UpdateRequest check = request(log);
  check.checkOnly = true;
  check.lastVerified = previous;
  UpdateRunner runner(std::move(check), fastEnvironment());
  EXPECT_EQ(runner.run(), UpdateResult::Updated) << log.withoutDownloads().back();
  const std::vector<TestRequest> requests = channel_.requests();
  ASSERT_EQ(requests.size(), before + 4);
  for (size_t i = before + 2; i < requests.size(); ++i) {
    EXPECT_NE(requests[i].target.find("?fresh="), std::string::npos);
    EXPECT_FALSE(requests[i].hasHeader("If-None-Match")) << requests[i].target;
  }
  ASSERT_NE(runner.verifiedManifest(), nullptr);
  EXPECT_EQ(runner.verifiedManifest()->manifest, channel_.manifestText());
  // If the runner kept the old validator, the next check would ask about 1.0.0 again and need
  // another second look to find the matching pair.
  EXPECT_NE(runner.verifiedManifest()->manifestValidator, previous->manifestValidator);
}

// What the channel says about a version is trusted no further than it can be checked.
TEST_F(UpdateRunnerTest, ConditionalAnswersThatCannotBeTakenEndAsAFullCheckOrAFailure) {
  ASSERT_EQ(install(kRelease1), UpdateResult::Updated);
  ConditionalChannel conditional(channel_);
  // tampered has a space too many for its signature, otherChannel names a different URL, and good
  // is intact and is ruled out just by the limit of 100 bytes in its row. The three carry the ETag
  // that the server uses now, so asking with one of them would be answered by a 304.
  auto tampered = std::make_shared<VerifiedManifest>();
  tampered->channelUrl = channel_.url();
  tampered->manifest = channel_.manifestText() + " ";
  tampered->signature = channel_.signatureBytes();
  tampered->manifestValidator.etag = ConditionalChannel::etagOf(channel_.manifestText());
  auto good = std::make_shared<VerifiedManifest>(*tampered);
  good->manifest = channel_.manifestText();
  auto otherChannel = std::make_shared<VerifiedManifest>(*good);
  otherChannel->channelUrl = channel_.url() + "-test";
  const struct {
    const char* why;
    std::shared_ptr<const VerifiedManifest> previous;
    uint64_t maxManifestBytes;
    std::string etagOverride;
    bool answerEverything304;
    UpdateResult result;
    FailureCode failure;
    bool asked;       // the requests carried If-None-Match
    // An ETag of 302 characters does not spoil the check itself, which ends UpToDate, yet no pair
    // is handed on: without a validator a later check would have nothing to ask with.
    bool remembered;  // the run hands on a pair
  } rows[] = {
      {"a 304 to a request that asked nothing", nullptr, 0, "", true, UpdateResult::Failed,
       FailureCode::HttpStatus, false, false},
      {"an oversized ETag is not kept", nullptr, 0, "\"" + std::string(300, 'e') + "\"", false,
       UpdateResult::UpToDate, FailureCode::None, false, false},
      {"a pair that no longer verifies is not asked about", tampered, 0, "", false,
       UpdateResult::UpToDate, FailureCode::None, false, true},
      {"a pair of another channel is not asked about", otherChannel, 0, "", false,
       UpdateResult::UpToDate, FailureCode::None, false, true},
      {"a pair beyond the manifest limit is not asked about", good, 100, "", false,
       UpdateResult::Failed, FailureCode::ReplyTooLarge, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    conditional.etagOverride = row.etagOverride;
    conditional.answerEverything304 = row.answerEverything304;
    const size_t before = channel_.requests().size();
    EventLog log;
    UpdateRequest check = request(log);
    check.checkOnly = true;
    check.lastVerified = row.previous;
    check.maxManifestBytes = row.maxManifestBytes;
    UpdateRunner runner(std::move(check), fastEnvironment());
    EXPECT_EQ(runner.run(), row.result);
    EXPECT_EQ(runner.failureCode(), row.failure);
    EXPECT_EQ(runner.verifiedManifest() != nullptr, row.remembered);
    const std::vector<TestRequest> requests = channel_.requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests[before].hasHeader("If-None-Match"), row.asked);
  }
}

// The partial objects of an earlier run stay for the next one; what was staged for the
// manifest goes.
TEST_F(UpdateRunnerTest, MissingManifestFailsAndKeepsStagedObjects) {
  channel_.setFault([](const TestRequest& request) -> std::optional<TestResponse> {
    if (request.target != "/channel/release.json") return std::nullopt;
    TestResponse response;
    response.status = 404;
    return response;
  });
  writeFile(staging() / "data" / "world.pak", "partial");
  EventLog log;
  EXPECT_EQ(run(request(log)), UpdateResult::Failed);
  EXPECT_EQ(log.withoutDownloads().back(),
            "7||0/0|HTTP status 404 for " + channel_.url() + "/release.json");
  EXPECT_EQ(readFile(staging() / "data" / "world.pak"), "partial");
  EXPECT_FALSE(fs::exists(staging() / "release.json"));
}

// Object failures: which ones are retried, and what the run reports.
TEST_F(UpdateRunnerTest, ObjectFailuresEndTheRun) {
  const std::string worldSha = sha256Hex(kRelease1[1].content);
  const std::string worldUrl = channel_.objectUrl(worldSha);
  const std::string badContent(200000, 'b');
  const struct {
    const char* why;
    int status;       // answer to every request for the object; 0 = serve bad content
    // Four requests are the first attempt and three retries, made for answers that may pass, 503
    // and 429. A 404 or 403 is taken as final, and so are complete bytes with the wrong hash.
    // badContent has the 200,000 bytes of the real object, so the hash and not the size gives it
    // away.
    size_t requests;  // requests for that object
    std::string error;
  } rows[] = {
      {"404 is not retried", 404, 1, "HTTP status 404 for " + worldUrl},
      {"403 is not retried", 403, 1, "HTTP status 403 for " + worldUrl},
      {"503 is tried four times", 503, 4, "HTTP status 503 for " + worldUrl},
      {"429 is tried four times", 429, 4, "HTTP status 429 for " + worldUrl},
      {"a wrong hash is not retried", 0, 1,
       "object hash mismatch for data/world.pak (got " + sha256Hex(badContent) + ")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(installDir_);
    const size_t before = channel_.objectRequests(worldSha).size();
    const int status = row.status;
    channel_.setFault([&, status](const TestRequest& request) -> std::optional<TestResponse> {
      if (request.target != "/channel/objects/" + worldSha) return std::nullopt;
      if (status == 0) return test::serveContent(request, badContent);
      TestResponse response;
      response.status = status;
      response.body = "error page";
      return response;
    });
    EventLog log;
    EXPECT_EQ(run(request(log)), UpdateResult::Failed);
    EXPECT_EQ(log.withoutDownloads().back(), "7||0/0|" + row.error);
    EXPECT_EQ(channel_.objectRequests(worldSha).size() - before, row.requests);
    // The staged file may be missing or empty. If an error page were left in it, the next run
    // would take it for the start of the object and ask for the rest.
    if (fs::exists(staging() / "data/world.pak")) {
      EXPECT_EQ(fs::file_size(staging() / "data/world.pak"), 0u)
          << "neither an error page nor bad bytes";
    }
    EXPECT_EQ(readFile(staging() / "bin/game"), kRelease1[0].content)
        << "the verified object before it stays";
    EXPECT_FALSE(fs::exists(installDir_ / "installed.json"));
    EXPECT_FALSE(fs::exists(installDir_ / "data/world.pak"));
  }
}

TEST_F(UpdateRunnerTest, TransientFailuresAreRetriedAndContinueThePartialFile) {
  const std::string worldSha = sha256Hex(kRelease1[1].content);
  std::atomic<int> attempt{0};
  channel_.setFault([&](const TestRequest& request) -> std::optional<TestResponse> {
    if (request.target != "/channel/objects/" + worldSha) return std::nullopt;
    // The counter picks the answer: attempt 1 drops the connection, attempt 2 is a 502 with a
    // body, and attempt 3 gets the real object. It is atomic because the handler runs outside the
    // test's thread, which is busy in run().
    switch (++attempt) {
      case 1: {  // the connection drops after 100,000 bytes
        TestResponse response = test::serveContent(request, kRelease1[1].content);
        response.dropAfter = 100000;
        return response;
      }
      case 2: {
        TestResponse response;
        response.status = 502;
        response.body = "bad gateway";
        return response;
      }
      default: return std::nullopt;
    }
  });
  EventLog log;
  ASSERT_EQ(run(request(log)), UpdateResult::Updated);
  const std::vector<TestRequest> requests = channel_.objectRequests(worldSha);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(requests[0].hasHeader("Range"));
  // Both later requests start at byte 100,000. Had the 11 bytes of the 502's body been added to
  // the partial file, the third would ask from 100,011 and the hash would fail.
  EXPECT_EQ(requests[1].header("Range"), "bytes=100000-");
  EXPECT_EQ(requests[2].header("Range"), "bytes=100000-");
  EXPECT_EQ(readFile(installDir_ / "data/world.pak"), kRelease1[1].content);
}

// A run that fails half-way keeps what it fetched: verified objects and the partial one. The
// next run asks only for the rest (Range) and nothing twice; only bytes that failed their
// check are gone, and those are fetched from the start.
TEST_F(UpdateRunnerTest, FailedRunKeepsWhatArrivedForTheNextOne) {
  const std::string world = kRelease1[1].content;
  const std::string worldSha = sha256Hex(world);
  const std::string gameSha = sha256Hex(kRelease1[0].content);
  const struct {
    const char* why;
    // The rows tell two endings apart. When the connection or the server fails, the 100,000 bytes
    // that came may be good and the next run resumes after them. When the object is complete but
    // its hash is wrong, there is nothing to build on and the next run sends no Range.
    std::function<TestResponse(const TestRequest&, int attempt)> answer;  // while failing
    std::string rangeNext;  // the Range header of the next run's request; "" = none
  } rows[] = {
      {"the connection is lost after 100,000 bytes, every attempt",
       [&](const TestRequest& request, int) {
         TestResponse response = test::serveContent(request, world);
         response.dropAfter = request.hasHeader("Range") ? 0 : 100000;  // no progress once resumed
         return response;
       },
       "bytes=100000-"},
      {"server errors after the first 100,000 bytes",
       [&](const TestRequest& request, int attempt) {
         if (attempt > 1) return test::respond(503, "busy");
         TestResponse response = test::serveContent(request, world);
         response.dropAfter = 100000;
         return response;
       },
       "bytes=100000-"},
      {"other bytes of the right size",
       [&](const TestRequest& request, int) {
         return test::serveContent(request, std::string(world.size(), 'x'));
       },
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(installDir_);
    std::atomic<int> attempts{0};
    channel_.setFault([&](const TestRequest& request) -> std::optional<TestResponse> {
      if (request.target != "/channel/objects/" + worldSha) return std::nullopt;
      // The handler refers to row and attempts of this pass. setFault({}) below removes it before
      // they go and also lets the next run reach the real object.
      return row.answer(request, ++attempts);
    });
    EventLog failing;
    EXPECT_EQ(run(request(failing)), UpdateResult::Failed);
    EXPECT_EQ(readFile(staging() / "bin/game"), kRelease1[0].content);

    channel_.setFault({});
    const size_t gameBefore = channel_.objectRequests(gameSha).size();
    const size_t worldBefore = channel_.objectRequests(worldSha).size();
    EventLog next;
    ASSERT_EQ(run(request(next)), UpdateResult::Updated);
    EXPECT_EQ(readFile(installDir_ / "data/world.pak"), world);
    EXPECT_EQ(channel_.objectRequests(gameSha).size(), gameBefore)
        << "a verified object is not fetched again";
    const std::vector<TestRequest> worldRequests = channel_.objectRequests(worldSha);
    ASSERT_EQ(worldRequests.size(), worldBefore + 1);
    EXPECT_EQ(worldRequests.back().header("Range"), row.rangeNext);
    EXPECT_FALSE(fs::exists(staging()));
  }
}

// The server's object is shorter than the manifest says. The first attempt ends with the body
// cut short; the resume asks for the range from the object's end and gets 416. The run reports
// what went wrong, the incomplete download, and does not try again.
TEST_F(UpdateRunnerTest, ObjectShorterThanItsSizeReportsTheIncompleteDownload) {
  const std::string worldSha = sha256Hex(kRelease1[1].content);
  const std::string shorter = kRelease1[1].content.substr(0, 150000);
  channel_.setFault([&](const TestRequest& request) -> std::optional<TestResponse> {
    if (request.target != "/channel/objects/" + worldSha) return std::nullopt;
    return test::serveContent(request, shorter);
  });
  EventLog log;
  EXPECT_EQ(run(request(log)), UpdateResult::Failed);
  EXPECT_EQ(log.withoutDownloads().back(),
            "7||0/0|incomplete download for " + channel_.objectUrl(worldSha));
  const std::vector<TestRequest> requests = channel_.objectRequests(worldSha);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].hasHeader("Range"));
  EXPECT_EQ(requests[1].header("Range"), "bytes=150000-");
  EXPECT_FALSE(fs::exists(installDir_ / "installed.json"));
}

TEST_F(UpdateRunnerTest, CancelDuringObjectDownloadKeepsPartialFilesForTheNextRun) {
  const std::string worldSha = sha256Hex(kRelease1[1].content);
  channel_.setFault([&](const TestRequest& request) -> std::optional<TestResponse> {
    // Slows down the fetch from the start and not the resumed one, which carries a Range header.
    // 20 pieces with 30 ms between them take about 600 ms, so a cancel at 50,000 bytes comes well
    // before the end, and the second run does not wait.
    if (request.target != "/channel/objects/" + worldSha || request.hasHeader("Range"))
      return std::nullopt;
    TestResponse response = test::serveContent(request, kRelease1[1].content);
    response.pieceSize = 10000;
    response.pieceDelay = std::chrono::milliseconds(30);
    return response;
  });

  EventLog log;
  UpdateRequest first = request(log);
  // The callback needs the runner, and the runner is built from the request that holds the
  // callback. The pointer closes this circle and must be set before run() sends the first event.
  // cancel() is called from within the callback, so it must not wait for the run to stop.
  UpdateRunner* runnerPointer = nullptr;
  const std::string worldStaged = (staging() / "data/world.pak").generic_string();
  first.onProgress = [&](const ProgressEvent& event) {
    log.add(event);
    if (event.kind == kDownload && event.file == worldStaged && event.bytesDone >= 50000) {
      runnerPointer->cancel();
    }
  };
  UpdateRunner runner(std::move(first), fastEnvironment());
  runnerPointer = &runner;
  EXPECT_EQ(runner.run(), UpdateResult::Cancelled);
  EXPECT_EQ(log.withoutDownloads().back(), "8||0/0|download cancelled");
  // More bytes may arrive between the cancel and the stop, so the size is read from the disk, and
  // the next run's Range must continue from exactly there.
  const uint64_t partial = fs::file_size(staging() / "data/world.pak");
  EXPECT_GE(partial, 50000u);
  EXPECT_LT(partial, 200000u);
  EXPECT_FALSE(fs::exists(installDir_ / "installed.json"));

  EventLog again;
  ASSERT_EQ(run(request(again)), UpdateResult::Updated);
  const std::vector<TestRequest> requests = channel_.objectRequests(worldSha);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(partial) + "-");
  EXPECT_EQ(readFile(installDir_ / "data/world.pak"), kRelease1[1].content);
}

// A cancel that hits the manifest download ends as Failed with event 7, while one during an object
// download ends as Cancelled with event 8. Both carry the text "download cancelled", so callers
// must go by the kind or the result.
TEST_F(UpdateRunnerTest, CancelDuringTheManifestDownloadFails) {
  channel_.setFault([&](const TestRequest& request) -> std::optional<TestResponse> {
    if (request.target != "/channel/release.json") return std::nullopt;
    TestResponse response = test::serveContent(request, channel_.manifestText());
    response.pieceSize = 10;
    response.pieceDelay = std::chrono::milliseconds(20);
    return response;
  });
  EventLog log;
  UpdateRequest cancelled = request(log);
  UpdateRunner* runnerPointer = nullptr;
  cancelled.onProgress = [&](const ProgressEvent& event) {
    log.add(event);
    if (event.kind == kDownload) runnerPointer->cancel();
  };
  UpdateRunner runner(std::move(cancelled), fastEnvironment());
  runnerPointer = &runner;
  EXPECT_EQ(runner.run(), UpdateResult::Failed);
  EXPECT_EQ(log.withoutDownloads().back(), "7||0/0|download cancelled");
}

TEST_F(UpdateRunnerTest, CancelBeforeTheManifestEndsCancelled) {
  EventLog log;
  UpdateRunner runner(request(log), fastEnvironment());
  // A cancel before run() is kept and not reset at the start, and a second one changes nothing.
  // The run still announces the manifest, then stops ahead of the first request, this time with
  // the result Cancelled.
  runner.cancel();
  runner.cancel();
  EXPECT_EQ(runner.run(), UpdateResult::Cancelled);
  EXPECT_EQ(log.withoutDownloads(),
            (std::vector<std::string>{"0|release.json|0/0|fetch", "8||0/0|cancelled"}));
  EXPECT_TRUE(channel_.requests().empty());
}

// The last download event of an object, sent by the worker that fetched it (its check may
// run on another thread, later).
bool isObjectComplete(const ProgressEvent& event) {
  return event.kind == ProgressKind::Download && event.bytesDone == event.bytesTotal &&
         event.message.find("/objects/") != std::string::npos;
}

TEST_F(UpdateRunnerTest, PauseReportsEveryFiftyMillisecondsAndResumeFinishesTheRun) {
  EventLog log;
  UpdateRequest paused = request(log);
  UpdateRunner* runnerPointer = nullptr;
  test::FakeClock clock;
  bool pausedOnce = false;
  std::vector<test::FakeClock::TimePoint> reports;
  paused.onProgress = [&](const ProgressEvent& event) {
    log.add(event);
    // Pause once the first object is downloaded, so the next job waits.
    if (isObjectComplete(event) && !pausedOnce) {
      // Without the flag the next finished object would pause the run again. resume() is called at
      // the fourth report alone, so that second pause would never end.
      pausedOnce = true;
      runnerPointer->pause();
    }
    if (event.kind == kPaused) {
      // The waits run on the fake clock, so the distances are exact: four reports span three waits
      // of 50 ms, the 150 ms checked below. A real clock would allow just a rough comparison.
      reports.push_back(clock.now());
      if (reports.size() == 4) runnerPointer->resume();
    }
  };
  RunEnvironment environment = fastEnvironment();
  environment.clock = &clock;
  UpdateRunner runner(std::move(paused), environment);
  runnerPointer = &runner;
  EXPECT_EQ(runner.run(), UpdateResult::Updated);
  ASSERT_EQ(reports.size(), 4u);
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i] - reports[i - 1], std::chrono::milliseconds(50));
  }
  EXPECT_GE(clock.elapsed(), std::chrono::milliseconds(150));
  EXPECT_GE(log.count(kPaused), 4);
  for (const ProgressEvent& event : log.all()) {
    if (event.kind == kPaused) {
      EXPECT_EQ(describe(event), "9||0/0|paused");
    }
  }
  EXPECT_EQ(readFile(installDir_ / "readme.txt"), "hello");
}

TEST_F(UpdateRunnerTest, CancelWhilePausedEndsCancelled) {
  EventLog log;
  UpdateRequest paused = request(log);
  UpdateRunner* runnerPointer = nullptr;
  paused.onProgress = [&](const ProgressEvent& event) {
    log.add(event);
    // With one request in flight the pause takes hold before the next object starts, and the first
    // paused report then cancels. The wait has to notice the cancel by itself, since nobody
    // resumes. bin/game was complete by then and stays staged for a later run.
    if (isObjectComplete(event)) runnerPointer->pause();
    if (event.kind == kPaused) runnerPointer->cancel();
  };
  UpdateRunner runner(std::move(paused), fastEnvironment());
  runnerPointer = &runner;
  EXPECT_EQ(runner.run(), UpdateResult::Cancelled);
  const std::vector<std::string> events = log.withoutDownloads();
  EXPECT_EQ(events.back(), "8||0/0|download cancelled");
  EXPECT_TRUE(fs::exists(staging() / "bin/game"));
}

TEST_F(UpdateRunnerTest, SecondRunOnTheSameInstallationIsRefused) {
  fs::create_directories(installDir_);
  platform::InstallationLock held;
  ASSERT_EQ(held.acquire(installDir_), platform::LockResult::Acquired);

  EventLog log;
  EXPECT_EQ(run(request(log)), UpdateResult::Failed);
  EXPECT_EQ(
      log.withoutDownloads(),
      (std::vector<std::string>{"7||0/0|Die Installation wird gerade von einem anderen Programm "
                                "aktualisiert. Bitte warten, bis es fertig ist, und dann erneut "
                                "versuchen."}));
  EXPECT_TRUE(channel_.requests().empty());
  // The folder was empty when the lock was taken, so neither the held lock nor the refused run
  // puts a file into it. The refusal is also the sole event: the lock is tried before the manifest
  // is announced.
  EXPECT_TRUE(fs::is_empty(installDir_));

  held.release();
  EventLog after;
  EXPECT_EQ(run(request(after)), UpdateResult::Updated);
  EXPECT_EQ(platform::InstallationLock().acquire(installDir_), platform::LockResult::Acquired)
      << "the run gave the lock up";
}

TEST_F(UpdateRunnerTest, NotEnoughSpaceFailsBeforeAnyObjectIsFetched) {
  RunEnvironment environment = fastEnvironment();
  std::vector<fs::path> asked;
  environment.spaceMargin = 1000;
  // Room for the objects (200,019 bytes) but not for the margin as well.
  environment.freeSpace = [&](const fs::path& path) -> std::optional<uint64_t> {
    asked.push_back(path);
    // The run needs 200,019 + 1000 = 201,019 bytes and gets 201,018, one too few. The message
    // rounds both to whole megabytes and so says 1 MB twice. Further down 201,019 bytes are
    // enough: the limit itself is allowed.
    return 200019 + 999;
  };
  EventLog log;
  EXPECT_EQ(run(request(log), environment), UpdateResult::Failed);
  EXPECT_EQ(
      log.withoutDownloads().back(),
      "7||0/0|Nicht genug freier Speicherplatz im Installationsordner: Das Update braucht 1 MB, "
      "frei sind 1 MB. Bitte Platz schaffen und erneut versuchen.");
  EXPECT_EQ(objectRequestCount(), 0u);
  EXPECT_EQ(asked, std::vector<fs::path>{installDir_});

  environment.freeSpace = [](const fs::path&) -> std::optional<uint64_t> { return 200019 + 1000; };
  EventLog enough;
  EXPECT_EQ(run(request(enough), environment), UpdateResult::Updated);
}

TEST_F(UpdateRunnerTest, UnknownFreeSpaceDoesNotBlockTheRun) {
  RunEnvironment environment = fastEnvironment();
  // nullopt means that the free space is not known. The run then goes on rather than refuse an
  // installation that may well fit.
  environment.freeSpace = [](const fs::path&) -> std::optional<uint64_t> { return std::nullopt; };
  EventLog log;
  EXPECT_EQ(run(request(log), environment), UpdateResult::Updated);
}

TEST_F(UpdateRunnerTest, ProgressCountsFilesAndBytes) {
  EventLog log;
  UpdateRunner runner(request(log), fastEnvironment());
  EXPECT_EQ(runner.progress().filesTotal, 0u);
  ASSERT_EQ(runner.run(), UpdateResult::Updated);
  const RunProgress progress = runner.progress();
  EXPECT_EQ(progress.filesDone, 3u);
  EXPECT_EQ(progress.filesTotal, 3u);
  EXPECT_EQ(progress.bytesDone, 200019u);
  EXPECT_EQ(progress.bytesTotal, 200019u);
}

TEST_F(UpdateRunnerTest, ProgressCountsBytesLeftByAnInterruptedRunOnceFromThePlan) {
  // These are the right first bytes of the object, so the run can keep them and fetch just the
  // other 50,000.
  writeFile(staging() / "data/world.pak", kRelease1[1].content.substr(0, 150000));
  EventLog log;
  UpdateRequest watched = request(log);
  UpdateRunner* runnerPointer = nullptr;
  std::vector<RunProgress> seen;  // parallel 1: all download events come from one worker
  watched.onProgress = [&](const ProgressEvent& event) {
    // The manifest downloads come before the plan, with nothing counted yet.
    if (event.kind == kDownload && runnerPointer->progress().bytesTotal != 0) {
      seen.push_back(runnerPointer->progress());
    }
  };
  UpdateRunner runner(std::move(watched), fastEnvironment());
  runnerPointer = &runner;
  ASSERT_EQ(runner.run(), UpdateResult::Updated);
  ASSERT_FALSE(seen.empty());
  // The staged bytes are there before the first download reports, so the counter moves
  // only by what this run fetches: never back, never beyond the total.
  EXPECT_GE(seen.front().bytesDone, 150000u);
  uint64_t fetched = 0;
  for (size_t index = 1; index < seen.size(); ++index) {
    ASSERT_GE(seen[index].bytesDone, seen[index - 1].bytesDone);
    ASSERT_LE(seen[index].bytesDone, 200019u);
    fetched = seen[index].bytesDone;
  }
  EXPECT_EQ(runner.progress().bytesDone, 200019u);
  EXPECT_EQ(runner.progress().bytesTotal, 200019u);
  // Rules out a counter that stands still at 150,000, which the checks in the loop would let
  // through.
  EXPECT_GT(fetched, 150000u);
  EXPECT_EQ(channel_.objectRequests(sha256Hex(kRelease1[1].content)).at(0).header("Range"),
            "bytes=150000-");
}

TEST_F(UpdateRunnerTest, LauncherTooOldWithoutItsPathFailsBeforeReadingTheRecord) {
  channel_.publish("1.0.0", kRelease1, "2.0");
  fs::create_directories(installDir_);
  writeFile(installDir_ / "installed.json", "not json");  // would fail if it were read
  EventLog log;
  UpdateRequest old = request(log);
  // 1.9 is below the 2.0 that the channel asks for. Without launcherExe the run has no program to
  // replace, so it cannot renew the launcher itself and tells the user to download a new one.
  old.launcherVersion = "1.9";
  EXPECT_EQ(run(std::move(old)), UpdateResult::Failed);
  EXPECT_EQ(
      log.withoutDownloads().back(),
      "7||0/0|Der Launcher (1.9) ist zu alt für diesen Kanal (mindestens 2.0). Bitte den Launcher "
      "neu herunterladen.");
}

TEST_F(UpdateRunnerTest, LauncherTooOldFetchesOnlyTheNewLauncher) {
  const std::string updater = platform::kUpdaterProgramName;
  // The running program lies outside the installation here. The new launcher must arrive in both
  // places, so both copies are checked at the end.
  const fs::path programs = root_ / "programs";
  writeFile(programs / updater, "old updater");
  std::vector<ChannelFile> release = kRelease1;
  release.push_back({updater, "new updater", {}, true});
  channel_.publish("3.0.0", release, "2.0");

  EventLog log;
  UpdateRequest old = request(log);
  old.launcherVersion = "1.9";
  old.launcherExe = programs / updater;
  // The rest of the release waits for the restarted launcher. Event 5 announces the new program
  // with 0 of its 11 bytes and the release's version, and then that one file passes through the
  // usual check and apply steps.
  EXPECT_EQ(run(std::move(old)), UpdateResult::NeedsRestart);
  EXPECT_EQ(log.withoutDownloads(), (std::vector<std::string>{
                                        "0|release.json|0/0|fetch",
                                        "5|" + updater + "|0/11|3.0.0",
                                        "2|" + updater + "|11/11|sha256",
                                        "3||0/0|apply staging",
                                        "4|" + updater + "|0/0|apply",
                                        "6||0/0|needs restart",
                                    }));
  EXPECT_EQ(readFile(installDir_ / updater), "new updater");
  EXPECT_EQ(readFile(programs / updater), "new updater");
  // No record is written, because the release as a whole is not installed: with one, the restarted
  // launcher could take the missing game files for present.
  EXPECT_FALSE(fs::exists(installDir_ / "installed.json"));
  EXPECT_FALSE(fs::exists(installDir_ / "readme.txt"));
}

TEST_F(UpdateRunnerTest, LauncherTooOldAndNoneInTheChannelFails) {
  channel_.publish("1.0.0", kRelease1, "2.0");
  EventLog log;
  UpdateRequest old = request(log);
  old.launcherVersion = "1.9";
  old.launcherExe = root_ / "programs" / "mirel-update";
  EXPECT_EQ(run(std::move(old)), UpdateResult::Failed);
  EXPECT_EQ(log.withoutDownloads().back(),
            "7||0/0|Der Launcher (1.9) ist zu alt für diesen Kanal (mindestens 2.0), und der Kanal "
            "liefert "
            "keinen neueren. Bitte den Launcher neu herunterladen.");
}

// Renames onto one chosen target fail as if the file were in use.
class StubbornTargetFileSystem : public test::ForwardingFileSystem {
 public:
  explicit StubbornTargetFileSystem(fs::path stubborn) : stubborn_(std::move(stubborn)) {}
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    // Moving the file away is refused as well as moving onto it, and remove() below refuses too.
    // Otherwise a run could put the old file aside or delete it first and replace it after all.
    if (to == stubborn_ || from == stubborn_)
      return std::make_error_code(std::errc::text_file_busy);
    return real().rename(from, to);
  }
  std::error_code remove(const fs::path& path) override {
    if (path == stubborn_) return std::make_error_code(std::errc::text_file_busy);
    return real().remove(path);
  }

 private:
  fs::path stubborn_;
};

// Release 2 changes "readme.txt", which stays in use while runs use stubbornEnvironment().
class PostponedReplacementTest : public UpdateRunnerTest {
 protected:
  void SetUp() override {
    // The base class has to go first, because it sets installDir_, from which the stubborn path is
    // made. install() uses the normal file system, so release 1 gets in place without a refusal.
    // It publishes 1.0.0 itself, so release 2 must be published after it.
    UpdateRunnerTest::SetUp();
    stubborn_.emplace(installDir_ / "readme.txt");
    ASSERT_EQ(install(kRelease1), UpdateResult::Updated);
    std::vector<ChannelFile> release2 = kRelease1;
    release2[2].content = "hello again";
    channel_.publish("2.0.0", release2);
  }

  RunEnvironment stubbornEnvironment() {
    RunEnvironment environment = fastEnvironment();
    environment.fileSystem = &*stubborn_;
    return environment;
  }

  std::optional<StubbornTargetFileSystem> stubborn_;  // made once installDir_ is known
};

TEST_F(PostponedReplacementTest, FileThatCannotBeReplacedIsPostponed) {
  EventLog log;
  // The postponed file changes the result but does not undo the run: the record already names
  // release 2, the old content stays in place, and the new one waits in staging with its move
  // written to pending-replace.json.
  EXPECT_EQ(run(request(log), stubbornEnvironment()), UpdateResult::NeedsRestart);
  EXPECT_EQ(log.withoutDownloads().back(), "6||0/0|needs restart");
  EXPECT_EQ(readFile(installDir_ / "readme.txt"), "hello");
  EXPECT_EQ(readFile(staging() / "readme.txt"), "hello again");
  EXPECT_TRUE(fs::exists(installDir_ / "pending-replace.json"));

  // The next run applies the postponed replacement first and cleans up.
  EventLog next;
  // UpToDate although the file changes on the disk: the record matched the release already, and
  // carrying out the waiting move does not count as an update.
  EXPECT_EQ(run(request(next)), UpdateResult::UpToDate);
  EXPECT_EQ(readFile(installDir_ / "readme.txt"), "hello again");
  EXPECT_FALSE(fs::exists(installDir_ / "pending-replace.json"));
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(PostponedReplacementTest, StagedSourceSurvivesARunThatStillCannotApplyIt) {
  EventLog postponed;
  ASSERT_EQ(run(request(postponed), stubbornEnvironment()), UpdateResult::NeedsRestart);

  // The file is still in use at the next run: the record already names the new content, but
  // the disk does not have it yet, so that run needs a restart, and the staged source must
  // outlive it. A check-only run says the same.
  EventLog stillInUse;
  EXPECT_EQ(run(request(stillInUse), stubbornEnvironment()), UpdateResult::NeedsRestart);
  EXPECT_EQ(stillInUse.withoutDownloads().back(), "6||0/0|needs restart");
  EventLog checking;
  UpdateRequest checkOnly = request(checking);
  checkOnly.checkOnly = true;
  EXPECT_EQ(run(std::move(checkOnly), stubbornEnvironment()), UpdateResult::NeedsRestart);
  // An up-to-date run otherwise clears the staging folder away. It must spare the source of a move
  // that still waits, or the move would have nothing left to bring in.
  EXPECT_EQ(readFile(staging() / "readme.txt"), "hello again");
  EXPECT_TRUE(fs::exists(installDir_ / "pending-replace.json"));

  EventLog released;
  EXPECT_EQ(run(request(released)), UpdateResult::UpToDate);
  EXPECT_EQ(readFile(installDir_ / "readme.txt"), "hello again");
  EXPECT_FALSE(fs::exists(installDir_ / "pending-replace.json"));
  EXPECT_FALSE(fs::exists(staging()));
}

// Stops the run at the move onto one target, as a crash there would.
class CrashingFileSystem : public StubbornTargetFileSystem {
 public:
  explicit CrashingFileSystem(fs::path target)
      : StubbornTargetFileSystem(""), target_(std::move(target)) {}
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    // Throws instead of returning an error code: a busy error would merely postpone the file,
    // while the exception ends the run between two moves.
    if (to == target_) throw std::runtime_error("simulated crash");
    return StubbornTargetFileSystem::rename(from, to);
  }

 private:
  fs::path target_;
};

TEST_F(UpdateRunnerTest, RunStoppedWhileApplyingLeavesNoFileVouchedForWrongly) {
  ASSERT_EQ(install(kRelease1), UpdateResult::Updated);
  std::vector<ChannelFile> release2 = kRelease1;
  release2[0].content = "game binary v2";
  release2[2].content = "hello again";
  channel_.publish("2.0.0", release2);

  CrashingFileSystem crashing(installDir_ / "readme.txt");
  RunEnvironment environment = fastEnvironment();
  environment.fileSystem = &crashing;
  EventLog log;
  EXPECT_EQ(run(request(log), environment), UpdateResult::Failed);
  EXPECT_EQ(readFile(installDir_ / "bin/game"), "game binary v2") << "moved before the stop";
  const std::string record = readFile(installDir_ / "installed.json");
  // Both changed files are out of the record, the moved one and the one still waiting, while the
  // untouched world.pak stays in it. An entry thus has to go before its file moves. Otherwise the
  // record would still give bin/game the hash of v1 with v2 on the disk, and going back to 1.0.0
  // would skip it.
  EXPECT_EQ(record.find("bin/game"), std::string::npos);
  EXPECT_EQ(record.find("readme.txt"), std::string::npos);
  EXPECT_NE(record.find("data/world.pak"), std::string::npos);

  // Going back to the first release must not take the moved file for current.
  channel_.publish("1.0.0", kRelease1);
  EventLog back;
  EXPECT_EQ(run(request(back)), UpdateResult::Updated);
  for (const ChannelFile& file : kRelease1)
    EXPECT_EQ(readFile(installDir_ / file.path), file.content);
}

TEST_F(UpdateRunnerTest, StagedFilesLeftForAnotherReleaseAreFetchedAgain) {
  // What an interrupted run towards another release leaves behind: one file complete with
  // the size of this release's object, one longer than it, one shorter.
  writeFile(staging() / "bin/game", std::string(14, 'x'));
  // These 16 bytes are more than the 5 of the object, so there is nothing to resume and the fetch
  // starts afresh. bin/game above has the right size but the wrong hash, and the 1000 bytes of
  // world.pak turn out wrong only once the rest has arrived.
  writeFile(staging() / "readme.txt", "longer than five");
  writeFile(staging() / "data/world.pak", std::string(1000, 'y'));
  EventLog log;
  UpdateRunner runner(request(log), fastEnvironment());
  ASSERT_EQ(runner.run(), UpdateResult::Updated);
  // Refetched files count once: the live counters end exactly at the total.
  EXPECT_EQ(runner.progress().bytesDone, 200019u);
  EXPECT_EQ(runner.progress().bytesTotal, 200019u);
  for (const ChannelFile& file : kRelease1)
    EXPECT_EQ(readFile(installDir_ / file.path), file.content);
  const std::vector<TestRequest> world = channel_.objectRequests(sha256Hex(kRelease1[1].content));
  // The first request builds on the 1000 bytes and asks for the rest, the hash of the whole then
  // fails, and the second starts from byte 0. A wrong hash in a fetch from the start ends the run
  // at once; here the bad bytes may be those of the earlier run.
  ASSERT_EQ(world.size(), 2u);
  EXPECT_EQ(world[0].header("Range"), "bytes=1000-");
  EXPECT_FALSE(world[1].hasHeader("Range"));
  const std::vector<TestRequest> readme = channel_.objectRequests(sha256Hex("hello"));
  ASSERT_EQ(readme.size(), 1u);
  EXPECT_FALSE(readme[0].hasHeader("Range"));
}

// The manifest and its signature are fetched into the staging folder under their own names,
// so a game file of the same name finds the manifest's bytes staged before its first byte, and
// one below a folder of that name finds a file where its folder belongs.
TEST_F(UpdateRunnerTest, GameFilesNamedLikeTheManifestInstall) {
  // A game path meets the staged pair in three ways here: with the manifest's name at the top,
  // with the signature's name in a sub-folder, and with the signature's name as a folder.
  const std::vector<ChannelFile> files = {
      {"release.json", std::string(100000, 'r'), {}, false},
      {"config/release.json.sig", std::string(70000, 's'), {}, false},
      {"release.json.sig/notes.txt", "notes", {}, false},
      {"readme.txt", "hello", {}, false},
  };
  ASSERT_EQ(install(files), UpdateResult::Updated);
  for (const ChannelFile& file : files) EXPECT_EQ(readFile(installDir_ / file.path), file.content);
}

TEST_F(UpdateRunnerTest, ThrowingCallbackBecomesAFailureNotACrash) {
  int calls = 0;
  EventLog unused;
  UpdateRequest throwing = request(unused);
  throwing.onProgress = [&](const ProgressEvent& event) {
    ++calls;
    // Throws at the manifest event and not at later ones, so the error event gets through the same
    // callback. The two calls counted below show that the run ends right after the exception,
    // without a download event.
    if (event.kind == ProgressKind::Manifest) throw std::runtime_error("display gone");
  };
  EXPECT_EQ(run(std::move(throwing)), UpdateResult::Failed);
  EXPECT_EQ(calls, 2);  // the manifest event, then the error event
}

// --- hostile releases and unlucky installations ---------------------------------------------

TEST_F(UpdateRunnerTest, ReleaseNamingTheRecordIsRefusedSoRepairNoLongerLoops) {
  ASSERT_EQ(install(kRelease1), UpdateResult::Updated);
  const std::string record = readFile(installDir_ / "installed.json");
  std::vector<ChannelFile> hostile = kRelease1;
  // The run writes its own record to this path, so a file of the release there would not last and
  // a repair would find it changed each time. The name is refused ahead of the downloads, and the
  // old record stays as it was.
  hostile.push_back({"installed.json", "a record of the release's own"});
  channel_.publish("2.0.0", hostile);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EventLog log;
    UpdateRequest repair = request(log);
    repair.repair = true;
    EXPECT_EQ(run(std::move(repair)), UpdateResult::Failed);
    EXPECT_EQ(log.withoutDownloads().back(),
              "7||0/0|file path names a file the updater keeps for itself: \"installed.json\"");
  }
  EXPECT_EQ(objectRequestCount(), 3u) << "only the first installation fetched anything";
  EXPECT_EQ(readFile(installDir_ / "installed.json"), record);
}

TEST_F(UpdateRunnerTest, ReleaseOverTheActiveTrustAnchorsInTheInstallationIsRefused) {
  const fs::path anchors = installDir_ / "keys" / "anchors.krna";
  writeFile(anchors, "the active anchors");
  // The active file is named through the environment and lies in the installation folder here, so
  // the refused paths depend on where the variable points and are no fixed list.
  test::ScopedVariable active("MIREL_TRUST_ANCHORS", anchors.string());
  test::ScopedVariable other("KRN_TRUST_ANCHORS", "");
  std::vector<ChannelFile> hostile = kRelease1;
  // The double slash writes the same path in another way, and the message shows it with a single
  // one. The comparison must use that cleaned-up form; the raw text would match nothing and the
  // file would be replaced.
  hostile.push_back({"keys//anchors.krna", "anchors of another root"});
  channel_.publish("2.0.0", hostile);
  EventLog log;
  EXPECT_EQ(run(request(log)), UpdateResult::Failed);
  EXPECT_EQ(log.withoutDownloads().back(),
            "7||0/0|file path names a file the updater keeps for itself: \"keys/anchors.krna\"");
  EXPECT_EQ(readFile(anchors), "the active anchors");
  EXPECT_EQ(objectRequestCount(), 0u);
}

TEST_F(UpdateRunnerTest, FileBecomesAFolderAndBackWithoutLeftovers) {
  // From one release to the next, a turns from a file into a folder and d from a folder into a
  // file, then both turn back. The old file has to make way before the folder can be made, and the
  // old folder before the file can take its name. install() uses 1.0.0 each time, so the version
  // does not show the change.
  ASSERT_EQ(install({{"a", "a file"}, {"d/x", "in a folder"}, {"keep", "k"}}),
            UpdateResult::Updated);
  EXPECT_EQ(install({{"a/b", "a file in the new folder"}, {"d", "a file now"}, {"keep", "k"}}),
            UpdateResult::Updated);
  EXPECT_EQ(readFile(installDir_ / "a/b"), "a file in the new folder");
  EXPECT_EQ(readFile(installDir_ / "d"), "a file now");
  EXPECT_EQ(install({{"a", "a file again"}, {"d/x", "in a folder again"}, {"keep", "k"}}),
            UpdateResult::Updated);
  EXPECT_EQ(readFile(installDir_ / "a"), "a file again");
  EXPECT_EQ(readFile(installDir_ / "d/x"), "in a folder again");
  // The complete list of names at the top: a file put aside during the swap and forgotten would
  // show up here, and so would the staging folder.
  EXPECT_EQ(test::namesIn(installDir_), (std::vector<std::string>{"a", "accepted-release.json", "d",
                                                                  "installed.json", "keep"}));

  EventLog again;
  EXPECT_EQ(run(request(again)), UpdateResult::UpToDate);
}

// A release that only changes the case of a name keeps its file: where names ignore case
// (Windows) the old and the new name are one file, which the clean-up must not delete.
TEST_F(UpdateRunnerTest, ANameWhoseCaseChangedKeepsItsFile) {
  // Content and hash are equal in both releases and the path alone differs. A clean-up that
  // compared names letter by letter would take Data/Map.pak for a file the new release dropped.
  ASSERT_EQ(install({{"Data/Map.pak", "the map"}, {"keep", "k"}}), UpdateResult::Updated);
  ASSERT_EQ(install({{"data/map.pak", "the map"}, {"keep", "k"}}), UpdateResult::Updated);
  EXPECT_EQ(readFile(installDir_ / "data/map.pak"), "the map");
  EventLog again;
  EXPECT_EQ(run(request(again)), UpdateResult::UpToDate);
}

TEST_F(UpdateRunnerTest, FilesTheReleaseDidNotOwnAreNeverDeletedToMakeRoom) {
  ASSERT_EQ(install({{"d/x", "in a folder"}, {"keep", "k"}}), UpdateResult::Updated);
  // Neither this file nor notes is in the record, and that makes them the player's: a run may
  // delete what it installed and nothing beyond that.
  writeFile(installDir_ / "d/mine", "the player's own");
  writeFile(installDir_ / "notes", "the player's notes");

  // A foreign file where the release needs a folder stops the run before anything moves.
  EventLog blocked;
  // keep changes in this release as well. It still reads k below, so the run stopped before the
  // first move and not half-way.
  channel_.publish("2.0.0", {{"notes/a", "x"}, {"keep", "k2"}});
  EXPECT_EQ(run(request(blocked)), UpdateResult::Failed);
  EXPECT_EQ(blocked.withoutDownloads().back(),
            "7||0/0|Die neue Version braucht den Ordner \u201enotes\u201c, dort liegt aber eine "
            "Datei, die "
            "nicht zur Installation geh\u00f6rt. Bitte sie entfernen und erneut versuchen.");
  EXPECT_EQ(readFile(installDir_ / "notes"), "the player's notes");
  EXPECT_EQ(readFile(installDir_ / "keep"), "k");

  // A folder holding a foreign file where the release wants a file: the recorded file goes,
  // the foreign one is kept beside, and the new file takes the name.
  EXPECT_EQ(install({{"d", "a file now"}, {"keep", "k"}}), UpdateResult::Updated);
  EXPECT_EQ(readFile(installDir_ / "d"), "a file now");
  // The old folder's remaining content is found under d.krn-alt. x is not there, because it was
  // recorded and could be deleted.
  EXPECT_EQ(readFile(installDir_ / "d.krn-alt/mine"), "the player's own");
  EXPECT_FALSE(fs::exists(installDir_ / "d.krn-alt/x"));
}

TEST_F(UpdateRunnerTest, StagedLeftoversInTheWayAreClearedBeforeTheDownloads) {
  // What interrupted runs towards other releases leave: a file where this release needs a
  // folder, a folder where it has a file, bytes where its object is empty.
  writeFile(staging() / "a", "an old partial file");
  writeFile(staging() / "c/old", "an old partial file in a folder");
  writeFile(staging() / "empty", "longer than nothing");
  // Each entry meets one of the leftovers: a/b needs a folder where the file a lies, c is a file
  // where a folder lies, and empty has no bytes where 19 are staged.
  const std::vector<ChannelFile> release = {{"a/b", "new b"}, {"c", "new c"}, {"empty", ""}};
  channel_.publish("1.0.0", release);
  EventLog log;
  ASSERT_EQ(run(request(log)), UpdateResult::Updated);
  for (const ChannelFile& file : release)
    EXPECT_EQ(readFile(installDir_ / file.path), file.content);
  EXPECT_FALSE(channel_.objectRequests(sha256Hex(""))[0].hasHeader("Range"));
}

TEST_F(UpdateRunnerTest, RepairReplacesFilesItCannotRead) {
  ASSERT_EQ(install(kRelease1), UpdateResult::Updated);
  // A folder where a file belongs cannot be read as the file, for root as for anyone.
  fs::remove(installDir_ / "readme.txt");
  // Hashing cannot give a result here, not even a wrong one. A repair must count that as damage
  // too; if the error ended the run, a repair could not mend this installation.
  fs::create_directories(installDir_ / "readme.txt");
  EventLog log;
  UpdateRequest repair = request(log);
  repair.repair = true;
  EXPECT_EQ(run(std::move(repair)), UpdateResult::Updated);
  EXPECT_EQ(readFile(installDir_ / "readme.txt"), "hello");

  EventLog again;
  UpdateRequest repairAgain = request(again);
  repairAgain.repair = true;
  EXPECT_EQ(run(std::move(repairAgain)), UpdateResult::Updated);
  EXPECT_EQ(again.count(ProgressKind::Apply), 0);
}

TEST_F(UpdateRunnerTest, HugeSizesCannotSlipThroughTheSpaceCheck) {
  // The last value of an entry is the size the manifest claims, far from its one byte of content.
  // In 64 bits two times 2^63 wraps to 0, and 2^64-1 wraps as soon as a margin is added, so a
  // plain sum would seem to fit into 1 MB.
  const struct {
    const char* why;
    std::vector<ChannelFile> files;
  } rows[] = {
      {"one size of 2^64-1", {{"a", "x", {}, false, {}, UINT64_MAX}}},
      {"two sizes of 2^63",
       {{"a", "x", {}, false, {}, uint64_t{1} << 63},
        {"b", "y", {}, false, {}, uint64_t{1} << 63}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    channel_.publish("1.0.0", row.files);
    RunEnvironment environment = fastEnvironment();
    environment.freeSpace = [](const fs::path&) -> std::optional<uint64_t> { return 1024 * 1024; };
    EventLog log;
    EXPECT_EQ(run(request(log), environment), UpdateResult::Failed);
    // The sum stops at the top of the range instead of wrapping: 2^64-1 divided by 2^20 and
    // rounded up is 2^44 = 17,592,186,044,416 MB, the same for both rows.
    EXPECT_EQ(log.withoutDownloads().back(),
              "7||0/0|Nicht genug freier Speicherplatz im Installationsordner: Das Update braucht "
              "17592186044416 MB, frei sind 1 MB. Bitte Platz schaffen und erneut versuchen.");
  }
  EXPECT_EQ(objectRequestCount(), 0u);
}

TEST_F(UpdateRunnerTest, AnUpdaterInASubFolderOfTheReleaseIsNotTheRunningOne) {
  const std::string updater = platform::kUpdaterProgramName;
  writeFile(installDir_ / updater, "this updater");
  std::vector<ChannelFile> release = kRelease1;
  release.push_back({updater, "this updater", {}, true});
  // This entry has the launcher's file name but another path. Going by the name alone, a run would
  // take the game's tool for a new launcher because its content differs from the running program.
  // The loop runs twice: the first pass installs the release, the second finds it complete.
  release.push_back({"tools/" + updater, "a tool of the game with the same name", {}, true});
  channel_.publish("1.0.0", release);
  for (UpdateResult expected : {UpdateResult::Updated, UpdateResult::UpToDate}) {
    EventLog log;
    UpdateRequest own = request(log);
    own.launcherExe = installDir_ / updater;
    EXPECT_EQ(run(std::move(own)), expected);
    EXPECT_EQ(log.count(ProgressKind::SelfUpdate), 0);
  }
  EXPECT_EQ(readFile(installDir_ / "tools" / updater), "a tool of the game with the same name");
}

// Where names ignore case (Windows) a release naming the running program in other case names
// that program: it is a self-update, not a second file beside it.
TEST_F(UpdateRunnerTest, TheRunningProgramNamedInOtherCaseIsItself) {
  // Asks the platform's own name comparison whether it ignores case here, so the expected number
  // of self-updates follows the system the test runs on.
  const bool foldsCase = platform::nameKey("A") == platform::nameKey("a");
  const std::string updater = platform::kUpdaterProgramName;
  std::string otherCase = updater;
  for (char& c : otherCase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  writeFile(installDir_ / updater, "this updater");
  std::vector<ChannelFile> release = kRelease1;
  release.push_back({otherCase, "the next updater", {}, true});
  channel_.publish("1.0.0", release);
  EventLog log;
  UpdateRequest own = request(log);
  own.launcherExe = installDir_ / updater;
  EXPECT_NE(run(std::move(own)), UpdateResult::Failed);
  EXPECT_EQ(log.count(ProgressKind::SelfUpdate), foldsCase ? 1 : 0);
}

// The paths the record vouches for whose content on the disk is another (or missing).
std::vector<std::string> vouchedWrongly(const fs::path& installDir) {
  std::vector<std::string> wrong;
  for (const InstalledFile& file : readInstalledState(installDir).files) {
    std::error_code error;
    // is_regular_file with an error code returns false for a missing path instead of throwing, and
    // the || then skips the hashing. A file that the record leaves out is not reported: an
    // incomplete record passes, a false one does not.
    if (!fs::is_regular_file(installDir / file.path, error) ||
        sha256File(installDir / file.path) != file.sha256) {
      wrong.push_back(file.path);
    }
  }
  return wrong;
}

// A later release changes the file whose replacement still waits, and its download fails:
// the waiting item is dropped before anything is fetched, so neither the failed run nor a
// later --apply-pending moves unchecked bytes in, and the record never vouches for content
// the disk lacks. Once the file is free, a run installs the newest content.
TEST_F(PostponedReplacementTest, LaterReleaseNeverOverwritesAWaitingSourceUnchecked) {
  std::vector<ChannelFile> release3 = kRelease1;
  // 200,000 bytes leave room to cut the download off after 2019. The second row sends the same
  // number of other bytes, so the size cannot refuse them and the hash has to.
  release3[2].content = std::string(200000, '3');
  const std::string newSha = sha256Hex(release3[2].content);
  const struct {
    const char* why;
    std::function<TestResponse(const TestRequest&)> answer;
  } rows[] = {
      {"the server is gone", [](const TestRequest&) { return test::respond(404, "gone"); }},
      {"a hostile server's bytes",
       [](const TestRequest& request) {
         return test::serveContent(request, std::string(200000, 'h'));
       }},
      {"cut off after 2019 bytes",
       [&](const TestRequest&) {
         TestResponse response = test::respond(200, release3[2].content);
         response.dropAfter = 2019;
         return response;
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // SetUp has installed release 1 already; each row starts over to get rid of the files and
    // pending moves of the row before it.
    fs::remove_all(installDir_);
    channel_.setFault({});
    ASSERT_EQ(install(kRelease1), UpdateResult::Updated);
    std::vector<ChannelFile> release2 = kRelease1;
    release2[2].content = "hello again";
    channel_.publish("2.0.0", release2);
    EventLog postponed;
    ASSERT_EQ(run(request(postponed), stubbornEnvironment()), UpdateResult::NeedsRestart);

    channel_.publish("3.0.0", release3);
    channel_.setFault([&](const TestRequest& request) -> std::optional<TestResponse> {
      if (request.target != "/channel/objects/" + newSha) return std::nullopt;
      return row.answer(request);
    });
    EventLog failing;
    RunEnvironment environment = stubbornEnvironment();
    environment.downloadRetries = 0;
    EXPECT_EQ(run(request(failing), environment), UpdateResult::Failed);
    EXPECT_EQ(vouchedWrongly(installDir_), std::vector<std::string>{});

    // Uses the normal file system, so readme.txt is free now and a move still listed would be
    // carried out. The staged file of that name may by then hold bytes of release 3 that failed
    // their check, which is why the item has to be gone before the download writes there.
    applyPendingReplacements(installDir_, 0);
    EXPECT_EQ(readFile(installDir_ / "readme.txt"), "hello") << "nothing unchecked moved in";
    EXPECT_EQ(vouchedWrongly(installDir_), std::vector<std::string>{});

    channel_.setFault({});
    EventLog fixed;
    EXPECT_EQ(run(request(fixed)), UpdateResult::Updated);
    EXPECT_EQ(readFile(installDir_ / "readme.txt"), release3[2].content);
    EXPECT_EQ(vouchedWrongly(installDir_), std::vector<std::string>{});
  }
}

// Items of an earlier run that this release still wants stay pending beside this run's own,
// and the record keeps vouching for what they will bring.
TEST_F(PostponedReplacementTest, WaitingItemsSurviveARunThatPostponesOthers) {
  EventLog postponed;
  ASSERT_EQ(run(request(postponed), stubbornEnvironment()), UpdateResult::NeedsRestart);
  std::vector<ChannelFile> release3 = kRelease1;
  release3[2].content = "hello again";
  // readme.txt keeps the content of release 2, so the waiting item is still wanted, while bin/game
  // is new and becomes the second item.
  release3[0].content = "game binary v3";
  channel_.publish("3.0.0", release3);
  // bin/game is in use too this time: a second item, written with the first one still there.
  class TwoStubborn : public StubbornTargetFileSystem {
   public:
    TwoStubborn(fs::path one, fs::path two)
        : StubbornTargetFileSystem(std::move(one)), two_(std::move(two)) {}
    std::error_code rename(const fs::path& from, const fs::path& to) override {
      if (to == two_) return std::make_error_code(std::errc::text_file_busy);
      return StubbornTargetFileSystem::rename(from, to);
    }
    std::error_code remove(const fs::path& path) override {
      if (path == two_) return std::make_error_code(std::errc::text_file_busy);
      return StubbornTargetFileSystem::remove(path);
    }

   private:
    fs::path two_;
  } twoInUse(installDir_ / "readme.txt", installDir_ / "bin/game");
  RunEnvironment environment = fastEnvironment();
  environment.fileSystem = &twoInUse;
  EventLog second;
  ASSERT_EQ(run(request(second), environment), UpdateResult::NeedsRestart);
  const std::vector<PendingMove> items = readPendingReplacements(installDir_);
  // Had the second run written the list anew, the item of readme.txt would be lost while the
  // record goes on naming its new content. The older item keeps its place in front.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].to, installDir_ / "readme.txt");
  EXPECT_EQ(items[1].to, installDir_ / "bin/game");

  EXPECT_TRUE(applyPendingReplacements(installDir_, 0));
  EXPECT_EQ(readFile(installDir_ / "readme.txt"), "hello again");
  EXPECT_EQ(readFile(installDir_ / "bin/game"), "game binary v3");
  EXPECT_EQ(vouchedWrongly(installDir_), std::vector<std::string>{});
}

// A relative installation folder: the postponed moves are written down as absolute paths, so
// --apply-pending from any other working folder carries them out.
TEST_F(PostponedReplacementTest, RelativeInstallationFolderStoresPathsThatHoldAnywhere) {
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process. The results are therefore just stored while
  // it is changed and checked after it is restored, so a failing check cannot leave it changed for
  // later tests.
  fs::current_path(root_);
  EventLog log;
  UpdateRequest relative = request(log);
  relative.installDir = "install";
  const UpdateResult result = run(std::move(relative), stubbornEnvironment());
  fs::current_path("/");
  std::vector<std::string> drops;
  const bool nothingLeft =
      applyPendingReplacements(installDir_, 0, platform::defaultFileSystem(), {},
                               [&](const std::string& text) { drops.push_back(text); });
  fs::current_path(before);
  EXPECT_EQ(result, UpdateResult::NeedsRestart);
  EXPECT_TRUE(nothingLeft);
  EXPECT_EQ(drops, std::vector<std::string>{});
  EXPECT_EQ(readFile(installDir_ / "readme.txt"), "hello again");
  EXPECT_EQ(vouchedWrongly(installDir_), std::vector<std::string>{});
}

// Stops the run at the deletion of one path, as a crash there would.
class CrashingRemoveFileSystem : public test::ForwardingFileSystem {
 public:
  explicit CrashingRemoveFileSystem(fs::path target) : target_(std::move(target)) {}
  std::error_code remove(const fs::path& path) override {
    if (path == target_) throw std::runtime_error("simulated crash");
    return real().remove(path);
  }

 private:
  fs::path target_;
};

// The regular files below a folder, as "/" separated relative paths.
std::set<std::string> filesBelow(const fs::path& folder) {
  // A set compares without regard to the order in which the folder is read. Folders are left out,
  // so an empty one that stays behind has to be looked for separately.
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      files.insert(entry.path().lexically_relative(folder).generic_string());
  }
  return files;
}

// Files a release no longer lists go once it is applied, with the folders they leave empty,
// also in a repair and also when the clean-up was stopped half-way (the next run finishes
// it). A dropped file the player changed stays, and so does every file no record owned.
TEST_F(UpdateRunnerTest, FilesTheReleaseNoLongerListsAreRemoved) {
  const std::vector<ChannelFile> release1 = {
      {"bin/game", "game binary v1", {}, true},
      {"old/lib/libstale.so", "a library the new game must not find", {}, false},
      {"config.ini", "defaults", {}, false},
      {"tools/a.txt", "tool a", {}, false},
      {"tools/b.txt", "tool b", {}, false},
  };
  // Dropped are old/lib/libstale.so, config.ini and tools/a.txt. tools/b.txt stays, so the folder
  // tools must survive while old and old/lib go.
  const std::vector<ChannelFile> release2 = {
      {"bin/game", "game binary v2", {}, true},
      {"tools/b.txt", "tool b", {}, false},
  };
  const struct {
    const char* why;
    bool repair;
    bool stopAtToolA;  // the first run stops while deleting "tools/a.txt"
  } rows[] = {
      {"an update", false, false},
      {"a repair", true, false},
      {"an update stopped during the clean-up, finished by the next run", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(installDir_);
    ASSERT_EQ(install(release1), UpdateResult::Updated);
    // Changes a recorded file, and the next line adds one that no record names. They survive for
    // different reasons: config.ini no longer has the recorded hash, and saves/slot1 was not
    // installed by the updater.
    writeFile(installDir_ / "config.ini", "the player's own settings");
    writeFile(installDir_ / "saves/slot1", "a saved game");
    channel_.publish("2.0.0", release2);

    CrashingRemoveFileSystem stopping(installDir_ / "tools/a.txt");
    RunEnvironment environment = fastEnvironment();
    if (row.stopAtToolA) environment.fileSystem = &stopping;
    EventLog log;
    UpdateRequest update = request(log);
    update.repair = row.repair;
    if (row.stopAtToolA) {
      ASSERT_EQ(run(std::move(update), environment), UpdateResult::Failed);
      EXPECT_TRUE(fs::exists(installDir_ / "tools/a.txt"));
      EventLog next;
      // Updated and not UpToDate: the next run still has work to do. Release 2 does not list
      // tools/a.txt, so the names of files to be deleted must stay on the disk until they are
      // gone, or this run could not know of them.
      ASSERT_EQ(run(request(next)), UpdateResult::Updated);
    } else {
      ASSERT_EQ(run(std::move(update), environment), UpdateResult::Updated);
    }
    EXPECT_EQ(filesBelow(installDir_),
              (std::set<std::string>{"accepted-release.json", "bin/game", "config.ini",
                                     "installed.json", "saves/slot1", "tools/b.txt"}));
    EXPECT_FALSE(fs::exists(installDir_ / "old")) << "folders left empty go";
    EXPECT_EQ(readFile(installDir_ / "config.ini"), "the player's own settings");
    EXPECT_EQ(vouchedWrongly(installDir_), std::vector<std::string>{});
  }
}

TEST_F(PostponedReplacementTest, DroppedPendingItemsAreReported) {
  // Within nlohmann's braces a list of pairs that begin with a string becomes an object, and the
  // extra braces around it make items an array with one element. The item names a source outside
  // the staging folder, where a run's own items have theirs.
  writeFile(installDir_ / "pending-replace.json",
            nlohmann::json{
                {"items", {{{"from", "/etc/passwd"}, {"to", (installDir_ / "stolen").string()}}}}}
                .dump());
  EventLog log;
  // The bad item does not stop the run: it is dropped and reported as the very first event, ahead
  // of the manifest, and the update to release 2 goes on as usual.
  EXPECT_EQ(run(request(log)), UpdateResult::Updated);
  EXPECT_EQ(log.withoutDownloads()[0],
            "3|pending-replace.json|0/0|pending replacement dropped (source outside the staging "
            "folder): /etc/passwd -> " +
                (installDir_ / "stolen").string());
  EXPECT_FALSE(fs::exists(installDir_ / "stolen"));
}

}  // namespace
}  // namespace mirel::engine
