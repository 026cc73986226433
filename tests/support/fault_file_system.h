// A FileSystem for tests that behaves like the real one except for the faults a test names:
// files "in use" the way a running program's file is on systems that lock it, writes that
// fail as on a full disk, copies that fail, and a chosen amount of free space. It also records
// every rename, so tests can check the order of moves.
//
//   FaultFileSystem fs;
//   fs.markInUse(target, /*movable=*/false);   // neither overwritten, deleted nor moved
//   EXPECT_FALSE(replaceFile(staged, target, fs));
#pragma once

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace mirel::testing {

class FaultFileSystem final : public platform::FileSystem {
 public:
  // A file in use cannot be renamed onto or deleted; with `movable` it may itself be renamed
  // to another name (the mark moves with it), otherwise that fails too.
  void markInUse(const std::filesystem::path& path, bool movable) {
    std::lock_guard lock(mutex_);
    inUse_[key(path)] = movable;
  }
  void release(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    inUse_.erase(key(path));
  }
  void failWritesTo(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    failedWrites_.insert(key(path));
  }
  void failCopiesTo(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    failedCopies_.insert(key(path));
  }
  // Every rename fails while set (as on a read-only or broken volume).
  void failAllRenames(bool fail) {
    std::lock_guard lock(mutex_);
    failAllRenames_ = fail;
  }
  void setAvailableSpace(std::optional<uint64_t> bytes) {
    std::lock_guard lock(mutex_);
    space_ = bytes;
    spaceSet_ = true;
  }
  // "from -> to" for every rename tried, with "(failed)" appended when it was refused.
  std::vector<std::string> renames() const {
    std::lock_guard lock(mutex_);
    return renames_;
  }

  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    std::unique_lock lock(mutex_);
    std::string entry = from.string() + " -> " + to.string();
    auto source = inUse_.find(key(from));
    bool refused = failAllRenames_ || inUse_.count(key(to)) > 0 ||
                   (source != inUse_.end() && !source->second);
    if (refused) {
      renames_.push_back(entry + " (failed)");
      return busy();
    }
    renames_.push_back(entry);
    lock.unlock();
    std::error_code ec = real().rename(from, to);
    lock.lock();
    if (!ec && source != inUse_.end()) {
      bool movable = source->second;
      inUse_.erase(key(from));
      inUse_[key(to)] = movable;
    }
    return ec;
  }

  std::error_code remove(const std::filesystem::path& path) override {
    if (isInUse(path)) return busy();
    return real().remove(path);
  }

  std::error_code removeAll(const std::filesystem::path& path) override {
    if (isInUse(path)) return busy();
    return real().removeAll(path);
  }

  std::error_code copyFile(const std::filesystem::path& from,
                           const std::filesystem::path& to) override {
    {
      std::lock_guard lock(mutex_);
      if (failedCopies_.count(key(to)) > 0) return std::error_code(EIO, std::generic_category());
      if (inUse_.count(key(to)) > 0) return busy();
    }
    return real().copyFile(from, to);
  }

  std::error_code writeFlushed(const std::filesystem::path& path,
                               std::string_view content) override {
    {
      std::lock_guard lock(mutex_);
      if (failedWrites_.count(key(path)) > 0) {
        // Like a full disk: the file exists, part of the content is lost.
        real().writeFlushed(path, content.substr(0, content.size() / 2));
        return std::error_code(ENOSPC, std::generic_category());
      }
    }
    return real().writeFlushed(path, content);
  }

  void syncFolder(const std::filesystem::path& folder) override { real().syncFolder(folder); }

  bool isExecutable(const std::filesystem::path& path) override {
    return real().isExecutable(path);
  }

  std::error_code makeExecutable(const std::filesystem::path& path) override {
    return real().makeExecutable(path);
  }

  std::optional<uint64_t> availableSpace(const std::filesystem::path& path) override {
    {
      std::lock_guard lock(mutex_);
      if (spaceSet_) return space_;
    }
    return real().availableSpace(path);
  }

 private:
  static platform::FileSystem& real() { return platform::defaultFileSystem(); }
  static std::string key(const std::filesystem::path& path) {
    return path.lexically_normal().string();
  }
  static std::error_code busy() { return std::error_code(EBUSY, std::generic_category()); }

  bool isInUse(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    return inUse_.count(key(path)) > 0;
  }

  mutable std::mutex mutex_;
  std::map<std::string, bool> inUse_;  // path -> movable
  std::set<std::string> failedWrites_;
  std::set<std::string> failedCopies_;
  bool failAllRenames_ = false;
  std::optional<uint64_t> space_;
  bool spaceSet_ = false;
  std::vector<std::string> renames_;
};

}  // namespace mirel::testing
