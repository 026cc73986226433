#include "engine/installation_layout.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;

TEST(InstallationLayout, NamesEveryFileTheProgramsShare) {
  InstallationLayout layout("/games/mirel");
  EXPECT_EQ(layout.root(), fs::path("/games/mirel"));
  EXPECT_EQ(layout.record(), fs::path("/games/mirel/installed.json"));
  EXPECT_EQ(layout.stagingFolder(), fs::path("/games/mirel/update-staging"));
  EXPECT_EQ(layout.pendingFile(), fs::path("/games/mirel/pending-replace.json"));
  EXPECT_EQ(layout.shippedAnchorFiles(),
            (std::vector<fs::path>{"/games/mirel/client/trust-anchors.krna",
                                   "/games/mirel/server/trust-anchors.krna",
                                   "/games/mirel/trust-anchors.krna"}));
}

TEST(InstallationLayout, AsideAndFreshNamesKeepNonAsciiNames) {
  EXPECT_EQ(InstallationLayout::asideOf("/g/bin/Spiel ü"), fs::path("/g/bin/Spiel ü.krn-alt"));
  EXPECT_EQ(InstallationLayout::freshOf("/g/mirel-launcher"),
            fs::path("/g/mirel-launcher.krn-neu"));
  const struct {
    const char* why;
    const char* name;
    bool aside;
  } rows[] = {
      {"a file moved aside", "/g/game.krn-alt", true},
      {"a folder moved aside", "/g/data.krn-alt", true},
      {"only the suffix", "/g/.krn-alt", false},
      {"a new program", "/g/game.krn-neu", false},
      {"suffix in the middle", "/g/game.krn-alt.txt", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(InstallationLayout::isAsideName(row.name), row.aside);
  }
}

}  // namespace
}  // namespace mirel::engine
