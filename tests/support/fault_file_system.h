// A FileSystem for tests that behaves like the real one except for the faults a test names:
// files "in use" the way a running program's file is on systems that lock it, writes that
// fail as on a full disk after a number of bytes, copies that fail, and a chosen amount of
// free space. It also records every rename and every temporary it created, so tests can check
// the order of moves and that no temporary is left behind.
//
//   FaultFileSystem fs;
//   fs.markInUse(target, /*movable=*/false);   // neither overwritten, deleted nor moved
//   EXPECT_FALSE(replaceFile(staged, target, fs));
#pragma once

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/forwarding_file_system.h"

namespace mirel::test {

class FaultFileSystem final : public ForwardingFileSystem {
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
  // The disk is full for the content of `target`: its temporaries (or the file itself, opened
  // to append to) take `afterBytes` bytes, then every write fails with ENOSPC.
  void failWritesTo(const std::filesystem::path& target, size_t afterBytes = 0) {
    std::lock_guard lock(mutex_);
    failedWrites_[key(target)] = afterBytes;
  }
  void failCopiesTo(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    failedCopies_.insert(key(path));
  }
  // Renames of this path to any name fail (as when a scanner holds the file open), while
  // copies to and from it still work.
  void failRenamesFrom(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    failedRenameSources_.insert(key(path));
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
  // Every temporary createTemporaryBeside made, in order.
  std::vector<std::filesystem::path> temporaries() const {
    std::lock_guard lock(mutex_);
    return temporaries_;
  }

  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    std::unique_lock lock(mutex_);
    std::string entry = from.string() + " -> " + to.string();
    auto source = inUse_.find(key(from));
    bool refused = failAllRenames_ || inUse_.count(key(to)) > 0 ||
                   failedRenameSources_.count(key(from)) > 0 ||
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

  std::error_code renameWithoutReplacing(const std::filesystem::path& from,
                                         const std::filesystem::path& to) override {
    {
      std::lock_guard lock(mutex_);
      if (failAllRenames_) return busy();
    }
    return real().renameWithoutReplacing(from, to);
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

  std::error_code createTemporaryBeside(const std::filesystem::path& target,
                                        platform::FileAccess access,
                                        std::unique_ptr<platform::WritableFile>& file) override {
    if (std::error_code error = real().createTemporaryBeside(target, access, file)) return error;
    std::lock_guard lock(mutex_);
    temporaries_.push_back(file->path());
    if (auto full = failedWrites_.find(key(target)); full != failedWrites_.end()) {
      file = std::make_unique<FullDiskFile>(std::move(file), full->second);
    }
    return {};
  }

  // A file written on across runs meets the same full disk as a temporary for it.
  std::error_code openForAppend(const std::filesystem::path& path, uint64_t keep,
                                std::unique_ptr<platform::WritableFile>& file) override {
    if (std::error_code error = real().openForAppend(path, keep, file)) return error;
    std::lock_guard lock(mutex_);
    if (auto full = failedWrites_.find(key(path)); full != failedWrites_.end()) {
      file = std::make_unique<FullDiskFile>(std::move(file), full->second);
    }
    return {};
  }

  // Nameless files meet the same full disk; they are not temporaries (they have no name).
  std::error_code createNamelessBeside(const std::filesystem::path& target,
                                       platform::FileAccess access,
                                       std::unique_ptr<platform::WritableFile>& file) override {
    if (std::error_code error = real().createNamelessBeside(target, access, file)) return error;
    std::lock_guard lock(mutex_);
    if (auto full = failedWrites_.find(key(target)); full != failedWrites_.end()) {
      file = std::make_unique<FullDiskFile>(std::move(file), full->second);
    }
    return {};
  }

  std::optional<uint64_t> availableSpace(const std::filesystem::path& path) override {
    {
      std::lock_guard lock(mutex_);
      if (spaceSet_) return space_;
    }
    return real().availableSpace(path);
  }

 private:
  // Writes through until `room` bytes are used, then fails like a full disk.
  class FullDiskFile final : public platform::WritableFile {
   public:
    FullDiskFile(std::unique_ptr<platform::WritableFile> file, size_t room)
        : file_(std::move(file)), room_(room) {}
    std::error_code append(std::string_view bytes) override {
      const size_t fits = std::min(bytes.size(), room_);
      room_ -= fits;
      if (std::error_code error = file_->append(bytes.substr(0, fits))) return error;
      if (fits < bytes.size()) return std::error_code(ENOSPC, std::generic_category());
      return {};
    }
    std::error_code sync() override { return file_->sync(); }
    std::error_code close() override { return file_->close(); }
    const std::filesystem::path& path() const override { return file_->path(); }
    void startWriteback() override { file_->startWriteback(); }
    std::error_code linkAs(const std::filesystem::path& to) override { return file_->linkAs(to); }

   private:
    std::unique_ptr<platform::WritableFile> file_;
    size_t room_;
  };

  static std::string key(const std::filesystem::path& path) {
    return path.lexically_normal().string();
  }
  static std::error_code busy() { return std::error_code(EBUSY, std::generic_category()); }

  bool isInUse(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    return inUse_.count(key(path)) > 0;
  }

  mutable std::mutex mutex_;
  std::map<std::string, bool> inUse_;           // path -> movable
  std::map<std::string, size_t> failedWrites_;  // target -> bytes that still fit
  std::set<std::string> failedCopies_;
  std::set<std::string> failedRenameSources_;
  bool failAllRenames_ = false;
  std::optional<uint64_t> space_;
  bool spaceSet_ = false;
  std::vector<std::string> renames_;
  std::vector<std::filesystem::path> temporaries_;
};

}  // namespace mirel::test
