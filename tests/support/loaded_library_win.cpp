/*
 * Asks the loader for the module's handle by name, which does not load the library.
 */
#include <windows.h>

#include "platform/win_text.h"
#include "support/loaded_library.h"

namespace mirel::test {

bool libraryLoaded(std::string_view fileName) {
  return ::GetModuleHandleW(platform::widen(fileName).c_str()) != nullptr;
}

}  // namespace mirel::test
