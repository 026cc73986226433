#include "platform/dynamic_library.h"

#include <system_error>

#include "platform/paths.h"
#include "platform/win_text.h"

namespace mirel::platform {
namespace {

void* load(const std::filesystem::path& name, DWORD flags, std::string* error) {
  HMODULE module = ::LoadLibraryExW(name.c_str(), nullptr, flags);
  if (!module && error) *error = windowsErrorText(::GetLastError());
  return reinterpret_cast<void*>(module);
}

}  // namespace

const std::vector<std::filesystem::path>& systemLibraryFolders() {
  static const std::vector<std::filesystem::path> folders = [] {
    std::vector<std::filesystem::path> list;
    wchar_t buffer[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH) list.emplace_back(std::wstring(buffer, length));
    return list;
  }();
  return folders;
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::openBesideOrFromSystemFolders(
    const std::string& fileName, const std::filesystem::path& folder, std::string* error) {
  if (!folder.empty()) {
    std::filesystem::path beside = folder / pathFromUtf8(fileName);
    std::error_code ignored;
    if (std::filesystem::is_regular_file(beside, ignored)) {
      // The library's own dependencies are looked for beside it first, as for a program.
      if (void* handle = load(beside, LOAD_WITH_ALTERED_SEARCH_PATH, error)) {
        return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, pathToUtf8(beside)));
      }
    }
  }
  // The system folder only: never the current folder or PATH.
  if (void* handle = load(pathFromUtf8(fileName), LOAD_LIBRARY_SEARCH_SYSTEM32, error)) {
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, fileName));
  }
  return nullptr;
}

DynamicLibrary::~DynamicLibrary() { ::FreeLibrary(reinterpret_cast<HMODULE>(handle_)); }

void* DynamicLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

}  // namespace mirel::platform
