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

const std::vector<std::filesystem::path>& systemLibraryFolders() {
#if defined(__x86_64__)
#define MIREL_MULTIARCH "x86_64-linux-gnu"
#elif defined(__aarch64__)
#define MIREL_MULTIARCH "aarch64-linux-gnu"
#else
#define MIREL_MULTIARCH "unknown"
#endif
  static const std::vector<std::filesystem::path> folders = {"/usr/local/lib",
                                                             "/usr/lib/" MIREL_MULTIARCH,
                                                             "/lib/" MIREL_MULTIARCH,
                                                             "/usr/lib64",
                                                             "/lib64",
                                                             "/usr/lib",
                                                             "/lib"};
#undef MIREL_MULTIARCH
  return folders;
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::openBesideOrFromSystemFolders(
    const std::string& fileName, const std::filesystem::path& folder, std::string* error) {
  std::vector<std::filesystem::path> candidates;
  if (!folder.empty()) candidates.push_back(folder);
  for (const std::filesystem::path& system : systemLibraryFolders()) candidates.push_back(system);
  if (error) *error = fileName + ": not found";
  for (const std::filesystem::path& candidate : candidates) {
    // A path with a "/" is loaded as it is; a bare name would go through the search path.
    std::filesystem::path full = std::filesystem::absolute(candidate / fileName);
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(full, ignored)) continue;
    if (void* handle = load(full.string(), error)) {
      return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, full.string()));
    }
  }
  return nullptr;
}

DynamicLibrary::~DynamicLibrary() { ::dlclose(handle_); }

void* DynamicLibrary::symbol(const char* name) const {
  ::dlerror();
  return ::dlsym(handle_, name);
}

}  // namespace mirel::platform
