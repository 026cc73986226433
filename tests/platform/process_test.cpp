#include "platform/process.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/paths.h"
#include "support/child_process.h"
#include "support/test_socket.h"

namespace mirel::platform {
namespace {

TEST(ProcessTest, OwnProcessIsAliveAndZeroIsNot) {
  EXPECT_TRUE(isProcessAlive(currentProcessId()));
  EXPECT_FALSE(isProcessAlive(0));
}

TEST(ProcessTest, IdsBeyondThePidRangeAreNeverAlive) {
  // As pid_t these would be negative and address process groups (-1: every process).
  EXPECT_FALSE(isProcessAlive(0xFFFFFFFFu));
  EXPECT_FALSE(isProcessAlive(0x80000000u));
}

TEST(ProcessTest, AnEndedProcessIsNotAlive) {
#ifdef _WIN32
  // This program again, running no test. The test's handle keeps the ended process openable:
  // its end must still be seen.
  test::ChildProcess child({pathToUtf8(executablePath()), "--gtest_filter=NoSuchTest"});
  ASSERT_EQ(child.wait().exitCode, 0);
  EXPECT_FALSE(isProcessAlive(static_cast<uint32_t>(child.pid())));
#else
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(isProcessAlive(static_cast<uint32_t>(child)));
#endif
}

TEST(ProcessTest, ProcessOfAnotherUserCountsAsAlive) {
#ifdef _WIN32
  // The System process (4) refuses to be opened, which still means "running".
  if (test::runsUnderWine())
    GTEST_SKIP() << "Wine runs no process of another user (docs/windows.md)";
  EXPECT_TRUE(isProcessAlive(4));
#else
  // pid 1 exists everywhere; unprivileged callers get EPERM, which still means "running".
  EXPECT_TRUE(isProcessAlive(1));
#endif
}

}  // namespace
}  // namespace mirel::platform
