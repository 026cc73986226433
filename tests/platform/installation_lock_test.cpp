/*
 * Checks that one InstallationLock at a time can hold a folder, between objects of one process as
 * well as between processes. acquire() answers Acquired, Busy or Failed without waiting for the
 * holder. The lock ends with release(), with the destructor of the object that owns it, or with
 * the death of its process.
 */
#include "platform/installation_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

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
  // Both objects live in the same process, so the lock has to belong to the object. POSIX record
  // locks from fcntl would not conflict here.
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
    EXPECT_FALSE(lock.held());
    EXPECT_TRUE(moved.held());
    InstallationLock other;
    // Busy shows that the move kept the folder locked throughout. At the end of the block the lock
    // goes with "moved".
    EXPECT_EQ(other.acquire(scratch.path()), LockResult::Busy);
  }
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
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports one byte and then sleeps with the lock held. It never runs on into the rest
  // of the test.
  if (child == 0) {
    InstallationLock held;
    char answer = held.acquire(scratch.path()) == LockResult::Acquired ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    ::pause();
    ::_exit(0);
  }
  char answer = 0;
  // This read blocks until the child has reported, so the Busy check cannot run before the child
  // holds the lock.
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  InstallationLock mine;
  EXPECT_EQ(mine.acquire(scratch.path()), LockResult::Busy);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(mine.acquire(scratch.path()), LockResult::Acquired);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace mirel::platform
