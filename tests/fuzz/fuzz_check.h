// What a fuzz target asserts beyond "does not crash": a broken property prints its name and the
// values involved, then aborts, which libFuzzer reports as a finding and saves the input.
// Used only by the targets in this folder; any thread.
//
//   FUZZ_CHECK(parsed.path.starts_with("/"), parsed.path);
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace mirel::fuzz {

[[noreturn]] inline void failCheck(const char* condition, std::string_view detail, const char* file,
                                   int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n  detail: %.*s\n", file, line, condition,
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace mirel::fuzz

#define FUZZ_CHECK(condition, detail) \
  ((condition) ? static_cast<void>(0) \
               : ::mirel::fuzz::failCheck(#condition, (detail), __FILE__, __LINE__))
