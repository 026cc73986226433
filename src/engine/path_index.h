// Positions of the entries of an installed-files list by path, for planning whole releases in
// linear time without a copy of any path.
//
// Open addressing over 32-bit positions: 100,000 paths cost well under 2 MiB, where a map of
// path copies cost some 100 bytes per path. The index refers to the list, not to its entries,
// so the list may grow (and move its entries) while the index lives; it must outlive the
// index. One thread.
//
//   InstalledState state;
//   PathIndex index(state.files);          // every entry; the first of a path wins
//   size_t at = index.find("data/a.pak");  // PathIndex::npos when absent
//   state.files.push_back({.path = "data/a.pak", .sha256 = "ab12"});
//   index.add(state.files.size() - 1);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/installed_state.h"

namespace mirel::engine {

class PathIndex {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  explicit PathIndex(const std::vector<InstalledFile>& files);

  // The position of the first indexed entry with exactly this path, or npos.
  size_t find(std::string_view path) const;

  // Indexes files[position] unless an entry of its path is indexed already.
  void add(size_t position);

 private:
  size_t slotOf(std::string_view path) const;
  void grow();

  const std::vector<InstalledFile>& files_;
  std::vector<uint32_t> slots_;  // position + 1; 0 is an empty slot
  size_t count_ = 0;
};

}  // namespace mirel::engine
