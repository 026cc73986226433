/*
 * Runs the updater's command-line entry point inside the test process against a local channel,
 * then checks the exit code, both output streams and the files on disk. Each test gets its own
 * scratch folder and a channel already holding version 1.0.0; run() turns an argument list into
 * argc and argv, calls runUpdater and leaves the printed text in the caller's console. Exit code 0
 * means success, 1 a run that failed and 2 arguments that were refused. Standard output carries
 * tab-separated event lines closed by a status line, while standard error carries text for people.
 * Environment variables and the project CA are shared by the whole process, so tests that change
 * them reset them.
 */
#include "updater/updater_program.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include "net/http_client.h"
#include "platform/installation_lock.h"
#include "support/file_text.h"
#include "support/scratch_folder.h"
#include "support/test_channel.h"
#include "updater/command_line.h"

namespace mirel::updater {
namespace {

namespace fs = std::filesystem;
using test::ChannelFile;
using test::readFile;
using test::TestChannel;
using test::writeFile;

// Compared byte for byte with standard error, so a change to the program's usage text has to be
// made here too.
const std::string kUsage =
    "Usage:\n"
    "  mirel-update --channel <url> --dir <install> [--key <hex32>]\n"
    "             [--check|--repair] [--bandwidth <bps>] [--parallel <n>]\n"
    "             [--launcher-version <ver>] [--steam]\n"
    "  mirel-update --apply-pending --dir <install> [--wait-pid <pid>]\n";

// Expected when no usable 32-byte key was found, whether --key is absent, decodes to another
// length, or the anchors hold no suitable role.
const std::string kNoKey = "--key (64 hex) oder MIREL_TRUST_ANCHORS mit update-live/test fehlt\n";

// Splits at newlines and drops them. A closing newline adds no empty entry, so "a\nb\n" gives two
// lines; empty text gives an empty vector, on which back() or size() - 2 must not be used.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

// Checks that every piece written to standard output is whole lines (event lines may go out
// several at a time, never in parts).
class LineCheckingConsole : public CapturingConsole {
 public:
  void out(std::string_view text) override {
    // An empty piece counts as broken too, and testing for it first keeps back() from being called
    // on an empty view.
    if (text.empty() || text.back() != '\n') {
      // The lock covers just the counter and is released before the base class is called, so the
      // two never nest.
      std::lock_guard lock(mutex_);
      ++brokenPieces_;
    }
    CapturingConsole::out(text);
  }
  int brokenPieces() const {
    std::lock_guard lock(mutex_);
    return brokenPieces_;
  }

 private:
  mutable std::mutex mutex_;
  int brokenPieces_ = 0;
};

// Sets an environment variable for one test and restores it. Only used before the test
// starts any thread of its own.
class ScopedEnvironment {
 public:
  // Keeps the pointer and not a copy of the name, so the name must outlive the object; the callers
  // pass string literals.
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    // Copies the old value before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Empty optional means the variable was not set at all, so the destructor removes it; a variable
  // that was set to "" gets "" back.
  std::optional<std::string> old_;
};

// A trust-anchors file with one record of the given role and key, valid around now.
std::string anchorsFile(uint8_t role, const std::vector<uint8_t>& key) {
  // A 72-byte header followed by one 154-byte record; bytes not written below stay zero.
  std::string bytes(72 + 154, '\0');
  std::memcpy(bytes.data(), "KRNA", 4);
  bytes[70] = 1;  // one record, little-endian
  char* record = bytes.data() + 72;
  record[8] = static_cast<char>(role);
  // Copies exactly 32 bytes, filling record offsets 41 to 72, so the key must hold at least that
  // many. The start time follows directly at 73.
  std::memcpy(record + 41, key.data(), 32);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // One hour to either side of now, so the record is valid for the whole test and small clock
  // differences do not matter.
  const int64_t from = now - 3600;
  const int64_t until = now + 3600;
  // Writes both times as 8 bytes, lowest byte first: byte i is the value shifted right by 8 * i
  // bits. The start fills offsets 73 to 80 and the end 81 to 88.
  for (int i = 0; i < 8; ++i) {
    record[73 + i] = static_cast<char>((from >> (8 * i)) & 0xff);
    record[81 + i] = static_cast<char>((until >> (8 * i)) & 0xff);
  }
  record[89] = 1;
  return bytes;
}

// Common ground for the tests: a channel with one published version and the path of an
// installation that does not exist yet.
class UpdaterProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One small executable and one 70000-byte data file. Tests that count files or bytes depend on
    // these two.
    channel_.publish("1.0.0", {{"bin/game", "game v1", {}, true},
                               {"data/a.pak", std::string(70000, 'a'), {}, false}});
    // Names the folder without creating it. Some tests check that it is still absent after a run,
    // and those that need it create it themselves.
    installDir_ = temp_.path() / "install";
  }

  // Takes the arguments without the program name and by value, because the name is inserted in
  // front. Returns the exit code of runUpdater.
  int run(std::vector<std::string> arguments, CapturingConsole& console) {
    arguments.insert(arguments.begin(), "mirel-update");
    // Filled after the insertion above, since inserting can move the strings and leave earlier
    // c_str() pointers dangling. The strings live until runUpdater has returned.
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    UpdaterEnvironment environment;
    // Keeps tests with failing requests fast, as a repeated attempt waits one millisecond.
    environment.run.retryPause = std::chrono::milliseconds(1);
    // Lies next to the installation and not in it, so the log does not disturb checks on the
    // installation folder's contents.
    environment.supportLog = temp_.path() / "logs" / "mirel-update.log";
    return runUpdater(static_cast<int>(argv.size()), argv.data(), console, environment);
  }

  // The smallest complete set for a normal run: channel, folder and the channel's own public key.
  std::vector<std::string> runArguments() const {
    return {"--channel",          channel_.url(), "--dir",
            installDir_.string(), "--key",        channel_.publicKeyHex()};
  }

  // Appends options to the complete set, so {"--check"} gives the three pairs followed by --check.
  std::vector<std::string> runArguments(std::vector<std::string> extra) const {
    std::vector<std::string> arguments = runArguments();
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }

  test::ScratchFolder temp_{"updater-program"};
  TestChannel channel_;
  fs::path installDir_;
};

// Every argument error ends before the network or the disk is touched.
TEST_F(UpdaterProgramTest, ArgumentErrorsTouchNeitherNetworkNorDisk) {
  const std::string dir = installDir_.string();
  const std::string url = channel_.url();
  const std::string key = channel_.publicKeyHex();
  // The first rows also lack a key, yet expect the complaint about the argument itself: reading
  // the arguments comes before checking that they are complete. The key rows cut the 64-digit key
  // in different ways. Dropping 2 digits leaves 62, which is valid hex but 31 bytes, so the length
  // is refused; dropping 1 leaves 63, which cannot be decoded; dropping 1 and adding "g" keeps 64
  // characters, so the digit is what fails.
  const struct {
    const char* why;
    std::vector<std::string> arguments;
    std::string err;
    int exitCode;
  } rows[] = {
      {"nothing", {}, kUsage, 2},
      {"unknown",
       {"--channel", url, "--dir", dir, "--verbose"},
       "unknown argument: --verbose\n" + kUsage,
       2},
      {"missing value",
       {"--channel", url, "--dir", dir, "--parallel"},
       "missing value for --parallel\n",
       2},
      {"no channel", {"--dir", dir, "--key", key}, kUsage, 2},
      {"no dir", {"--channel", url, "--key", key}, kUsage, 2},
      {"malformed parallel",
       {"--channel", url, "--dir", dir, "--key", key, "--parallel", "4x"},
       "invalid value for --parallel: \"4x\" (expected a whole number, -2147483648 to "
       "2147483647)\n",
       2},
      {"malformed bandwidth",
       {"--channel", url, "--dir", dir, "--key", key, "--bandwidth", "1e6"},
       "invalid value for --bandwidth: \"1e6\" (expected bytes per second, 0 to "
       "18446744073709551615, "
       "or with k, M, G: 500k, 2M)\n",
       2},
      {"malformed pid",
       {"--apply-pending", "--dir", dir, "--wait-pid", "-1"},
       "invalid value for --wait-pid: \"-1\" (expected a process id, 0 to 4294967295)\n",
       2},
      {"key of 62 digits", {"--channel", url, "--dir", dir, "--key", key.substr(2)}, kNoKey, 2},
      {"key of 66 digits", {"--channel", url, "--dir", dir, "--key", key + "00"}, kNoKey, 2},
      {"key not hex",
       {"--channel", url, "--dir", dir, "--key", key.substr(1) + "g"},
       "invalid value for --key: invalid hex digit\n",
       2},
      {"key of odd length",
       {"--channel", url, "--dir", dir, "--key", key.substr(1)},
       "invalid value for --key: hex length must be even\n",
       2},
      {"no key at all", {"--channel", url, "--dir", dir}, kNoKey, 2},
  };
  // Both variables are overridden for the whole loop, so anchors configured on the machine running
  // the tests cannot supply a key to the rows that expect none.
  ScopedEnvironment noAnchors("MIREL_TRUST_ANCHORS", "");
  ScopedEnvironment noOldAnchors("KRN_TRUST_ANCHORS", "");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    CapturingConsole console;
    EXPECT_EQ(run(row.arguments, console), row.exitCode);
    EXPECT_EQ(console.errText(), row.err);
    EXPECT_EQ(console.outText(), "");
  }
  // Checked once after the loop: the channel collects requests across the rows, so a single
  // request from any of them would show here.
  EXPECT_TRUE(channel_.requests().empty());
  EXPECT_FALSE(fs::exists(installDir_));
}

// A studio serves its channel over HTTPS with a certificate of its own root: --ca makes the
// run trust that root, read under the same rules as the launcher's "ca.pem".
TEST_F(UpdaterProgramTest, StudioRootFromTheCommandLine) {
  const test::TestCertificates& certs = test::testCertificates();
  TestChannel https(test::TestHttpServer::Options{.identity = &certs.projectServer});
  https.publish("1.0.0", {{"bin/game", "game v1", {}, true}});
  const fs::path folder = temp_.path() / "ca";
  fs::create_directories(folder);
  writeFile(folder / "studio.pem", certs.projectCaPem());
  fs::create_symlink(folder / "studio.pem", folder / "link.pem");
  // A valid certificate file, but not the root that signed this server, so the arguments are
  // accepted and the connection is what fails.
  writeFile(folder / "other.pem", certs.systemCaPem());
  writeFile(folder / "empty.pem", "");
  // The padding alone is 262144 bytes, exactly the limit, so the certificate text pushes the file
  // over it. The file still begins with the right root, which leaves the size as the reason for
  // refusal.
  writeFile(folder / "big.pem", certs.projectCaPem() + std::string(256 * 1024, '\n'));
  // Opening a FIFO for reading normally blocks until a writer appears. Nobody writes to this one,
  // so a run that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((folder / "fifo.pem").c_str(), 0600), 0);
  const std::string notRegular =
      " ist keine reguläre Datei (Verknüpfungen werden nicht verfolgt)\n";
  const struct {
    const char* why;
    const char* file;  // null: no --ca
    int exitCode;
    std::string err;  // for exit code 2: the whole standard error
  } rows[] = {
      {"without it the studio's root is unknown", nullptr, 1, ""},
      {"the studio's root", "studio.pem", 0, ""},
      {"another root: the server is still refused", "other.pem", 1, ""},
      {"a link is not followed", "link.pem", 2, "link.pem" + notRegular},
      {"a FIFO is refused without waiting for a writer", "fifo.pem", 2, "fifo.pem" + notRegular},
      {"a folder", ".", 2, "." + notRegular},
      {"missing", "missing.pem", 2, "missing.pem nicht gefunden\n"},
      {"empty: a named file must hold a certificate", "empty.pem", 2,
       "empty.pem enthält kein Zertifikat\n"},
      {"larger than any root certificate", "big.pem", 2,
       "big.pem zu groß (höchstens 262144 Bytes)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::string ignored;
    // Called before each row and after the loop, because the project CA outlives a run. Otherwise
    // the root accepted in the "studio.pem" row would still be trusted in the "other.pem" row,
    // which must fail.
    net::installProjectCa("", ignored);
    // The loop variable is a reference into the array, so the pointer difference is the row's
    // index: "studio.pem" installs into "install-1". Separate folders keep its installed game from
    // being found by later rows.
    const fs::path install = temp_.path() / ("install-" + std::to_string(&row - rows));
    std::vector<std::string> arguments = {"--channel",      https.url(), "--dir",
                                          install.string(), "--key",     https.publicKeyHex()};
    const std::string caPath = row.file ? (folder / row.file).string() : "";
    if (row.file) arguments.insert(arguments.end(), {"--ca", caPath});
    // The server's request list grows over the rows, so a refused row is checked by an unchanged
    // count and not by an empty list.
    const size_t requestsBefore = https.requests().size();
    CapturingConsole console;
    EXPECT_EQ(run(arguments, console), row.exitCode);
    if (row.exitCode == 2) {
      // The message gives the full path as passed, then the file name with the reason: "--ca
      // <folder>/missing.pem: missing.pem nicht gefunden".
      EXPECT_EQ(console.errText(), "--ca " + caPath + ": " + row.err);
      EXPECT_EQ(https.requests().size(), requestsBefore);
      EXPECT_FALSE(fs::exists(install));
    } else if (row.exitCode == 0) {
      EXPECT_EQ(readFile(install / "bin/game"), "game v1");
    } else {
      // An untrusted server is a failed run and not an argument error, so event lines are printed
      // and end with the failed status.
      EXPECT_EQ(lines(console.outText()).back(), "status\tfailed");
      EXPECT_FALSE(fs::exists(install / "bin/game"));
    }
  }
  std::string ignored;
  net::installProjectCa("", ignored);
}

// The channel, folder and key are all valid here, so the empty request list shows that --steam
// ends the run before anything is fetched.
TEST_F(UpdaterProgramTest, SteamModePrintsOneDoneLine) {
  CapturingConsole console;
  EXPECT_EQ(run(runArguments({"--steam"}), console), 0);
  EXPECT_EQ(console.outText(), "done\t\t0/0\tsteam mode: updates skipped\nstatus\tup-to-date\n");
  EXPECT_EQ(console.errText(), "");
  EXPECT_TRUE(channel_.requests().empty());
}

// The blocks build on each other: the first installs 1.0.0, the second finds it current, and the
// third sees the newly published 2.0.0 without installing it.
TEST_F(UpdaterProgramTest, InstallThenUpToDateThenCheck) {
  {
    LineCheckingConsole console;
    EXPECT_EQ(run(runArguments({"--parallel", "4"}), console), 0);
    const std::vector<std::string> out = lines(console.outText());
    // Guards the access to size() - 2 below, and asks for at least one line besides the two
    // closing ones.
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out.front(), "manifest\trelease.json\t0/0\tfetch");
    EXPECT_EQ(out[out.size() - 2], "done\t\t0/0\tupdated");
    EXPECT_EQ(out.back(), "status\tupdated");
    // regex_match must cover the whole line: a kind, a possibly empty name, a count such as 0/0
    // and a text, or the bare status line. Since "error" is not among the kinds, a successful run
    // that printed an error line would fail here.
    const std::regex shape(
        "(manifest|download|verify|stage|apply|done)\t[^\t]*\t[0-9]+/"
        "[0-9]+\t[^\t]*|status\tupdated");
    for (const std::string& line : out) EXPECT_TRUE(std::regex_match(line, shape)) << line;
    EXPECT_EQ(console.brokenPieces(), 0);
    EXPECT_EQ(console.errText(), "");
    EXPECT_EQ(readFile(installDir_ / "bin/game"), "game v1");
  }
  {
    CapturingConsole console;
    EXPECT_EQ(run(runArguments(), console), 0);
    const std::vector<std::string> out = lines(console.outText());
    EXPECT_EQ(out[out.size() - 2], "done\t\t0/0\tup to date");
    EXPECT_EQ(out.back(), "status\tup-to-date");
  }
  channel_.publish("2.0.0", {{"bin/game", "game v2", {}, true},
                             {"data/a.pak", std::string(70000, 'b'), {}, false}});
  {
    CapturingConsole console;
    EXPECT_EQ(run(runArguments({"--check"}), console), 0);
    const std::vector<std::string> out = lines(console.outText());
    // For --check the done line tells that an update exists; the game file checked below still
    // holds version 1.
    EXPECT_EQ(out[out.size() - 2], "done\t\t0/0\tupdates available");
    EXPECT_EQ(out.back(), "status\tupdated");
    EXPECT_EQ(readFile(installDir_ / "bin/game"), "game v1");
  }
}

TEST_F(UpdaterProgramTest, RejectedSignatureEndsFailed) {
  std::string manifest = channel_.manifestText();
  // One space at the end leaves the JSON's meaning unchanged but alters the bytes, so the
  // signature is what must reject it.
  manifest += " ";
  channel_.tamperManifest(manifest);
  CapturingConsole console;
  EXPECT_EQ(run(runArguments(), console), 1);
  const std::vector<std::string> out = lines(console.outText());
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[out.size() - 2], "error\trelease.json\t0/0\tsignature rejected");
  EXPECT_EQ(out.back(), "status\tfailed");
  // The lines above are for programs; the person at the console reads standard error.
  EXPECT_EQ(console.errText(), failureHint(platform::FailureCode::SignatureRejected,
                                           "signature rejected", channel_.url()));
}

// For support: which run, on which channel, how it ended and with which code.
TEST_F(UpdaterProgramTest, EachRunIsInTheSupportLogWithItsOutcome) {
  CapturingConsole first;
  ASSERT_EQ(run(runArguments(), first), 0) << first.errText();
  std::string manifest = channel_.manifestText();
  // The first run has to succeed before this, so that the log gets one good and one failed
  // outcome.
  channel_.tamperManifest(manifest + " ");
  CapturingConsole second;
  ASSERT_EQ(run(runArguments({"--check"}), second), 1);
  // Read after both runs: finding the parts of the first one too shows that the second run did not
  // overwrite the log.
  const std::string log = readFile(temp_.path() / "logs" / "mirel-update.log");
  for (const std::string& part :
       {"run start channel=" + channel_.url(), std::string("mode=update"),
        std::string("run end updated"), std::string("mode=check"),
        std::string("run end failed code=signature_rejected text=signature rejected")}) {
    EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
  }
}

TEST_F(UpdaterProgramTest, MissingObjectIsAnErrorLine) {
  // Returning nullopt lets the channel answer as usual, so the manifest is still accepted and the
  // failure comes from fetching the files' content.
  channel_.setFault([](const test::TestRequest& request) -> std::optional<test::TestResponse> {
    if (request.target.find("/objects/") == std::string::npos) return std::nullopt;
    test::TestResponse response;
    response.status = 404;
    return response;
  });
  CapturingConsole console;
  EXPECT_EQ(run(runArguments(), console), 1);
  const std::vector<std::string> out = lines(console.outText());
  // rfind with position 0 tests for a prefix. The rest of the address is left open, as it depends
  // on which object failed.
  EXPECT_TRUE(out[out.size() - 2].rfind(
                  "error\t\t0/0\tHTTP status 404 for " + channel_.url() + "/objects/", 0) == 0)
      << out[out.size() - 2];
  EXPECT_EQ(out.back(), "status\tfailed");
}

TEST_F(UpdaterProgramTest, TrustAnchorsGiveTheKeyWhenNoneIsGiven) {
  const fs::path anchors = temp_.path() / "anchors.krna";
  writeFile(anchors, anchorsFile(3, channel_.publicKey()));  // only an update-test key
  ScopedEnvironment environment("MIREL_TRUST_ANCHORS", anchors.string());
  CapturingConsole console;
  EXPECT_EQ(run({"--channel", channel_.url(), "--dir", installDir_.string()}, console), 0);
  EXPECT_EQ(lines(console.outText()).back(), "status\tupdated");

  // Same path, same key and same validity; the role alone differs, so it must be what decides. The
  // refusal comes with exit code 2, as for a missing key, although the first run has already
  // installed the files.
  writeFile(anchors, anchorsFile(7, channel_.publicKey()));  // a role the updater does not use
  CapturingConsole refused;
  EXPECT_EQ(run({"--channel", channel_.url(), "--dir", installDir_.string()}, refused), 2);
  EXPECT_EQ(refused.errText(), kNoKey);
}

TEST_F(UpdaterProgramTest, ProgressLineGoesToStandardErrorOnly) {
  CapturingConsole plain;
  ASSERT_EQ(run(runArguments({"--parallel", "1"}), plain), 0);
  // Without this the second run would find everything up to date and have no downloads to compare.
  fs::remove_all(installDir_);

  CapturingConsole withProgress;
  ASSERT_EQ(run(runArguments({"--parallel", "1", "--progress"}), withProgress), 0);
  // The files' lines in any order: requests run side by side even over one connection.
  auto kinds = [](const std::string& text) {
    std::vector<std::string> result;
    for (const std::string& line : lines(text)) {
      // Download lines are left out and the rest is sorted below, so the comparison covers which
      // lines were printed and how often, not their order.
      if (line.rfind("download\t", 0) != 0) result.push_back(line);
    }
    std::sort(result.begin(), result.end());
    return result;
  };
  EXPECT_EQ(kinds(withProgress.outText()), kinds(plain.outText()));
  const std::string err = withProgress.errText();
  // The two files hold 7 + 70000 = 70007 bytes, about 0.067 MiB, which is shown as 0,1 with a
  // decimal comma.
  EXPECT_NE(err.find("Dateien 2/2 | 0,1 von 0,1 MiB"), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_EQ(plain.errText(), "");
}

// The blocks share one installation folder and run in order: nothing pending, a valid replacement,
// a refused source, an unreadable entry, and a folder locked by someone else.
TEST_F(UpdaterProgramTest, ApplyPendingNeedsNoChannel) {
  fs::create_directories(installDir_);
  {
    CapturingConsole console;
    // With no pending-replace.json there is nothing to do, which counts as success and prints
    // nothing.
    EXPECT_EQ(run({"--apply-pending", "--dir", installDir_.string(), "--wait-pid", "0"}, console),
              0);
    EXPECT_EQ(console.outText(), "");
    EXPECT_EQ(console.errText(), "");
  }
  // The source lies in the staging folder and the entry below carries the matching SHA-256 of
  // "new", so this replacement is carried out.
  writeFile(installDir_ / "update-staging" / "target.bin", "new");
  writeFile(installDir_ / "pending-replace.json",
            "{\"items\": [{\"from\": \"" +
                (installDir_ / "update-staging" / "target.bin").string() + "\", \"sha256\": \"" +
                test::sha256Hex("new") + "\", \"to\": \"" + (installDir_ / "target.bin").string() +
                "\"}]}");
  {
    CapturingConsole console;
    EXPECT_EQ(run({"--apply-pending", "--dir", installDir_.string()}, console), 0);
    EXPECT_EQ(readFile(installDir_ / "target.bin"), "new");
    // The list is removed once applied, so a later call does not try to move a source that is
    // already gone.
    EXPECT_FALSE(fs::exists(installDir_ / "pending-replace.json"));
    EXPECT_EQ(console.outText(), "");
  }
  // A move from outside the staging folder is dropped with a line on standard error, and the
  // call fails: the installation still lacks that content.
  writeFile(temp_.path() / "elsewhere", "planted");
  writeFile(installDir_ / "pending-replace.json",
            "{\"items\": [{\"from\": \"" + (temp_.path() / "elsewhere").string() +
                "\", \"to\": \"" + (installDir_ / "target.bin").string() + "\"}]}");
  {
    CapturingConsole console;
    EXPECT_EQ(run({"--apply-pending", "--dir", installDir_.string()}, console), 1);
    // Still the content from the block before: the refused entry changed neither its target nor
    // its source.
    EXPECT_EQ(readFile(installDir_ / "target.bin"), "new");
    EXPECT_EQ(readFile(temp_.path() / "elsewhere"), "planted");
    // A dropped entry is removed from disk as well, so the next call does not meet it again.
    EXPECT_FALSE(fs::exists(installDir_ / "pending-replace.json"));
    EXPECT_EQ(console.errText(),
              "pending replacement dropped (source outside the staging folder): " +
                  (temp_.path() / "elsewhere").string() + " -> " +
                  (installDir_ / "target.bin").string() + "\n" +
                  "Nicht alle aufgeschobenen Ersetzungen konnten ausgeführt werden; "
                  "der nächste Update-Lauf lädt die fehlenden Dateien.\n");
    EXPECT_EQ(console.outText(), "");
  }
  // Well-formed JSON with a number where a path string belongs. Just the start of the message is
  // compared below, since the detail after it varies with the cause.
  writeFile(installDir_ / "pending-replace.json", "{\"items\": [{\"from\": 1}]}");
  {
    CapturingConsole console;
    EXPECT_EQ(run({"--apply-pending", "--dir", installDir_.string()}, console), 1);
    EXPECT_EQ(console.errText().rfind("pending-replace.json konnte nicht angewendet werden: ", 0),
              0u)
        << console.errText();
    EXPECT_EQ(console.outText(), "");
  }
  {
    // Held by this same process, so the test depends on the lock refusing a second holder even
    // within one process.
    platform::InstallationLock held;
    ASSERT_EQ(held.acquire(installDir_), platform::LockResult::Acquired);
    CapturingConsole console;
    EXPECT_EQ(run({"--apply-pending", "--dir", installDir_.string()}, console), 1);
    EXPECT_EQ(console.errText(),
              "Die Installation wird gerade von einem anderen Programm aktualisiert. Bitte warten, "
              "bis es "
              "fertig ist, und dann erneut versuchen.\n");
  }
}

TEST_F(UpdaterProgramTest, SecondUpdaterOnTheSameInstallationFails) {
  fs::create_directories(installDir_);
  platform::InstallationLock held;
  ASSERT_EQ(held.acquire(installDir_), platform::LockResult::Acquired);
  CapturingConsole console;
  EXPECT_EQ(run(runArguments(), console), 1);
  // The text matches the one for a locked --apply-pending, but a normal run reports it as an error
  // event on standard output, followed by the failed status.
  EXPECT_EQ(console.outText(),
            "error\t\t0/0\tDie Installation wird gerade von einem anderen Programm aktualisiert. "
            "Bitte warten, "
            "bis es fertig ist, und dann erneut versuchen.\nstatus\tfailed\n");
  // Nothing was downloaded or staged, and holding the lock leaves no file inside the installation
  // folder either.
  EXPECT_TRUE(fs::is_empty(installDir_));
}

}  // namespace
}  // namespace mirel::updater
