// Reading the process environment.
//
// Values are taken as UTF-8 text. Reading is safe from any thread as long as nobody changes
// the environment meanwhile (programs set their variables at start-up, before any thread).
// Child processes get an explicit environment built from environmentSnapshot() instead of
// changes to this process's own.
//
//   std::optional<std::string> path = environmentValue("MIREL_TRUST_ANCHORS");  // none: unset
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mirel::platform {

// The variable's value; none when it is not set (an empty value is returned as "").
std::optional<std::string> environmentValue(const char* name);

// Sets the variable in this process's own environment, replacing any value. Only at
// start-up, before any thread exists (nothing may read the environment meanwhile). False
// when the name is empty or holds "=", or the system refuses.
bool setEnvironmentValue(const char* name, const std::string& value);

// Every "NAME=value" entry of this process's environment, in its order.
std::vector<std::string> environmentSnapshot();

}  // namespace mirel::platform
