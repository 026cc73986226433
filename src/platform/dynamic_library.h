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
//   auto library = DynamicLibrary::openBesideOrOnLoaderPath("libfoo.so", executableDir(), &error);
//   if (library) auto* run = reinterpret_cast<void (*)()>(library->symbol("run"));
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace mirel::platform {

class DynamicLibrary {
 public:
  // Loads `fileName` from `folder` when it lies there, else by name through the system's
  // loader path. Null when neither loads, with the loader's English text in *error (when
  // given). `folder` empty: the loader path only.
  static std::unique_ptr<DynamicLibrary> openBesideOrOnLoaderPath(const std::string& fileName,
                                                                  const std::filesystem::path& folder,
                                                                  std::string* error);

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
