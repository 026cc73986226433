// The built mirel-publish against an independent Ed25519 implementation: OpenSSL's
// "pkeyutl -rawin" checks the published signature, so publisher and verifier cannot share a
// mistake. The channel is also fetched through nginx on 127.0.0.1, as clients see it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/child_process.h"
#include "support/file_text.h"
#include "support/nginx_server.h"
#include "support/scratch_folder.h"

namespace mirel::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// This tree's mirel-publish, or in the Windows job mirel-publish.exe under Wine: what it
// writes is checked here by Linux programs either way.
std::vector<std::string> publish(const std::vector<std::string>& args) {
  // The environment variable goes before the folder compiled in, so the same test program can be
  // pointed at another build.
  const char* fromEnvironment = std::getenv("MIREL_BINARY_DIR");
  fs::path binaryDir = fromEnvironment ? fromEnvironment : MIREL_BINARY_DIR;
  return programCommand(binaryDir / "src" / "publisher" / "mirel-publish",
                        "MIREL_WINDOWS_PUBLISHER", args);
}

// Reads two digits at a time, so "0041" becomes a zero byte and an 'A'. Zero bytes are kept, as
// std::string has its own length. The condition i + 1 < size leaves out a single digit at the end.
std::string bytesFromHex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

// DER encodings of Ed25519 keys (RFC 8410): a fixed prefix followed by the 32 raw bytes.
std::string publicKeyDer(std::string_view publicHex) {
  // 12 bytes of prefix and 32 of key make 44. The key must be given as exactly 64 hex digits, as
  // OpenSSL reads the result as one DER structure.
  return bytesFromHex("302a300506032b6570032100") + bytesFromHex(publicHex);
}
// Takes the 32-byte seed, not a longer expanded secret: 16 bytes of prefix and 32 of seed make 48.
std::string privateKeyDer(std::string_view seedHex) {
  return bytesFromHex("302e020100300506032b657004220420") + bytesFromHex(seedHex);
}

// Each test starts with a new key and a freshly published channel in its own scratch folder. The
// publisher runs as a separate program, so the tests see only its files, output and exit codes.
class PublishEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramResult keygen = runProgram(publish({"keygen", "--secret-out", key().string()}));
    ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
    // The output of keygen starts with the public key as 64 hex digits, which is 32 bytes. It is
    // kept as hex for mirel-publish and written as DER for OpenSSL.
    publicHex_ = keygen.out.substr(0, 64);
    writeFile(dir_.path() / "public.der", publicKeyDer(publicHex_));

    fs::path source = dir_.path() / "source";
    writeFile(source / "bin" / "mirel", "#!/bin/sh\nexit 0\n");
    fs::permissions(source / "bin" / "mirel", fs::perms(0755));
    // The three source files differ in content, so the release has three objects; the tests below
    // look for "3 files, 3 objects".
    writeFile(source / "data" / "world.pak", std::string(300000, 'w'));
    writeFile(source / "readme.txt", "Velmora\n");
    ProgramResult release =
        runProgram(publish({"release", "--source", source.string(), "--out", channel().string(),
                            "--key", key().string(), "--channel", "live", "--version", "1.0.0",
                            "--stand", "Winter", "--change-set", "12"}));
    ASSERT_EQ(release.exitCode, 0) << release.err;
  }

  fs::path key() const { return dir_.path() / "studio.key"; }
  // Lies one level below "channel", so a server with that folder as its root offers the release
  // under /live/.
  fs::path channel() const { return dir_.path() / "channel" / "live"; }

  // Returns the result unchecked, because some tests expect success and others failure. -rawin
  // makes OpenSSL take the manifest itself as the message, not a digest made beforehand.
  ProgramResult opensslVerify(const fs::path& manifest, const fs::path& signature) {
    return runProgram({"openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey",
                       (dir_.path() / "public.der").string(), "-rawin", "-in", manifest.string(),
                       "-sigfile", signature.string()});
  }

  ProgramResult publishVerify(const fs::path& channelDir) {
    return runProgram(
        publish({"verify", "--channel-dir", channelDir.string(), "--public-key", publicHex_}));
  }

  ScratchFolder dir_{"publish-e2e"};
  std::string publicHex_;
};

TEST_F(PublishEndToEnd, OpensslAcceptsThePublishedSignature) {
  ProgramResult openssl = opensslVerify(channel() / "release.json", channel() / "release.json.sig");
  EXPECT_EQ(openssl.exitCode, 0) << openssl.out << openssl.err;
  EXPECT_THAT(openssl.out, HasSubstr("Signature Verified Successfully"));

  ProgramResult ours = publishVerify(channel());
  EXPECT_EQ(ours.exitCode, 0) << ours.err;
  EXPECT_THAT(ours.out, HasSubstr("verified: 3 files, 3 objects"));

  // Ed25519 is deterministic: OpenSSL signing with the same secret gives the same 64 bytes.
  std::string keyText = readFile(key());
  // The secret is the 64 hex digits after the first space of the key file.
  std::string seedHex = keyText.substr(keyText.find(' ') + 1, 64);
  writeFile(dir_.path() / "private.der", privateKeyDer(seedHex));
  ProgramResult sign = runProgram({"openssl", "pkeyutl", "-sign", "-keyform", "DER", "-inkey",
                                   (dir_.path() / "private.der").string(), "-rawin", "-in",
                                   (channel() / "release.json").string(), "-out",
                                   (dir_.path() / "openssl.sig").string()});
  ASSERT_EQ(sign.exitCode, 0) << sign.err;
  // Equal bytes show that both programs signed the same message, the file exactly as it lies on
  // disk, with the same key.
  EXPECT_EQ(readFile(dir_.path() / "openssl.sig"), readFile(channel() / "release.json.sig"));
}

// Under Wine drive Z: is the Linux root, where the fixture published; a Windows user's channel
// folder lies on a drive of its own, as C: of the prefix does. Both the release and the theme
// flush their objects before the document that names them, and must manage that there too.
TEST_F(PublishEndToEnd, TheWindowsPublisherPublishesOnADriveOfItsOwn) {
  if (!windowsProgramNamed("MIREL_WINDOWS_PUBLISHER"))
    GTEST_SKIP() << "only the Windows publisher sees drives; the fixture published to Linux's";
  const char* prefix = std::getenv("MIREL_WINE_PREFIX");
  ASSERT_NE(prefix, nullptr);
  // One folder seen from two sides: the publisher is given it as a path on C:, while the checks
  // below read it through its Linux path.
  ScratchFolder driveC("publish-e2e", fs::path(prefix) / "drive_c");
  const std::string channelOnC = "C:\\" + driveC.path().filename().string() + "\\live";
  writeFile(dir_.path() / "logo.png", "picture");
  // Both rows publish into the same folder, the release first, so the checks after the loop cover
  // the two together.
  const struct {
    const char* why;
    std::vector<std::string> args;
  } rows[] = {
      {"a release",
       {"release", "--source", (dir_.path() / "source").string(), "--out", channelOnC, "--key",
        key().string(), "--channel", "live", "--version", "1.0.0"}},
      {"a theme",
       {"theme", "--out", channelOnC, "--key", key().string(), "--theme-version", "1", "--logo",
        (dir_.path() / "logo.png").string()}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ProgramResult published = runProgram(publish(row.args));
    EXPECT_EQ(published.exitCode, 0) << published.err;
  }
  EXPECT_TRUE(fs::is_regular_file(driveC.path() / "live" / "theme.json"));
  ProgramResult ours = publishVerify(driveC.path() / "live");
  EXPECT_EQ(ours.exitCode, 0) << ours.err;
  // The count is that of the release alone; the theme's picture does not add to it.
  EXPECT_THAT(ours.out, HasSubstr("verified: 3 files, 3 objects"));
}

TEST_F(PublishEndToEnd, TheServedChannelVerifies) {
  // Serves until the end of the test, when its destructor runs. The root is the parent folder, so
  // the channel's name is part of the address.
  NginxServer server(dir_.path() / "channel");
  fs::path fetched = dir_.path() / "fetched";
  fs::create_directories(fetched);
  for (const char* name : {"release.json", "release.json.sig"}) {
    // With -f curl fails on an HTTP error instead of saving the error page as if it were the
    // manifest. --noproxy keeps a proxy set on the machine from getting between the test and its
    // local server.
    ProgramResult curl =
        runProgram({"curl", "-sSf", "--noproxy", "*", "-o", (fetched / name).string(),
                    server.baseUrl() + "/live/" + name});
    ASSERT_EQ(curl.exitCode, 0) << curl.err;
  }
  ProgramResult openssl = opensslVerify(fetched / "release.json", fetched / "release.json.sig");
  EXPECT_EQ(openssl.exitCode, 0) << openssl.out << openssl.err;
}

TEST_F(PublishEndToEnd, OneChangedByteIsCaughtByBoth) {
  const std::string original = readFile(channel() / "release.json");
  // The positions are looked up in the original text, so they follow the manifest's layout. The
  // text before the hash is 11 characters long, so adding 12 reaches the second digit of the hash.
  const struct {
    const char* why;
    size_t position;
  } rows[] = {
      {"the first byte", 0},
      {"indentation white space", original.find("\n  ") + 1},
      {"a digit of a content hash", original.find("\"sha256\": \"") + 12},
      {"the version", original.find("1.0.0")},
      {"the final line end", original.size() - 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::string changed = original;
    // Flipping the lowest bit gives another byte whatever was there: a space becomes '!', and the
    // '1' of the version becomes '0'. As `changed` starts from the original in each round, exactly
    // one byte differs.
    changed[row.position] = static_cast<char>(changed[row.position] ^ 0x01);
    writeFile(channel() / "release.json", changed);

    ProgramResult openssl =
        opensslVerify(channel() / "release.json", channel() / "release.json.sig");
    EXPECT_NE(openssl.exitCode, 0) << openssl.out;
    // Both outputs are searched together, so it does not matter to which of them OpenSSL writes
    // its message.
    EXPECT_THAT(openssl.out + openssl.err, HasSubstr("Signature Verification Failure"));

    ProgramResult ours = publishVerify(channel());
    EXPECT_EQ(ours.exitCode, 1);
    EXPECT_THAT(ours.err, HasSubstr("signature rejected"));
  }
  // With the original bytes back both programs accept again, so the refusals above came from the
  // changed byte and from nothing else in the folder.
  writeFile(channel() / "release.json", original);
  EXPECT_EQ(opensslVerify(channel() / "release.json", channel() / "release.json.sig").exitCode, 0);
  EXPECT_EQ(publishVerify(channel()).exitCode, 0);
}

}  // namespace
}  // namespace mirel::test
