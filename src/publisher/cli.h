// The command line of mirel-publish: subcommands keygen, public-key, release, verify, anchors.
//
// Exit codes: 0 success, 1 the operation failed (or verify found a fault), 2 the command line
// was wrong (the usage text follows the error). Results go to `out`, errors to `err`; no
// secret ever reaches either stream.
//
//   auto publishMain = [](std::ostream& out, std::ostream& err) {  // std::cout, std::cerr
//     return runPublishTool({"verify", "--channel", "channel", "--key", "key.pub"}, out, err);
//   };
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace mirel::publisher {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// `arguments` excludes the program name.
int runPublishTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// The usage text, as printed by "mirel-publish help".
const char* publishUsage();

}  // namespace mirel::publisher
