// Loading a shared library on demand and finding functions in it.
//
// For optional companions of the launcher (the Steam library) that may be missing: the
// program must run without them, so nothing links against them and every function is looked
// up by name after a successful load. A library stays loaded as long as its object lives;
// function pointers taken from it must not be used after that.
//
// Any thread; loading is usually done once at start-up.
//
//   std::string error;
//   auto library = DynamicLibrary::openBesideOrFromSystemFolders("libfoo.so", "/opt/a", &error);
//   if (!library) return;  // `error` has the loader's text
//   auto* run = reinterpret_cast<void (*)()>(library->symbol("run"));  // null: not exported
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace mirel::platform {

// The folders the system installs shared libraries into, most specific first.
const std::vector<std::filesystem::path>& systemLibraryFolders();

class DynamicLibrary {
 public:
  // Loads `fileName` from `folder` when it lies there, else from the first of the system's
  // library folders (systemLibraryFolders) that holds it, always by its full path: never
  // through the loader's search path, whose empty entries mean the current folder. Null when
  // none loads, with the loader's English text in *error (when given). `folder` empty: the
  // system folders only.
  static std::unique_ptr<DynamicLibrary> openBesideOrFromSystemFolders(
      const std::string& fileName, const std::filesystem::path& folder, std::string* error);

  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The address of the exported `name`; null when the library does not export it.
  void* symbol(const char* name) const;

  // The file the library was loaded from, as asked for (a path or a bare file name).
  const std::string& source() const { return source_; }

 private:
  DynamicLibrary(void* handle, std::string source) : handle_(handle), source_(std::move(source)) {}

  void* handle_;
  std::string source_;
};

}  // namespace mirel::platform
