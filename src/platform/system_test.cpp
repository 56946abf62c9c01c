// Pipes and child processes as the system back-end makes them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process.h"

namespace brisval::platform {
namespace {

TEST(OpenPipe, BothEndsCloseOnExecAndNonBlockingOnlyWhenAsked) {
  for (bool nonBlocking : {false, true}) {
    auto pipe = openPipe(nonBlocking);
    ASSERT_TRUE(pipe.ok()) << pipe.error().message;
    for (int fd : {pipe->read.get(), pipe->write.get()}) {
      EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << fd;
      EXPECT_EQ((::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0, nonBlocking) << fd;
    }
  }
}

}  // namespace
}  // namespace brisval::platform
