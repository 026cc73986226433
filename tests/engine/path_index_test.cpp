#include "engine/path_index.h"

#include <gtest/gtest.h>

#include <string>

namespace mirel::engine {
namespace {

TEST(PathIndex, FindsEveryPathWhileTheListGrowsAndMoves) {
  std::vector<InstalledFile> files = {{"a", "1", 0}, {"b", "2", 0}, {"a", "3", 0}};
  PathIndex index(files);
  EXPECT_EQ(index.find("a"), 0u);  // the first entry of a path wins
  EXPECT_EQ(index.find("b"), 1u);
  EXPECT_EQ(index.find("c"), PathIndex::npos);
  EXPECT_EQ(index.find(""), PathIndex::npos);

  // Enough entries to grow the table several times and to move the list's entries (short
  // paths live inside the entries themselves, so a stale pointer would show).
  for (int i = 0; i < 5000; ++i) {
    files.push_back({"data/" + std::to_string(i), "h", 0});
    index.add(files.size() - 1);
  }
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(index.find("data/" + std::to_string(i)), 3u + static_cast<unsigned>(i)) << i;
  }
  EXPECT_EQ(index.find("data/5000"), PathIndex::npos);
  files.push_back({"b", "again", 0});
  index.add(files.size() - 1);
  EXPECT_EQ(index.find("b"), 1u);
}

}  // namespace
}  // namespace mirel::engine
