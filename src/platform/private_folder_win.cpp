#include "platform/private_folder.h"

#include <aclapi.h>
#include <shlobj.h>

#include <random>

#include "platform/win_text.h"

namespace mirel::platform {
namespace {

constexpr ACCESS_MASK kWriting = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                 FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                                 WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The system itself and the machine's administrators may change any folder anyway; their
// entries neither open a folder to others nor need tightening.
bool isTrustedAccount(PSID sid) {
  return ::IsWellKnownSid(sid, WinLocalSystemSid) ||
         ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
         ::IsWellKnownSid(sid, WinCreatorOwnerSid);
}

struct SecurityInfo {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~SecurityInfo() {
    if (descriptor) ::LocalFree(descriptor);
  }
};

// Judges the folder through one handle, so that the folder checked is the folder changed.
PrivateFolder checkAndTighten(HANDLE folder) {
  OwnerOnlySecurity ownerOnly;
  if (!ownerOnly.valid()) return PrivateFolder::CannotCreate;
  SecurityInfo info;
  PSID owner = nullptr;
  PACL acl = nullptr;
  if (::GetSecurityInfo(folder, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &acl, nullptr, &info.descriptor) != ERROR_SUCCESS) {
    return PrivateFolder::CannotCreate;
  }
  if (!owner || !::EqualSid(owner, ownerOnly.user())) return PrivateFolder::OwnedByOther;
  // No access list at all lets everyone do everything.
  if (!acl) return PrivateFolder::OpenToOthers;
  bool sharedWithOthers = false;
  for (DWORD index = 0; index < acl->AceCount; ++index) {
    void* entry = nullptr;
    if (!::GetAce(acl, index, &entry)) return PrivateFolder::CannotCreate;
    const auto* header = static_cast<ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
      continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (::EqualSid(sid, ownerOnly.user()) || isTrustedAccount(sid)) continue;
    if ((allowed->Mask & kWriting) != 0) return PrivateFolder::OpenToOthers;
    sharedWithOthers = true;
  }
  if (sharedWithOthers &&
      ::SetSecurityInfo(folder, SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, ownerOnly.accessList(), nullptr) != ERROR_SUCCESS) {
    return PrivateFolder::CannotTighten;
  }
  return PrivateFolder::Ready;
}

}  // namespace

PrivateFolder preparePrivateFolder(const std::filesystem::path& folder, FolderCreation creation) {
  if (creation == FolderCreation::Create) {
    std::error_code error;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
    if (error) return PrivateFolder::CannotCreate;
    OwnerOnlySecurity ownerOnly;
    if (!ownerOnly.valid()) return PrivateFolder::CannotCreate;
    if (!::CreateDirectoryW(folder.c_str(), ownerOnly.attributes()) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return PrivateFolder::CannotCreate;
    }
  }
  // Reparse points are opened as themselves: a link in the folder's place is not our folder.
  OwnedHandle handle(
      ::CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) {
    const DWORD error = ::GetLastError();
    if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
        creation == FolderCreation::ExistingOnly) {
      return PrivateFolder::Missing;
    }
    return PrivateFolder::CannotCreate;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return PrivateFolder::CannotCreate;
  // A link or junction at the folder's name: its target would be tightened and trusted.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return PrivateFolder::IsLink;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return PrivateFolder::CannotCreate;
  return checkAndTighten(handle.get());
}

std::optional<std::filesystem::path> createPrivateTemporaryFolder(std::string_view prefix) {
  wchar_t base[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  OwnerOnlySecurity ownerOnly;
  if (!ownerOnly.valid()) return std::nullopt;
  static constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  // CreateDirectoryW refuses a taken name; a name taken meanwhile only means another draw.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring name = widen(prefix);
    for (int index = 0; index < 6; ++index) {
      name += kLetters[random() % (sizeof(kLetters) / sizeof(kLetters[0]) - 1)];
    }
    const std::filesystem::path folder = std::filesystem::path(base) / name;
    if (::CreateDirectoryW(folder.c_str(), ownerOnly.attributes())) return folder;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> userDataRoot() {
  const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (length > 1) {
    std::wstring value(length, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), length);
    if (got > 0 && got < length) {
      value.resize(got);
      return std::filesystem::path(value);
    }
  }
  wchar_t* folder = nullptr;
  if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &folder) !=
      S_OK) {
    if (folder) ::CoTaskMemFree(folder);
    return std::nullopt;
  }
  std::filesystem::path root(folder);
  ::CoTaskMemFree(folder);
  return root;
}

std::optional<std::filesystem::path> accountHomeFolder() {
  wchar_t* folder = nullptr;
  if (::SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DONT_VERIFY, nullptr, &folder) != S_OK) {
    if (folder) ::CoTaskMemFree(folder);
    return std::nullopt;
  }
  std::filesystem::path home(folder);
  ::CoTaskMemFree(folder);
  if (!home.is_absolute()) return std::nullopt;
  return home;
}

}  // namespace mirel::platform
