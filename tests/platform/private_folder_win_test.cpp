// The private folder rules on Windows: the folder is the user's through its owner and access
// list, not a mode. A new folder gets an access list of the user alone; an existing one of
// ours that others may read is tightened to that; one that others may change is refused.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "platform/private_folder.h"
#include "support/file_access.h"
#include "support/scratch_folder.h"
#include "support/test_socket.h"

namespace mirel::platform {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

// Replaces the folder's access list by the one written in SDDL (for example "D:P(A;;FA;;;WD)":
// Everyone may do everything), or removes it with "null".
bool setAccessList(const fs::path& folder, const std::wstring& sddl) {
  if (sddl == L"null") {
    return ::SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return false;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
  const bool set =
      ::SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
  ::LocalFree(descriptor);
  return set;
}

// Wine keeps a folder's access list only as far as the file's mode bits carry it (the user,
// the group, everyone) and drops the flag that stops inheriting (docs/windows.md, where Wine
// differs).
constexpr const char kWineKeepsModeBitsOnly[] =
    "Wine keeps only what the mode bits carry of an access list (docs/windows.md)";

// Only the user (and the system's own accounts) in an access list that inherits nothing.
bool onlyTheUser(const std::wstring& sddl, const std::wstring& user) {
  if (sddl.rfind(test::runsUnderWine() ? L"D:" : L"D:P", 0) != 0) return false;
  for (size_t at = sddl.find(L'('); at != std::wstring::npos; at = sddl.find(L'(', at + 1)) {
    const size_t end = sddl.find(L')', at);
    const std::wstring entry = sddl.substr(at, end - at);
    const std::wstring who = entry.substr(entry.rfind(L';') + 1);
    if (who != user && who != L"SY" && who != L"BA") return false;
  }
  return true;
}

TEST(PrivateFolderWindows, CreatesChecksAndTightens) {
  const std::wstring user = test::currentUserSid();
  ASSERT_FALSE(user.empty());
  const struct {
    const char* why;
    const wchar_t* existing;  // its access list in SDDL; null: nothing there yet
    FolderCreation creation;
    PrivateFolder expected;
    bool userAloneAfter;          // the access list names the user alone afterwards
    bool modeBitsCarryIt = true;  // Wine can hold the access list before and after
  } rows[] = {
      {"made for the user alone", nullptr, FolderCreation::Create, PrivateFolder::Ready, true},
      {"missing and not to be made", nullptr, FolderCreation::ExistingOnly, PrivateFolder::Missing,
       false},
      {"readable by everyone: tightened", L"D:P(A;;FA;;;OW)(A;;FR;;;WD)",
       FolderCreation::ExistingOnly, PrivateFolder::Ready, true},
      {"readable by the users: tightened", L"D:P(A;;FA;;;OW)(A;;FRFX;;;BU)", FolderCreation::Create,
       PrivateFolder::Ready, true},
      {"writable by everyone: refused, left as it is", L"D:P(A;;FA;;;OW)(A;;FA;;;WD)",
       FolderCreation::Create, PrivateFolder::OpenToOthers, false},
      {"others may add files: refused", L"D:P(A;;FA;;;OW)(A;;0x2;;;BU)",
       FolderCreation::ExistingOnly, PrivateFolder::OpenToOthers, false, false},
      {"no access list at all lets everyone in: refused", L"null", FolderCreation::Create,
       PrivateFolder::OpenToOthers, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    if (!row.modeBitsCarryIt && test::runsUnderWine()) {
      std::cout << "row \"" << row.why << "\" skipped: " << kWineKeepsModeBitsOnly << "\n";
      continue;
    }
    ScratchFolder scratch;
    const fs::path folder = scratch.path() / "a" / "mirel-launcher";
    std::wstring before;
    if (row.existing) {
      fs::create_directories(folder);
      std::wstring sddl = row.existing;
      // "OW" (the owner) is not resolved in an access list; the user is named instead.
      for (size_t at = sddl.find(L";OW)"); at != std::wstring::npos; at = sddl.find(L";OW)"))
        sddl.replace(at + 1, 2, user);
      ASSERT_TRUE(setAccessList(folder, sddl));
      before = test::accessListSddl(folder);
    }
    EXPECT_EQ(preparePrivateFolder(folder, row.creation), row.expected);
    if (row.expected == PrivateFolder::Missing) {
      EXPECT_FALSE(fs::exists(folder));
      continue;
    }
    const std::wstring after = test::accessListSddl(folder);
    if (row.userAloneAfter && row.existing && test::runsUnderWine()) {
      // Wine reports the tightened folder's access list from its mode bits again.
      std::cout << "tightening not checked: " << kWineKeepsModeBitsOnly << "\n";
    } else if (row.userAloneAfter) {
      EXPECT_TRUE(onlyTheUser(after, user)) << std::string(after.begin(), after.end());
    } else {
      EXPECT_EQ(after, before) << "a refused folder is left as it is";
    }
  }
}

TEST(PrivateFolderWindows, SomethingElseAtTheNameCannotBeUsed) {
  ScratchFolder scratch;
  test::writeText(scratch.path() / "file", "x");
  EXPECT_EQ(preparePrivateFolder(scratch.path() / "file", FolderCreation::Create),
            PrivateFolder::CannotCreate);
  EXPECT_EQ(preparePrivateFolder(scratch.path() / "file" / "below", FolderCreation::Create),
            PrivateFolder::CannotCreate);
}

TEST(PrivateFolderWindows, ALinkAtTheNameIsRefused) {
  ScratchFolder scratch;
  if (!test::canMakeSymlinks(scratch.path())) GTEST_SKIP() << test::kNoSymlinksReason;
  fs::create_directory(scratch.path() / "target");
  fs::create_directory_symlink(scratch.path() / "target", scratch.path() / "link");
  EXPECT_EQ(preparePrivateFolder(scratch.path() / "link", FolderCreation::ExistingOnly),
            PrivateFolder::IsLink);
}

}  // namespace
}  // namespace mirel::platform
