// Reading the process environment.
//
// The environment is written only at start-up, before any thread exists (Steam's ids);
// afterwards every thread may read it through these helpers. Child processes get an explicit
// environment built from environmentSnapshot() instead of changes to this process's own.
#pragma once

#include <string>
#include <vector>

namespace mirel::platform {

// The value of `name` as UTF-8, or empty when it is unset (unset and empty are alike).
std::string environmentValue(const char* name);

// Every "NAME=value" entry of this process's environment, in its order.
std::vector<std::string> environmentSnapshot();

}  // namespace mirel::platform
