// Reading small files that someone else may have touched, private folders, and path text.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <iostream>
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
using test::ScratchFolder;
using test::writeText;

// A device that reads without end, by its name on this system.
#ifdef _WIN32
const fs::path kDevice = L"\\\\.\\NUL";
#else
const fs::path kDevice = "/dev/zero";
#endif

// Walks the text one sequence at a time. A length of 0 marks bytes that are no valid sequence, and
// returning there also keeps the loop from standing still. An empty text is valid.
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
  enum class Needs { Nothing, Links, Fifos };
  struct Row {
    const char* why;
    // Puts the entry at the given path; a row that makes nothing leaves the path missing.
    std::function<void(const fs::path&)> make;
    LinkRule links;
    SmallFileRead expected;
    // What the system must be able to make for this row. Rows that need nothing special leave it
    // out.
    Needs needs = Needs::Nothing;
    fs::path at = {};  // read there instead of the made file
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
       [](const fs::path& file) { ASSERT_TRUE(test::makeFifo(file)); }, LinkRule::Follow,
       SmallFileRead::NotRegularFile, Needs::Fifos},
      {"a device is no regular file", [](const fs::path&) {}, LinkRule::Follow,
       SmallFileRead::NotRegularFile, Needs::Nothing, kDevice},
      {"a link to a device, refused as a link",
       [](const fs::path& file) { fs::create_symlink(kDevice, file); }, LinkRule::Refuse,
       SmallFileRead::NotRegularFile, Needs::Links},
      {"a link to a device, followed: a device is no regular file",
       [](const fs::path& file) { fs::create_symlink(kDevice, file); }, LinkRule::Follow,
       SmallFileRead::NotRegularFile, Needs::Links},
      {"a link to a regular file, refused",
       [](const fs::path& file) {
         // The real file lies beside the link under a longer name, so the link itself has the path
         // that is read.
         writeText(file.string() + ".real", "hallo");
         fs::create_symlink(file.string() + ".real", file);
       },
       LinkRule::Refuse, SmallFileRead::NotRegularFile, Needs::Links},
      {"a link to a regular file, followed",
       [](const fs::path& file) {
         writeText(file.string() + ".real", "hallo");
         fs::create_symlink(file.string() + ".real", file);
       },
       LinkRule::Follow, SmallFileRead::Ok, Needs::Links},
      {"a folder", [](const fs::path& file) { fs::create_directory(file); }, LinkRule::Refuse,
       SmallFileRead::NotRegularFile},
      {"a 300 MB sparse file is not read at all",
       [](const fs::path& file) {
         writeText(file, "x");
         // Growing the file this way sets its size without writing 300 MB. The answer has to come
         // from the size, before any content is read.
         fs::resize_file(file, 300ull * 1024 * 1024);
       },
       LinkRule::Refuse, SmallFileRead::TooLarge},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScratchFolder scratch;
    // Only the row is skipped, with a line of output: GTEST_SKIP would end the whole test and take
    // the remaining rows with it.
    const char* skipped = nullptr;
    if (row.needs == Needs::Links && !test::canMakeSymlinks(scratch.path()))
      skipped = test::kNoSymlinksReason;
    // Making a FIFO is the only way to find out whether it works. The trial has its own name, so
    // the row can still make one at the path it reads.
    if (row.needs == Needs::Fifos && !test::makeFifo(scratch.path() / "probe"))
      skipped = "Windows folders hold no FIFOs (docs/windows.md)";
    if (skipped) {
      std::cout << "row \"" << row.why << "\" skipped: " << skipped << "\n";
      continue;
    }
    const fs::path file = scratch.path() / "settings.json";
    row.make(file);
    std::string content = "stale";
    // The cap is 64 bytes and belongs to the allowed sizes: 64 characters are read, 65 are too
    // large.
    EXPECT_EQ(readSmallFile(row.at.empty() ? file : row.at, 64, &content, row.links), row.expected);
    if (row.expected == SmallFileRead::Ok) {
      // The rows that succeed hold different contents, so this only asks that the old text was
      // replaced.
      EXPECT_NE(content, "stale");
    }
  }
}

TEST(PrivateFolder, CreatesChecksAndTightens) {
#ifdef _WIN32
  GTEST_SKIP() << "modes and owner ids are POSIX; private_folder_win_test asks the access list "
                  "(docs/windows.md)";
#else
  struct Row {
    const char* why;
    std::optional<unsigned> existingMode;  // nullopt: nothing there yet
    // Rows with owner 65534 need root, since an ordinary user cannot give a folder away; without
    // it the assertion on chown ends the test.
    uid_t owner;
    FolderCreation creation;
    PrivateFolder expected;
    unsigned modeAfter;  // 0: no folder afterwards
  };
  // The effective user is the one new folders belong to, so it is the one that counts as the
  // owner.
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
    // The parent "a" is missing as well in the rows without a folder, so creating has to make the
    // whole path.
    const fs::path folder = scratch.path() / "a" / "mirel-launcher";
    if (row.existingMode) {
      fs::create_directories(folder);
      // The mode is set after creating, because the umask would take bits away from a folder made
      // with 0777.
      ASSERT_EQ(::chmod(folder.c_str(), *row.existingMode), 0);
      ASSERT_EQ(::chown(folder.c_str(), row.owner, row.owner), 0);
    }
    // With an empty umask nothing is taken from the mode the code asks for, so 0700 can only come
    // from the code itself. The umask belongs to the whole process and is put back right after the
    // call; the check between does not leave the test, so that line is reached.
    const mode_t oldMask = ::umask(0);
    EXPECT_EQ(preparePrivateFolder(folder, row.creation), row.expected);
    ::umask(oldMask);
    if (row.modeAfter == 0) {
      // Asking for an existing folder only must not create one on the side.
      EXPECT_FALSE(fs::exists(folder));
    } else {
      EXPECT_EQ(test::modeOf(folder), row.modeAfter);
    }
  }
#endif
}

TEST(PrivateFolder, SomethingElseAtTheNameCannotBeUsed) {
  ScratchFolder scratch;
  writeText(scratch.path() / "file", "x");
  // A file has the name itself here, and below it stands where a parent folder should be. Neither
  // is removed to make room.
  EXPECT_EQ(preparePrivateFolder(scratch.path() / "file", FolderCreation::Create),
            PrivateFolder::CannotCreate);
  EXPECT_EQ(preparePrivateFolder(scratch.path() / "file" / "below", FolderCreation::Create),
            PrivateFolder::CannotCreate);
}

TEST(AccountHomeFolder, ComesFromThePasswordDatabase) {
  std::optional<fs::path> home = accountHomeFolder();
  ASSERT_TRUE(home.has_value());
  EXPECT_TRUE(home->is_absolute());
  // The right path depends on the account running the test, so only its form is checked, and that
  // it is not just the folder for temporary files.
  EXPECT_NE(*home, fs::temp_directory_path());
}

// The POSIX question: a name is any bytes. Windows names are UTF-16 units (below).
TEST(PathText, AnyFileNameBecomesValidUtf8AndComesBackByteForByte) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are UTF-16, not bytes: PathText.AnyWindowsName... asks there";
#else
  const std::string escapeForFF = "\xF4\x8F\xBB\xBF";  // U+10FEFF stands for the byte 0xFF
  struct Row {
    const char* why;
    std::string name;
    // Where it is empty, the row still has to give valid UTF-8 and come back as the same bytes.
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
    // The way back must be exact, which is why a name already holding an escape character is
    // escaped itself: left as it is, U+10FEFF would come back as the byte 0xFF, and two different
    // names would share one text.
    EXPECT_EQ(pathFromUtf8(text).native(), row.name);
  }
#endif
}

TEST(PathText, RandomByteStringsRoundTrip) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are UTF-16, not bytes: PathText.AnyWindowsName... asks there";
#else
  // The fixed seed gives the same names on each run, so the round printed by a failure can be
  // found again.
  std::mt19937 random(20261218);
  // Starts at 1, because a zero byte cannot be part of a file name. The slash is among the values,
  // so whole paths are tried too.
  std::uniform_int_distribution<int> byte(1, 255);
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 20000; ++round) {
    std::string name;
    for (int index = length(random); index > 0; --index)
      name.push_back(static_cast<char>(byte(random)));
    const std::string text = pathToUtf8(fs::path(name));
    // ASSERT stops at the first bad name and spares the log thousands of follow-up failures.
    ASSERT_TRUE(isValidUtf8(text)) << round;
    ASSERT_EQ(pathFromUtf8(text).native(), name) << round;
  }
#endif
}

// Two names have one key exactly where this system's file system takes them for one file: a
// file made under one spelling is found under the other.
TEST(PathText, NameKeysAreEqualWhereTwoNamesAreOneFile) {
  ScratchFolder scratch;
  writeText(scratch.path() / pathFromUtf8("Data-\xc3\x84.pak"), "x");  // "Data-Ä.pak"
  // Asks the file system itself instead of going by the platform: the file was made with capital
  // letters and is looked up in small ones. The umlaut shows whether folding goes beyond ASCII.
  const bool foldsCase = fs::exists(scratch.path() / pathFromUtf8("data-\xc3\xa4.pak"));
  // Compares two answers, not two keys: where the lookup found the file the keys must be equal,
  // elsewhere they must differ.
  EXPECT_EQ(nameKey("Data-\xc3\x84.pak") == nameKey("data-\xc3\xa4.pak"), foldsCase);
  EXPECT_EQ(nameKey("Data/A.pak") == nameKey("data/a.pak"), foldsCase);
  // These hold on either kind of file system: different letters never share a key, and the same
  // name gives the same key each time.
  EXPECT_NE(nameKey("data/a.pak"), nameKey("data/b.pak"));
  EXPECT_EQ(nameKey("data/a.pak"), nameKey("data/a.pak"));
  EXPECT_EQ(nameKey(""), "");
}

// The Windows question: a name is UTF-16 units, surrogates not always paired.
TEST(PathText, AnyWindowsNameBecomesValidUtf8AndComesBackUnitForUnit) {
#ifndef _WIN32
  GTEST_SKIP() << "Linux names are bytes: the byte cases above ask there";
#else
  struct Row {
    const char* why;
    std::wstring name;
    std::string text;  // expected UTF-8; empty: not checked
  };
  // A lone surrogate is moved up by 0x102000 into the private-use range: 0xD800 becomes U+10F800
  // and 0xDFFF becomes U+10FFFF. The pair DBFF DFFF is the real character U+10FFFF; unescaped, it
  // would come back as the lone unit 0xDFFF.
  const Row rows[] = {
      {"ASCII stays", L"C:\\spiele\\mirel", "C:\\spiele\\mirel"},
      {"UTF-16 pairs stay", L"Gr\u00FC\u00DFe \u20AC \xD834\xDD1E",
       "Gr\u00FC\u00DFe \u20AC \U0001D11E"},
      {"a lone high surrogate becomes one private-use character", L"a\xD800", "a\U0010F800"},
      {"a lone low surrogate at the end", L"a\xDFFF", "a\U0010FFFF"},
      {"a pair the wrong way round", L"\xDC00\xD800", ""},
      {"a real character of the escape range is escaped itself", L"x\xDBFF\xDFFF", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string text = pathToUtf8(fs::path(row.name));
    EXPECT_TRUE(isValidUtf8(text));
    if (!row.text.empty()) EXPECT_EQ(text, row.text);
    EXPECT_EQ(pathFromUtf8(text).native(), row.name);
  }
  std::mt19937 random(20270104);
  // Mostly surrogates and the units of the escape range, where mistakes would be.
  const wchar_t units[] = {L'a', L'\\', 0xD800, 0xDBFF, 0xDBFE, 0xDC00, 0xDFFF, 0xDE00, 0x20AC};
  // The bounds of the distribution are inclusive, hence the 1 taken off. DBFE and DBFF are the
  // first halves of the characters from U+10F800 to U+10FFFF, so many names hold a real character
  // of the escape range, or half of one.
  std::uniform_int_distribution<size_t> pick(0, std::size(units) - 1);
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::wstring name;
    for (int index = length(random); index > 0; --index) name.push_back(units[pick(random)]);
    const std::string text = pathToUtf8(fs::path(name));
    ASSERT_TRUE(isValidUtf8(text)) << round;
    // Compared unit by unit, as two lone surrogates written side by side must not come back as
    // something else.
    ASSERT_EQ(pathFromUtf8(text).native(), name) << round;
  }
#endif
}

TEST(PathText, AFolderWithANameThatIsNotUtf8CanBeUsedThroughItsText) {
  ScratchFolder scratch;
#ifdef _WIN32
  const fs::path folder = scratch.path() / L"Spiel-\xD800";
  std::error_code error;
  // Takes the error instead of throwing, since a file system may refuse such a name. It may also
  // accept it and store another one, so the next line asks whether the folder can be found.
  fs::create_directories(folder, error);
  if (error || !fs::exists(folder))
    GTEST_SKIP() << "this file system keeps no lone surrogate in a name (Wine: docs/windows.md)";
#else
  // 0xFF never occurs in UTF-8, and 0xC3 announces a second byte that does not follow. The next
  // character in the path below is the separator, which must not be swallowed as that second byte.
  const fs::path folder = scratch.path() / "Spiel-\xFF\xC3";
#endif
  fs::create_directories(folder);
  writeText(folder / "inside", "da");
  // Goes to the disk with the converted path, so the text has to lead to the very file just
  // written and not merely look right.
  EXPECT_TRUE(fs::exists(pathFromUtf8(pathToUtf8(folder / "inside"))));
}

}  // namespace
}  // namespace mirel::platform
