// The real launcher binary, started as a player's system or a test would.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>

#include "testkit.h"

namespace brisval {
namespace {

using namespace std::chrono_literals;
using testkit::HeadlessLauncher;
using testkit::Process;
using testkit::TempDir;

// The result is empty when the request itself fails, for example on a refused connection, so
// callers assert it before they read status or body.
httplib::Result getState(HeadlessLauncher& launcher) {
  httplib::Client client("127.0.0.1", launcher.port());
  return client.Get("/api/state", {{"X-Brisvalen-Token", launcher.token()}});
}

// Folds a wait status into one number. A missing status and death by a signal both give -1, which
// no real exit code can equal because those run from 0 to 255.
int exitCode(std::optional<int> status) {
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

TEST(HeadlessLauncher, FreshDataFolderServesStateAndStopsCleanly) {
  TempDir dir;
  auto home = dir / "data" / "home";  // parents are created too
  HeadlessLauncher launcher(home);
  // regex_match has to cover the whole address, so a longer token or anything after it fails as
  // well.
  EXPECT_TRUE(std::regex_match(launcher.address(), std::regex("http://127\\.0\\.0\\.1:[0-9]+/\\?token=[0-9a-f]{48}")))
      << launcher.address();
  EXPECT_EQ(testkit::fileMode(home), 0700u);
  EXPECT_EQ(testkit::fileMode(dir / "data"), 0700u);

  auto res = getState(launcher);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The body is compared byte for byte, including key order and the final newline. A field added
  // to the state, or a changed default such as memoryGB 4, has to be changed here too.
  EXPECT_EQ(res->body,
            "{\"status\":\"Готов к запуску\",\"logs\":[],\"busy\":false,\"progress\":0,\"version\":\"\","
            "\"accounts\":[],\"msaCode\":\"\",\"msaURL\":\"\",\"mode\":\"offline\",\"nick\":\"\",\"memoryGB\":4,"
            "\"task\":\"\",\"gameRunning\":false,\"networkStatus\":\"\"}\n");
  // Stopping comes before the look for config.json, so a file written during shutdown would be
  // caught as well.
  EXPECT_EQ(launcher.stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(home / "config.json")) << "start-up writes no settings";
}

TEST(HeadlessLauncher, SigintAlsoEndsItWithStatusZero) {
  TempDir dir;
  HeadlessLauncher launcher(dir.path());
  // A process killed by SIGINT's default action has no exit code and would give -1 below. Getting
  // 0 therefore shows that the launcher handled the signal and exited by itself.
  launcher.process().signal(SIGINT);
  EXPECT_EQ(exitCode(launcher.process().wait(30s)), 0);
}

TEST(HeadlessLauncher, ExistingFolderKeepsItsPermissions) {
  TempDir dir;
  std::filesystem::create_directory(dir / "home");
  // The mode is set explicitly because create_directory is subject to the umask. 0755 also differs
  // from the 0700 expected of a folder the launcher creates.
  chmod((dir / "home").c_str(), 0755);
  HeadlessLauncher launcher(dir / "home");
  EXPECT_EQ(testkit::fileMode(dir / "home"), 0755u);
  EXPECT_EQ(launcher.stop(), 0);
}

TEST(HeadlessLauncher, EveryStartHasItsOwnToken) {
  TempDir dir;
  HeadlessLauncher first(dir.path());
  // Both launchers run at once on the same data folder, so they cannot share a port.
  HeadlessLauncher second(dir.path());
  EXPECT_NE(first.token(), second.token());
  EXPECT_NE(first.port(), second.port());
  // Each answers only to its own token.
  httplib::Client client("127.0.0.1", first.port());
  auto res = client.Get("/api/state", {{"X-Brisvalen-Token", second.token()}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
}

TEST(HeadlessLauncher, SettingsSurviveARestart) {
  TempDir dir;
  // 5 is neither the default 4 nor the 9 posted below, so the final value shows which source won.
  testkit::writeText(dir / "config.json", R"({"mode":"offline","nick":"Kestrel","memoryGB":5})");
  {
    HeadlessLauncher launcher(dir.path());
    httplib::Client client("127.0.0.1", launcher.port());
    // Only memoryGB is sent. The mode and nick expected in the file afterwards must come from the
    // settings already there.
    auto res = client.Post("/api/settings", {{"X-Brisvalen-Token", launcher.token()}}, R"({"memoryGB":9})",
                           "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);
    EXPECT_EQ(launcher.stop(), 0);
  }
  EXPECT_EQ(testkit::readText(dir / "config.json"),
            "{\n  \"mode\": \"offline\",\n  \"nick\": \"Kestrel\",\n  \"memoryGB\": 9\n}");
  // The first launcher has stopped and left its scope, so this one can know the values only from
  // the folder.
  HeadlessLauncher again(dir.path());
  auto res = getState(again);
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("\"nick\":\"Kestrel\",\"memoryGB\":9"), std::string::npos) << res->body;
}

TEST(LauncherCommandLine, VersionHelpAndUnknownArguments) {
  // stdoutStart is matched as a prefix of the output, stderrPart anywhere in the error text.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string stdoutStart;
    std::string stderrPart;
  } cases[] = {
      {{"--version"}, 0, "Brisval Craft 1.1.8", ""},
      {{"--help"}, 0, "Usage: brisval-craft", ""},
      {{"--frobnicate"}, 2, "", "Usage: brisval-craft"},
      {{"--headless", "extra"}, 2, "", "unknown argument extra"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{testkit::launcherBinary().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process p(argv);
    auto status = p.wait(30s);
    // front() needs at least one argument in each row of this table.
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(exitCode(status), c.code);
    std::string out;
    while (auto line = p.readLine(1s)) out += *line + "\n";
    EXPECT_TRUE(out.starts_with(c.stdoutStart)) << out;
    EXPECT_NE(p.drainStderr().find(c.stderrPart), std::string::npos);
  }
}

TEST(LauncherStartup, FatalFailuresExitNonZeroWithTheMessage) {
  TempDir dir;
  // A regular file stands where a parent folder is needed, so creating "file/home" fails whatever
  // the user's permissions.
  testkit::writeText(dir / "file", "not a folder");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string message;
  } cases[] = {
      // The data folder cannot be created.
      {{"--headless"}, {{"BRISVALEN_HOME", (dir / "file" / "home").string()}}, "mkdir"},
      // No home folder to find the data folder in.
      {{"--headless"}, {{"BRISVALEN_HOME", ""}, {"HOME", ""}, {"XDG_CONFIG_HOME", ""}}, "HOME"},
      // No display for the window.
      {{},
       {{"BRISVALEN_HOME", (dir / "w").string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
       "не удалось открыть окно лаунчера"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{testkit::launcherBinary().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process p(argv, c.env);
    auto status = p.wait(60s);
    // The message labels the row because the last one has no arguments to name it by.
    SCOPED_TRACE(c.message);
    // Without this check a launcher that never exited would pass the next line, since exitCode
    // turns a missing status into -1, which is not 0.
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(exitCode(status), 0);
    EXPECT_NE(p.drainStderr().find(c.message), std::string::npos);
  }
}

}  // namespace
}  // namespace brisval
