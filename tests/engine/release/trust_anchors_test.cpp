#include "engine/release/trust_anchors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/atomic_file.h"
#include "support/fault_file_system.h"
#include "support/scratch_folder.h"
#include "support/test_environment.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kNow = 1'800'000'000;

struct Record {
  uint8_t role;
  uint8_t keyByte;  // the key is 32 times this byte
  int64_t validFrom;
  int64_t validUntil;
  uint8_t status;
};

void putLittleEndian(std::string& bytes, size_t offset, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

// Laid out by hand from the format table, independently of any writer in the code base. The
// uninterpreted bytes are filled with 0xEE so that reading them by mistake shows.
std::string anchorsBytes(uint8_t rootByte, const std::vector<Record>& records,
                         int countOverride = -1) {
  std::string bytes(72 + 154 * records.size(), '\xEE');
  bytes.replace(0, 4, "KRNA");
  bytes.replace(6, 32, std::string(32, static_cast<char>(rootByte)));
  putLittleEndian(bytes, 70,
                  countOverride >= 0 ? static_cast<uint64_t>(countOverride) : records.size(), 2);
  for (size_t i = 0; i < records.size(); ++i) {
    size_t base = 72 + 154 * i;
    bytes[base + 8] = static_cast<char>(records[i].role);
    bytes.replace(base + 41, 32, std::string(32, static_cast<char>(records[i].keyByte)));
    putLittleEndian(bytes, base + 73, static_cast<uint64_t>(records[i].validFrom), 8);
    putLittleEndian(bytes, base + 81, static_cast<uint64_t>(records[i].validUntil), 8);
    bytes[base + 89] = static_cast<char>(records[i].status);
  }
  return bytes;
}

AnchorKey keyOf(uint8_t byte) {
  AnchorKey key;
  key.fill(byte);
  return key;
}

void writeBytes(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readBytes(const fs::path& path) {
  std::string bytes;
  platform::readWholeFile(path, &bytes);
  return bytes;
}

// Sets or clears the two variables for one test and restores them afterwards.
class AnchorEnvironment {
 public:
  AnchorEnvironment(const char* mirel, const char* krn)
      : mirel_("MIREL_TRUST_ANCHORS", optional(mirel)), krn_("KRN_TRUST_ANCHORS", optional(krn)) {}

 private:
  static std::optional<std::string> optional(const char* value) {
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  mirel::test::ScopedVariable mirel_;
  mirel::test::ScopedVariable krn_;
};

class TrustAnchorsTest : public ::testing::Test {
 protected:
  // A folder of its own: the same test may run at the same moment from another build tree.
  mirel::test::ScratchFolder scratch_;
  fs::path dir_ = scratch_.path();
};

constexpr uint8_t kTest = 3;
constexpr uint8_t kLive = 4;

TEST_F(TrustAnchorsTest, FindAnchorKeyByRoleAndDate) {
  const struct {
    const char* why;
    std::string bytes;
    AnchorRole role;
    std::optional<uint8_t> key;
  } rows[] = {
      {"one valid live record", anchorsBytes(1, {{kLive, 0xA1, kNow - 10, kNow + 10, 1}}),
       AnchorRole::UpdateLive, 0xA1},
      {"the later of two valid records wins",
       anchorsBytes(1,
                    {{kLive, 0xA1, kNow - 10, kNow + 10, 1}, {kLive, 0xA2, kNow - 5, kNow + 5, 2}}),
       AnchorRole::UpdateLive, 0xA2},
      {"an earlier valid record stays when a later one is expired",
       anchorsBytes(
           1, {{kLive, 0xA1, kNow - 10, kNow + 10, 1}, {kLive, 0xA2, kNow - 10, kNow - 1, 1}}),
       AnchorRole::UpdateLive, 0xA1},
      {"valid from now until now", anchorsBytes(1, {{kLive, 0xA1, kNow, kNow, 1}}),
       AnchorRole::UpdateLive, 0xA1},
      {"not yet valid", anchorsBytes(1, {{kLive, 0xA1, kNow + 1, kNow + 10, 1}}),
       AnchorRole::UpdateLive, std::nullopt},
      {"expired a second ago", anchorsBytes(1, {{kLive, 0xA1, kNow - 10, kNow - 1, 1}}),
       AnchorRole::UpdateLive, std::nullopt},
      {"status 0 never", anchorsBytes(1, {{kLive, 0xA1, kNow - 10, kNow + 10, 0}}),
       AnchorRole::UpdateLive, std::nullopt},
      {"status 3 never", anchorsBytes(1, {{kLive, 0xA1, kNow - 10, kNow + 10, 3}}),
       AnchorRole::UpdateLive, std::nullopt},
      {"status 2 is usable", anchorsBytes(1, {{kTest, 0xB1, kNow - 10, kNow + 10, 2}}),
       AnchorRole::UpdateTest, 0xB1},
      {"other roles skipped",
       anchorsBytes(1,
                    {{kTest, 0xB1, kNow - 10, kNow + 10, 1}, {9, 0xC1, kNow - 10, kNow + 10, 1}}),
       AnchorRole::UpdateLive, std::nullopt},
      {"negative dates are signed", anchorsBytes(1, {{kLive, 0xA1, -100, kNow, 1}}),
       AnchorRole::UpdateLive, 0xA1},
      {"count says 3, two whole records: nothing at all",
       anchorsBytes(
           1, {{kLive, 0xA1, kNow - 10, kNow + 10, 1}, {kTest, 0xB1, kNow - 10, kNow + 10, 1}}, 3),
       AnchorRole::UpdateLive, std::nullopt},
      {"count 1 of two records reads only the first",
       anchorsBytes(
           1, {{kLive, 0xA1, kNow - 10, kNow + 10, 1}, {kLive, 0xA2, kNow - 10, kNow + 10, 1}}, 1),
       AnchorRole::UpdateLive, 0xA1},
      {"exactly 72 bytes, count 0", anchorsBytes(1, {}), AnchorRole::UpdateLive, std::nullopt},
      {"71 bytes", anchorsBytes(1, {}).substr(0, 71), AnchorRole::UpdateLive, std::nullopt},
      {"wrong magic", "KRNB" + anchorsBytes(1, {{kLive, 0xA1, kNow - 10, kNow + 10, 1}}).substr(4),
       AnchorRole::UpdateLive, std::nullopt},
      {"a record cut short",
       anchorsBytes(1, {{kLive, 0xA1, kNow - 10, kNow + 10, 1}}).substr(0, 72 + 153),
       AnchorRole::UpdateLive, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    writeBytes(dir_ / "a.krna", row.bytes);
    std::optional<AnchorKey> key = findAnchorKey(dir_ / "a.krna", row.role, kNow);
    ASSERT_EQ(key.has_value(), row.key.has_value());
    if (row.key) {
      EXPECT_EQ(*key, keyOf(*row.key));
    }
  }
  EXPECT_FALSE(findAnchorKey(dir_ / "missing.krna", AnchorRole::UpdateLive, kNow));
  // The overload without a time uses the system clock.
  writeBytes(dir_ / "a.krna", anchorsBytes(1, {{kLive, 0xA1, 0, INT64_MAX, 1}}));
  EXPECT_EQ(findAnchorKey(dir_ / "a.krna", AnchorRole::UpdateLive), keyOf(0xA1));
}

TEST_F(TrustAnchorsTest, ReadAnchorRoot) {
  std::string full = anchorsBytes(7, {});
  writeBytes(dir_ / "a", full.substr(0, 38));
  EXPECT_EQ(readAnchorRoot(dir_ / "a"), keyOf(7));
  writeBytes(dir_ / "a", full.substr(0, 37));
  EXPECT_FALSE(readAnchorRoot(dir_ / "a"));
  writeBytes(dir_ / "a", "krna" + full.substr(4));
  EXPECT_FALSE(readAnchorRoot(dir_ / "a"));
  EXPECT_FALSE(readAnchorRoot(dir_ / "missing"));
}

TEST_F(TrustAnchorsTest, TrustAnchorsPathFromTheEnvironment) {
  const struct {
    const char* why;
    const char* mirel;
    const char* krn;
    const char* expected;
  } rows[] = {
      {"first variable", "/a/m.krna", "/a/k.krna", "/a/m.krna"},
      {"first empty, second used", "", "/a/k.krna", "/a/k.krna"},
      {"first unset, second used", nullptr, "/a/k.krna", "/a/k.krna"},
      {"both empty", "", "", ""},
      {"neither set", nullptr, nullptr, ""},
      {"UTF-8 taken as it is", "/a/Schlüssel.krna", nullptr, "/a/Schlüssel.krna"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    AnchorEnvironment environment(row.mirel, row.krn);
    EXPECT_EQ(trustAnchorsPath().string(), row.expected);
  }
}

TEST_F(TrustAnchorsTest, ResolveChannelKey) {
  const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  std::vector<uint8_t> fromHex;
  for (int i = 0; i < 2; ++i) {
    for (int byte : {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,
                     0xdd, 0xee, 0xff}) {
      fromHex.push_back(static_cast<uint8_t>(byte));
    }
  }
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  fs::path both = dir_ / "both.krna";
  writeBytes(both, anchorsBytes(1, {{kLive, 0xA1, now - 100, now + 3600, 1},
                                    {kTest, 0xB1, now - 100, now + 3600, 1}}));
  fs::path testOnly = dir_ / "test-only.krna";
  writeBytes(testOnly, anchorsBytes(1, {{kTest, 0xB1, now - 100, now + 3600, 1}}));
  fs::path liveOnly = dir_ / "live-only.krna";
  writeBytes(liveOnly, anchorsBytes(1, {{kLive, 0xA1, now - 100, now + 3600, 1}}));
  std::vector<uint8_t> live(32, 0xA1);
  std::vector<uint8_t> test(32, 0xB1);
  const std::string bothName = both.string();
  const std::string testOnlyName = testOnly.string();
  const std::string liveOnlyName = liveOnly.string();

  std::string nonHex = hex;
  nonHex[10] = 'g';
  const struct {
    const char* why;
    std::string publicKeyHex;
    bool live;
    const char* anchors;  // nullptr: no variable set
    std::vector<uint8_t> expected;
  } rows[] = {
      {"64 hex digits win over configured anchors", hex, true, bothName.c_str(), fromHex},
      {"64 hex digits without anchors", hex, false, nullptr, fromHex},
      {"63 digits fall back to the anchors", hex.substr(1), true, bothName.c_str(), live},
      {"a non-hex digit falls back to the anchors", nonHex, true, bothName.c_str(), live},
      {"test channel takes the test key first", "", false, bothName.c_str(), test},
      {"live channel with only a test key", "", true, testOnlyName.c_str(), test},
      {"test channel with only a live key", "", false, liveOnlyName.c_str(), live},
      {"no anchors configured", "", true, nullptr, {}},
      {"anchors file missing", "", true, "/nonexistent/a.krna", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    AnchorEnvironment environment(row.anchors, nullptr);
    EXPECT_EQ(resolveChannelKey(row.publicKeyHex, row.live), row.expected);
  }
}

TEST_F(TrustAnchorsTest, AdoptTrustAnchors) {
  const std::string rootOne = anchorsBytes(1, {{kLive, 0xA1, 0, kNow, 1}});
  const std::string rootOneNewer = anchorsBytes(1, {{kLive, 0xA2, 0, kNow, 1}});
  const std::string rootTwo = anchorsBytes(2, {{kLive, 0xA3, 0, kNow, 1}});

  const struct {
    const char* why;
    std::optional<std::string> active;  // none: no active file
    bool activePathEmpty;
    std::string newBytes;
    bool adopted;
    const char* message;
  } rows[] = {
      {"same root replaces", rootOne, false, rootOneNewer, true, "Vertrauensanker übernommen."},
      {"no active path: copied", std::nullopt, true, rootTwo, true, "Vertrauensanker übernommen."},
      {"active file absent: copied", std::nullopt, false, rootTwo, true,
       "Vertrauensanker übernommen."},
      {"new file without magic", rootOne, false, "XXXX" + rootOneNewer.substr(4), false,
       "Neue Anker ungültig."},
      {"new file of 37 bytes", rootOne, false, rootOneNewer.substr(0, 37), false,
       "Neue Anker ungültig."},
      {"active file unreadable", std::string("garbage"), false, rootOneNewer, false,
       "Bestehende Anker unlesbar."},
      {"different root", rootOne, false, rootTwo, false,
       "Neue Anker haben eine andere Wurzel – Ablehnung."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(dir_);
    fs::path active = dir_ / "active" / "anchors.krna";
    fs::path destination = dir_ / "dest" / "sub" / "anchors.krna";
    if (row.active) writeBytes(active, *row.active);
    writeBytes(dir_ / "new.krna", row.newBytes);
    std::string message;
    EXPECT_EQ(adoptTrustAnchors(row.activePathEmpty ? fs::path() : active, dir_ / "new.krna",
                                destination, message),
              row.adopted);
    EXPECT_EQ(message, row.message);
    EXPECT_EQ(fs::exists(destination), row.adopted);
    if (row.adopted) {
      EXPECT_EQ(readBytes(destination), row.newBytes);
    }
    EXPECT_FALSE(fs::exists(destination.string() + ".tmp"));
    if (row.active) {
      EXPECT_EQ(readBytes(active), *row.active);
    }
  }
}

TEST_F(TrustAnchorsTest, AdoptionFailuresLeaveTheActiveFile) {
  const std::string current = anchorsBytes(1, {{kLive, 0xA1, 0, kNow, 1}});
  const std::string newer = anchorsBytes(1, {{kLive, 0xA2, 0, kNow, 1}});
  fs::path active = dir_ / "anchors.krna";
  writeBytes(active, current);
  writeBytes(dir_ / "new.krna", newer);
  std::string message;

  // The disk is full while the temporary is written: the copy fails, nothing is left.
  test::FaultFileSystem faults;
  faults.failWritesTo(active, 100);
  EXPECT_FALSE(adoptTrustAnchors(active, dir_ / "new.krna", active, message, faults));
  EXPECT_EQ(message, "Anker konnten nicht geschrieben werden.");
  EXPECT_EQ(readBytes(active), current);
  ASSERT_EQ(faults.temporaries().size(), 1u);
  EXPECT_FALSE(fs::exists(faults.temporaries()[0]));

  // The destination is a folder with content: the rename fails and the temporary is removed.
  fs::path blocked = dir_ / "blocked.krna";
  writeBytes(blocked / "inside", "x");
  EXPECT_FALSE(adoptTrustAnchors(active, dir_ / "new.krna", blocked, message, faults));
  EXPECT_EQ(message, "Anker konnten nicht aktiviert werden.");
  ASSERT_EQ(faults.temporaries().size(), 2u);
  EXPECT_FALSE(fs::exists(faults.temporaries()[1]));
  EXPECT_EQ(readBytes(active), current);

  if (!mirel::test::canMakeSymlinks(dir_)) GTEST_SKIP() << mirel::test::kNoSymlinksReason;
  // A link planted at the old fixed temporary name is neither written nor in the way.
  writeBytes(dir_ / "victim", "someone else's");
  fs::create_symlink(dir_ / "victim", dir_ / "anchors.krna.tmp");
  EXPECT_TRUE(adoptTrustAnchors(active, dir_ / "new.krna", active, message));
  EXPECT_EQ(readBytes(dir_ / "victim"), "someone else's");
  EXPECT_EQ(readBytes(active), newer);
  writeBytes(active, current);

  // A status query that fails for another reason than "not found" is an error.
  fs::create_symlink("loop.krna", dir_ / "loop.krna");
  EXPECT_THROW(adoptTrustAnchors(dir_ / "loop.krna", dir_ / "new.krna", active, message),
               fs::filesystem_error);
}

TEST_F(TrustAnchorsTest, AdoptInstalledAnchors) {
  const std::string current = anchorsBytes(1, {{kLive, 0xA1, 0, kNow, 1}});
  const std::string sameRoot = anchorsBytes(1, {{kLive, 0xA2, 0, kNow, 1}});
  const std::string otherRoot = anchorsBytes(2, {{kLive, 0xA3, 0, kNow, 1}});
  const struct {
    const char* why;
    std::vector<std::pair<const char*, std::string>> shipped;
    bool configured;
    std::string expectedActive;
  } rows[] = {
      {"server file with the same root replaces",
       {{"server/trust-anchors.krna", sameRoot}},
       true,
       sameRoot},
      {"top-level file with the same root replaces",
       {{"trust-anchors.krna", sameRoot}},
       true,
       sameRoot},
      {"another root is refused", {{"server/trust-anchors.krna", otherRoot}}, true, current},
      {"only the first present candidate counts",
       {{"client/trust-anchors.krna", otherRoot}, {"server/trust-anchors.krna", sameRoot}},
       true,
       current},
      {"client file comes first",
       {{"client/trust-anchors.krna", sameRoot}, {"trust-anchors.krna", otherRoot}},
       true,
       sameRoot},
      {"nothing shipped", {}, true, current},
      {"no active path: nothing happens",
       {{"server/trust-anchors.krna", sameRoot}},
       false,
       current},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(dir_);
    fs::path install = dir_ / "install";
    fs::create_directories(install);
    fs::path active = dir_ / "active.krna";
    writeBytes(active, current);
    for (const auto& [relative, bytes] : row.shipped) writeBytes(install / relative, bytes);
    AnchorEnvironment environment(row.configured ? active.string().c_str() : nullptr, nullptr);
    adoptInstalledAnchors(install);
    EXPECT_EQ(readBytes(active), row.expectedActive);
  }

  fs::create_directories(dir_ / "install" / "client");
  if (!mirel::test::canMakeSymlinks(dir_)) GTEST_SKIP() << mirel::test::kNoSymlinksReason;
  fs::create_symlink("trust-anchors.krna", dir_ / "install" / "client" / "trust-anchors.krna");
  AnchorEnvironment environment((dir_ / "active.krna").string().c_str(), nullptr);
  EXPECT_THROW(adoptInstalledAnchors(dir_ / "install"), fs::filesystem_error);
}

}  // namespace
}  // namespace mirel::engine
