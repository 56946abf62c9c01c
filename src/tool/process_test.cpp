// Child processes and the line reader, against real pipes and real programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "testkit.h"
#include "tool/tool.h"

namespace brisval::tool {
namespace {

struct Scan {
  std::vector<std::string> lines;
  ScanEnd end;
};

// Feeds `input` through a real pipe from a writer thread. The writer uses
// blocking writes, so a reader that stopped reading early would hang here.
Scan scanThroughPipe(const std::string& input, size_t maxLine) {
  auto pipe = platform::openPipe();
  if (!pipe) throw std::runtime_error(pipe.error().message);
  std::thread writer([fd = std::move(pipe->write), &input]() mutable {
    std::string_view rest = input;
    while (!rest.empty()) {
      ssize_t n = write(fd.get(), rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    (void)fd.close();
  });
  Scan scan;
  scan.end = scanLines(pipe->read.get(), maxLine, [&](std::string_view line) { scan.lines.emplace_back(line); });
  writer.join();
  return scan;
}

TEST(ScanLines, SplitsLinesTheWayTheToolWritesThem) {
  const struct {
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\nb\r\nc", {"a", "b", "c"}},  // CRLF, and a last line without LF
      {"\n\n", {"", ""}},              // empty lines count
      {"x\r", {"x"}},                  // CR before the end of the stream
      {"a\rb\n", {"a\rb"}},            // a CR inside a line stays
      {"", {}},
      {"tail\r\r\n", {"tail\r"}},  // only one CR is dropped
  };
  for (const auto& c : cases) {
    auto scan = scanThroughPipe(c.input, maxToolLine);
    EXPECT_EQ(scan.lines, c.lines) << testing::PrintToString(c.input);
    EXPECT_EQ(scan.end, ScanEnd::eof);
  }
}

TEST(ScanLines, BufferGrowsForLongLinesUpToTheLimit) {
  std::string longLine(300'000, 'x');
  auto scan = scanThroughPipe("a\n" + longLine + "\nb\n", maxToolLine);
  ASSERT_EQ(scan.lines.size(), 3u);
  EXPECT_EQ(scan.lines[1], longLine);
  EXPECT_EQ(scan.lines[2], "b");

  // Exactly at the limit is fine, CR included; one byte more is not.
  const size_t limit = 10'000;
  std::string atLimit(limit - 1, 'y');
  scan = scanThroughPipe(atLimit + "\r\n" + std::string(limit, 'z'), limit);
  EXPECT_EQ(scan.lines, (std::vector<std::string>{atLimit, std::string(limit, 'z')}));
  EXPECT_EQ(scan.end, ScanEnd::eof);
}

TEST(ScanLines, OverLongLineDrainsTheRestSoTheWriterNeverBlocks) {
  const size_t limit = 4096;
  // Far more than a pipe holds follows the long line.
  std::string rest;
  for (int i = 0; i < 20'000; ++i) rest += "after " + std::to_string(i) + "\n";
  auto scan = scanThroughPipe("before\n" + std::string(limit + 1, 'x') + "\n" + rest, limit);
  EXPECT_EQ(scan.end, ScanEnd::lineTooLong);
  EXPECT_EQ(scan.lines, (std::vector<std::string>{"before"}));
}

std::string runAndCapture(const Command& command) {
  auto child = ChildProcess::start(command, Pipes{.out = true});
  EXPECT_TRUE(child.ok()) << child.error().message;
  if (!child) return {};
  std::string output;
  scanLines(child->outFd(), maxToolLine, [&](std::string_view line) { output += std::string(line) + "\n"; });
  auto ended = child->wait();
  EXPECT_TRUE(ended.ok()) << ended.error().message;
  return output;
}

// The signal state of the launcher while a test runs: SIGINT and SIGTERM
// blocked, SIGPIPE ignored.
class LauncherSignals {
 public:
  LauncherSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, &savedMask_);
    savedPipe_ = std::signal(SIGPIPE, SIG_IGN);
  }
  ~LauncherSignals() {
    std::signal(SIGPIPE, savedPipe_);
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
  }

 private:
  sigset_t savedMask_;
  void (*savedPipe_)(int);
};

// A child must not inherit the launcher's signal state, or the game could
// not be stopped normally.
TEST(ChildProcess, StartsWithEmptySignalMaskAndDefaultSigpipe) {
  std::string report;
  {
    LauncherSignals launcher;
    report = runAndCapture(plainCommand(testkit::signalReporter().string(), {}));
  }
  EXPECT_EQ(report, "blocked:\nignored:\n");
}

// Not only the signals the launcher itself sets aside: whatever a library
// left ignored or blocked is reset for the child too.
TEST(ChildProcess, StartsWithEverySignalAtItsDefault) {
  sigset_t more, savedMask;
  sigemptyset(&more);
  sigaddset(&more, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &more, &savedMask);
  auto savedHup = std::signal(SIGHUP, SIG_IGN);
  auto savedUsr1 = std::signal(SIGUSR1, SIG_IGN);
  std::string report;
  {
    LauncherSignals launcher;
    report = runAndCapture(plainCommand(testkit::signalReporter().string(), {}));
  }
  std::signal(SIGUSR1, savedUsr1);
  std::signal(SIGHUP, savedHup);
  pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  EXPECT_EQ(report, "blocked:\nignored:\n");
}

TEST(ChildProcess, WaitDescribesHowTheChildEnded) {
  testkit::TempDir dir;
  const struct {
    std::string directive;
    std::string description;  // empty: success
  } cases[] = {
      {"exit 0", ""},
      {"exit 1", "exit status 1"},
      {"exit 255", "exit status 255"},
      {"signal KILL", "signal: killed"},
      {"signal TERM", "signal: terminated"},  // blocked in the launcher, not in the child
      {"signal INT", "signal: interrupt"},
      {"signal SEGV", "signal: segmentation fault"},
      {"signal PIPE", "signal: broken pipe"},
  };
  LauncherSignals launcher;
  for (const auto& c : cases) {
    testkit::writeText(dir / "scenario", "== start\n" + c.directive + "\n");
    setenv("BRISVAL_STANDIN_SCENARIO", (dir / "scenario").c_str(), 1);
    auto child = ChildProcess::start(plainCommand(BRISVAL_STANDIN_TOOL, {"--output", "machine", "start", "x"}),
                                     Pipes{.err = true});
    ASSERT_TRUE(child.ok()) << child.error().message;
    std::string errors;
    scanLines(child->errFd(), maxToolLine, [&](std::string_view line) { errors += line; });
    auto ended = child->wait();
    unsetenv("BRISVAL_STANDIN_SCENARIO");
    EXPECT_EQ(ended.ok() ? "" : ended.error().message, c.description) << c.directive << ": " << errors;
  }
}

TEST(ChildProcess, StandardInputIsTheNullDevice) {
  // cat without arguments copies its standard input: from the null device it
  // ends at once, from an inherited terminal or pipe it would wait.
  EXPECT_EQ(runAndCapture(plainCommand("/bin/cat", {})), "");
}

TEST(ChildProcess, KeepsNoDescriptorOfTheLauncher) {
  // Opened without close-on-exec, as some libraries do with their sockets.
  int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  // /dev/fd lists the descriptors of the process that reads it, on Linux
  // (through /proc/self/fd) and on macOS alike.
  std::string fds = runAndCapture(plainCommand("/bin/ls", {"/dev/fd/"}));
  close(leaky);
  // ls itself holds one more descriptor for the folder it lists.
  EXPECT_EQ(fds.find(std::to_string(leaky) + "\n"), std::string::npos) << fds;
  EXPECT_NE(fds.find("2\n"), std::string::npos) << fds;
}

TEST(ChildProcess, ProgramWithoutSlashIsSearchedInPath) {
  EXPECT_EQ(runAndCapture(plainCommand("echo", {"a b", "", "$HOME;"})), "a b  $HOME;\n");
  auto missing = ChildProcess::start(plainCommand("brisval-no-such-program", {}));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("brisval-no-such-program"), std::string::npos);
}

TEST(ChildProcess, NotWaitedForIsKilledAndReaped) {
  pid_t pid = 0;
  {
    auto child = ChildProcess::start(plainCommand("/bin/sleep", {"30"}));
    ASSERT_TRUE(child.ok());
    pid = child->pid();
    ChildProcess moved = std::move(*child);  // the moved-from object owns nothing
  }
  EXPECT_EQ(kill(pid, 0), -1) << "the child still exists (running or as a zombie)";
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace brisval::tool
