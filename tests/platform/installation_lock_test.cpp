/*
 * Checks who gets the lock of an installation folder, and when it becomes free again. Within one
 * process, several InstallationLock objects compete for the same scratch folder, and the lock
 * passes on by release, move or destruction. For a lock held by another process, the helper
 * program is started, killed and waited for. A lock that is taken gives Busy at once; one that
 * cannot be taken at all gives Failed and a text.
 */
#include "platform/installation_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/paths.h"
#include "support/child_process.h"
#include "support/scratch_folder.h"

namespace mirel::platform {
namespace {

using test::ScratchFolder;

TEST(InstallationLockTest, SecondLockerIsRefusedAtOnceUntilTheFirstReleases) {
  ScratchFolder scratch;
  InstallationLock first;
  InstallationLock second;
  ASSERT_EQ(first.acquire(scratch.path()), LockResult::Acquired);
  EXPECT_TRUE(first.held());
  // Both objects live in one process, so the lock has to belong to the object and not to the
  // process.
  EXPECT_EQ(second.acquire(scratch.path()), LockResult::Busy);
  EXPECT_FALSE(second.held());
  first.release();
  EXPECT_EQ(second.acquire(scratch.path()), LockResult::Acquired);
}

TEST(InstallationLockTest, LeavesNoFileInTheInstallation) {
  ScratchFolder scratch;
  InstallationLock lock;
  ASSERT_EQ(lock.acquire(scratch.path()), LockResult::Acquired);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

TEST(InstallationLockTest, DestructorAndMoveHandTheLockOn) {
  ScratchFolder scratch;
  {
    InstallationLock lock;
    ASSERT_EQ(lock.acquire(scratch.path()), LockResult::Acquired);
    InstallationLock moved = std::move(lock);
    // The moved-from object is asked on purpose: if it still held the lock, its destructor would
    // release what now belongs to the other.
    EXPECT_FALSE(lock.held());
    EXPECT_TRUE(moved.held());
    InstallationLock other;
    EXPECT_EQ(other.acquire(scratch.path()), LockResult::Busy);
  }
  // All objects of the block are destroyed by now, the moved-from one included, so the lock must
  // be free.
  InstallationLock after;
  EXPECT_EQ(after.acquire(scratch.path()), LockResult::Acquired);
}

TEST(InstallationLockTest, MissingFolderFailsWithAText) {
  ScratchFolder scratch;
  InstallationLock lock;
  EXPECT_EQ(lock.acquire(scratch.path() / "missing"), LockResult::Failed);
  EXPECT_NE(lock.error().find("missing"), std::string::npos);
}

TEST(InstallationLockTest, LockOfAKilledProcessIsGone) {
  ScratchFolder scratch;
  test::ChildProcess holder({MIREL_BINARY_DIR
                             "/tests/platform/installation_lock_holder" MIREL_EXE_SUFFIX,
                             pathToUtf8(scratch.path())});
  // The helper prints only after its attempt, so any output means the attempt is over; the next
  // check asks whether it succeeded.
  ASSERT_TRUE(holder.waitForOutput([](std::string_view out) { return !out.empty(); },
                                   std::chrono::seconds(30)));
  ASSERT_EQ(holder.currentOutput().substr(0, 1), "y");
  InstallationLock mine;
  EXPECT_EQ(mine.acquire(scratch.path()), LockResult::Busy);
  holder.kill(test::kKillSignal);
  // Killing only sends the request. The lock is sure to be gone once the process has ended, so
  // wait comes before the next attempt.
  holder.wait();
  EXPECT_EQ(mine.acquire(scratch.path()), LockResult::Acquired);
}

}  // namespace
}  // namespace mirel::platform
