// Small helpers shared by the Windows files of the platform layer and the WinHTTP transport
// (and the Windows side of the tests' child processes): UTF-8 and UTF-16 text, system error
// codes, owned handles, command lines.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace mirel::platform {

// UTF-16 for the wide Windows calls; ill-formed UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-8 from the system's UTF-16; a lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The error as the portable code the callers compare with std::errc (a missing file is
// no_such_file_or_directory, a taken name file_exists, a file in use permission_denied or
// device_or_resource_busy); errors without such a meaning keep their Windows number.
std::error_code windowsError(DWORD error);
inline std::error_code lastWindowsError() { return windowsError(::GetLastError()); }

// The command line that a program's C runtime (CommandLineToArgvW's rules) splits back into
// exactly `arguments`.
std::wstring windowsCommandLine(const std::vector<std::string>& arguments);

// "NAME=value" entries, each ended by a zero, the whole block by one more (entries that are
// empty or hold a zero are left out): the environment block of CreateProcessW.
std::wstring windowsEnvironmentBlock(const std::vector<std::string>& environment);

// The system's English-or-local text for an error, without the trailing line break.
std::string windowsErrorText(DWORD error);

// Closes the handle when it goes out of scope; INVALID_HANDLE_VALUE and null are none.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle = nullptr) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace mirel::platform

namespace mirel::platform {

// A security descriptor whose access list grants the current user alone full access and
// inherits nothing from the folder: what FileAccess::PrivateToUser and private folders get.
// valid() is false when the user's identity cannot be read.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity();
  bool valid() const { return valid_; }
  SECURITY_ATTRIBUTES* attributes() { return valid_ ? &attributes_ : nullptr; }
  PACL accessList() { return reinterpret_cast<PACL>(acl_.data()); }
  PSID user() { return reinterpret_cast<PSID>(user_.data()); }

 private:
  bool valid_ = false;
  std::string user_;  // the user's SID, as bytes
  std::string acl_;   // the access list, as bytes
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace mirel::platform
