#include "platform/browser.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "testkit.h"

namespace brisval::platform {
namespace {

// The opener started with a stand-in "xdg-open" first on the search path,
// which writes its argument and the descriptors it holds, and with a
// descriptor open in the launcher that was not marked close-on-exec.
TEST(OpenExternalURL, PassesTheAddressAndNoOtherDescriptor) {
  testkit::TempDir dir;
  const auto report = dir / "report";
  testkit::writeText(dir / "xdg-open",
                     "#!/bin/sh\n"
                     "{ printf '%s\\n' \"$1\"; ls /proc/$$/fd; } > " + report.string() + ".tmp\n"
                     "mv " + report.string() + ".tmp " + report.string() + "\n");
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
  const char* oldPath = std::getenv("PATH");
  std::string savedPath = oldPath ? oldPath : "";
  ::setenv("PATH", (dir.path().string() + ":" + savedPath).c_str(), 1);
  // A socket pair without close-on-exec, at numbers the shell never uses.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int leaked[2] = {::dup2(pair[0], 100), ::dup2(pair[1], 101)};
  ::close(pair[0]);
  ::close(pair[1]);

  openExternalURL("https://www.microsoft.com/link");
  for (int i = 0; i < 500 && !std::filesystem::exists(report); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::setenv("PATH", savedPath.c_str(), 1);
  ::close(leaked[0]);
  ::close(leaked[1]);
  ASSERT_TRUE(std::filesystem::exists(report));
  std::string text = testkit::readText(report);
  EXPECT_TRUE(text.starts_with("https://www.microsoft.com/link\n")) << text;
  std::istringstream lines(text.substr(text.find('\n') + 1));
  std::vector<int> fds;
  for (std::string line; std::getline(lines, line);) fds.push_back(std::stoi(line));
  for (int fd : {leaked[0], leaked[1]}) {
    EXPECT_EQ(std::count(fds.begin(), fds.end(), fd), 0) << "descriptor " << fd << " reached the browser: " << text;
  }
}

}  // namespace
}  // namespace brisval::platform
