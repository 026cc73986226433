/*
 * Reads, sets and lists environment variables through the C library, copying text into std::string
 * so callers hold no pointer into the environment.
 */
#include "platform/environment.h"

#include <stdlib.h>

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace mirel::platform {

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool setEnvironmentValue(const char* name, const std::string& value) {
  // The null test must come first: building a string_view from a null pointer is undefined.
  if (!name || !*name || std::string_view(name).find('=') != std::string_view::npos) return false;
  return ::setenv(name, value.c_str(), 1) == 0;
}

std::vector<std::string> environmentSnapshot() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace mirel::platform
