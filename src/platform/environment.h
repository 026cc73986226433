// Reading the process environment.
//
// Values are taken as UTF-8 text. Reading is safe from any thread as long as nobody changes
// the environment meanwhile (programs set their variables at start-up, before any thread).
//
//   std::string path = mirel::platform::environmentValue("MIREL_TRUST_ANCHORS");
#pragma once

#include <optional>
#include <string>

namespace mirel::platform {

// The variable's value; none when it is not set (an empty value is returned as "").
std::optional<std::string> environmentValue(const char* name);

}  // namespace mirel::platform
