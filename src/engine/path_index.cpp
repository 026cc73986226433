#include "engine/path_index.h"

#include <functional>

namespace mirel::engine {

PathIndex::PathIndex(const std::vector<InstalledFile>& files) : files_(files) {
  slots_.assign(16, 0);
  for (size_t position = 0; position < files_.size(); ++position) add(position);
}

// The slot holding `path`, or the empty slot where it would go (linear probing; the table is
// at most half full, so a probe sequence is short and always ends).
size_t PathIndex::slotOf(std::string_view path) const {
  const size_t mask = slots_.size() - 1;
  for (size_t slot = std::hash<std::string_view>{}(path)&mask;; slot = (slot + 1) & mask) {
    const uint32_t held = slots_[slot];
    if (held == 0 || files_[held - 1].path == path) return slot;
  }
}

size_t PathIndex::find(std::string_view path) const {
  const uint32_t held = slots_[slotOf(path)];
  return held == 0 ? npos : held - 1;
}

void PathIndex::add(size_t position) {
  if (2 * (count_ + 1) > slots_.size()) grow();
  const size_t slot = slotOf(files_[position].path);
  if (slots_[slot] != 0) return;
  slots_[slot] = static_cast<uint32_t>(position + 1);
  ++count_;
}

void PathIndex::grow() {
  std::vector<uint32_t> old;
  old.swap(slots_);
  slots_.assign(old.size() * 2, 0);
  for (uint32_t held : old) {
    if (held != 0) slots_[slotOf(files_[held - 1].path)] = held;
  }
}

}  // namespace mirel::engine
