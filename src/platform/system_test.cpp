// Pipes and child processes as the system back-end makes them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "files/files.h"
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

// A child given a pipe's read end as its standard input reads what the
// launcher writes there, and sees its end once the launcher closes its write
// end: no copy of that end lives on in the child (cat would wait forever).
TEST(SpawnProcess, ReadsStandardInputFromAPipe) {
  auto input = openPipe();
  auto output = openPipe();
  ASSERT_TRUE(input.ok() && output.ok());
  auto pid = spawnProcess("/bin/cat", {}, std::nullopt, {ChildStream::To::descriptor, output->write.get()},
                          {ChildStream::To::launcher}, {ChildStream::To::descriptor, input->read.get()});
  ASSERT_TRUE(pid.ok()) << pid.error().message;
  (void)input->read.close();
  (void)output->write.close();
  const std::string text = "first line\nвторая строка ☃\n\tno line break at the end";
  ASSERT_TRUE(files::writeAll(input->write.get(), text, "cat").ok());
  (void)input->write.close();
  auto echoed = files::readAll(output->read.get(), "cat");
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  ASSERT_TRUE(echoed.ok()) << echoed.error().message;
  EXPECT_EQ(*echoed, text);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace brisval::platform
