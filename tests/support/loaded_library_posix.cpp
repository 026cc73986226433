/*
 * Searches /proc/self/maps for "/" plus the name, so "b.so" does not match "/lib/ab.so".
 */
#include "support/loaded_library.h"

#include <string>

#include "support/scratch_folder.h"

namespace mirel::test {

bool libraryLoaded(std::string_view fileName) {
  return readText("/proc/self/maps").find("/" + std::string(fileName)) != std::string::npos;
}

}  // namespace mirel::test
