// The browser's opener with a stand-in for the system's: built with
// Linux's (xdg-open) and, in platform_macos_test, with macOS's (open).
#include "platform/browser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "testkit.h"

namespace brisval::platform {
namespace {

// The opener that the source under test starts; the build names it.
const std::string opener = BRISVAL_URL_OPENER;

bool waitFor(const std::filesystem::path& file) {
  for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::filesystem::exists(file);
}

// The opener started with a stand-in first on the search path, which writes
// its arguments and the descriptors it holds (those that ls inherits from
// it), and with a descriptor open in the launcher that was not marked
// close-on-exec.
TEST(OpenExternalURL, PassesTheAddressAndNoOtherDescriptor) {
  testkit::TempDir dir;
  const auto report = dir / "report";
  testkit::StandIns standIns;
  standIns.add(opener, "{ printf '%s\\n' \"$#\" \"$1\"; ls /dev/fd/; } > " + report.string() +
                           ".tmp\n"
                           "mv " +
                           report.string() + ".tmp " + report.string() + "\n");
  // A socket pair without close-on-exec, at numbers the shell never uses.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int leaked[2] = {::dup2(pair[0], 100), ::dup2(pair[1], 101)};
  ::close(pair[0]);
  ::close(pair[1]);

  Browser browser;
  browser.open("https://www.microsoft.com/link");
  waitFor(report);
  standIns.restorePath();
  ::close(leaked[0]);
  ::close(leaked[1]);
  ASSERT_TRUE(std::filesystem::exists(report));
  std::string text = testkit::readText(report);
  const std::string arguments = "1\nhttps://www.microsoft.com/link\n";
  ASSERT_TRUE(text.starts_with(arguments)) << "the address is not the only argument: " << text;
  std::istringstream lines(text.substr(arguments.size()));
  std::vector<int> fds;
  for (std::string line; std::getline(lines, line);) fds.push_back(std::stoi(line));
  for (int fd : {leaked[0], leaked[1]}) {
    EXPECT_EQ(std::count(fds.begin(), fds.end(), fd), 0) << "descriptor " << fd << " reached the browser: " << text;
  }
}

// The stand-in opener: writes its process id, waits until `go` exists (at
// most 5 s), writes a line to its output and marks that it is done.
std::string waitingOpener(const std::filesystem::path& pidFile, const std::filesystem::path& go,
                          const std::filesystem::path& done) {
  return "echo $$ > " + pidFile.string() + ".tmp; mv " + pidFile.string() + ".tmp " + pidFile.string() +
         "\n"
         "i=0; while [ ! -e " +
         go.string() +
         " ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done\n"
         "echo opener output\n"
         "touch " +
         done.string() + "\n";
}

bool goneFromTheSystem(pid_t pid) {
  return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// open returns while the opener still runs; the opener writes to the
// launcher's own output (nothing captures it) and is reaped once it ends.
TEST(OpenExternalURL, RunsDetachedOnTheLaunchersOutputAndIsReaped) {
  testkit::TempDir dir;
  const auto pidFile = dir / "pid", go = dir / "go", done = dir / "done", output = dir / "output";
  testkit::StandIns standIns;
  standIns.add(opener, waitingOpener(pidFile, go, done));
  // The launcher's standard output on a file.
  const int savedOut = ::dup(1);
  const int outputFd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(outputFd, 1);
  ::close(outputFd);

  Browser browser;
  browser.open("https://www.microsoft.com/link");
  const bool started = waitFor(pidFile);
  const pid_t pid = started ? std::stoi(testkit::readText(pidFile)) : -1;
  const bool runningAfterReturn = started && ::kill(pid, 0) == 0 && !std::filesystem::exists(done);
  testkit::writeText(go, "");
  const bool ended = waitFor(done);
  ::dup2(savedOut, 1);
  ::close(savedOut);
  standIns.restorePath();

  ASSERT_TRUE(started);
  EXPECT_TRUE(runningAfterReturn);
  ASSERT_TRUE(ended);
  bool reaped = false;
  for (int i = 0; i < 500 && !reaped; ++i) {
    reaped = goneFromTheSystem(pid);
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(reaped) << "the opener is left as a zombie";
  EXPECT_EQ(testkit::readText(output), "opener output\n");
}

// The reaper is the browser's own thread, joined when the browser goes,
// even while an opener still runs (one that stays until its browser
// closes): the opener runs on, left to the system.
TEST(OpenExternalURL, TheReaperEndsWithTheBrowserAndLeavesARunningOpener) {
  testkit::TempDir dir;
  const auto pidFile = dir / "pid", go = dir / "go", done = dir / "done";
  testkit::StandIns standIns;
  standIns.add(opener, waitingOpener(pidFile, go, done));
  pid_t pid = -1;
  {
    Browser browser;
    browser.open("https://www.microsoft.com/link");
    ASSERT_TRUE(waitFor(pidFile));
    pid = std::stoi(testkit::readText(pidFile));
  }
  // The destructor did not wait for the opener: it is still waiting for `go`.
  EXPECT_FALSE(std::filesystem::exists(done));
  EXPECT_FALSE(goneFromTheSystem(pid));
  testkit::writeText(go, "");
  EXPECT_TRUE(waitFor(done));
  standIns.restorePath();
  // Still this process's child, as a launcher's is until the launcher exits
  // and the system adopts it: reaped here, so the test leaves no zombie.
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

// The opener starts without the launcher's blocked or ignored signals. The
// stand-in hands its signal state straight on to the reporter through exec:
// once the shell has started a program of its own, its signal mask is no
// longer the one it was given (dash clears it after each start).
TEST(OpenExternalURL, StartsTheOpenerWithEverySignalAtItsDefault) {
  testkit::TempDir dir;
  const auto report = dir / "report";
  testkit::StandIns standIns;
  standIns.add(opener, "exec '" + testkit::signalReporter().string() + "' '" + report.string() + "'\n");
  sigset_t stop, savedMask;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, &savedMask);
  auto savedPipe = std::signal(SIGPIPE, SIG_IGN);

  Browser browser;
  browser.open("https://www.microsoft.com/link");
  std::signal(SIGPIPE, savedPipe);
  pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  const bool reported = waitFor(report);
  standIns.restorePath();

  ASSERT_TRUE(reported);
  EXPECT_EQ(testkit::readText(report), "blocked:\nignored:\n");
}

}  // namespace
}  // namespace brisval::platform
