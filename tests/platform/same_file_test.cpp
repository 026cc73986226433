/*
 * Checks that isSameFile goes by the file two paths lead to, not by their text or the file's
 * content. A table of path pairs is asked in both orders, then a folder link is tried where the
 * system allows one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "platform/paths.h"
#include "support/scratch_folder.h"

namespace mirel::platform {
namespace {

namespace fs = std::filesystem;

// One folder or file however it is spelled; another one never, not even with the same content.
TEST(IsSameFile, ByTheFileNotByItsSpelling) {
  test::ScratchFolder scratch;
  const fs::path game = scratch / "game";
  const fs::path other = scratch / "launcher";
  // Same name and same bytes in both folders, so a comparison by either would wrongly match them.
  test::writeText(game / "a.pak", "same");
  test::writeText(other / "a.pak", "same");
  const struct {
    const char* why;
    fs::path a;
    fs::path b;
    // Two missing paths count as different even when spelled alike, since there is no file behind
    // them.
    bool same;
  } rows[] = {
      {"the folder itself", game, game, true},
      {"a trailing separator", game, game / "", true},
      {"a \".\" part and a trailing separator", game, game / "." / "", true},
      {"through a sibling and \"..\"", game, other / ".." / "game", true},
      {"a file by two spellings", game / "a.pak", game / "." / "a.pak", true},
      {"another folder", game, other, false},
      {"another file with the same bytes", game / "a.pak", other / "a.pak", false},
      {"a folder and a file in it", game, game / "a.pak", false},
      {"one of them missing", game, scratch / "missing", false},
      {"both missing", scratch / "missing", scratch / "missing", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(isSameFile(row.a, row.b), row.same);
    EXPECT_EQ(isSameFile(row.b, row.a), row.same);
  }
  // The table has already run, so the test ends with its result instead of being reported as
  // skipped.
  if (!test::canMakeSymlinks(scratch.path())) {
    std::cout << "links left out: " << test::kNoSymlinksReason << "\n";
    return;
  }
  fs::create_directory_symlink(game, scratch / "link");
  EXPECT_TRUE(isSameFile(game, scratch / "link"));
  EXPECT_FALSE(isSameFile(other, scratch / "link"));
}

}  // namespace
}  // namespace mirel::platform
