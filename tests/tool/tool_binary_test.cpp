// The real launcher on a data folder, carrying the stand-in tool: the tool is
// extracted at start-up and the accounts it reports reach the page.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "testkit.h"
#include "tool/tool.h"

namespace brisval {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::HeadlessLauncher;
using testkit::readText;
using testkit::TempDir;
using testkit::writeText;

// Starts the real launcher on a temporary data folder and checks what it wrote there and what its
// state document says. The carried tool follows a scenario file or, without one, reads the account
// store in the data folder. Settings, store and obstacles are put in place before the launcher
// starts, because they shape its start. The state is then read over loopback with the launcher's
// token, and stopping it must give 0, except where the start itself has to fail.
nlohmann::json state(HeadlessLauncher& launcher) {
  httplib::Client client("127.0.0.1", launcher.port());
  auto res = client.Get("/api/state", {{"X-Brisvalen-Token", launcher.token()}});
  // EXPECT and not ASSERT, because ASSERT needs a function returning void. Without an answer the
  // callers get a null document, so their comparisons fail instead of crashing.
  EXPECT_TRUE(res && res->status == 200);
  if (!res) return {};
  return nlohmann::json::parse(res->body);
}

class LauncherWithStandin : public testing::Test {
 protected:
  void SetUp() override {
#ifndef BRISVAL_CARRIES_STANDIN
    // A skip in SetUp keeps the test body from running.
    GTEST_SKIP() << "this build carries a real game tool";
#endif
  }
  // The launcher's environment: the scenario the carried stand-in follows.
  std::map<std::string, std::string> withScenario(const std::string& text) {
    writeText(dir / "scenario", text);
    return {{"BRISVAL_STANDIN_SCENARIO", (dir / "scenario").string()}};
  }

  TempDir dir;
  // Initialised from dir, so it has to be declared after it. The folder is not created here: a
  // test that wants files in it makes it first.
  fs::path home = dir / "home";
};

TEST_F(LauncherWithStandin, FreshDataFolderGetsTheToolAndListsItsAccounts) {
  HeadlessLauncher launcher(home, withScenario("== auth list\n"
                                               "out row\tusername\tuuid\n"
                                               "out row\tAlex_2\tu1\n"
                                               "out row\tZed\tu2\n"));
  const std::string standin = readText(BRISVAL_STANDIN_TOOL);
  const fs::path toolFile = home / tool::toolFileName(standin);
  EXPECT_EQ(testkit::fileMode(toolFile), 0700u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binaries.
  EXPECT_TRUE(readText(toolFile) == standin) << "the extracted tool differs from the stand-in";

  auto doc = state(launcher);
  EXPECT_EQ(doc["accounts"], nlohmann::json::array({"Alex_2", "Zed"}));
  EXPECT_EQ(launcher.stop(), 0);
}

TEST_F(LauncherWithStandin, FirstKnownAccountIsUsedOnlyWithoutASavedNick) {
  const std::string rows = "== auth list\nout row\tAlex_2\tu1\nout row\tZed\tu2\n";
  const std::string ready = "Готов к запуску";
  const struct {
    std::string name;
    std::string config;  // empty: no config.json
    std::string scenario;
    std::string mode, nick, status;
  } cases[] = {
      {"empty saved nick and known accounts", R"({"mode":"offline","nick":"","memoryGB":6})", rows, "microsoft",
       "Alex_2", "Microsoft-аккаунт Alex_2 подключён. Нажми «Играть»."},
      {"no settings yet and known accounts", "", rows, "microsoft", "Alex_2",
       "Microsoft-аккаунт Alex_2 подключён. Нажми «Играть»."},
      {"a saved nick stays", R"({"mode":"offline","nick":"Steve","memoryGB":6})", rows, "offline", "Steve", ready},
      {"no accounts", R"({"mode":"microsoft","nick":"","memoryGB":4})", "== auth list\nout row\tusername\n",
       "microsoft", "", ready},
      {"the tool fails", R"({"mode":"offline","nick":"","memoryGB":4})", rows + "exit 1\n", "offline", "", ready},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings left by the previous case would decide the next one, so each starts from an empty
    // folder.
    fs::remove_all(home);
    fs::create_directories(home);
    if (!c.config.empty()) writeText(home / "config.json", c.config);
    HeadlessLauncher launcher(home, withScenario(c.scenario));
    auto doc = state(launcher);
    EXPECT_EQ(doc["mode"], c.mode);
    // In the last case the tool prints both rows and then exits with 1, and the nick stays empty:
    // rows of a failed run do not count.
    EXPECT_EQ(doc["nick"], c.nick);
    EXPECT_EQ(doc["status"], c.status);
    EXPECT_EQ(doc["logs"], nlohmann::json::array());
    EXPECT_EQ(launcher.stop(), 0);
    // The rule works in memory only.
    if (c.config.empty()) {
      EXPECT_FALSE(fs::exists(home / "config.json"));
    } else {
      EXPECT_EQ(readText(home / "config.json"), c.config);
    }
  }
}

TEST_F(LauncherWithStandin, AccountStoreIsRestrictedBeforeTheAccountsAreListed) {
  // No scenario: the stand-in lists the accounts of its own store.
  fs::create_directories(home / "runtime");
  const fs::path store = home / "runtime" / "portablemc_msa.json";
  auto account = [](const char* name, const char* uuid) {
    return std::string(R"({"app_id":"a","refresh_token":"r","access_token":"t","uuid":")") + uuid +
           R"(","username":")" + name + R"(","xuid":"1"})";
  };
  writeText(store, "{\"accounts\":[" + account("Kit_7", "u1") + "," + account("Mo", "u2") + "]}");
  // Set explicitly, so the mode before the start does not depend on the umask and the 0600 below
  // shows a real change.
  chmod(store.c_str(), 0644);
  HeadlessLauncher launcher(home);
  EXPECT_EQ(testkit::fileMode(store), 0600u);
  EXPECT_EQ(state(launcher)["accounts"], nlohmann::json::array({"Kit_7"}));  // "Mo" is too short
  EXPECT_EQ(launcher.stop(), 0);
}

TEST_F(LauncherWithStandin, StopsWhenTheToolCannotBeWritten) {
  const fs::path toolFile = home / tool::toolFileName(readText(BRISVAL_STANDIN_TOOL));
  // A non-empty directory under the tool's name cannot be replaced by renaming a file over it,
  // whatever permissions the test runs with.
  fs::create_directories(toolFile / "in-the-way");
  testkit::Process launcher({testkit::launcherBinary().string(), "--headless"}, {{"BRISVALEN_HOME", home.string()}});
  auto status = launcher.wait(30s);
  ASSERT_TRUE(status.has_value());
  // Death by a signal would not pass: the launcher has to exit by itself with a failure code.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
  EXPECT_EQ(launcher.readLine(1s), std::nullopt) << "no address may be printed";
  EXPECT_NE(launcher.drainStderr().find(toolFile.string()), std::string::npos);
}

}  // namespace
}  // namespace brisval
