// The test kit's own system facts, which other tests lean on: a check that
// finds nothing would let them pass whatever the launcher does.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>

#include "files/files.h"
#include "platform/process.h"
#include "testkit.h"

extern char** environ;

namespace brisval::testkit {
namespace {

// Started plainly (posix_spawn without attributes keeps the signal mask and
// the ignored signals), the reporter names what it inherited.
TEST(SignalReporter, NamesTheSignalsItInherited) {
  auto out = platform::openPipe();
  ASSERT_TRUE(out.ok()) << out.error().message;
  const std::string program = signalReporter().string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out->write.get(), 1);
  sigset_t usr2, savedMask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &usr2, &savedMask);
  auto savedHup = std::signal(SIGHUP, SIG_IGN);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  std::signal(SIGHUP, savedHup);
  pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0) << program;
  (void)out->write.close();
  auto report = files::readAll(out->read.get(), "report");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(*report, "blocked: " + std::to_string(SIGUSR2) + "\nignored: " + std::to_string(SIGHUP) + "\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A program of a path of its own (a copy of sleep) is listed while it runs
// and no longer once it has ended.
TEST(RunningPrograms, NameAProgramWhileItRuns) {
  TempDir dir;
  const fs::path program = fs::canonical(dir.path()) / "brisval-sleep";
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  auto listed = [&] {
    auto programs = runningPrograms();
    return std::count(programs.begin(), programs.end(), program);
  };
  Process sleeping({program.string(), "30"});
  EXPECT_EQ(listed(), 1);
  sleeping.signal(SIGKILL);
  ASSERT_TRUE(sleeping.wait(std::chrono::seconds(10)).has_value());
  EXPECT_EQ(listed(), 0);
}

}  // namespace
}  // namespace brisval::testkit
