// Reading small files that someone else may have touched, private folders, and path text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "platform/file_content.h"
#include "platform/paths.h"
#include "platform/private_folder.h"
#include "platform/utf8.h"
#include "support/scratch_folder.h"

namespace mirel::platform {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using test::ScratchFolder;
using test::writeText;

bool isValidUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    char32_t codePoint = 0;
    size_t length = utf8SequenceAt(text, at, codePoint);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

TEST(ReadSmallFile, OnlyRegularFilesWithinTheCapWithoutWaiting) {
  struct Row {
    const char* why;
    std::function<void(const fs::path&)> make;
    LinkRule links;
    SmallFileRead expected;
  };
  const Row rows[] = {
      {"a regular file within the cap", [](const fs::path& file) { writeText(file, "hallo"); },
       LinkRule::Refuse, SmallFileRead::Ok},
      {"exactly the cap", [](const fs::path& file) { writeText(file, std::string(64, 'x')); },
       LinkRule::Refuse, SmallFileRead::Ok},
      {"one byte above the cap",
       [](const fs::path& file) { writeText(file, std::string(65, 'x')); }, LinkRule::Refuse,
       SmallFileRead::TooLarge},
      {"nothing there", [](const fs::path&) {}, LinkRule::Refuse, SmallFileRead::Missing},
      {"a FIFO without a writer does not block the open",
       [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, LinkRule::Follow,
       SmallFileRead::NotRegularFile},
      {"a link to /dev/zero, refused as a link",
       [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, LinkRule::Refuse,
       SmallFileRead::NotRegularFile},
      {"a link to /dev/zero, followed: a device is no regular file",
       [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, LinkRule::Follow,
       SmallFileRead::NotRegularFile},
      {"a link to a regular file, refused",
       [](const fs::path& file) {
         writeText(file.string() + ".real", "hallo");
         fs::create_symlink(file.string() + ".real", file);
       },
       LinkRule::Refuse, SmallFileRead::NotRegularFile},
      {"a link to a regular file, followed",
       [](const fs::path& file) {
         writeText(file.string() + ".real", "hallo");
         fs::create_symlink(file.string() + ".real", file);
       },
       LinkRule::Follow, SmallFileRead::Ok},
      {"a folder", [](const fs::path& file) { fs::create_directory(file); }, LinkRule::Refuse,
       SmallFileRead::NotRegularFile},
      {"a 300 MB sparse file is not read at all",
       [](const fs::path& file) {
         writeText(file, "x");
         fs::resize_file(file, 300ull * 1024 * 1024);
       },
       LinkRule::Refuse, SmallFileRead::TooLarge},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScratchFolder scratch;
    const fs::path file = scratch.path() / "settings.json";
    row.make(file);
    std::string content = "stale";
    EXPECT_EQ(readSmallFile(file, 64, &content, row.links), row.expected);
    if (row.expected == SmallFileRead::Ok) {
      EXPECT_NE(content, "stale");
    }
  }
}

TEST(PrivateFolder, CreatesChecksAndTightens) {
  struct Row {
    const char* why;
    std::optional<unsigned> existingMode;  // nullopt: nothing there yet
    uid_t owner;
    FolderCreation creation;
    PrivateFolder expected;
    unsigned modeAfter;  // 0: no folder afterwards
  };
  const uid_t self = ::geteuid();
  const Row rows[] = {
      {"made for the owner alone, whatever the umask", std::nullopt, self, FolderCreation::Create,
       PrivateFolder::Ready, 0700},
      {"missing and not to be made", std::nullopt, self, FolderCreation::ExistingOnly,
       PrivateFolder::Missing, 0},
      {"own and private", 0700, self, FolderCreation::ExistingOnly, PrivateFolder::Ready, 0700},
      {"own and readable by all: tightened", 0755, self, FolderCreation::Create,
       PrivateFolder::Ready, 0700},
      {"own and readable by the group: tightened", 0750, self, FolderCreation::ExistingOnly,
       PrivateFolder::Ready, 0700},
      {"own and writable by all: refused, left as it is", 0777, self, FolderCreation::Create,
       PrivateFolder::OpenToOthers, 0777},
      {"own and writable by the group: refused", 0730, self, FolderCreation::Create,
       PrivateFolder::OpenToOthers, 0730},
      {"another user's private folder: refused although root could use it", 0700, 65534,
       FolderCreation::Create, PrivateFolder::OwnedByOther, 0700},
      {"another user's open folder: refused", 0777, 65534, FolderCreation::ExistingOnly,
       PrivateFolder::OwnedByOther, 0777},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScratchFolder scratch;
    const fs::path folder = scratch.path() / "a" / "mirel-launcher";
    if (row.existingMode) {
      fs::create_directories(folder);
      ASSERT_EQ(::chmod(folder.c_str(), *row.existingMode), 0);
      ASSERT_EQ(::chown(folder.c_str(), row.owner, row.owner), 0);
    }
    const mode_t oldMask = ::umask(0);
    EXPECT_EQ(preparePrivateFolder(folder, row.creation), row.expected);
    ::umask(oldMask);
    if (row.modeAfter == 0) {
      EXPECT_FALSE(fs::exists(folder));
    } else {
      EXPECT_EQ(modeOf(folder), row.modeAfter);
    }
  }
}

TEST(PrivateFolder, SomethingElseAtTheNameCannotBeUsed) {
  ScratchFolder scratch;
  writeText(scratch.path() / "file", "x");
  EXPECT_EQ(preparePrivateFolder(scratch.path() / "file", FolderCreation::Create),
            PrivateFolder::CannotCreate);
  EXPECT_EQ(preparePrivateFolder(scratch.path() / "file" / "below", FolderCreation::Create),
            PrivateFolder::CannotCreate);
}

TEST(AccountHomeFolder, ComesFromThePasswordDatabase) {
  std::optional<fs::path> home = accountHomeFolder();
  ASSERT_TRUE(home.has_value());
  EXPECT_TRUE(home->is_absolute());
  EXPECT_NE(*home, fs::temp_directory_path());
}

TEST(PathText, AnyFileNameBecomesValidUtf8AndComesBackByteForByte) {
  const std::string escapeForFF = "\xF4\x8F\xBB\xBF";  // U+10FEFF stands for the byte 0xFF
  struct Row {
    const char* why;
    std::string name;
    std::string text;  // expected UTF-8; empty: not checked
  };
  const Row rows[] = {
      {"ASCII stays", "/spiele/mirel", "/spiele/mirel"},
      {"UTF-8 stays", "/spiele/Grüße/ß€𝄞", "/spiele/Grüße/ß€𝄞"},
      {"a stray byte becomes one private-use character", "/a\xFF", "/a" + escapeForFF},
      {"Latin-1 text", "/M\xFCnchen", ""},
      {"a cut sequence", "/x\xE2\x82", ""},
      {"an overlong slash stays bytes, never a slash", "/x\xC0\xAF", ""},
      {"an encoded surrogate", "/x\xED\xA0\x80", ""},
      {"a name that already holds an escape character is escaped itself", "/x" + escapeForFF, ""},
      {"only bytes above 0x7F", "\x80\x81\xFE\xFF", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const fs::path path(row.name);
    const std::string text = pathToUtf8(path);
    EXPECT_TRUE(isValidUtf8(text));
    if (!row.text.empty()) {
      EXPECT_EQ(text, row.text);
    }
    EXPECT_EQ(pathFromUtf8(text).native(), row.name);
  }
}

TEST(PathText, RandomByteStringsRoundTrip) {
  std::mt19937 random(20261218);
  std::uniform_int_distribution<int> byte(1, 255);
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 20000; ++round) {
    std::string name;
    for (int index = length(random); index > 0; --index)
      name.push_back(static_cast<char>(byte(random)));
    const std::string text = pathToUtf8(fs::path(name));
    ASSERT_TRUE(isValidUtf8(text)) << round;
    ASSERT_EQ(pathFromUtf8(text).native(), name) << round;
  }
}

TEST(PathText, AFolderWithANameThatIsNotUtf8CanBeUsedThroughItsText) {
  ScratchFolder scratch;
  const fs::path folder = scratch.path() / "Spiel-\xFF\xC3";
  fs::create_directories(folder);
  writeText(folder / "inside", "da");
  EXPECT_TRUE(fs::exists(pathFromUtf8(pathToUtf8(folder / "inside"))));
}

}  // namespace
}  // namespace mirel::platform
