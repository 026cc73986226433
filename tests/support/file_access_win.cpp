/*
 * Reads a file's access list as SDDL text and judges it by that text: whether the list is
 * protected from inheritance, and whom its entries name. A list that cannot be read counts as a
 * problem, so a failed query does not pass a check.
 */
#include "support/file_access.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "support/test_socket.h"

namespace mirel::test {
namespace {

std::string narrow(const std::wstring& text) {
  std::string result;
  for (wchar_t c : text) result += c < 0x80 ? static_cast<char>(c) : '?';
  return result;
}

}  // namespace

std::wstring accessListSddl(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return L"";
  }
  wchar_t* text = nullptr;
  std::wstring result;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    result = text;
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return result;
}

std::wstring currentUserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  // The SID is stored in this same buffer behind the TOKEN_USER that points to it, so the buffer
  // must be larger than the structure and aligned for it.
  alignas(TOKEN_USER) char buffer[256];
  DWORD size = sizeof buffer;
  std::wstring result;
  if (::GetTokenInformation(token, TokenUser, buffer, size, &size)) {
    wchar_t* text = nullptr;
    if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
      result = text;
      ::LocalFree(text);
    }
  }
  ::CloseHandle(token);
  return result;
}

std::string notOnlyTheUser(const std::filesystem::path& path) {
  const std::wstring sddl = accessListSddl(path);
  if (sddl.empty()) return "no access list to read: " + path.string();
  // "D:P" at the very start marks a protected list, one that takes nothing from its folder; rfind
  // with position 0 looks only there.
  if (!runsUnderWine() && sddl.rfind(L"D:P", 0) != 0)
    return "the list inherits from the folder: " + narrow(sddl);
  const std::wstring user = currentUserSid();
  for (size_t at = sddl.find(L'('); at != std::wstring::npos; at = sddl.find(L'(', at + 1)) {
    // `entry` leaves out the closing bracket: "(A;;FA;;;SY)" becomes "(A;;FA;;;SY", and the text
    // after its last ';' is "SY".
    const std::wstring entry = sddl.substr(at, sddl.find(L')', at) - at);
    const std::wstring who = entry.substr(entry.rfind(L';') + 1);
    // SY is the local system and BA the built-in administrators. If the user's SID could not be
    // read, `user` is empty and the user's own entry is reported as well.
    if (who != user && who != L"SY" && who != L"BA") return "others in the list: " + narrow(sddl);
  }
  return {};
}

std::string notNormal(const std::filesystem::path& path) {
  const std::wstring sddl = accessListSddl(path);
  if (sddl.empty()) return "no access list to read: " + path.string();
  if (sddl.rfind(L"D:P", 0) == 0) return "a list of its own: " + narrow(sddl);
  return {};
}

std::string notExecutable(const std::filesystem::path& path) { return notNormal(path); }

}  // namespace mirel::test
