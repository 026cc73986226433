// Whether this process has a shared library of a given file name loaded, for the tests that
// must see a library was never taken: /proc/self/maps on Linux, the module list on Windows.
//
//   EXPECT_FALSE(libraryLoaded("libsteam_api.so"));
#pragma once

#include <string_view>

namespace mirel::test {

// True when a library whose file name is `fileName` is mapped into this process.
bool libraryLoaded(std::string_view fileName);

}  // namespace mirel::test
