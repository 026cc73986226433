/*
 * Table-driven checks of the rules for paths that a release may name: rewriting to a normal form,
 * the reason a path is refused, clashes between the paths of one list, and the form a path takes
 * in messages. releasePathProblem and releasePathClash answer with text, and an empty string means
 * there is nothing to object to. The expected texts are compared whole, so a reworded message has
 * to be changed here as well. The tables put a row's `why` into SCOPED_TRACE, which is how a
 * failing check names its row.
 */
#include "engine/release/release_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paths.h"

namespace mirel::engine {
namespace {

// 17 parts of 240 bytes and 16 separators: exactly kMaxPathBytes.
std::string pathOfTheLongestLength() {
  // The first part is in place before the loop, so 16 rounds bring the count to 17: 17 * 240 + 16
  // = 4096 bytes. Parts of 240 bytes stay under the limit for a single part, so a test that adds
  // one byte meets the limit for the whole path and no other.
  std::string path(240, 'a');
  for (int part = 1; part < 17; ++part) path += "/" + std::string(240, 'a');
  return path;
}

// Normalising reports no problem of its own: "././/." simply becomes an empty string here, and it
// is releasePathProblem that turns such an input into "names no file".
TEST(NormalReleasePath, DropsDotAndEmptyPartsAndJoinsWithSlashes) {
  const struct {
    const char* why;
    const char* path;
    const char* normal;
  } rows[] = {
      {"already normal", "data/maps/a.pak", "data/maps/a.pak"},
      {"leading current folder", "./x", "x"},
      {"doubled separator", "d//y", "d/y"},
      {"backslash separator", "d\\y", "d/y"},
      {"current folder in the middle", "a/./b", "a/b"},
      {"trailing separator", "a/b/", "a/b"},
      {"dots inside names stay", "a..b/.c/d.", "a..b/.c/d."},
      {"nothing but dots", "././/.", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(normalReleasePath(row.path), row.normal);
  }
}

// The rows sit at the length limits and right beside the reserved names, so a check that matches
// too broadly fails here. Treating "update-staging" as a bare prefix, for example, would refuse
// update-staging-notes.txt.
TEST(ReleasePathProblem, AcceptedPaths) {
  const struct {
    const char* why;
    std::string path;
  } rows[] = {
      {"plain file", "game.bin"},
      {"shipped trust anchors are content of the release", "client/trust-anchors.krna"},
      {"engine names below the top are ordinary files", "saves/installed.json"},
      {"a name that only starts like the staging folder", "update-staging-notes.txt"},
      {"a name that only contains the aside suffix", "a.krn-alt.txt"},
      {"non-ASCII names", "d\xC3\xA4ten/\xE2\x82\xAC.pak"},
      {"one part of the longest length", std::string(kMaxComponentBytes, 'a')},
      {"a path of the longest length", pathOfTheLongestLength()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(releasePathProblem(row.path), "");
  }
}

// Several rows hold only if the checks look at the normalised path: .//update-staging\x is
// update-staging/x, and ./b:n//game becomes b:n/game, which begins with a drive. Tests on the raw
// text would miss both.
TEST(ReleasePathProblem, RejectedPaths) {
  const struct {
    const char* why;
    // The explicit length in the NUL row keeps all three bytes. Built from the bare literal, the
    // string would end at the NUL and the row would test just "a".
    std::string path;
    const char* problem;
  } rows[] = {
      {"the record", "installed.json", "names a file the updater keeps for itself"},
      {"the record in other letter case (Windows clients)", "Installed.JSON",
       "names a file the updater keeps for itself"},
      {"the record behind a current folder", "./installed.json",
       "names a file the updater keeps for itself"},
      {"a temporary of the record", "installed.json.tmp-k3Xa9Q",
       "names a file the updater keeps for itself"},
      {"the pending file", "pending-replace.json", "names a file the updater keeps for itself"},
      {"a temporary of the pending file", "pending-replace.json.tmp-000000",
       "names a file the updater keeps for itself"},
      {"the accepted release", "accepted-release.json",
       "names a file the updater keeps for itself"},
      {"a temporary of the accepted release", "Accepted-Release.json.tmp-a1B2c3",
       "names a file the updater keeps for itself"},
      {"the verified pair", "verified-release.pair", "names a file the updater keeps for itself"},
      {"the staging folder as a file", "update-staging",
       "names a file the updater keeps for itself"},
      {"below the staging folder", "update-staging/release.json",
       "names a file the updater keeps for itself"},
      {"below the staging folder, aliased", ".//update-staging\\x",
       "names a file the updater keeps for itself"},
      {"a file set aside", "bin/game.krn-alt", "names a file the updater keeps for itself"},
      {"a program about to be placed", "mirel-launcher.krn-neu",
       "names a file the updater keeps for itself"},
      {"a folder with an aside name", "a.KRN-ALT/b", "names a file the updater keeps for itself"},
      {"a line break forges output lines", "a\nstatus\tup-to-date", "contains a control character"},
      {"a tab splits the event columns", "a\tb", "contains a control character"},
      {"escape", "a\x1b[2Jb", "contains a control character"},
      {"delete", "a\x7f", "contains a control character"},
      {"one part too long", std::string(kMaxComponentBytes + 1, 'a'), "is too long"},
      {"the whole path too long, every part short enough", pathOfTheLongestLength() + "b",
       "is too long"},
      {"climbs out", "a/../../b", "leaves the installation directory"},
      {"NUL byte", std::string("a\0b", 3), "leaves the installation directory"},
      {"absolute", "/etc/passwd", "leaves the installation directory"},
      {"a drive letter behind a current folder (drive-relative once normal)", "./b:n//game",
       "leaves the installation directory"},
      {"a drive behind a current folder and an empty part", ".//c:/x",
       "leaves the installation directory"},
      {"a drive behind current folders, Windows separators",
       ".\\.\\D:", "leaves the installation directory"},
      {"only a current folder", ".", "names no file"},
      {"only separators and dots", "./", "names no file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(releasePathProblem(row.path), row.problem);
  }
}

// The message puts the file first and the path that needs it as a folder second, whatever their
// order in the list. The spelling comes from the later or deeper path: "Data" with "data/x" is
// reported as "data", and a repeated name in the spelling of its second listing.
TEST(ReleasePathClash, SamePathOrAFileNeededAsAFolder) {
  // Where names ignore case (Windows), paths that differ only in case are one file.
  const bool foldsCase = platform::nameKey("A") == platform::nameKey("a");
  const struct {
    const char* why;
    std::vector<std::string> paths;
    const char* clash;
  } rows[] = {
      {"distinct paths", {"a", "b/c", "b/d"}, ""},
      {"a prefix that is no folder", {"a", "ab/c", "a-b"}, ""},
      {"the same path twice", {"x", "y", "x"}, "listed twice: \"x\""},
      {"a file that another needs as its folder",
       {"a", "a/b"},
       "needed both as a file and as a folder: \"a\" and \"a/b\""},
      {"the same, deeper and the other way round",
       {"a/b/c", "a/b"},
       "needed both as a file and as a folder: \"a/b\" and \"a/b/c\""},
      {"names that differ only in case",
       {"Data/a.pak", "data/A.pak"},
       foldsCase ? "listed twice: \"data/A.pak\"" : ""},
      {"a file and, in other case, a folder it would be",
       {"Data", "data/x"},
       foldsCase ? "needed both as a file and as a folder: \"data\" and \"data/x\"" : ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(releasePathClash(row.paths), row.clash);
  }
}

// The limit of 200 counts bytes, not characters. In the last case the text is 199 + 2 + 3 = 204
// bytes, and the cut moves back to 199 so that no half character is shown. "bbb" is a literal of
// its own because b is a hex digit and would be read as part of the escape before it.
TEST(PrintablePath, ShowsControlCharactersAndCutsLongPathsOnACharacterBoundary) {
  EXPECT_EQ(printablePath("a\nstatus\tok\x7f"), "a\\x0astatus\\x09ok\\x7f");
  EXPECT_EQ(printablePath(std::string(300, 'a')), std::string(200, 'a') + "...");
  // "ä" is two bytes; the cut at 200 would split the one starting at byte 199.
  EXPECT_EQ(printablePath(std::string(199, 'a') + "\xC3\xA4" + "bbb"),
            std::string(199, 'a') + "...");
}

}  // namespace
}  // namespace mirel::engine
