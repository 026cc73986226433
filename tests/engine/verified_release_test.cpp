/*
 * Checks that a manifest pair stored by writeVerifiedRelease comes back equal from
 * readVerifiedRelease, and that a malformed or linked file gives null. The two functions share
 * only the folder path, so the write must succeed before the read means anything. The rejection
 * test bypasses the writer and puts raw text in verified-release.pair, which ties it to that file
 * name and to the layout of marker line, JSON line and manifest.
 */
#include "engine/verified_release.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file_system.h"
#include "support/file_text.h"
#include "support/scratch_folder.h"

namespace mirel::engine {
namespace {

VerifiedManifest samplePair() {
  return {.channelUrl = "https://cdn.example/live",
          .manifest = "{\"files\": []}\n",
          .signature = std::string(64, '\x07'),
          .manifestValidator = {.etag = "\"6771a0c2-4573a\"", .lastModified = ""}};
}

TEST(VerifiedRelease, KeptPairReadsBackAsWritten) {
  test::ScratchFolder folder("verified-release");
  const VerifiedManifest pair = samplePair();
  ASSERT_TRUE(writeVerifiedRelease(folder.path(), pair, platform::defaultFileSystem()));
  const std::shared_ptr<const VerifiedManifest> read = readVerifiedRelease(folder.path());
  // Must be an ASSERT, since the next check dereferences the pointer.
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(*read, pair);
}

// Whatever is in the file is only a hint: anything not in the form reads as no pair, so the
// next run fetches the manifest in full.
TEST(VerifiedRelease, AnythingNotInTheFormReadsAsNoPair) {
  const std::string header =
      R"({"channelUrl":"https://cdn.example/live","manifestEtag":"\"e\"","signature":")" +
      std::string(128, 'a') + "\"}\n";
  const struct {
    const char* why;
    std::string content;
  } rows[] = {
      {"another first line", "mirel-verified-release 2\n" + header + "{}"},
      {"no header line", "mirel-verified-release 1\n{}"},
      {"a header that is not JSON", "mirel-verified-release 1\n{\"channelUrl\n{}"},
      {"a signature of another length",
       "mirel-verified-release "
       "1\n{\"channelUrl\":\"u\",\"manifestEtag\":\"e\",\"signature\":\"aa\"}\n{}"},
      {"nothing to ask by", "mirel-verified-release 1\n{\"channelUrl\":\"u\",\"signature\":\"" +
                                std::string(128, 'a') + "\"}\n{}"},
      {"a header beyond its bound",
       "mirel-verified-release 1\n{\"x\":\"" + std::string(9000, 'x') + "\"}\n{}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    test::ScratchFolder folder("verified-release");
    test::writeFile(folder.path() / "verified-release.pair", row.content);
    EXPECT_EQ(readVerifiedRelease(folder.path()), nullptr);
  }
  test::ScratchFolder folder("verified-release");
  // GTEST_SKIP returns from the test, so it stands after the loop: without symlinks only the link
  // case is lost.
  if (!test::canMakeSymlinks(folder.path())) GTEST_SKIP() << test::kNoSymlinksReason;
  // The target has the marker line that the first row gets wrong and the same header, so the link
  // is what this case adds.
  test::writeFile(folder.path() / "elsewhere", "mirel-verified-release 1\n" + header + "{}");
  std::filesystem::create_symlink(folder.path() / "elsewhere",
                                  folder.path() / "verified-release.pair");
  EXPECT_EQ(readVerifiedRelease(folder.path()), nullptr) << "never read through a link";
}

}  // namespace
}  // namespace mirel::engine
