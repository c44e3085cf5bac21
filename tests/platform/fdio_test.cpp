// Waiting on a descriptor: a wait of 0 still sees data that has arrived.
#include "platform/fdio.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

using namespace platform;

TEST(WaitReady, ZeroTimeoutLooksOnce) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(WaitReady(fds[0], POLLIN, 0, nullptr), WaitResult::kTimedOut);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(WaitReady(fds[0], POLLIN, 0, nullptr), WaitResult::kReady);
  close(fds[0]);
  close(fds[1]);
}
