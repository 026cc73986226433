#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <system_error>

namespace mirel::platform {
namespace {

void* load(const std::string& name, std::string* error) {
  // RTLD_LOCAL: the library's names stay out of the way of every other library's.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle && error) {
    const char* text = ::dlerror();
    *error = text ? text : "dlopen failed";
  }
  return handle;
}

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::openBesideOrOnLoaderPath(
    const std::string& fileName, const std::filesystem::path& folder, std::string* error) {
  if (!folder.empty()) {
    std::filesystem::path beside = folder / fileName;
    std::error_code ignored;
    if (std::filesystem::is_regular_file(beside, ignored)) {
      if (void* handle = load(beside.string(), error)) {
        return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, beside.string()));
      }
    }
  }
  // A bare name (no "/") makes the loader search LD_LIBRARY_PATH, the cache and the
  // system folders.
  if (void* handle = load(fileName, error)) {
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, fileName));
  }
  return nullptr;
}

DynamicLibrary::~DynamicLibrary() { ::dlclose(handle_); }

void* DynamicLibrary::symbol(const char* name) const {
  ::dlerror();
  return ::dlsym(handle_, name);
}

}  // namespace mirel::platform
