// The real mirel-update against nginx on 127.0.0.1 serving channels made with mirel-publish.
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/hex.h"
#include "support/child_process.h"
#include "support/nginx_server.h"
#include "support/scratch_folder.h"
#include "updater/e2e_support.h"

namespace mirel::test {
namespace {

namespace fs = std::filesystem;

// releaseTwo() changes entries 0 and 2 by index, so their order must stay. The second argument of
// randomBytes fixes the bytes: a second call yields the same contents, and tests compare releases
// built by separate calls.
std::vector<ReleaseFile> releaseOne() {
  const std::string stone = randomBytes(70000, 2);
  return {
      {"readme.txt", "Velmora 1.0\n"},
      {"bin/velmora", "#!/bin/sh\necho velmora 1.0\n", true},
      {"data/world.pak", randomBytes(300000, 1)},
      {"data/textures/stone.pak", stone},
      {"data/copy-of-stone.pak", stone},  // same content: one object serves both paths
      {"empty.cfg", ""},
  };
}

// Successor of release one: readme.txt and data/world.pak get other content and data/new.pak is
// added. The remaining four entries keep their content, so an update from one to two has no reason
// to fetch their objects.
std::vector<ReleaseFile> releaseTwo() {
  std::vector<ReleaseFile> files = releaseOne();
  files[0].content = "Velmora 2.0\n";
  files[2].content = randomBytes(310000, 11);
  files.push_back({"data/new.pak", randomBytes(5000, 12)});
  return files;
}

// Returns a reference into the given vector, which must outlive its use. An unknown path throws
// and so ends the test, which BrokenChannelsChangeNothing uses against stray staged files.
const ReleaseFile& fileAt(const std::vector<ReleaseFile>& files, const std::string& path) {
  for (const ReleaseFile& file : files) {
    if (file.path == path) return file;
  }
  throw std::runtime_error("no file " + path);
}

fs::path makeFolder(const fs::path& path) {
  fs::create_directories(path);
  return path;
}

// The order of the members matters, since they are built from top to bottom: work comes first
// because the other paths lie below it, and www has to exist before the server is started on it.
// install is only a path here; the folder itself is not created.
class UpdaterEndToEnd : public ::testing::Test {
 protected:
  ScratchFolder work{"update-e2e"};
  fs::path www = makeFolder(work.path() / "www");
  fs::path install = work.path() / "install";
  Studio studio{work.path() / "keys"};
  NginxServer server{www};

  std::string channelUrl(const std::string& channel = "live") const {
    return server.baseUrl() + "/" + channel;
  }

  // The channel argument only picks the folder and with it the URL; it is not handed on to the
  // studio as a channel name. Publishing to the same channel again is how the tests offer an
  // update.
  void publish(const std::vector<ReleaseFile>& files, const std::string& version,
               const std::string& channel = "live") {
    studio.publish(www / channel, files, version, work.path() / "scratch");
  }

  // An empty dir stands for install. The fixed pairs come first, so the key's value sits at index
  // 5, which BrokenChannelsChangeNothing overwrites; a new pair put before it would move that
  // index.
  std::vector<std::string> args(std::vector<std::string> extra = {}, const fs::path& dir = {},
                                const std::string& channel = "live") const {
    std::vector<std::string> all = {"--channel", channelUrl(channel),
                                    "--dir",     (dir.empty() ? install : dir).string(),
                                    "--key",     studio.publicKeyHex()};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  ProgramResult update(std::vector<std::string> extra = {}) {
    return runUpdater(args(std::move(extra)));
  }

  // Objects are served under the SHA-256 of their content, so paths with equal content share one
  // count. The text is matched inside the URI, so requests through other channels since the last
  // clearAccessLog() count too.
  size_t requestsFor(const std::string& content) const {
    return server.requestCount("/objects/" + sha256Hex(content));
  }
};

TEST_F(UpdaterEndToEnd, FreshInstallThenUpToDate) {
  const auto files = releaseOne();
  publish(files, "1.0.0");

  ProgramResult first = update({"--parallel", "3"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  UpdaterOutput output = parseUpdaterOutput(first.out);
  EXPECT_TRUE(output.malformed.empty()) << ::testing::PrintToString(output.malformed);
  EXPECT_EQ(output.status, "updated");
  ASSERT_FALSE(output.events.empty());
  EXPECT_EQ(output.events.front().kind, "manifest");
  EXPECT_EQ(output.events.front().message, "fetch");
  EXPECT_EQ(output.events.back().kind, "done");
  EXPECT_EQ(output.events.back().message, "updated");
  // One verify and one apply event per path, not per object: the two stone files share an object
  // and still count as two.
  EXPECT_EQ(output.ofKind("verify").size(), files.size());
  EXPECT_EQ(output.ofKind("apply").size(), files.size());
  EXPECT_EQ(output.ofKind("stage").size(), 1u);
  EXPECT_TRUE(output.ofKind("error").empty());
  EXPECT_TRUE(installationMatches(install, files, "live", "1.0.0"));
  EXPECT_FALSE(fs::exists(install / "update-staging"));
  EXPECT_FALSE(fs::exists(install / "pending-replace.json"));
  // A Linux script runs by its execute bit, which a Windows updater has no reason to set.
  if (!updaterIsWindows()) {
    EXPECT_EQ(runProgram({(install / "bin/velmora").string()}).out, "velmora 1.0\n");
  }
  for (const ReleaseFile& file : files) EXPECT_GE(requestsFor(file.content), 1u) << file.path;

  server.clearAccessLog();
  const std::string recordBefore = readFile(install / "installed.json");
  ProgramResult second = update();
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  output = parseUpdaterOutput(second.out);
  EXPECT_EQ(output.status, "up-to-date");
  EXPECT_EQ(output.lastMessage("done"), "up to date");
  // The leading line break makes sure that "done" starts a line, and ends_with that the status
  // line is the last output.
  EXPECT_TRUE(second.out.ends_with("\ndone\t\t0/0\tup to date\nstatus\tup-to-date\n"))
      << second.out;
  EXPECT_EQ(server.requestCount("/objects/"), 0u) << server.accessLogText();
  // The count matches part of the URI, so release.json also finds release.json.sig; hence two for
  // one request each.
  EXPECT_EQ(server.requestCount("/live/release.json"), 2u) << "manifest and signature";
  EXPECT_EQ(readFile(install / "installed.json"), recordBefore);
  EXPECT_FALSE(fs::exists(install / "update-staging"));
  // nginx's ETag of the manifest was kept beside the record: the manifest costs a 304, the
  // signature comes in full, the kept manifest is verified and planned with again.
  const auto statusOf = [&](const std::string& uri) {
    std::vector<int> statuses;
    for (const AccessLogEntry& entry : server.accessLog()) {
      if (entry.uri == uri) statuses.push_back(entry.status);
    }
    return statuses;
  };
  EXPECT_EQ(statusOf("/live/release.json"), std::vector<int>{304}) << server.accessLogText();
  EXPECT_EQ(statusOf("/live/release.json.sig"), std::vector<int>{200});

  // A kept pair that no longer verifies is not asked about: the manifest comes in full.
  const std::string kept = readFile(install / "verified-release.pair");
  // Only the last two bytes are replaced, so the file keeps its length and the change shows only
  // when the content is checked.
  writeFile(install / "verified-release.pair", kept.substr(0, kept.size() - 2) + " }");
  server.clearAccessLog();
  ProgramResult third = update();
  ASSERT_EQ(third.exitCode, 0) << third.out << third.err;
  EXPECT_EQ(parseUpdaterOutput(third.out).status, "up-to-date");
  EXPECT_EQ(statusOf("/live/release.json"), std::vector<int>{200}) << server.accessLogText();
  EXPECT_EQ(readFile(install / "verified-release.pair"), kept) << "the pair is kept again";
}

TEST_F(UpdaterEndToEnd, CheckReportsUpdatesWithoutTouchingTheInstallation) {
  publish(releaseOne(), "1.0.0");
  ASSERT_EQ(update().exitCode, 0);
  const auto two = releaseTwo();
  publish(two, "2.0.0");
  const std::string recordBefore = readFile(install / "installed.json");
  server.clearAccessLog();

  ProgramResult check = update({"--check"});
  ASSERT_EQ(check.exitCode, 0) << check.out << check.err;
  UpdaterOutput output = parseUpdaterOutput(check.out);
  EXPECT_EQ(output.lastMessage("done"), "updates available");
  // The status word is the same as after a real update; with --check only the "done" message says
  // that the update is merely available.
  EXPECT_EQ(output.status, "updated");
  EXPECT_EQ(server.requestCount("/objects/"), 0u);
  EXPECT_EQ(readFile(install / "installed.json"), recordBefore);
  EXPECT_EQ(readFile(install / "readme.txt"), "Velmora 1.0\n");
  EXPECT_FALSE(fs::exists(install / "data/new.pak"));
  EXPECT_FALSE(fs::exists(install / "update-staging"));

  ProgramResult updated = update();
  ASSERT_EQ(updated.exitCode, 0) << updated.out;
  EXPECT_TRUE(installationMatches(install, two, "live", "2.0.0"));
  // Only what changed is fetched.
  EXPECT_EQ(requestsFor(fileAt(two, "data/textures/stone.pak").content), 0u);
  EXPECT_EQ(requestsFor(fileAt(two, "data/new.pak").content), 1u);

  ProgramResult again = update({"--check"});
  EXPECT_EQ(parseUpdaterOutput(again.out).lastMessage("done"), "up to date");
  EXPECT_EQ(parseUpdaterOutput(again.out).status, "up-to-date");
}

TEST_F(UpdaterEndToEnd, RepairRefetchesOnlyTheDamagedFile) {
  const auto files = releaseOne();
  publish(files, "1.0.0");
  ASSERT_EQ(update().exitCode, 0);
  const std::string& world = fileAt(files, "data/world.pak").content;
  // Same size, other bytes: a look at the file size cannot find this damage, only reading the
  // content can.
  writeFile(install / "data/world.pak", randomBytes(world.size(), 99));
  server.clearAccessLog();

  // Without repair the record is trusted and the content is never read.
  ProgramResult plain = update();
  EXPECT_EQ(parseUpdaterOutput(plain.out).status, "up-to-date");
  EXPECT_NE(readFile(install / "data/world.pak"), world);

  ProgramResult repair = update({"--repair"});
  ASSERT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  UpdaterOutput output = parseUpdaterOutput(repair.out);
  EXPECT_EQ(output.status, "updated");
  EXPECT_EQ(output.lastMessage("done"), "updated");
  // Repair checks the whole installation but applies only what differs, so the five intact files
  // cause no apply event.
  ASSERT_EQ(output.ofKind("apply").size(), 1u);
  EXPECT_EQ(output.ofKind("apply")[0].file, "data/world.pak");
  EXPECT_TRUE(installationMatches(install, files, "live", "1.0.0"));
  // The chunk index, then the whole object: the damaged copy holds none of its chunks.
  EXPECT_EQ(server.requestCount("/objects/"), 2u) << server.accessLogText();
  EXPECT_EQ(requestsFor(world), 1u);
}

// Whatever is wrong with a channel, the run fails cleanly: one error line, "status failed",
// exit code 1, nothing installed, no record and no staging folder left behind.
TEST_F(UpdaterEndToEnd, BrokenChannelsChangeNothing) {
  const auto files = releaseOne();
  const std::string& world = fileAt(files, "data/world.pak").content;
  // Same length as the real object, so the size in the manifest still fits and only the hash can
  // give the swap away.
  const std::string wrongWorld = randomBytes(world.size(), 77);
  // damage works on the published folder. errorMessage is a function because the expected text can
  // contain the row's URL, which is known only once the channel has its name.
  struct Row {
    const char* why;
    std::function<void(const fs::path& channel)> damage;
    std::string key;  // empty: the studio's key
    std::string errorFile;
    std::function<std::string(const std::string& url)> errorMessage;
    bool objectsRequested;
    std::vector<std::string> extra;  // more arguments of the run
  };
  // 64 hex digits have the form of a valid key, so the run gets as far as the signature check and
  // fails there.
  const std::string otherKey(64, 'a');
  const Row rows[] = {
      {"one byte added to the manifest after signing",
       [](const fs::path& channel) {
         // A space after the JSON changes nothing for a parser; the row shows that the signature
         // covers the exact bytes of the file.
         std::string manifest = readFile(channel / "release.json");
         writeFile(channel / "release.json", manifest + " ");
       },
       "",
       "release.json",
       [](const std::string&) { return std::string("signature rejected"); },
       false,
       {}},
      {"signature cut short",
       [](const fs::path& channel) {
         // A detached Ed25519 signature has 64 bytes; this keeps 63, and a later row adds a 65th.
         // Both lengths must be refused like a wrong signature.
         writeFile(channel / "release.json.sig",
                   readFile(channel / "release.json.sig").substr(0, 63));
       },
       "",
       "release.json",
       [](const std::string&) { return std::string("signature rejected"); },
       false,
       {}},
      {"channel signed by another key than the one given",
       [](const fs::path&) {},
       otherKey,
       "release.json",
       [](const std::string&) { return std::string("signature rejected"); },
       false,
       {}},
      {"object with other content of the same size",
       [&](const fs::path& channel) {
         writeFile(channel / "objects" / sha256Hex(world), wrongWorld);
       },
       "",
       "",
       [&](const std::string&) {
         return "object hash mismatch for data/world.pak (got " + sha256Hex(wrongWorld) + ")";
       },
       true,
       {}},
      {"object missing on the server (404 is not retried)",
       [&](const fs::path& channel) { fs::remove(channel / "objects" / sha256Hex(world)); },
       "",
       "",
       [&](const std::string& url) {
         return "HTTP status 404 for " + url + "/objects/" + sha256Hex(world);
       },
       true,
       {}},
      {"a 65th byte after the signature",
       [](const fs::path& channel) {
         writeFile(channel / "release.json.sig", readFile(channel / "release.json.sig") + "\n");
       },
       "",
       "release.json",
       [](const std::string&) { return std::string("signature rejected"); },
       false,
       {}},
      {"a manifest over the cap the user set",
       [](const fs::path&) {},
       "",
       "",
       [](const std::string&) {
         // Six files with a 64-digit hash each push the manifest well past 100 bytes, so the cap
         // strikes on an otherwise intact channel.
         return std::string(
             "Das Manifest (release.json) ist größer als erlaubt (höchstens 100 Bytes).");
       },
       false,
       {"--max-manifest-bytes", "100"}},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Channel and installation are new for each row, so neither damage nor leftovers of one row
    // reach the next.
    const std::string channel = "broken" + std::to_string(index++);
    publish(files, "1.0.0", channel);
    row.damage(www / channel);
    const fs::path dir = work.path() / ("install-" + channel);
    server.clearAccessLog();

    std::vector<std::string> runArgs = args(row.extra, dir, channel);
    // Index 5 is the value after --key in the list args() builds.
    if (!row.key.empty()) runArgs[5] = row.key;
    ProgramResult result = runUpdater(runArgs);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    UpdaterOutput output = parseUpdaterOutput(result.out);
    EXPECT_EQ(output.status, "failed");
    ASSERT_EQ(output.ofKind("error").size(), 1u) << result.out;
    EXPECT_EQ(output.ofKind("error")[0].file, row.errorFile);
    EXPECT_EQ(output.ofKind("error")[0].message, row.errorMessage(channelUrl(channel)));
    EXPECT_TRUE(output.ofKind("done").empty());
    // Compares the fact, not the number: a rejected signature or an oversized manifest must stop
    // the run before the first object.
    EXPECT_EQ(server.requestCount("/objects/") > 0, row.objectsRequested) << server.accessLogText();
    EXPECT_LE(requestsFor(world), 1u) << "a broken object is fetched once, not retried";
    // Holds for the intact objects too: nothing may move into the installation while one file of
    // the release is still missing or wrong.
    for (const ReleaseFile& file : files) EXPECT_FALSE(fs::exists(dir / file.path)) << file.path;
    EXPECT_FALSE(fs::exists(dir / "installed.json"));
    // Staging keeps only what the next run can use: verified objects and the start of one,
    // never an error page or bytes that failed their check.
    if (fs::exists(dir / "update-staging")) {
      for (const auto& entry : fs::recursive_directory_iterator(dir / "update-staging")) {
        if (!entry.is_regular_file()) continue;
        const std::string path =
            entry.path().lexically_relative(dir / "update-staging").generic_string();
        const std::string staged = readFile(entry.path());
        // Each staged file must be a prefix of the real content: 5000 staged bytes of world.pak
        // must equal its first 5000. A staged file longer than the real one compares unequal.
        EXPECT_EQ(fileAt(files, path).content.compare(0, staged.size(), staged), 0) << path;
      }
    }
  }
}

TEST_F(UpdaterEndToEnd, ResumesADownloadAfterTheProcessWasKilled) {
  // 6 MiB are 6291456 bytes. The first MiB is there after about 0.7 s at the limited rate, which
  // leaves roughly 3.5 s in which the kill finds the file unfinished.
  const std::string big = randomBytes(6 << 20, 5);
  const std::vector<ReleaseFile> files = {{"readme.txt", "big\n"}, {"data/big.pak", big}};
  publish(files, "1.0.0");
  const fs::path staged = install / "update-staging" / "data" / "big.pak";

  // 1.5 MB/s makes the whole object take about four seconds; the kill lands after the first MiB.
  ChildProcess child(updaterCommand(args({"--bandwidth", "1500000", "--parallel", "1"})));
  uintmax_t seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline && child.running()) {
    std::error_code error;
    seen = fs::file_size(staged, error);
    if (!error && seen >= (1u << 20)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(seen, 1u << 20) << "the download did not get going: " << child.currentOutput();
  // SIGKILL cannot be caught, so the updater gets no chance to note how far it came; the next run
  // has only what is already on disk.
  child.kill(SIGKILL);
  ProgramResult killed = child.wait();
  ASSERT_EQ(killed.signal, SIGKILL);
  // Read only after wait() has returned, when the updater no longer writes to the file; an earlier
  // value could be too small for the Range check below.
  const uintmax_t partial = fs::file_size(staged);
  ASSERT_LT(partial, big.size()) << "the kill came too late to leave a partial file";
  EXPECT_FALSE(fs::exists(install / "installed.json"));

  ProgramResult resumed = update();
  ASSERT_EQ(resumed.exitCode, 0) << resumed.out << resumed.err;
  EXPECT_TRUE(installationMatches(install, files, "live", "1.0.0"));

  // The log was not cleared between the runs, so it holds the killed request and the resumed one.
  // With 2000000 bytes on disk the second asks for "bytes=2000000-", gets a 206 and receives the
  // remaining 4291456 bytes.
  std::vector<AccessLogEntry> requests;
  for (const AccessLogEntry& entry : server.accessLog()) {
    if (entry.uri == "/live/objects/" + sha256Hex(big)) requests.push_back(entry);
  }
  ASSERT_EQ(requests.size(), 2u) << server.accessLogText();
  EXPECT_EQ(requests[0].range, "");
  EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(partial) + "-");
  EXPECT_EQ(requests[1].status, 206);
  EXPECT_EQ(requests[1].bytesSent, big.size() - partial);
}

// Ctrl-C at the console cancels: the progress line ends, the player learns that the next run
// continues, and the next run asks only for the rest of the object.
TEST_F(UpdaterEndToEnd, CtrlCEndsTheRunAndTheNextRunContinues) {
  const std::string big = randomBytes(6 << 20, 7);
  const std::vector<ReleaseFile> files = {{"readme.txt", "big\n"}, {"data/big.pak", big}};
  publish(files, "1.0.0");
  const fs::path staged = install / "update-staging" / "data" / "big.pak";

  // --progress draws the line on standard error, where the texts checked below arrive too;
  // standard output keeps the event lines.
  ChildProcess child(
      updaterCommand(args({"--progress", "--bandwidth", "1500k", "--parallel", "1"})));
  uintmax_t seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline && child.running()) {
    std::error_code error;
    seen = fs::file_size(staged, error);
    if (!error && seen >= (1u << 20)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(seen, 1u << 20) << "the download did not get going: " << child.currentOutput();
  // Unlike SIGKILL this one can be handled: the updater is expected to end by itself with exit
  // code 3 and status "cancelled", distinct from the 1 and "failed" of an error.
  child.kill(SIGINT);
  ProgramResult interrupted = child.wait();
  ASSERT_EQ(interrupted.exitCode, 3) << interrupted.out << interrupted.err;
  EXPECT_EQ(parseUpdaterOutput(interrupted.out).status, "cancelled");
  const size_t said = interrupted.err.find("mirel-update: abgebrochen.");
  ASSERT_NE(said, std::string::npos) << interrupted.err;
  // The search starts at the first message, so the hint that the next run continues has to come
  // after it.
  EXPECT_NE(interrupted.err.find("der nächste Lauf setzt dort fort", said), std::string::npos);
  ASSERT_GT(said, 0u) << "the progress line was drawn first";
  EXPECT_EQ(interrupted.err[said - 1], '\n') << "the progress line ends before the message";
  const uintmax_t partial = fs::file_size(staged);
  ASSERT_LT(partial, big.size());

  ProgramResult resumed = update();
  ASSERT_EQ(resumed.exitCode, 0) << resumed.out << resumed.err;
  EXPECT_TRUE(installationMatches(install, files, "live", "1.0.0"));
  std::vector<AccessLogEntry> requests;
  for (const AccessLogEntry& entry : server.accessLog()) {
    if (entry.uri == "/live/objects/" + sha256Hex(big)) requests.push_back(entry);
  }
  ASSERT_EQ(requests.size(), 2u) << server.accessLogText();
  EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(partial) + "-");
}

// A player without write access to the installation: a check still works and leaves nothing
// behind, and an update says it lacks the permission instead of naming a missing file. As root
// the updater runs as "nobody", since root may write everywhere.
TEST_F(UpdaterEndToEnd, AnInstallationThePlayerMayOnlyReadIsCheckedAndNamed) {
  const auto files = releaseOne();
  publish(files, "1.0.0");
  ASSERT_EQ(update().exitCode, 0);
  publish(releaseTwo(), "2.0.0");
  // Lies below the installation, which loses its write permission further down; creating this
  // folder must therefore fail with a permission error.
  const fs::path missing = install / "not-yet";
  std::vector<std::string> prefix;
  // The unprivileged user must still be able to get through the scratch folder to the
  // installation, so the folder is opened to mode 755: read and enter for others, write for the
  // owner alone.
  if (::geteuid() == 0) {
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    fs::permissions(work.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  }
  // The iterator yields what is below install but not install itself, hence the separate call
  // after the loop. Only write bits are taken; read and execute bits stay, so the check can still
  // work.
  for (const auto& entry : fs::recursive_directory_iterator(install)) {
    fs::permissions(entry.path(),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  fs::permissions(install,
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  auto runAsPlayer = [&](std::vector<std::string> extra, const fs::path& dir) {
    std::vector<std::string> argv = prefix;
    argv.push_back(programPath("mirel-update").string());
    for (const std::string& arg : args(std::move(extra), dir)) argv.push_back(arg);
    return runProgram(argv);
  };

  const struct {
    const char* why;
    std::vector<std::string> extra;
    fs::path dir;
    int exitCode;
    std::string status;
    std::string err;  // part of standard error
  } rows[] = {
      {"a check needs no write access", {"--check"}, install, 0, "updated", ""},
      {"an update names the missing permission and the option to look at",
       {},
       install,
       1,
       "failed",
       "kann nicht geschrieben werden: keine Berechtigung."},
      {"a folder that cannot be made is not called missing",
       {},
       missing,
       1,
       "failed",
       "kann nicht angelegt werden: keine Berechtigung."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ProgramResult result = runAsPlayer(row.extra, row.dir);
    EXPECT_EQ(result.exitCode, row.exitCode) << result.out << result.err;
    EXPECT_EQ(parseUpdaterOutput(result.out).status, row.status) << result.out;
    EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
    if (row.exitCode != 0) {
      EXPECT_NE(result.err.find("[file_system]"), std::string::npos) << result.err;
    }
    EXPECT_EQ(result.out.find("No such file"), std::string::npos) << result.out;
  }
  EXPECT_TRUE(installationMatches(install, files, "live", "1.0.0"));
  EXPECT_FALSE(fs::exists(install / "update-staging"));
  fs::permissions(install, fs::perms::owner_write, fs::perm_options::add);
}

// Two programs updating one installation: the second is refused at once with a clear text,
// and the first, which holds the installation, is not disturbed.
TEST_F(UpdaterEndToEnd, ASecondRunOnTheSameInstallationIsRefused) {
  const std::vector<ReleaseFile> files = {{"readme.txt", "lock\n"},
                                          {"data/big.pak", randomBytes(2 << 20, 6)}};
  publish(files, "1.0.0");
  // About five seconds of downloading: the second run starts and ends meanwhile, even on a
  // busy machine.
  ChildProcess first(updaterCommand(args({"--bandwidth", "400000"})));
  // An object URL in the output shows that the first run is past the manifest and downloading.
  // Starting the second run earlier would leave open which of the two gets the installation.
  ASSERT_TRUE(first.waitForOutput(
      [](std::string_view out) { return out.find("/objects/") != std::string_view::npos; },
      std::chrono::seconds(20)))
      << first.currentOutput();

  ProgramResult second = update();
  // Checked after the second run has ended: only if the first is still going did the two really
  // overlap.
  ASSERT_TRUE(first.running()) << "the first run ended too soon for this test to mean anything";
  EXPECT_EQ(second.exitCode, 1) << second.out << second.err;
  UpdaterOutput output = parseUpdaterOutput(second.out);
  EXPECT_EQ(output.status, "failed");
  ASSERT_EQ(output.ofKind("error").size(), 1u) << second.out;
  EXPECT_FALSE(output.ofKind("error")[0].message.empty());
  EXPECT_TRUE(output.ofKind("download").empty()) << "refused before fetching anything";

  ProgramResult firstResult = first.wait();
  EXPECT_EQ(firstResult.exitCode, 0) << firstResult.out << firstResult.err;
  EXPECT_TRUE(installationMatches(install, files, "live", "1.0.0"));
  // The lock leaves no file of its own in the installation.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(install))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted first. Comparing the full
  // list catches a leftover of whatever name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"accepted-release.json", "data", "installed.json",
                                             "readme.txt", "verified-release.pair"}));
}

// The updater treats its own executable as the program to keep current: a newer file of the
// same name in the channel replaces it, wherever it runs from, and the new one starts.
TEST_F(UpdaterEndToEnd, SelfUpdatesACopyOfTheUpdater) {
  const std::string current = readFile(programPath("mirel-update"));
  const std::string newer =
      current + "\nnewer updater build\n";  // trailing bytes: still a valid program
  const std::vector<ReleaseFile> files = {{"readme.txt", "self\n"}, {"mirel-update", newer, true}};
  publish(files, "3.1.0");
  struct Row {
    const char* why;
    fs::path folder;  // where the copy runs from
  };
  const Row rows[] = {
      {"updater in a folder of its own: updated in the installation, then copied beside itself",
       work.path() / "tools"},
      {"updater inside the installation: replaced in place while it runs", install},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Removal goes before the copy is written, because in the second row the copy lies inside
    // install. It also makes the run a first install for each row.
    fs::remove_all(install);
    const fs::path copy = row.folder / "mirel-update";
    writeFile(copy, current, true);

    ProgramResult first = runProgram([&] {
      std::vector<std::string> argv = {copy.string()};
      for (const std::string& arg : args()) argv.push_back(arg);
      return argv;
    }());
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    UpdaterOutput output = parseUpdaterOutput(first.out);
    EXPECT_EQ(output.status, "needs-restart");
    EXPECT_EQ(output.lastMessage("done"), "needs restart");
    ASSERT_EQ(output.ofKind("self-update").size(), 1u) << first.out;
    EXPECT_EQ(output.ofKind("self-update")[0].file, "mirel-update");
    EXPECT_EQ(output.ofKind("self-update")[0].total, newer.size());
    EXPECT_EQ(output.ofKind("self-update")[0].message, "3.1.0");
    EXPECT_TRUE(installationMatches(install, files, "live", "3.1.0"));
    // In the first row the copy lies outside the installation, where installationMatches does not
    // look. Comparing hashes keeps a failure message short where the contents are whole programs.
    EXPECT_EQ(sha256Hex(readFile(copy)), sha256Hex(newer));
    if (!updaterIsWindows()) {
      EXPECT_TRUE(isExecutable(copy));
    }

    ProgramResult help = runProgram({copy.string(), "--help"});
    EXPECT_EQ(help.exitCode, 0) << "the new updater must start";
    EXPECT_NE(help.out.find("Usage:"), std::string::npos);

    // Runs the replaced program on the same installation: it has to recognise itself as current,
    // or each run would ask for another restart.
    ProgramResult second = runProgram([&] {
      std::vector<std::string> argv = {copy.string()};
      for (const std::string& arg : args()) argv.push_back(arg);
      return argv;
    }());
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_EQ(parseUpdaterOutput(second.out).status, "up-to-date");
    EXPECT_TRUE(parseUpdaterOutput(second.out).ofKind("self-update").empty());
    for (const auto& entry : fs::directory_iterator(row.folder)) {
      EXPECT_EQ(entry.path().filename().string().find(".krn-neu"), std::string::npos);
    }
  }
}

// A game that ships a tool named like the updater in a folder of its own: that is not the
// running program, so no run reports a self-update or asks for a restart.
TEST_F(UpdaterEndToEnd, AnUpdaterNamesakeInASubFolderIsJustAFile) {
  const std::vector<ReleaseFile> files = {{"readme.txt", "tools\n"},
                                          {"tools/mirel-update", "#!/bin/sh\necho a tool\n", true}};
  publish(files, "1.0.0");
  // The first round installs and the second finds nothing to do; a namesake taken for the running
  // program would show as "needs-restart" in the first.
  for (const char* status : {"updated", "up-to-date"}) {
    ProgramResult result = update();
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    UpdaterOutput output = parseUpdaterOutput(result.out);
    EXPECT_EQ(output.status, status) << result.out;
    EXPECT_TRUE(output.ofKind("self-update").empty()) << result.out;
  }
  EXPECT_TRUE(installationMatches(install, files, "live", "1.0.0"));
}

// A target that can be neither overwritten nor moved aside (here: a non-empty folder whose
// ".krn-alt" name is taken by another non-empty folder) is postponed to pending-replace.json
// and applied later by --apply-pending, after waiting for the process that held it.
TEST_F(UpdaterEndToEnd, PostponedReplacementIsAppliedByApplyPending) {
  const std::vector<ReleaseFile> files = {{"readme.txt", "pending\n"},
                                          {"data/blob.pak", randomBytes(20000, 8)}};
  publish(files, "1.0.0");
  // writeFile creates the folders above holder, so the target path itself becomes a folder. A file
  // cannot be renamed over a folder, and the second line occupies the name the updater would move
  // it aside to.
  writeFile(install / "data/blob.pak/holder", "in use");
  writeFile(install / "data/blob.pak.krn-alt/holder", "in use");

  ProgramResult first = update();
  // A postponed file is no failure: the run ends with 0, installs what it can, readme.txt here,
  // and reports the rest by "needs-restart".
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_EQ(parseUpdaterOutput(first.out).status, "needs-restart");
  EXPECT_EQ(parseUpdaterOutput(first.out).lastMessage("done"), "needs restart");
  EXPECT_EQ(readFile(install / "readme.txt"), "pending\n");
  EXPECT_TRUE(fs::is_directory(install / "data/blob.pak")) << "the blocked target stays as it was";
  const nlohmann::json pending = nlohmann::json::parse(readFile(install / "pending-replace.json"));
  ASSERT_EQ(pending["items"].size(), 1u) << pending.dump();
  EXPECT_EQ(pending["items"][0]["from"],
            pathAsUpdaterWritesIt(install / "update-staging/data/blob.pak"));
  EXPECT_EQ(pending["items"][0]["to"], pathAsUpdaterWritesIt(install / "data/blob.pak"));
  // The list only names paths, so the staged file has to stay until it has been moved; cleaning up
  // the staging folder now would lose the new content.
  EXPECT_TRUE(fs::exists(install / "update-staging/data/blob.pak"));

  // Needs neither channel nor key, as it works from the list and the staged files. While the
  // target is blocked it fails and keeps the list, so a later call can try again.
  ProgramResult stillBlocked = runUpdater({"--apply-pending", "--dir", install.string()});
  EXPECT_EQ(stillBlocked.exitCode, 1) << stillBlocked.err;
  EXPECT_EQ(stillBlocked.out, "");
  EXPECT_TRUE(fs::exists(install / "pending-replace.json"));

  // The record already names the new content, but the disk does not have it yet.
  ProgramResult notYet = update();
  EXPECT_EQ(notYet.exitCode, 0) << notYet.out << notYet.err;
  // An ordinary run in this state must not report "up-to-date" on the strength of the record, nor
  // remove the staged file.
  EXPECT_EQ(parseUpdaterOutput(notYet.out).status, "needs-restart") << notYet.out;
  EXPECT_TRUE(fs::exists(install / "update-staging/data/blob.pak"));

  fs::remove_all(install / "data/blob.pak");
  fs::remove_all(install / "data/blob.pak.krn-alt");
  // The process that "held" the file; a thread reaps it so that it does not linger as a zombie.
  const auto started = std::chrono::steady_clock::now();  // before the holder starts its second
  ChildProcess holder({"sleep", "1"});
  std::thread reaper([&] { holder.wait(); });
  ProgramResult applied = runUpdater(
      {"--apply-pending", "--dir", install.string(), "--wait-pid", std::to_string(holder.pid())});
  const auto waited = std::chrono::steady_clock::now() - started;
  // Joined before the thread object goes out of scope; destroying a joinable std::thread would
  // terminate the test program.
  reaper.join();
  EXPECT_EQ(applied.exitCode, 0) << applied.err;
  EXPECT_EQ(applied.out, "");
  // A Linux process id names nothing to the Windows updater; WindowsReplacement has its wait.
  if (!updaterIsWindows()) {
    // The holder sleeps for one second; the bound of 700 ms leaves room for timing differences and
    // still tells a run that waited from one that did not.
    EXPECT_GE(waited, std::chrono::milliseconds(700)) << "it must wait for the holder to end";
  }
  EXPECT_EQ(readFile(install / "data/blob.pak"), fileAt(files, "data/blob.pak").content);
  EXPECT_FALSE(fs::exists(install / "pending-replace.json"));
  EXPECT_FALSE(fs::exists(install / "update-staging"));

  ProgramResult after = update();
  EXPECT_EQ(parseUpdaterOutput(after.out).status, "up-to-date") << after.out;
  EXPECT_TRUE(installationMatches(install, files, "live", "1.0.0"));
}

// A correctly signed manifest whose paths leave the installation, name the engine's own files,
// alias another path or carry a line break (which would forge output lines) is refused before
// a single object is requested, and nothing is written outside (or inside) the installation.
TEST_F(UpdaterEndToEnd, ManifestWithAPathOutsideTheInstallationIsRejectedBeforeAnyObjectRequest) {
  ASSERT_GE(sodium_init(), 0);
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  // The manifests are written and signed here, because they must carry paths of the test's
  // choosing. The matching public key goes to --key, so the signature is valid and only the path
  // can cause the refusal.
  crypto_sign_keypair(publicKey, secretKey);
  const std::string keyHex = engine::toHex(publicKey, sizeof publicKey);
  const std::string good = "fine\n";
  const std::string evil = "escaped\n";
  struct Row {
    const char* why;
    std::string path;
  };
  // From jail/evilN/install the first two rows both lead to jail/evilN/escape.txt, and the
  // absolute one to escape.txt in the work folder; both places are checked below.
  const Row rows[] = {
      {"parent folder", "../escape.txt"},
      {"parent folder after a harmless one", "data/../../escape.txt"},
      {"absolute path", (work.path() / "escape.txt").string()},
      {"backslash separators as a Windows client reads them", "..\\escape.txt"},
      {"drive letter", "C:/escape.txt"},
      {"the pending replacements, which would move any file of the machine",
       "pending-replace.json"},
      {"the record", "installed.json"},
      {"below the staging folder", "update-staging/escape.txt"},
      {"the same file through an alias", "./ok.txt"},
      {"a line break forging a status line", "x\nstatus\tup-to-date"},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string channel = "evil" + std::to_string(index++);
    const fs::path folder = www / channel;
    // Both objects are really on the server, so an updater that accepted the manifest would find
    // everything it needs and the test would notice.
    writeFile(folder / "objects" / sha256Hex(good), good);
    writeFile(folder / "objects" / sha256Hex(evil), evil);
    nlohmann::json manifest = {
        {"channel", "live"},
        {"version", "6.6.6"},
        {"files",
         {{{"path", "ok.txt"}, {"sha256", sha256Hex(good)}, {"size", good.size()}},
          {{"path", row.path}, {"sha256", sha256Hex(evil)}, {"size", evil.size()}}}}};
    // Signed and written from this one string: a second dump with another indent would give other
    // bytes and break the signature.
    const std::string text = manifest.dump(2);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                         text.size(), secretKey);
    writeFile(folder / "release.json", text);
    writeFile(folder / "release.json.sig",
              std::string(reinterpret_cast<char*>(signature), sizeof signature));
    // The extra folders above install give ".." a place of its own in each row, so an escaped file
    // can be pinned on the row that wrote it.
    const fs::path dir = work.path() / "jail" / channel / "install";
    server.clearAccessLog();

    ProgramResult result =
        runUpdater({"--channel", channelUrl(channel), "--dir", dir.string(), "--key", keyHex});
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    UpdaterOutput output = parseUpdaterOutput(result.out);
    EXPECT_EQ(output.status, "failed");
    // The line break in the last path must not split an output line: no line may be malformed, and
    // the forged status must not replace "failed".
    EXPECT_TRUE(output.malformed.empty()) << result.out;
    EXPECT_EQ(output.ofKind("error").size(), 1u) << result.out;
    EXPECT_EQ(server.requestCount("/objects/"), 0u) << server.accessLogText();
    EXPECT_FALSE(fs::exists(work.path() / "escape.txt"));
    EXPECT_FALSE(fs::exists(work.path() / "jail" / channel / "escape.txt"));
    // ok.txt is a valid entry beside the bad one. The manifest is refused as a whole, so it must
    // not be installed either.
    EXPECT_FALSE(fs::exists(dir / "ok.txt"));
    EXPECT_FALSE(fs::exists(dir / "installed.json"));
  }
}

// A trust-anchors file: magic, root key, records of role, key, validity and status.
std::string anchorsFile(
    const std::vector<std::tuple<uint8_t, std::string, int64_t, int64_t, uint8_t>>& records) {
  // The header takes 4 + 2 + 32 + 32 + 2 = 72 bytes and each record 154, so a file with one record
  // has 226. The key must be passed as 32 raw bytes, or the fields behind it shift.
  std::string file = "KRNA";
  file += std::string(2, '\0');
  file += std::string(32, '\x11');  // root key
  file += std::string(32, '\0');
  file += static_cast<char>(records.size() & 0xff);
  file += static_cast<char>(records.size() >> 8);
  auto little = [](int64_t value) {
    std::string bytes;
    // Eight bytes, lowest first: 258 becomes 02 01 and six zero bytes. The cast to unsigned comes
    // before the shift, so a negative time would also be taken bit by bit.
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(static_cast<uint64_t>(value) >> (8 * i));
    return bytes;
  };
  for (const auto& [role, key, from, until, status] : records) {
    std::string record(8, '\0');
    record += static_cast<char>(role);
    record += std::string(32, '\0');
    record += key;
    record += little(from);
    record += little(until);
    record += static_cast<char>(status);
    record += std::string(64, '\0');
    file += record;
  }
  return file;
}

// Turns pairs of hex digits into raw bytes, so "0aff" becomes the two bytes 0a and ff. anchorsFile
// needs this form, while --key takes the hex text. A single digit left at the end is dropped.
std::string keyBytes(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

TEST_F(UpdaterEndToEnd, TrustAnchorsSupplyTheKeyWhenNoneIsGiven) {
  const auto files = releaseOne();
  publish(files, "1.0.0");
  const std::string key = keyBytes(studio.publicKeyHex());
  const std::string wrong(32, '\x42');
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // A day on either side keeps a key's validity from changing while the test runs.
  const int64_t past = now - 86400;
  const int64_t future = now + 86400;
  // The values of the role byte in a record; the updater prefers a usable live key to a test key.
  constexpr uint8_t live = 4, test = 3;
  struct Row {
    const char* why;
    std::string anchors;
    const char* variable;
    int exitCode;
    std::string status;  // empty: no run happens
  };
  // The last value of a record decides whether it counts: 1 and 2 are accepted in these rows, 0 is
  // the revoked one. In the fourth row the fitting test key stands first in the file, so the
  // expected failure shows that the role decides and not the position.
  const Row rows[] = {
      {"a valid update-live key", anchorsFile({{live, key, past, future, 1}}),
       "MIREL_TRUST_ANCHORS", 0, "updated"},
      {"only an update-test key: used when no live key is valid",
       anchorsFile({{live, wrong, past - 10, past, 1}, {test, key, past, future, 2}}),
       "MIREL_TRUST_ANCHORS", 0, "updated"},
      {"the variable of the older name is read too", anchorsFile({{live, key, past, future, 1}}),
       "KRN_TRUST_ANCHORS", 0, "updated"},
      {"the live key wins over the test key, and it is the wrong one here",
       anchorsFile({{test, key, past, future, 1}, {live, wrong, past, future, 1}}),
       "MIREL_TRUST_ANCHORS", 1, "failed"},
      {"no usable key: expired, not yet valid, revoked",
       anchorsFile({{live, key, past - 10, past, 1},
                    {live, key, future, future + 10, 1},
                    {test, key, past, future, 0}}),
       "MIREL_TRUST_ANCHORS", 2, ""},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const fs::path anchors = work.path() / ("anchors" + std::to_string(index) + ".krna");
    const fs::path dir = work.path() / ("install-anchors" + std::to_string(index++));
    writeFile(anchors, row.anchors);
    ProgramOptions options;
    // Both variables are cleared, so a value in the environment of the test run cannot supply a
    // key that the row does not intend.
    options.unsetEnvironment = {"MIREL_TRUST_ANCHORS", "KRN_TRUST_ANCHORS"};
    options.setEnvironment = {std::string(row.variable) + "=" + anchors.string()};
    // Set without a value, the newer variable must not hide the older one.
    if (std::string(row.variable) == "KRN_TRUST_ANCHORS")
      options.setEnvironment.push_back("MIREL_TRUST_ANCHORS=");
    server.clearAccessLog();
    ProgramResult result = runUpdater({"--channel", channelUrl(), "--dir", dir.string()}, options);
    EXPECT_EQ(result.exitCode, row.exitCode) << result.out << result.err;
    EXPECT_EQ(parseUpdaterOutput(result.out).status, row.status);
    if (row.status.empty()) {
      EXPECT_EQ(result.err, "--key (64 hex) oder MIREL_TRUST_ANCHORS mit update-live/test fehlt\n");
      EXPECT_TRUE(server.accessLog().empty()) << "no network access without a key";
    }
    if (row.exitCode == 0) {
      EXPECT_TRUE(installationMatches(dir, files, "live", "1.0.0"));
    }
  }
}

}  // namespace
}  // namespace mirel::test
