// What a console program does first: its arguments as UTF-8, and standard streams that pass
// the program's bytes through unchanged.
//
// Linux hands a program its arguments as bytes and its streams untouched; Windows hands
// main() arguments in the local code page and turns every "\n" written to a stream into
// "\r\n". Call both at the start of main, before any thread.
//
//   auto consoleMain = [](int argc, char** argv) {
//     std::vector<std::string> arguments = commandLineArguments(argc, argv);  // UTF-8 everywhere
//     prepareStandardStreams();
//     return arguments.size() > 1 ? 0 : 2;
//   };
#pragma once

#include <string>
#include <vector>

namespace mirel::platform {

// The whole argument vector, argv[0] first, in UTF-8.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Standard output and error write bytes as given (UTF-8 text with "\n" line ends).
void prepareStandardStreams();

}  // namespace mirel::platform
