#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(isProcessAlive(static_cast<uint32_t>(child)));
}

TEST(ProcessTest, ProcessOfAnotherUserCountsAsAlive) {
  // pid 1 exists everywhere; unprivileged callers get EPERM, which still means "running".
  EXPECT_TRUE(isProcessAlive(1));
}

}  // namespace
}  // namespace mirel::platform
