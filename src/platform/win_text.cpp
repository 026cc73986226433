/*
 * Turns the program's UTF-8 strings into what the Windows calls take, and turns their text and
 * error numbers back. Text goes in through widen and comes out through narrow, so command lines,
 * environment blocks and error texts share one conversion. The free functions keep no state
 * between calls. OwnerOnlySecurity does its work in the constructor and sets valid_ after the last
 * step, so an early return leaves an object that hands out no attributes.
 */
#include "platform/win_text.h"

#include <cerrno>

namespace mirel::platform {
namespace {

// Quotes one argument so that the program's C runtime (CommandLineToArgvW's rules) reads it
// back exactly: backslashes count only before a quote, where each is doubled.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
  // Without blanks or quotes the text goes in as it is, backslashes too: C:\a\b stays unchanged.
  // An empty argument takes the quoted way, since without quotes it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // The counted backslashes are doubled and one more escapes the quote itself: one backslash
      // before a quote becomes 1 * 2 + 1 = 3.
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  // Before the closing quote every backslash is doubled.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

std::wstring windowsCommandLine(const std::vector<std::string>& arguments) {
  std::wstring line;
  for (size_t index = 0; index < arguments.size(); ++index) {
    if (index > 0) line += L' ';
    appendQuoted(line, widen(arguments[index]));
  }
  return line;
}

std::wstring windowsEnvironmentBlock(const std::vector<std::string>& environment) {
  std::wstring block;
  for (const std::string& entry : environment) {
    // An empty entry would put two zeros in a row and end the block early; a zero inside an entry
    // would split it in two.
    if (entry.empty() || entry.find('\0') != std::string::npos) continue;
    block += widen(entry);
    block += L'\0';
  }
  // With no entries the block is two zeros; the single entry A=1 gives its three characters and
  // then two zeros.
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

std::wstring widen(std::string_view utf8) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text returns before the call.
  if (utf8.empty()) return {};
  // The first call, without a buffer, only counts the UTF-16 units; the second fills a string of
  // that size. The byte count is passed, so the text needs no terminating zero and none is
  // counted.
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
  return wide;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // The last two arguments must be null for CP_UTF8, or the call fails.
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                           nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), text.data(),
                        length, nullptr, nullptr);
  return text;
}

// Several Windows numbers fold into one portable code, so a caller that must tell them apart needs
// the raw number: the Windows moveToFreeName tests for ERROR_PATH_NOT_FOUND before it converts.
std::error_code windowsError(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return {};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return std::make_error_code(std::errc::file_exists);
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return std::make_error_code(std::errc::permission_denied);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return std::make_error_code(std::errc::device_or_resource_busy);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_NOT_SAME_DEVICE: return std::make_error_code(std::errc::cross_device_link);
    case ERROR_DIR_NOT_EMPTY: return std::make_error_code(std::errc::directory_not_empty);
    case ERROR_DIRECTORY: return std::make_error_code(std::errc::not_a_directory);
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER: return std::make_error_code(std::errc::invalid_argument);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return std::make_error_code(std::errc::not_enough_memory);
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return std::make_error_code(std::errc::operation_not_supported);
    case ERROR_FILENAME_EXCED_RANGE: return std::make_error_code(std::errc::filename_too_long);
    default: return std::error_code(static_cast<int>(error), std::system_category());
  }
}

std::string windowsErrorText(DWORD error) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its address in `buffer`, hence the cast and the
  // LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 as they are, because no
  // arguments are passed for them.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length != 0 && buffer != nullptr) {
    text = narrow(std::wstring_view(buffer, length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  // When no text was found, error 5 reads "Windows error 5".
  if (text.empty()) text = "Windows error " + std::to_string(error);
  return text;
}

}  // namespace mirel::platform

namespace mirel::platform {

// attributes_ points to descriptor_, and descriptor_ to the bytes of acl_. The pointers from
// attributes() therefore hold only while this object lives and acl_ keeps its buffer.
OwnerOnlySecurity::OwnerOnlySecurity() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  OwnedHandle owned(token);
  // The first query has no buffer and is expected to fail; it only reports the size needed.
  DWORD needed = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  if (needed == 0) return;
  std::string buffer(needed, '\0');
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) return;
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const DWORD sidLength = ::GetLengthSid(sid);
  // The SID lies inside the local buffer, so it is copied before that goes away.
  user_.assign(static_cast<const char*>(sid), sidLength);
  // ACCESS_ALLOWED_ACE already counts the first four bytes of the SID, so the sum is slightly more
  // than needed: for a SID of 28 bytes, 8 + 12 + 28 = 48.
  const DWORD aclLength = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + sidLength;
  acl_.assign(aclLength, '\0');
  if (!::InitializeAcl(accessList(), aclLength, ACL_REVISION)) return;
  if (!::AddAccessAllowedAceEx(accessList(), ACL_REVISION,
                               OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL, user())) {
    return;
  }
  if (!::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) return;
  if (!::SetSecurityDescriptorDacl(&descriptor_, TRUE, accessList(), FALSE)) return;
  // Protected: the folder's inheritable entries do not widen it.
  if (!::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) return;
  attributes_.nLength = sizeof(attributes_);
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  valid_ = true;
}

}  // namespace mirel::platform
