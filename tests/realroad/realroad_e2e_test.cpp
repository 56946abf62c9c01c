// A player's road with the real game tool: the launcher carrying the real
// tool, the demo stack's update server, a game server of this test, and the
// local mirror of the game's download servers whose Java is the stand-in.
// Each case runs in its own namespace (scripts/in-mirror-ns), where the
// mirror's host names are 127.0.0.1 and the development CA is trusted.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "launcherpage.h"
#include "testkit.h"

namespace brisval {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testkit::Process;
using testkit::TempDir;
namespace fs = std::filesystem;

const fs::path sourceDir = BRISVAL_SOURCE_DIR;
const std::string closedText = "Игра закрыта. Можно запустить снова.";

int run(std::vector<std::string> argv, const std::map<std::string, std::string>& env = {}) {
  Process p(std::move(argv), env);
  auto status = p.wait(120s);
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// The game server: accepts connections on 127.0.0.1:25565 and holds them,
// counting them.
class GameServer {
 public:
  GameServer() {
    thread_ = std::thread([this] {
      for (;;) {
        files::Fd client = listener_.accept();
        if (!client.valid()) return;  // the listener was shut down
        held_.push_back(std::move(client));
        ++accepted_;
      }
    });
  }
  ~GameServer() {
    listener_.shutdown();
    thread_.join();
  }
  int accepted() const { return accepted_; }

 private:
  testkit::Listener listener_{25565};
  std::thread thread_;
  std::vector<files::Fd> held_;
  std::atomic<int> accepted_ = 0;
};

// One line of the mirror's access log.
struct MirrorRequest {
  int status = 0;
  std::string host, uri;
};

class RealRoad : public testkit::LauncherPageTest {
 public:
  void SetUp() override {
    ASSERT_EQ(run({(sourceDir / "scripts/make-mirror").string(), mirror.string(), BRISVAL_STANDIN_JAVA}), 0);
    fs::create_directories(dir / "tmp");
  }

  void TearDown() override {
    launcher.reset();
    for (auto& [script, folder] : started) run({(sourceDir / "scripts" / script).string(), "stop", folder.string()});
    started.clear();
  }

  // The mirror on 127.0.0.1:443; `rate` limits each response (nginx's
  // limit_rate) so that a download can be watched.
  void startMirror(const std::string& rate = "0") {
    fs::path folder = dir / "mirror-state";
    ASSERT_EQ(run({(sourceDir / "scripts/game-mirror").string(), "start", folder.string(), mirror.string()},
                  {{"BRISVAL_BUILD_DIR", BRISVAL_BINARY_DIR}, {"BRISVAL_MIRROR_RATE", rate}}),
              0);
    started.emplace_back("game-mirror", folder);
  }

  // The mirror gone: its port refuses connections, as the download servers'
  // do when they are down.
  void stopMirror() {
    ASSERT_EQ(run({(sourceDir / "scripts/game-mirror").string(), "stop", (dir / "mirror-state").string()}), 0);
    ASSERT_FALSE(testkit::RawConnection(443).connected()) << "the mirror still answers";
  }

  // The demo stack's update server (its game server is this test's own).
  void startUpdateServer() {
    fs::path folder = dir / "stack";
    ASSERT_EQ(run({(sourceDir / "scripts/demo-stack").string(), "start", folder.string()},
                  {{"BRISVAL_BUILD_DIR", BRISVAL_BINARY_DIR},
                   {"BRISVAL_RELEASE_TOOL", BRISVAL_RELEASE_TOOL},
                   {"BRISVAL_DEMO_NO_GAME_SERVER", "1"}}),
              0);
    started.emplace_back("demo-stack", folder);
  }

  // The launcher with the real tool; `javaScenario` is what the stand-in
  // Java does as the game. The tool unpacks the NeoForge installer in TMPDIR.
  void startLauncher(const std::string& javaScenario) {
    testkit::writeText(dir / "java-scenario", javaScenario);
    startHeadless(
        home, {{"BRISVAL_STANDIN_JAVA_SCENARIO", (dir / "java-scenario").string()}, {"TMPDIR", (dir / "tmp").string()}},
        BRISVAL_REAL_TOOL_LAUNCHER);
  }

  // A new launcher whose game is the stand-in Java playing `javaScenario`,
  // and a press of «Играть»; the last state once the run has ended.
  Json playAsTheGame(const std::string& javaScenario) {
    launcher.reset();
    seen.clear();
    startLauncher(javaScenario);
    return playToTheEnd();
  }

  std::vector<MirrorRequest> mirrorLog() {
    std::vector<MirrorRequest> requests;
    std::istringstream lines(testkit::readText(dir / "mirror-state/nginx/access.log"));
    std::string line;
    while (std::getline(lines, line)) {
      // status bytes "host" "uri"
      MirrorRequest r;
      std::istringstream fields(line);
      std::string bytes;
      fields >> r.status >> bytes >> std::quoted(r.host) >> std::quoted(r.uri);
      requests.push_back(r);
    }
    return requests;
  }

  // The launcher is free again: a settings change is accepted.
  void expectReady() {
    auto res = post("/api/settings", R"({"memoryGB":5})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204) << res->body;
  }

  TempDir dir;
  fs::path home = dir / "home";
  fs::path mirror = dir / "mirror";
  std::vector<std::pair<std::string, fs::path>> started;  // script, state folder
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(RealRoad, FirstStartInstallsFromTheMirrorAndPlaysThenASecondDownloadsNothing) {
  // 200 KB/s: the stand-in Java (about 0.6 MB) takes a few seconds, long
  // enough for the page's two-second download updates to show a figure.
  startMirror("200k");
  startUpdateServer();
  GameServer server;
  startLauncher("play 2\nargs " + (dir / "java-args").string() + "\ntrace " + (dir / "java-trace").string() + "\n");

  auto pressed = std::chrono::steady_clock::now();
  press();
  waitFor([](const Json& s) { return s["gameRunning"] == true; });
  double firstStart = secondsSince(pressed);
  Json last = waitFor([](const Json& s) { return !s["busy"].get<bool>(); });
  EXPECT_EQ(last["status"], closedText);
  EXPECT_EQ(last["gameRunning"], false);

  // The real download lines moved the bar: a figure strictly inside.
  EXPECT_TRUE(everSeen([](const Json& s) {
    return s["status"].get<std::string>().starts_with("Скачиваю Minecraft: ") && s["progress"] > 0 &&
           s["progress"] < 100;
  })) << "no download figure between 0 and 100";
  // The road in order, as the details dialog lists it: the real tool's
  // NeoForge stages around the game's own install, whose downloads show a
  // figure.
  std::vector<std::string> logs = last["logs"];
  const std::vector<std::string> road = {
      "Устанавливаю Minecraft, NeoForge и Java при необходимости",
      "Устанавливаю NeoForge…",
      "Скачиваю установщик NeoForge…",
      "Устанавливаю Minecraft для NeoForge…",
      "Файлы скачаны. Подготавливаю Minecraft…",
      "Скачиваю библиотеки NeoForge…",
      "Собираю клиент NeoForge…",
      "NeoForge установлен.",
      "Проверяю Java 21…",
      "Запускаю Minecraft…",
      "Игра открыта. Подключаюсь к серверу…",
      closedText,
  };
  std::vector<std::vector<std::string>::iterator> found;
  auto at = logs.begin();
  for (const auto& line : road) {
    at = std::find(at, logs.end(), line);
    ASSERT_NE(at, logs.end()) << "missing or out of order: " << line << "\nlogs:\n" << Json(logs).dump(1);
    found.push_back(at);
  }
  // The log keeps the last figure of a download: 100% when the tool's
  // last report came with the last byte, less when it came a moment before
  // (the mirror's runtime holds this build's stand-in Java, so the total,
  // and with it that moment, differs from build to build).
  EXPECT_TRUE(std::any_of(found[3], found[4],
                          [](const std::string& l) {
                            return std::regex_match(l, std::regex("Скачиваю Minecraft: ([1-9][0-9]?|100)% · .*"));
                          }))
      << "no download figure while Minecraft is installed\n"
      << Json(logs).dump(1);

  // The game was the stand-in Java from the mirror's runtime, given the
  // memory setting and the nickname, and it joined the chosen server.
  std::string javaArgs = testkit::readText(dir / "java-args");
  EXPECT_NE(javaArgs.find("\n-Xmx4G\n"), std::string::npos) << javaArgs;
  EXPECT_NE(javaArgs.find("\n--username\nKestrel\n"), std::string::npos) << javaArgs;
  EXPECT_NE(javaArgs.find("\n--quickPlayMultiplayer\n127.0.0.1:25565\n"), std::string::npos) << javaArgs;
  EXPECT_EQ(testkit::readText(dir / "java-trace"), "joined 127.0.0.1:25565\n");
  EXPECT_GE(server.accepted(), 2) << "the launcher's reachability check and the game's own connection";
  EXPECT_TRUE(fs::exists(home / "runtime/jvm/java-runtime-delta/bin/java"));
  EXPECT_TRUE(fs::exists(home / "runtime/libraries/net/neoforged/neoforge/21.1.250/neoforge-21.1.250-client.jar"))
      << "the installer's processor ran";

  // Every host of the mirror served the first start.
  std::set<std::string> hosts;
  for (const auto& r : mirrorLog()) {
    EXPECT_TRUE(r.status == 200 || r.status == 304) << r.status << " " << r.host << r.uri;
    hosts.insert(r.host);
  }
  EXPECT_EQ(hosts, (std::set<std::string>{"libraries.minecraft.net", "maven.neoforged.net", "piston-data.mojang.com",
                                          "piston-meta.mojang.com", "resources.download.minecraft.net"}));

  // A second start on the same folder downloads nothing: the tool only asks
  // again for its two cached lists, which the mirror answers "not modified".
  size_t before = mirrorLog().size();
  seen.clear();
  pressed = std::chrono::steady_clock::now();
  press();
  waitFor([](const Json& s) { return s["gameRunning"] == true; });
  double secondStart = secondsSince(pressed);
  last = waitFor([](const Json& s) { return !s["busy"].get<bool>(); });
  EXPECT_EQ(last["status"], closedText);
  auto log = mirrorLog();
  ASSERT_GE(log.size(), before);
  for (size_t i = before; i < log.size(); ++i) {
    EXPECT_EQ(log[i].status, 304) << "downloaded again: " << log[i].host << log[i].uri;
  }
  // The log goes on across runs; the second run's lines come after its
  // own first line.
  std::vector<std::string> all = last["logs"];
  auto secondRun = std::find(all.rbegin(), all.rend(), "Проверяю актуальную сборку").base();
  ASSERT_NE(secondRun, all.begin());
  std::vector<std::string> again(secondRun - 1, all.end());
  EXPECT_FALSE(std::any_of(again.begin(), again.end(),
                           [](const std::string& l) {
                             return l.find("NeoForge…") != std::string::npos || l == "NeoForge установлен." ||
                                    l.starts_with("Скачиваю Minecraft");
                           }))
      << "the second start installs nothing:\n"
      << Json(again).dump(1);
  EXPECT_EQ(testkit::readText(dir / "java-trace"), "joined 127.0.0.1:25565\njoined 127.0.0.1:25565\n");
  EXPECT_EQ(launcher->stop(), 0);

  std::cout << "[ timing ] press to open game: first start " << firstStart
            << " s (downloads at 200 KB/s), second start " << secondStart << " s\n";
  RecordProperty("first_start_seconds", std::to_string(firstStart));
  RecordProperty("second_start_seconds", std::to_string(secondStart));
}

// The game's download servers down after one complete start: the second
// start plays from what the first installed. The tool asks at every start
// for its two lists (the game's versions, the Java runtimes); when no
// connection to their server can be made it takes the copies it keeps in
// the data folder's cache.
TEST_F(RealRoad, ASecondStartWithTheDownloadServersDownPlaysWhatTheFirstInstalled) {
  startMirror();
  startUpdateServer();
  GameServer server;
  startLauncher("play 0.5\ntrace " + (dir / "java-trace").string() + "\n");
  Json last = playToTheEnd();
  ASSERT_EQ(last["status"], closedText);

  stopMirror();
  last = playToTheEnd();
  EXPECT_EQ(last["status"], closedText);
  std::vector<std::string> all = last["logs"];
  auto secondRun = std::find(all.rbegin(), all.rend(), "Проверяю актуальную сборку").base();
  ASSERT_NE(secondRun, all.begin());
  EXPECT_NE(std::find(secondRun, all.end(), "Игра открыта. Подключаюсь к серверу…"), all.end())
      << Json(std::vector<std::string>(secondRun - 1, all.end())).dump(1);
  EXPECT_EQ(testkit::readText(dir / "java-trace"), "joined 127.0.0.1:25565\njoined 127.0.0.1:25565\n");
  EXPECT_EQ(launcher->stop(), 0);
}

// How a game that crashes ends, for each way the stand-in Java ends.
TEST_F(RealRoad, AGameThatCrashesEndsInTheCrashError) {
  startMirror();
  startUpdateServer();
  GameServer server;
  struct Case {
    std::string scenario;
    std::string status;
  } cases[] = {
      {"exit 1", "Ошибка: Игра: Minecraft завершился с ошибкой (код 1)"},
      {"exit 255", "Ошибка: Игра: Minecraft завершился с ошибкой (код 255)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    Json last = playAsTheGame("play 0.5\n" + c.scenario + "\n");
    EXPECT_EQ(last["status"], c.status);
    EXPECT_FALSE(everSeen([](const Json& s) { return s["status"] == closedText; }));
    EXPECT_EQ(last["gameRunning"], false);
    expectReady();
  }
}

// A game that dies, for each way the stand-in Java dies: the real tool prints
// `terminated` with the game's exit code, or 0 when a signal ended it, and
// the files the game and its JVM left in the game folder (the JVM's working
// folder) name the cause. A game killed outright leaves nothing, and then
// reads as closed.
TEST_F(RealRoad, AGameThatDiesIsExplainedByWhatItLeft) {
  startMirror();
  startUpdateServer();
  GameServer server;
  const std::string recheck =
      "Нажми «Играть» ещё раз: лаунчер перепроверит сборку. Если ошибка повторится, сообщи администратору сервера.";
  struct Case {
    std::string scenario;
    std::string statusStart;
    std::vector<std::string> detailStarts;  // lines of the details dialog, by their start
  } cases[] = {
      {"die out-of-memory\nexit 1",
       "Ошибка: Игра: Minecraft завершился с ошибкой (код 1): Игре не хватило памяти: ей выделено ",
       {}},
      {"die mod\nexit 1",
       "Ошибка: Игра: Minecraft завершился с ошибкой (код 1): Не загрузился мод standinmod (файл "
       "standinmod-1.0.jar). " +
           recheck,
       {"Отчёт о сбое: crash-",
        "Описание: Mod loading failures have occurred; consult the issue messages for more details"}},
      {"die jvm\nsignal SEGV",
       "Ошибка: Игра: Minecraft аварийно завершился: Java аварийно завершилась: SIGSEGV (0xb) at "
       "pc=0x00007f0000001234, pid=",
       {"Журнал сбоя Java: hs_err_pid"}},
      {"signal KILL", closedText, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    Json last = playAsTheGame("play 0.5\n" + c.scenario + "\n");
    std::string status = last["status"];
    EXPECT_TRUE(status.starts_with(c.statusStart)) << status;
    std::vector<std::string> logs = last["logs"];
    for (const auto& start : c.detailStarts) {
      EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.starts_with(start); }))
          << start << " not in\n"
          << last["logs"].dump(1);
    }
    EXPECT_EQ(last["gameRunning"], false);
    if (c.scenario.starts_with("die mod")) {
      auto report = client->Get("/api/report", {{"X-Brisvalen-Token", launcher->token()}});
      ASSERT_TRUE(report);
      EXPECT_NE(report->body.find("\nПоследний диагноз: Не загрузился мод standinmod"), std::string::npos)
          << report->body;
      EXPECT_NE(report->body.find("\tMod file: home/game/mods/standinmod-1.0.jar\n"), std::string::npos)
          << report->body;
      RecordProperty("report_after_a_mod_crash", report->body);
    }
    expectReady();
  }
}

// When the mirror fails, the tool's error reaches the status line as the
// error of the start step, and the launcher is free again.
TEST_F(RealRoad, MirrorFailuresEndInTheStartError) {
  startUpdateServer();
  GameServer server;
  struct Case {
    std::string name;
    std::function<void(RealRoad&)> prepare;
    std::string toolLine;  // the start of the tool's line naming what failed, its tabs shown as \t
  } cases[] = {
      {"mirror down", [](RealRoad&) {},
       "error_download_entry\\thttps://maven.neoforged.net/releases/net/neoforged/neoforge/21.1.250/"
       "neoforge-21.1.250-installer.jar\\t"},
      {"client jar with a wrong digest",
       [](RealRoad& t) {
         for (const auto& entry : fs::recursive_directory_iterator(t.mirror / "piston-data.mojang.com")) {
           if (entry.path().filename() == "client.jar") {
             std::string bytes = testkit::readText(entry.path());
             bytes[bytes.size() / 2] ^= 1;  // same size, other bytes
             testkit::writeText(entry.path(), bytes);
           }
         }
         t.startMirror();
       },
       "error_download_entry\\thttps://piston-data.mojang.com/v1/objects/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launcher.reset();
    seen.clear();
    fs::remove_all(home);
    c.prepare(*this);
    startLauncher("play 0.5\n");
    Json last = playToTheEnd();
    std::string status = last["status"];
    EXPECT_TRUE(status.starts_with("Ошибка: Игра: ")) << status;
    std::vector<std::string> logs = last["logs"];
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.starts_with(c.toolLine); }))
        << "the tool's error line was not shown:\n"
        << last["logs"].dump(1);
    EXPECT_FALSE(everSeen([](const Json& s) { return s["gameRunning"] == true; }));
    EXPECT_EQ(last["gameRunning"], false);
    expectReady();
  }
}

}  // namespace
}  // namespace brisval
