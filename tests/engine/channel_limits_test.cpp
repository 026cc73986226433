// An update run against a channel that must not be trusted with the disk, the memory or the
// time: manifests and signatures too large or endless, servers that drip, redirects, and an
// expired manifest. Short limits through RunEnvironment keep the tests quick.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <mutex>

#include "engine/update_runner.h"
#include "net/http_client.h"
#include "net/transport_codes.h"
#include "support/file_text.h"
#include "support/scratch_folder.h"
#include "support/test_channel.h"
#include "support/test_socket.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;
using platform::FailureCode;
using std::chrono::milliseconds;
using test::ChannelFile;
using test::TestChannel;
using test::TestRequest;
using test::TestResponse;

const std::vector<ChannelFile> kRelease = {
    {"bin/game", "game binary", {}, true},
    {"data/world.pak", std::string(100000, 'w'), {}, false},
};

// An answer that never ends: the same bytes again and again, in small pieces.
TestResponse endless(size_t pieceSize = 16 * 1024, milliseconds pieceDelay = milliseconds(0)) {
  return test::respondEndlessly('x', pieceSize, pieceDelay);
}

// Four bytes a second.
TestResponse dripped(std::string body, bool head = false) {
  TestResponse response = test::respond(200, std::move(body));
  response.pieceSize = 4;
  response.pieceDelay = milliseconds(1000);
  response.dripHead = head;
  return response;
}

struct RunOutcome {
  UpdateResult result = UpdateResult::Failed;
  FailureCode code = FailureCode::None;
  std::string lastMessage;
  milliseconds took{0};
};

class ChannelLimits : public ::testing::Test {
 protected:
  void SetUp() override { channel_.publish("1.0.0", kRelease); }

  // Quick limits: a window of 300 ms at 1 KiB/s, a manifest deadline of 3 s, no retry pause.
  static RunEnvironment quickEnvironment() {
    RunEnvironment environment = defaultRunEnvironment();
    environment.retryPause = milliseconds(1);
    environment.minimumBytesPerSecond = 1024;
    environment.minimumRateWindow = milliseconds(300);
    environment.manifestDeadline = milliseconds(3000);
    return environment;
  }

  UpdateRequest request(const std::string& channelUrl = {}) {
    UpdateRequest request;
    request.channelUrl = channelUrl.empty() ? channel_.url() : channelUrl;
    request.installDir = installDir_;
    request.publicKey = channel_.publicKey();
    request.parallel = 1;
    return request;
  }

  RunOutcome run(UpdateRequest request, RunEnvironment environment = quickEnvironment()) {
    RunOutcome outcome;
    std::mutex mutex;
    request.onProgress = [&](const ProgressEvent& event) {
      std::lock_guard lock(mutex);
      if (event.kind != ProgressKind::Download) outcome.lastMessage = event.message;
    };
    UpdateRunner runner(std::move(request), std::move(environment));
    const auto start = std::chrono::steady_clock::now();
    outcome.result = runner.run();
    outcome.took =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    outcome.code = runner.failureCode();
    return outcome;
  }

  // Answers requests for `target` (below the channel) with `answer`; the rest as published.
  void answer(const std::string& target, std::function<TestResponse()> answer) {
    channel_.setFault([target, answer](const TestRequest& request) -> std::optional<TestResponse> {
      if (request.target != "/channel/" + target) return std::nullopt;
      return answer();
    });
  }

  fs::path staging() const { return installDir_ / "update-staging"; }

  test::ScratchFolder temp_{"channel-limits"};
  fs::path installDir_ = temp_.path() / "install";
  TestChannel channel_;
};

// A manifest beyond the cap, announced or endless, fails the run at the cap and leaves nothing
// of it on the disk; the same manifest passes with a larger cap.
TEST_F(ChannelLimits, ManifestLargerThanTheCap) {
  const uint64_t size = channel_.manifestText().size();
  const std::string tooLarge = "Das Manifest (release.json) ist größer als erlaubt (höchstens " +
                               std::to_string(size - 1) + " Bytes).";
  const struct {
    const char* why;
    std::function<TestResponse()> manifest;  // null: as published
    uint64_t cap;
    UpdateResult result;
    std::string message;
  } rows[] = {
      {"one byte over the cap", nullptr, size - 1, UpdateResult::Failed, tooLarge},
      {"an endless manifest", [] { return endless(); }, size - 1, UpdateResult::Failed, tooLarge},
      {"an announced length over the cap",
       [] {
         TestResponse response = test::respond(200, "{}");
         response.announcedLength = 1ull << 40;
         return response;
       },
       size - 1, UpdateResult::Failed, tooLarge},
      {"exactly the cap", nullptr, size, UpdateResult::Updated, "updated"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(installDir_);
    channel_.setFault(nullptr);
    if (row.manifest) answer("release.json", row.manifest);
    UpdateRequest request = this->request();
    request.maxManifestBytes = row.cap;
    const RunOutcome outcome = run(std::move(request));
    EXPECT_EQ(outcome.result, row.result);
    EXPECT_EQ(outcome.lastMessage, row.message);
    if (row.result == UpdateResult::Failed) {
      EXPECT_EQ(outcome.code, FailureCode::ReplyTooLarge);
      EXPECT_FALSE(fs::exists(staging())) << "what was staged for the manifest is gone";
      EXPECT_FALSE(fs::exists(installDir_ / "installed.json"));
    }
  }
}

// A signature is 64 bytes: a 65th byte, or an endless answer, is a rejected signature, read
// no further than that.
TEST_F(ChannelLimits, SignatureStopsAtSixtyFiveBytes) {
  const struct {
    const char* why;
    std::function<TestResponse(const std::string& signature)> answer;
    UpdateResult result;
    std::string message;
  } rows[] = {
      {"the signature", [](const std::string& signature) { return test::respond(200, signature); },
       UpdateResult::Updated, "updated"},
      {"a 65th byte after a valid signature",
       [](const std::string& signature) { return test::respond(200, signature + "\n"); },
       UpdateResult::Failed, "signature rejected"},
      {"an endless signature", [](const std::string&) { return endless(); }, UpdateResult::Failed,
       "signature rejected"},
      {"63 bytes",
       [](const std::string& signature) { return test::respond(200, signature.substr(1)); },
       UpdateResult::Failed, "signature rejected"},
  };
  // The published signature, as the channel serves it.
  std::string signature;
  {
    test::TestHttpServer& server = channel_.server();
    net::HttpRequest fetch;
    fetch.url = server.url("/channel/release.json.sig");
    net::HttpResponse response;
    ASSERT_TRUE(sendHttpRequest(fetch, response)) << response.error;
    signature = response.body;
    ASSERT_EQ(signature.size(), 64u);
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(installDir_);
    answer("release.json.sig", [&] { return row.answer(signature); });
    const RunOutcome outcome = run(request());
    EXPECT_EQ(outcome.result, row.result);
    EXPECT_EQ(outcome.lastMessage, row.message);
    if (row.result == UpdateResult::Failed) {
      EXPECT_EQ(outcome.code, FailureCode::SignatureRejected);
      EXPECT_FALSE(fs::exists(staging()));
    }
  }
}

// A manifest dripped a few bytes at a time, in its body or in its header lines, ends at the
// minimum rate; one that keeps above it ends at the manifest's deadline.
TEST_F(ChannelLimits, SlowManifestEndsTheRun) {
  const std::string manifest = channel_.manifestText();
  const struct {
    const char* why;
    std::function<TestResponse()> answer;
    std::string message;
    bool waitsForHeaders;
  } rows[] = {
      {"a dripped body", [&] { return dripped(manifest); },
       "Server sendet zu langsam (unter 1024 Bytes/s)", false},
      {"dripped header lines", [&] { return dripped(manifest, true); },
       "Server sendet zu langsam (unter 1024 Bytes/s)", true},
      {"above the minimum rate but never done", [] { return endless(2048, milliseconds(100)); },
       "Der Server hat release.json nicht innerhalb von 2 Sekunden geliefert "
       "(Zeitüberschreitung).",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    if (row.waitsForHeaders && test::runsUnderWine()) {
      std::cout << "row \"" << row.why << "\" skipped: " << net::test_codes::kWineWaitsForTheServer
                << "\n";
      continue;
    }
    fs::remove_all(installDir_);
    answer("release.json", row.answer);
    RunEnvironment environment = quickEnvironment();
    environment.manifestDeadline = milliseconds(2000);
    UpdateRequest request = this->request();
    request.maxManifestBytes = 1ull << 30;
    const RunOutcome outcome = run(std::move(request), environment);
    EXPECT_EQ(outcome.result, UpdateResult::Failed);
    EXPECT_EQ(outcome.code, FailureCode::Transport);
    EXPECT_EQ(outcome.lastMessage, row.message);
    EXPECT_LT(outcome.took, milliseconds(6000));
    EXPECT_FALSE(fs::exists(staging()));
  }
}

// An object that drips is a transient failure: it is fetched again, and the run succeeds when
// the second attempt is quick.
TEST_F(ChannelLimits, SlowObjectIsTriedAgain) {
  const std::string world = kRelease[1].content;
  const std::string target = "/channel/objects/" + test::sha256Hex(world);
  int attempts = 0;
  std::mutex mutex;
  channel_.setFault([&](const TestRequest& request) -> std::optional<TestResponse> {
    if (request.target != target) return std::nullopt;
    std::lock_guard lock(mutex);
    if (++attempts > 1) return std::nullopt;
    return dripped(world);
  });
  const RunOutcome outcome = run(request());
  EXPECT_EQ(outcome.result, UpdateResult::Updated) << outcome.lastMessage;
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(test::readFile(installDir_ / "data" / "world.pak"), world);
}

// A channel behind a redirect (a CDN): manifest, signature and objects arrive through it.
TEST_F(ChannelLimits, ChannelBehindRedirects) {
  test::TestHttpServer front([&](const TestRequest& request) {
    return test::redirectTo(302,
                            channel_.url() + request.target.substr(std::string("/front").size()));
  });
  const RunOutcome outcome = run(request(front.url("/front")));
  EXPECT_EQ(outcome.result, UpdateResult::Updated) << outcome.lastMessage;
  EXPECT_EQ(test::readFile(installDir_ / "data" / "world.pak"), kRelease[1].content);
  EXPECT_EQ(front.requests().size(), 4u) << "manifest, signature and two objects";
}

// Redirects the transport refuses end the run with the transport's text and code, before
// anything is installed, and leave nothing staged. The remote host is refused before any
// connection is made.
TEST_F(ChannelLimits, RefusedRedirectsEndTheRun) {
  const struct {
    const char* why;
    std::string target;  // below the channel
    std::string location;
    FailureCode code;
    std::string message;
    size_t pageBytes = 0;  // the redirect's page instead of the short one
  } rows[] = {
      {"the manifest to plain HTTP off loopback", "release.json",
       "http://mirror.invalid/channel/release.json", FailureCode::PolicyRefused,
       "Klartext-HTTP ist nur für localhost/127.0.0.1 erlaubt (HTTPS erforderlich): "
       "mirror.invalid"},
      {"the signature to plain HTTP off loopback", "release.json.sig",
       "http://mirror.invalid/channel/release.json.sig", FailureCode::PolicyRefused,
       "Klartext-HTTP ist nur für localhost/127.0.0.1 erlaubt (HTTPS erforderlich): "
       "mirror.invalid"},
      {"the manifest redirected to itself", "release.json", "/channel/release.json",
       FailureCode::TooManyRedirects, "Zu viele Weiterleitungen (höchstens 5)"},
      // What went wrong is the redirect, not the manifest's size.
      {"the manifest's redirect with a page over 1 MiB", "release.json", "/channel/elsewhere.json",
       FailureCode::RedirectTooLarge, net::kRedirectTooLargeText, (1 << 20) + 1},
      {"the signature's redirect with a page over 1 MiB", "release.json.sig",
       "/channel/elsewhere.sig", FailureCode::RedirectTooLarge, net::kRedirectTooLargeText,
       2 << 20},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(installDir_);
    answer(row.target, [&] {
      TestResponse redirect = test::redirectTo(302, row.location);
      if (row.pageBytes != 0) redirect.body.assign(row.pageBytes, 'p');
      return redirect;
    });
    const RunOutcome outcome = run(request());
    EXPECT_EQ(outcome.result, UpdateResult::Failed);
    EXPECT_EQ(outcome.code, row.code);
    EXPECT_EQ(outcome.lastMessage, row.message);
    EXPECT_FALSE(fs::exists(staging())) << "what was staged for the manifest is gone";
    EXPECT_FALSE(fs::exists(installDir_ / "installed.json"));
  }
}

// The expiry inside the signed manifest: refused after it, with its own code, and taken until
// then. The wall clock is the run environment's.
TEST_F(ChannelLimits, ExpiredManifestIsRefused) {
  channel_.setManifestFields(
      {{"expiresUtc", "2030-01-01T00:00:00Z"}, {"generatedUtc", "2029-12-01T00:00:00Z"}});
  channel_.publish("1.0.0", kRelease);
  using namespace std::chrono;
  const struct {
    const char* why;
    system_clock::time_point now;
    UpdateResult result;
  } rows[] = {
      {"one second late", sys_days{year{2030} / 1 / 1} + seconds{1}, UpdateResult::Failed},
      {"in time", sys_days{year{2029} / 12 / 31} + hours{23}, UpdateResult::Updated},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    RunEnvironment environment = quickEnvironment();
    environment.wallClock = [&] { return row.now; };
    const RunOutcome outcome = run(request(), environment);
    EXPECT_EQ(outcome.result, row.result) << outcome.lastMessage;
    if (row.result == UpdateResult::Failed) {
      EXPECT_EQ(outcome.code, FailureCode::ReleaseExpired);
      EXPECT_FALSE(fs::exists(installDir_ / "installed.json"));
    } else {
      EXPECT_EQ(test::readFile(installDir_ / "accepted-release.json"),
                "{\n  \"channel\": \"live\",\n  \"generatedUtc\": \"2029-12-01T00:00:00Z\"\n}");
    }
  }
}

}  // namespace
}  // namespace mirel::engine
