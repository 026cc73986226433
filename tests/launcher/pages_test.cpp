// The page table against the pages the launcher ships: every page's file and every shipped
// picture is in src/launcher/ui, and no name, phase or file belongs to two pages.
#include "launcher/pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace mirel::launcher {
namespace {

namespace fs = std::filesystem;

const fs::path kShippedPages = fs::path(MIREL_SOURCE_DIR) / "src/launcher/ui";

TEST(PageTable, EveryFileAndShippedPictureIsInThePagesFolder) {
  const fs::path pictures = kShippedPages / kShippedPictureFolder;
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.name);
    EXPECT_TRUE(fs::is_regular_file(kShippedPages / page.file)) << page.file;
    if (*page.picture != '\0') {
      EXPECT_TRUE(fs::is_regular_file(pictures / page.picture)) << page.picture;
    }
  }
  EXPECT_TRUE(fs::is_regular_file(pictures / kShippedLogo));
}

TEST(PageTable, NamesPhasesAndFilesBelongToOnePageEach) {
  std::set<std::string> names;
  std::set<std::string> files;
  std::set<Phase> phases;
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.name);
    EXPECT_TRUE(names.insert(page.name).second);
    EXPECT_TRUE(files.insert(page.file).second);
    EXPECT_TRUE(phases.insert(page.phase).second);
    EXPECT_EQ(pageNamed(page.name), &page);
    EXPECT_EQ(&pageShowing(page.phase), &page);
  }
  // The phases without a page of their own are shown by main, so main must be there.
  ASSERT_NE(pageNamed("main"), nullptr);
  EXPECT_EQ(&pageShowing(Phase::playing), pageNamed("main"));
}

}  // namespace
}  // namespace mirel::launcher
