#include "platform/program_start.h"

#include "platform/win_text.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

namespace mirel::platform {

// The wide command line, split by the same rules the C runtime uses; argv only when that
// fails.
std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<size_t>(count));
  for (int index = 0; index < count; ++index) arguments.push_back(narrow(wide[index]));
  ::LocalFree(wide);
  return arguments;
}

void prepareStandardStreams() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  // A console shows the UTF-8 bytes as the characters they are.
  ::SetConsoleOutputCP(CP_UTF8);
}

}  // namespace mirel::platform
