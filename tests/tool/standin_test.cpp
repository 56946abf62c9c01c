// The stand-in game tool as the tests and the demo rely on it: its scenario
// directives, and its default behaviour without a scenario.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "testkit.h"
#include "tool/tool.h"

namespace brisval {
namespace {

using namespace std::chrono_literals;
using testkit::Listener;
using testkit::Process;
using testkit::readText;
using testkit::TempDir;
using testkit::writeText;

int exitCode(std::optional<int> status) {
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// The timeout is given anew to every readLine, so it bounds a silence and not the whole run. A
// tool that goes quiet for too long looks to the caller like one with fewer lines.
std::vector<std::string> readAll(Process& process, std::chrono::milliseconds timeout = 30s) {
  std::vector<std::string> lines;
  while (auto line = process.readLine(timeout)) lines.push_back(*line);
  return lines;
}

class Standin : public testing::Test {
 protected:
  Process run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), BRISVAL_STANDIN_TOOL);
    // emplace leaves an existing key alone, so the path that scenario() put in env is kept.
    env.emplace("BRISVAL_STANDIN_SCENARIO", "");  // none unless a test gives one
    return Process(std::move(args), env);
  }
  std::map<std::string, std::string> scenario(const std::string& text) {
    writeText(dir / "scenario", text);
    return {{"BRISVAL_STANDIN_SCENARIO", (dir / "scenario").string()}};
  }
  // A start that joins the game server on this loopback port.
  std::vector<std::string> start(int port) {
    // Tests insert options by position: begin() + 3 is right behind the word start, end() - 1
    // right before the version. Keep both places when changing this list.
    return {"--output",           "machine",           "start", "--join-server", "127.0.0.1", "--join-server-port",
            std::to_string(port), "neoforge::21.1.250"};
  }

  TempDir dir;
};

TEST_F(Standin, VersionSaysItIsAStandIn) {
  auto tool = run({"--version"});
  auto lines = readAll(tool);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("STAND-IN"), std::string::npos) << lines[0];
  EXPECT_EQ(exitCode(tool.wait(10s)), 0);
}

TEST_F(Standin, ScenarioDirectives) {
  const struct {
    std::string name;
    std::string scenario;
    std::vector<std::string> args;
    std::vector<std::string> out;
    int exitCode;
  } cases[] = {
      {"escapes: \\t is a tab, \\\\ a backslash, anything else stays",
       "== auth list\nout a\\tb\\\\c\\n\xFF\nexit 4\nout never\n",
       {"--output", "machine", "auth", "list", "--main-dir", "/x"},
       {"a\tb\\c\\n\xFF"},
       4},
      {"the section of the call runs, others do not",
       "== auth login\nout login\n== start\nout start\n== auth list\nout list\n",
       {"--output", "machine", "auth", "login", "--no-browser", "--main-dir", "/x"},
       {"login"},
       0},
      {"without a section for the call: the default answer",
       "== start\nout start\n",
       {"--output", "machine", "auth", "list", "--main-dir", (dir / "empty").string()},
       {"row\tusername\tuuid", "sep"},
       0},
      {"a mistake in the scenario is loud",
       "== auth list\nbogus\n",
       {"--output", "machine", "auth", "list", "--main-dir", "/x"},
       {},
       3},
      {"an option the tool does not know is a usage error",
       "",
       {"--output", "machine", "auth", "list", "--main-dri", "/x"},
       {},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tool = run(c.args, scenario(c.scenario));
    EXPECT_EQ(readAll(tool), c.out);
    EXPECT_EQ(exitCode(tool.wait(10s)), c.exitCode) << tool.drainStderr();
  }
}

TEST_F(Standin, JoinLogsInHoldsTheConnectionAndLogsAFailureLikeTheGame) {
  Listener server;
  auto args = start(server.port());
  args.insert(args.end() - 1, {"-u", "Kestrel", "-i", "8f3e5b1c-2d4a-4e6f-9a0b-1c2d3e4f5a6b"});
  auto tool = run(args, scenario("== start\nout launched\njoin\nhold 3\nout done\n"));
  auto connection = server.accept(10s);
  ASSERT_TRUE(connection.valid()) << "the stand-in did not connect";
  // The scenario holds for 3 seconds after joining, so this has to be asked before the read below,
  // which waits for the close.
  EXPECT_TRUE(tool.running()) << "the connection must stay open while it holds";
  // What the game sends on joining, written out byte by byte: the handshake
  // (packet 0: protocol 767 of 1.21.1, the address and port it was given,
  // next state 2, login), then the login start (packet 0: the name and the
  // player's UUID); nothing more until the tool ends and the connection
  // closes.
  auto port = static_cast<std::uint16_t>(server.port());
  // The length 4 is needed because the literal starts with a zero byte, where a plain conversion
  // would stop. 767 is a VarInt: its low seven bits with the continuation bit give FF, the rest is
  // 05. 09 is the address length. The port goes high byte first, so 25565 would be 63 DD.
  std::string handshake = std::string("\x00\xff\x05\x09", 4) + "127.0.0.1" + static_cast<char>(port >> 8) +
                          static_cast<char>(port & 0xFF) + "\x02";
  std::string login =
      std::string("\x00\x07", 2) + "Kestrel" + "\x8f\x3e\x5b\x1c\x2d\x4a\x4e\x6f\x9a\x0b\x1c\x2d\x3e\x4f\x5a\x6b";
  auto got = testkit::receiveUntilClosed(connection.get(), 10s);
  EXPECT_TRUE(got.closed) << "closed when the tool ends";
  // Each packet has its length in front, and a VarInt below 128 is a single byte: the handshake is
  // 4 + 9 + 2 + 1 = 16 bytes, the login start 2 + 7 + 16 = 25.
  EXPECT_EQ(got.bytes, static_cast<char>(handshake.size()) + handshake + static_cast<char>(login.size()) + login);
  EXPECT_EQ(readAll(tool), (std::vector<std::string>{"launched", "done"}));
  EXPECT_EQ(exitCode(tool.wait(10s)), 0);

  // The game stays open on its error screen; the tool hands on its log line.
  Listener closed(0, testkit::refuseConnections);
  auto failing = run(start(closed.port()), scenario("== start\njoin\nout still-running\n"));
  auto lines = readAll(failing);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("log_raw\t") && lines[0].find(closed.address()) != std::string::npos) << lines[0];
  // A failed join does not end the scenario: the out after it still runs.
  EXPECT_EQ(lines[1], "still-running");
  EXPECT_EQ(exitCode(failing.wait(10s)), 0);
}

TEST_F(Standin, DefaultStartInstallsOnceLaunchesJoinsAndReportsTheGamesEnd) {
  Listener server;
  auto args = start(server.port());
  // Both runs use this one data folder, and their order matters: the second start finds the
  // installation of the first and skips the installing lines.
  args.insert(args.begin() + 3, {"--main-dir", (dir / "runtime").string()});
  const struct {
    std::string name;
    std::string gameExit;
    std::vector<std::string> kinds;  // the lines that are not download lines, first field only
  } runs[] = {
      {"first start installs NeoForge",
       "0",
       {"load_hierarchy",
        "load_version",
        "neoforge_installing",
        "neoforge_install_dir",
        "neoforge_fetch_installer",
        "neoforge_fetched_installer",
        "neoforge_game_installing",
        "load_jvm",
        "resources_downloaded",
        "neoforge_installer_libraries_fetching",
        "resources_downloaded",
        "neoforge_installer_libraries_fetched",
        "neoforge_installer_processor",
        "neoforge_installer_processor",
        "neoforge_installer_processor",
        "neoforge_installed",
        "load_hierarchy",
        "load_version",
        "loaded_version",
        "load_jvm",
        "loaded_jvm",
        "launching",
        "launched",
        "terminated"}},
      {"second start goes straight to the game, which crashes",
       "1",
       {"load_hierarchy", "load_version", "loaded_version", "load_jvm", "loaded_jvm", "launching", "launched",
        "terminated"}},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    auto tool = run(args, {{"BRISVAL_STANDIN_PLAY_SECONDS", "0.5"}, {"BRISVAL_STANDIN_GAME_EXIT", r.gameExit}});
    // Held open until the game's end, as a game server keeps its players.
    auto connection = server.accept(30s);
    ASSERT_TRUE(connection.valid());
    auto lines = readAll(tool);
    EXPECT_EQ(exitCode(tool.wait(30s)), 0) << "the tool succeeds whatever the game's end";

    std::vector<std::string> kinds;
    std::int64_t lastPercent = 0;
    for (const auto& line : lines) {
      auto fields = tool::splitFields(line, '\t');
      if (fields[0] == "download") {
        EXPECT_EQ(fields.size(), 5u) << line;
        auto progress = tool::minecraftDownloadProgress(line);
        EXPECT_GT(progress.percent, 0) << line;
        lastPercent = progress.percent;
      } else {
        kinds.emplace_back(fields[0]);
      }
    }
    EXPECT_EQ(kinds, r.kinds);
    // Game exit 0 marks the first run, the one that installs. lastPercent starts at 0, so this
    // also fails when no download line came.
    if (r.gameExit == "0") {
      EXPECT_EQ(lastPercent, 100);
    }
    EXPECT_EQ(lines.back(), "terminated\t" + r.gameExit);
  }
}

TEST_F(Standin, DefaultLoginStoresTheAccountThatAuthListThenReports) {
  const std::string mainDir = (dir / "runtime").string();
  auto login = run({"--output", "machine", "auth", "login", "--no-browser", "--main-dir", mainDir});
  auto lines = readAll(login);
  EXPECT_EQ(exitCode(login.wait(30s)), 0);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "auth_request_device_code");
  EXPECT_EQ(lines[1], "auth_device_code\thttps://" + std::string(build::signInHost) + "/link\tABCD-1234");
  EXPECT_EQ(lines[2], "auth_wait");
  EXPECT_TRUE(lines[3].starts_with("auth_account_authenticated\t")) << lines[3];
  EXPECT_TRUE(lines[3].ends_with("\tStandinPlayer")) << lines[3];
  // The tool's own record format; the launcher restricts the file itself.
  auto store = nlohmann::json::parse(readText(dir / "runtime" / "portablemc_msa.json"));
  ASSERT_EQ(store["accounts"].size(), 1u);
  // store is not const, so a missing key is inserted as null instead of being undefined behaviour;
  // is_string then fails and the message names the key.
  for (const char* key : {"app_id", "refresh_token", "access_token", "uuid", "username", "xuid"}) {
    EXPECT_TRUE(store["accounts"][0][key].is_string()) << key;
  }

  auto list = run({"--output", "machine", "auth", "list", "--main-dir", mainDir});
  lines = readAll(list);
  EXPECT_EQ(exitCode(list.wait(10s)), 0);
  // A heading, a separator and one account; a folder without a login gives only the first two, as
  // the scenario test shows.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "row\tusername\tuuid");
  EXPECT_EQ(lines[1], "sep");
  EXPECT_TRUE(lines[2].starts_with("row\tStandinPlayer\t")) << lines[2];
}

}  // namespace
}  // namespace brisval
