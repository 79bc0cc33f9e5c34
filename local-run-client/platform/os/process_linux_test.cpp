#include "platform/os/process.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel::os {
namespace {

TEST(BrokenPipe, AWriteToAPeerThatLeftFailsAndTheProcessGoesOn) {
  ignoreBrokenPipes();
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  ::close(ends[1]);  // the peer is gone
  // Without the mend the default action of SIGPIPE ends the test program here.
  EXPECT_EQ(::write(ends[0], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(ends[0]);
}

}  // namespace
}  // namespace quorvel::os
