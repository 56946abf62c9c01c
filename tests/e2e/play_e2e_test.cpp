// A player's whole road on the real launcher: the demo stack's update server
// and game server, the stand-in game tool playing scenarios, and the page's
// own requests.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "launcherpage.h"
#include "pack/pack.h"
#include "servers.h"
#include "testkit.h"

namespace brisval {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testkit::HeadlessLauncher;
using testkit::Process;
using testkit::TempDir;
namespace fs = std::filesystem;

const fs::path sourceDir = BRISVAL_SOURCE_DIR;
// The development launcher takes only releases signed with this key.
const fs::path devKey = fs::path(BRISVAL_BINARY_DIR) / "dev-keys/release.key";

int run(std::vector<std::string> argv, const std::map<std::string, std::string>& env = {}) {
  Process p(std::move(argv), env);
  auto status = p.wait(120s);
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// A fresh data folder, the demo stack and the launcher, as `make run` has them.
class PlayRoad : public testkit::LauncherPageTest {
 public:
  void TearDown() override {
    launcher.reset();
    if (stackStarted) run({(sourceDir / "scripts/demo-stack").string(), "stop", (dir / "stack").string()});
  }

  // The demo stack; `release` names another published folder to serve.
  // With `voice`, its game server answers the voice ping on the voice chat's
  // port, as `make run` has it.
  void startStack(const fs::path& release = {}, bool gameServer = true, bool voice = false) {
    std::vector<std::string> argv{(sourceDir / "scripts/demo-stack").string(), "start", (dir / "stack").string()};
    if (!release.empty()) argv.push_back(release.string());
    std::map<std::string, std::string> env{{"BRISVAL_BUILD_DIR", BRISVAL_BINARY_DIR},
                                           {"BRISVAL_RELEASE_TOOL", BRISVAL_RELEASE_TOOL}};
    if (!gameServer) env["BRISVAL_DEMO_NO_GAME_SERVER"] = "1";
    if (voice) env["BRISVAL_DEMO_VOICE_PORT"] = "24454";  // the voice chat's own port
    ASSERT_EQ(run(argv, env), 0) << "the demo stack did not start";
    stackStarted = true;
  }

  void startLauncher(const std::string& scenario = {}, std::map<std::string, std::string> env = {}) {
    env.insert({{"BRISVAL_STANDIN_PLAY_SECONDS", "2"}, {"PATH", fakeBrowserPath()}});
    if (!scenario.empty()) {
      testkit::writeText(dir / "scenario", scenario);
      env["BRISVAL_STANDIN_SCENARIO"] = (dir / "scenario").string();
    }
    startHeadless(home, env);
  }

  // No launcher, no stack and no data folder, as before the first case.
  void startAfresh() {
    TearDown();
    stackStarted = false;
    fs::remove_all(home);
    seen.clear();
  }

  // xdg-open is replaced by a recorder of the addresses it was asked to open.
  std::string fakeBrowserPath() {
    fs::create_directories(dir / "bin");
    testkit::writeText(dir / "bin/xdg-open", "#!/bin/sh\necho \"$1\" >> \"" + (dir / "opened").string() + "\"\n");
    chmod((dir / "bin/xdg-open").c_str(), 0755);
    return (dir / "bin").string() + ":" + getenv("PATH");
  }

  // A release folder with a hand-made pack (an index and overrides), as a
  // broken or unusual update server would publish it, signed as the
  // operator would sign it.
  fs::path publishPack(const std::string& name, const std::string& index,
                       const std::vector<testservers::ZipEntry>& overrides) {
    fs::path root = dir / name;
    fs::create_directories(root / "packs");
    std::vector<testservers::ZipEntry> entries{{"modrinth.index.json", index}};
    entries.insert(entries.end(), overrides.begin(), overrides.end());
    std::string zip = testservers::zipArchive(entries);
    testkit::writeText(root / "packs/pack.mrpack", zip);
    pack::Release release{"custom-1",           "/packs/pack.mrpack", static_cast<std::int64_t>(zip.size()),
                          pack::sha256Hex(zip), "127.0.0.1:25565",    "2026-03-01T18:30:00Z"};
    testkit::writeText(root / "latest.json", pack::encodeRelease(release));
    EXPECT_EQ(run({BRISVAL_RELEASE_TOOL, "sign", (root / "latest.json").string(), "--key", devKey.string()}), 0);
    return root;
  }

  // Running processes of the game tool extracted into this data folder.
  int toolProcesses() const {
    // The system names a program by its real path (on macOS the temporary
    // folder is reached through a link).
    const fs::path folder = fs::weakly_canonical(home);
    int count = 0;
    for (const auto& program : testkit::runningPrograms()) {
      if (program.parent_path() == folder && program.filename().string().starts_with("portablemc-")) ++count;
    }
    return count;
  }

  TempDir dir;
  fs::path home = dir / "home";
  bool stackStarted = false;
};

constexpr const char* gameScenarioTemplate =
    "== start\n"
    "args @ARGS@\n"
    "out download\t1/4\t1048576/4194304\t1\t1048576\n"
    "out resources_downloaded\n"
    "out neoforge_installing\tmissing_version_metadata\n"
    "out neoforge_installer_processor\tnet.neoforged.installertools:installertools:2.1.2\tPROCESS_MINECRAFT_JAR\n"
    "out neoforge_installed\n"
    "out load_jvm\t21\n"
    "out launching\n"
    "out launched\t4242\n"
    "join\n"
    "hold 2\n"
    "out terminated\t0\n";

std::string withArgs(const fs::path& argsFile) {
  std::string text = gameScenarioTemplate;
  text.replace(text.find("@ARGS@"), 6, argsFile.string());
  return text;
}

TEST_F(PlayRoad, FreshDataFolderToTheClosedGame) {
  startStack();
  startLauncher(withArgs(dir / "args"));
  EXPECT_EQ(state()["version"], "");
  Json last = playToTheEnd();

  // What the page saw on the way.
  EXPECT_EQ(last["status"], "Игра закрыта. Можно запустить снова.");
  EXPECT_FALSE(last.contains("statusIsError")) << last.dump();
  EXPECT_EQ(last["task"], "");
  EXPECT_EQ(last["gameRunning"], false);
  EXPECT_EQ(last["networkStatus"], "");
  EXPECT_EQ(last["version"], "demo-1");
  EXPECT_TRUE(everSeen([](const Json& s) { return s["busy"] == true && s["task"] == "play"; }));
  EXPECT_TRUE(everSeen([](const Json& s) { return s["gameRunning"] == true; }));
  EXPECT_TRUE(everSeen([](const Json& s) {
    return s["gameRunning"] == true &&
           std::regex_match(s["networkStatus"].get<std::string>(), std::regex("Прямое соединение · [0-9]+ мс"));
  }));
  EXPECT_FALSE(everSeen([](const Json& s) {
    return s["busy"] == true && s["version"] == "demo-1" && s["status"] == "Проверяю актуальную сборку";
  }));
  std::vector<std::string> logs = last["logs"];
  const std::vector<std::string> road = {
      "Проверяю актуальную сборку",
      "Скачиваю мод 5 из 5: voice-chat-1.0.jar",  // each mod's line replaced the one before
      "Доступ к микрофону разрешён",
      "Проверяю прямое соединение…",
      "Устанавливаю Minecraft, NeoForge и Java при необходимости",
      "Скачиваю Minecraft: 25% · 1.0 / 4.0 МБ · 1.0 МБ/с",
      "Файлы скачаны. Подготавливаю Minecraft…",
      "Устанавливаю NeoForge…",
      "Собираю клиент NeoForge…",
      "NeoForge установлен.",
      "Проверяю Java 21…",
      "Запускаю Minecraft…",
      "Игра открыта. Подключаюсь к серверу…",
      "Игра закрыта. Можно запустить снова.",
  };
  auto at = logs.begin();
  for (const auto& line : road) {
    at = std::find(at, logs.end(), line);
    ASSERT_NE(at, logs.end()) << "missing or out of order: " << line;
  }

  // The exact command line the game tool received.
  const std::string r = home.string();
  EXPECT_EQ(testkit::readText(dir / "args"),
            "--output\nmachine\nstart\n--main-dir\n" + r + "/runtime\n--mc-dir\n" + r +
                "/game\n--join-server\n127.0.0.1\n--join-server-port\n25565\n--jvm-policy\nmojang\n"
                "--jvm-arg=-Xmx4G\n-u\nKestrel\nneoforge::21.1.250\n\n");

  // What it left on disk.
  EXPECT_TRUE(fs::exists(home / "cache/brisval-demo-1.mrpack"));
  for (const char* mod : {"backpacks", "brisval-core", "create-rails", "small-ships", "voice-chat"}) {
    EXPECT_TRUE(fs::exists(home / "game/mods" / (std::string(mod) + "-1.0.jar"))) << mod;
  }
  EXPECT_NE(testkit::readText(home / "installed.json").find("\"version\": \"demo-1\""), std::string::npos);
  std::string options = testkit::readText(home / "game/options.txt");
  EXPECT_NE(options.find("renderDistance:16\n"), std::string::npos);
  EXPECT_NE(options.find("key_key.backpacked.open_management:key.keyboard.k\n"), std::string::npos);
  EXPECT_NE(testkit::readText(home / "game/options.txt.before-1.0.1").find("renderDistance:8\n"), std::string::npos);
  EXPECT_EQ(testkit::readText(home / "client-defaults-1.0.1"), "applied\n");
  std::string servers = testkit::readText(home / "game/servers.dat");
  EXPECT_NE(servers.find("Brisval Craft"), std::string::npos);
  EXPECT_EQ(servers.find("Brisvalen Transport"), std::string::npos);
  EXPECT_NE(servers.find("127.0.0.1:25565"), std::string::npos);
  EXPECT_NE(servers.find("play.example.net"), std::string::npos) << "the player's own entry stays";
  EXPECT_NE(testkit::readText(home / "game/servers.dat.before-1.0.1").find("Brisvalen Transport"), std::string::npos);
  std::string beforeAddress = testkit::readText(home / "game/servers.dat.before-1.1.0");
  EXPECT_NE(beforeAddress.find("Brisval Craft"), std::string::npos);
  EXPECT_NE(beforeAddress.find("mc.brisval.test"), std::string::npos);
  EXPECT_EQ(testkit::readText(home / "network/server-address"), "127.0.0.1:25565");
  EXPECT_EQ(testkit::readText(home / "network/last-address"), "127.0.0.1:25565");
  EXPECT_EQ(testkit::readText(home / "config.json"),
            "{\n  \"mode\": \"offline\",\n  \"nick\": \"Kestrel\",\n  \"memoryGB\": 4\n}");

  // The game logged in on the demo's game server, which answers the status
  // ping with our message of the day (pinged again once no task runs).
  EXPECT_NE(testkit::readText(dir / "stack/game-server.log").find("joined Kestrel\n"), std::string::npos);
  Json pinged = waitFor([](const Json& s) { return s.contains("serverStatus"); }, 30s);
  EXPECT_TRUE(std::regex_match(pinged.value("serverStatus", ""), std::regex("Сервер онлайн · 0 из 20 · [0-9]+ мс")))
      << pinged.dump();
  EXPECT_EQ(pinged.value("serverMotd", ""), "Brisval Craft · демо-сервер");
  EXPECT_EQ(pinged.value("serverOnline", false), true) << pinged.dump();

  // A second press goes the whole road again, downloading nothing.
  seen.clear();
  last = playToTheEnd();
  EXPECT_EQ(last["status"], "Игра закрыта. Можно запустить снова.");
  std::vector<std::string> again = last["logs"];
  EXPECT_EQ(
      std::count_if(again.begin(), again.end(), [](const std::string& l) { return l.starts_with("Скачиваю мод"); }), 1)
      << "only the first run downloads mods, and its lines share one log line";
  EXPECT_EQ(launcher->stop(), 0);
}

// `make run`'s stack answers the voice ping like a real server, so the
// footer shows the voice chat online before and during a start.
TEST_F(PlayRoad, TheDemoStacksGameServerAnswersTheVoicePing) {
  startStack({}, true, /*voice=*/true);
  startLauncher();
  const std::regex answered("Голосовой чат · [0-9]+ мс");
  Json watched = waitFor([](const Json& s) { return s.contains("voiceStatus"); }, 30s);
  EXPECT_TRUE(std::regex_match(watched.value("voiceStatus", ""), answered)) << watched.dump();
  Json last = playToTheEnd();
  EXPECT_EQ(last["status"], "Игра закрыта. Можно запустить снова.");
  EXPECT_TRUE(std::regex_match(last.value("voiceStatus", ""), answered)) << last.dump();
}

// The voice chat's UDP ping against our stand-in voice server: the footer's
// line between starts and after the address choice, the one line a silent
// server gets at play time (the game starts all the same), and the report.
TEST_F(PlayRoad, TheVoiceServerIsCheckedBeforeTheGame) {
  using Behaviour = testkit::VoiceServer::Behaviour;
  const std::string silentLine =
      "Голосовой чат не отвечает. Игра запустится, но голосовой чат в ней работать не будет. Сообщи администратору "
      "сервера, что на нём должен быть открыт UDP-порт ";
  struct Case {
    std::string name;
    Behaviour behaviour;
    bool named;  // the release names the voice server on a port of its own
    bool answers;
  } cases[] = {
      {"echo on the game server's host", Behaviour::echo, false, true},
      {"echo named by the release", Behaviour::echo, true, true},
      {"silent", Behaviour::silent, false, false},
      {"garbage", Behaviour::garbage, false, false},
      {"late", Behaviour::late, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    testkit::VoiceServer voice(c.behaviour, c.named ? 0 : 24454);
    const std::string port = std::to_string(voice.port());
    if (c.named) {
      fs::path release = dir / "voice-release";
      fs::remove_all(release);
      ASSERT_EQ(run({(sourceDir / "scripts/make-demo-release").string(), release.string()}), 0);
      ASSERT_EQ(
          run({BRISVAL_RELEASE_TOOL, "publish", (release / "packs/brisval-demo-1.mrpack").string(), "--root",
               release.string(), "--server", "127.0.0.1:25565", "--voice", voice.address(), "--sign", devKey.string()}),
          0);
      startStack(release);
    } else {
      startStack();
    }
    startLauncher(withArgs(dir / "args"));
    const std::regex answered("Голосовой чат · [0-9]+ мс");

    // Between starts the watcher checks the game server's host: before the
    // first start no release has named another voice server.
    if (!c.named) {
      Json watched = waitFor([](const Json& s) { return s.contains("voiceStatus"); }, 30s);
      if (c.answers) {
        EXPECT_TRUE(std::regex_match(watched.value("voiceStatus", ""), answered)) << watched.dump();
      } else {
        EXPECT_EQ(watched.value("voiceStatus", ""), "Голосовой чат не отвечает");
      }
    }

    Json last = playToTheEnd();
    EXPECT_EQ(last["status"], "Игра закрыта. Можно запустить снова.") << "voice never stops the start";
    std::vector<std::string> logs = last["logs"];
    bool warned = std::find(logs.begin(), logs.end(), silentLine + port + ".") != logs.end();
    EXPECT_EQ(warned, !c.answers) << last["logs"].dump(1);
    EXPECT_TRUE(everSeen([&](const Json& s) {
      std::string line = s.value("voiceStatus", "");
      return s["busy"] == true && (c.answers ? std::regex_match(line, answered) : line == "Голосовой чат не отвечает");
    }));
    EXPECT_GE(voice.requests(), c.answers ? 1 : 3);
    if (c.named) {
      EXPECT_EQ(testkit::readText(home / "network/voice-address"), voice.address());
    }

    auto report = client->Get("/api/report", {{"X-Brisvalen-Token", launcher->token()}});
    ASSERT_TRUE(report);
    EXPECT_NE(report->body.find("Голосовой сервер: " + voice.address() + "\n"), std::string::npos) << report->body;
    std::string state = report->body.substr(report->body.find("Состояние голосового чата: "));
    state = state.substr(0, state.find('\n'));
    if (c.answers) {
      EXPECT_TRUE(std::regex_match(state, std::regex("Состояние голосового чата: Голосовой чат · [0-9]+ мс"))) << state;
    } else {
      EXPECT_EQ(state, "Состояние голосового чата: Голосовой чат не отвечает");
    }
  }
}

TEST_F(PlayRoad, FailuresEndWithTheErrorAndAFreeSlot) {
  const std::string index =
      R"({"dependencies":{"minecraft":"1.21.1","neoforge":"21.1.250"},"files":[{"path":"mods/a.jar",)"
      R"("hashes":{"sha512":")" +
      pack::sha512Hex("a") + R"("},"downloads":["https://127.0.0.1:8443/mods/a.jar"],"fileSize":1}]})";
  struct Case {
    std::string name;
    std::function<void(PlayRoad&)> prepare;
    std::string scenario;
    std::string statusStart;
  } cases[] = {
      {"update server down", [](PlayRoad&) {}, "", "Ошибка: не удалось проверить обновления: "},
      {"incompatible pack",
       [&](PlayRoad& t) {
         std::string wrong = index;
         wrong.replace(wrong.find("1.21.1"), 6, "1.21.10");
         t.startStack(t.publishPack("incompatible", wrong, {}));
       },
       "", "Ошибка: несовместимая сборка"},
      {"no options on a fresh folder",
       [&](PlayRoad& t) {
         fs::path root = t.publishPack("no-options", index, {{"overrides/config/x.toml", "x=1\n"}});
         fs::create_directories(root / "mods");
         testkit::writeText(root / "mods/a.jar", "a");
         t.startStack(root);
       },
       "", "Ошибка: обновление настроек: "},
      {"no server reachable", [](PlayRoad& t) { t.startStack({}, /*gameServer=*/false); }, "",
       "Ошибка: сервер 127.0.0.1:25565 недоступен: "},
      {"game tool fails", [](PlayRoad& t) { t.startStack(); },
       "== start\nout error_download\t1\t1\nout error_reqwest\turl:https://example.invalid/x\nexit 1\n",
       "Ошибка: Игра: exit status 1"},
      {"game tool refuses its command line", [](PlayRoad& t) { t.startStack(); },
       "== start\nerr error: unexpected argument '--x' found\nerr \nerr For more information, try '--help'.\nexit 2\n",
       "Ошибка: Игра: exit status 2: error: unexpected argument '--x' found"},
      {"the game crashes", [](PlayRoad& t) { t.startStack(); },
       "== start\nout launching\nout launched\t4242\nout terminated\t1\n",
       "Ошибка: Игра: Minecraft завершился с ошибкой (код 1)"},
      {"game tool killed", [](PlayRoad& t) { t.startStack(); }, "== start\nout launched\nsignal KILL\n",
       "Ошибка: Игра: signal: killed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    c.prepare(*this);
    startLauncher(c.scenario);
    Json last = playToTheEnd();
    EXPECT_TRUE(last["status"].get<std::string>().starts_with(c.statusStart)) << last["status"];
    EXPECT_EQ(last.value("statusIsError", false), true) << "the page shows every failure as an error";
    EXPECT_EQ(last["task"], "");
    EXPECT_EQ(last["gameRunning"], false);
    EXPECT_EQ(last["networkStatus"], "");
    if (c.name == "no options on a fresh folder") {
      EXPECT_EQ(last["version"], "") << "the version changes only after the migrations";
      EXPECT_TRUE(fs::exists(home / "installed.json")) << "the pack itself stays installed";
    }
    // The slot is free: the next press is accepted again.
    auto res = post("/api/settings", R"({"memoryGB":5})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);
  }
}

// An update whose pack the server cannot give ends in its error, with the
// installed release as it was and the player told so just before the error.
TEST_F(PlayRoad, AnUpdateWhosePackIsMissingLeavesTheInstalledRelease) {
  const fs::path release = dir / "release";
  // Signed with this build's key and tool, as the stack's own release is.
  ASSERT_EQ(run({(sourceDir / "scripts/make-demo-release").string(), release.string()},
                {{"BRISVAL_BUILD_DIR", BRISVAL_BINARY_DIR}, {"BRISVAL_RELEASE_TOOL", BRISVAL_RELEASE_TOOL}}),
            0);
  startStack(release);
  startLauncher();
  ASSERT_EQ(playToTheEnd()["status"], "Игра закрыта. Можно запустить снова.");
  auto mods = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(home / "game/mods")) {
      files[entry.path().filename().string()] = testkit::readText(entry.path());
    }
    return files;
  };
  const auto modsBefore = mods();

  // The next release is published, but its pack never reaches the server.
  const std::string index =
      R"({"versionId":"demo-2","dependencies":{"minecraft":"1.21.1","neoforge":"21.1.250"},"files":[{"path":"mods/a.jar",)"
      R"("hashes":{"sha512":")" +
      pack::sha512Hex("a") + R"("},"downloads":["https://127.0.0.1:8443/mods/a.jar"],"fileSize":1}]})";
  testkit::writeText(dir / "demo-2.mrpack", testservers::zipArchive({{"modrinth.index.json", index}}));
  ASSERT_EQ(run({BRISVAL_RELEASE_TOOL, "publish", (dir / "demo-2.mrpack").string(), "--root", release.string(),
                 "--server", "127.0.0.1:25565", "--sign", devKey.string()}),
            0);
  auto published = pack::decodeRelease(testkit::readText(release / "latest.json"));
  ASSERT_TRUE(published.ok());
  ASSERT_EQ(published->Version, "demo-2");
  fs::remove(release / fs::path(published->File).relative_path());

  Json last = playToTheEnd();
  const std::string status = last["status"];
  EXPECT_TRUE(status.starts_with("Ошибка: ")) << status;
  std::vector<std::string> logs = last["logs"];
  ASSERT_GE(logs.size(), 2u);
  EXPECT_EQ(logs[logs.size() - 2], "Установленная сборка demo-1 не изменилась.") << last["logs"].dump(1);
  EXPECT_EQ(last["version"], "demo-1");
  EXPECT_EQ(mods(), modsBefore);
  EXPECT_EQ(pack::installedVersion(home), "demo-1");
}

// Scenario lines that make the stand-in tool leave `text` in the game folder
// as `path`, line by line, the way the game and its JVM write these files.
std::string fileLines(const std::string& path, const std::string& text) {
  std::string lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    for (size_t at = line.find('\t'); at != std::string::npos; at = line.find('\t', at + 2)) line.replace(at, 1, "\\t");
    lines += "file " + path + " " + line + "\n";
  }
  return lines;
}

// Sample files in the public layout of the game's and the JVM's, written
// for these tests.
const std::string modCrashReport =
    "---- Minecraft Crash Report ----\n"
    "// Everything's going to plan.\n"
    "\n"
    "Time: 2026-12-17 12:00:05\n"
    "Description: Rendering overlay\n"
    "\n"
    "java.lang.IllegalStateException: Lights out\n"
    "\tat fancylights.render.Overlay.draw(Overlay.java:42)\n"
    "\n"
    "-- Head --\n"
    "Thread: Render thread\n"
    "Suspected Mods: \n"
    "\tFancy Lights (fancylights), Version: 0.3\n"
    "\t\tat TRANSFORMER/fancylights@0.3/fancylights.render.Overlay.draw(Overlay.java:42)\n";
const std::string jvmCrash = "#\n"
                             "# A fatal error has been detected by the Java Runtime Environment:\n"
                             "#\n"
                             "#  SIGSEGV (0xb) at pc=0x00007f0000001234, pid=4242, tid=4243\n"
                             "#\n"
                             "# Problematic frame:\n"
                             "# C  [libGL.so.1+0x1234]\n";

// A failed game is explained by what its run left in the game folder; a
// file of an earlier run explains nothing.
TEST_F(PlayRoad, AFailedGameIsExplainedByTheFilesItLeft) {
  const std::string launched = "== start\nout launching\nout launched\t4242\n";
  const std::string crashName = "crash-2026-12-17_12.00.05-client.txt";
  const std::string recheck =
      "Нажми «Играть» ещё раз: лаунчер перепроверит сборку. Если ошибка повторится, сообщи администратору сервера.";
  struct Case {
    std::string name;
    std::string scenario;
    std::string status;                // exact, or the start when it ends in "…"
    std::vector<std::string> details;  // lines the details dialog must show
  } cases[] = {
      {"a mod fails",
       launched + fileLines("crash-reports/" + crashName, modCrashReport) + "out terminated\t1\n",
       "Ошибка: Игра: Minecraft завершился с ошибкой (код 1): Сбой в моде fancylights. " + recheck,
       {"Отчёт о сбое: " + crashName, "Описание: Rendering overlay"}},
      {"the JVM crashes and the tool sees 0",
       launched + fileLines("hs_err_pid4242.log", jvmCrash) + "out terminated\t0\n",
       "Ошибка: Игра: Minecraft аварийно завершился: Java аварийно завершилась: SIGSEGV (0xb) at "
       "pc=0x00007f0000001234, pid=4242, tid=4243",
       {"Журнал сбоя Java: hs_err_pid4242.log"}},
      {"the heap runs out",
       launched +
           fileLines("logs/latest.log",
                     "[12:00:09] [Render thread/ERROR]: java.lang.OutOfMemoryError: Java heap space") +
           "out terminated\t1\n",
       "Ошибка: Игра: Minecraft завершился с ошибкой (код 1): Игре не хватило памяти: ей выделено 4 ГБ, у компьютера …",
       {}},
      {"the game's standard error names the driver",
       launched + "err GLFW error 65542: GLX: No GLXFBConfigs returned\nout terminated\t1\n",
       "Ошибка: Игра: Minecraft завершился с ошибкой (код 1): Видеодрайвер не дал игре OpenGL. Обнови драйвер "
       "видеокарты и запусти игру снова.",
       {}},
      {"an old crash report and a log without a failure",
       launched + fileLines("logs/latest.log", "[12:00:00] [main/INFO]: bye") + "out terminated\t0\n",
       "Игра закрыта. Можно запустить снова.",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    startStack();
    // A crash report and a JVM log of an earlier run, the JVM's with this
    // run's process number.
    fs::create_directories(home / "game" / "crash-reports");
    for (const fs::path& old : {home / "game" / "crash-reports" / "crash-2026-01-01_00.00.00-client.txt",
                                home / "game" / "hs_err_pid4242.log"}) {
      if (!c.name.starts_with("an old crash report")) break;
      testkit::writeText(old, "Description: an old crash\n\njava.lang.Error: old\n");
      fs::last_write_time(old, fs::file_time_type::clock::now() - 24h);
    }
    startLauncher(c.scenario);
    Json last = playToTheEnd();
    std::string status = last["status"];
    if (c.status.ends_with("…")) {
      EXPECT_TRUE(status.starts_with(c.status.substr(0, c.status.size() - 3))) << status;
    } else {
      EXPECT_EQ(status, c.status);
    }
    EXPECT_EQ(status.find("old"), std::string::npos) << status;
    std::vector<std::string> logs = last["logs"];
    for (const auto& line : c.details) {
      EXPECT_NE(std::find(logs.begin(), logs.end(), line), logs.end()) << line << " not in\n" << last["logs"].dump(1);
    }
    EXPECT_EQ(last["task"], "");
    if (c.name == "a mod fails") {
      auto report = client->Get("/api/report", {{"X-Brisvalen-Token", launcher->token()}});
      ASSERT_TRUE(report);
      for (std::string wanted : {"\nПоследний диагноз: Сбой в моде fancylights. ",
                                 "\n=== Отчёт о сбое crash-2026-12-17_12.00.05-client.txt: начало ===\n"
                                 "---- Minecraft Crash Report ----\n",
                                 "\tFancy Lights (fancylights), Version: 0.3\n"}) {
        EXPECT_NE(report->body.find(wanted), std::string::npos) << wanted << " not in\n" << report->body;
      }
      RecordProperty("report_after_a_mod_crash", report->body);
    }
  }
}

TEST_F(PlayRoad, OnlySignedReleasesAreInstalled) {
  // The demo release, served from a folder the test changes between presses.
  const fs::path release = dir / "release";
  ASSERT_EQ(run({(sourceDir / "scripts/make-demo-release").string(), release.string()},
                {{"BRISVAL_BUILD_DIR", BRISVAL_BINARY_DIR}, {"BRISVAL_RELEASE_TOOL", BRISVAL_RELEASE_TOOL}}),
            0);
  startStack(release);
  const std::string manifest = testkit::readText(release / "latest.json");
  const std::string signature = testkit::readText(release / "latest.json.sig");
  std::string changed = manifest;
  changed.replace(changed.find("demo-1"), 6, "demo-2");
  // An earlier release as published before serials: an older time and no
  // serial, as a replay of it would come.
  const std::string published = pack::decodeRelease(manifest)->Published;
  const std::string serial = ",\n  \"serial\": 1";
  ASSERT_NE(manifest.find(serial), std::string::npos) << manifest;
  std::string older = manifest;
  older.replace(older.find(published), published.size(), "2000-01-01T00:00:00Z");
  older.erase(older.find(serial), serial.size());
  testkit::writeText(dir / "older.json", older);
  ASSERT_EQ(run({BRISVAL_RELEASE_TOOL, "sign", (dir / "older.json").string(), "--key", devKey.string()}), 0);

  struct Case {
    std::string name;
    std::string manifest;
    std::optional<std::string> signature;  // none: no signature file
    std::string status;
  };
  // The manifest and its signature are two requests, and the launcher's
  // start-up check for a newer launcher may still be between them when the
  // first case is served. So the whole signed pair is never on the server
  // while refused cases are: the signature goes first, the manifest follows,
  // and the unchanged manifest comes only without a signature.
  const std::vector<Case> refused = {
      {"a changed manifest", changed, signature, "Ошибка: подпись сборки не прошла проверку"},
      {"no signature", manifest, std::nullopt, "Ошибка: нет подписи сборки"},
  };
  auto serve = [&](const Case& c) {
    fs::remove(release / "latest.json.sig");
    testkit::writeText(release / "latest.json", c.manifest);
    if (c.signature) testkit::writeText(release / "latest.json.sig", *c.signature);
  };
  // That start-up check must already see a refused manifest.
  serve(refused.front());
  startLauncher();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    serve(c);
    Json last = playToTheEnd();
    EXPECT_EQ(last["status"], c.status);
    EXPECT_EQ(last["version"], "");
    // Nothing downloaded, nothing installed (the cache holds at most the
    // game tool's own folders).
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home / "cache", ec)) {
      EXPECT_TRUE(entry.is_directory()) << "downloaded: " << entry.path();
    }
    EXPECT_FALSE(fs::exists(home / "game"));
    EXPECT_FALSE(fs::exists(home / "release-published"));
    EXPECT_FALSE(fs::exists(home / "release-serial"));
  }

  // Whole again, the release installs and its time is kept; the older one
  // is refused from then on (the installed release plays instead), and the
  // newer one still plays.
  testkit::writeText(release / "latest.json", manifest);
  testkit::writeText(release / "latest.json.sig", signature);
  Json last = playToTheEnd();
  EXPECT_EQ(last["status"], "Игра закрыта. Можно запустить снова.");
  EXPECT_EQ(testkit::readText(home / "release-published"), published);
  EXPECT_EQ(testkit::fileMode(home / "release-published") & 0777, 0600u);
  EXPECT_EQ(testkit::readText(home / "release-serial"), "1");
  EXPECT_EQ(testkit::fileMode(home / "release-serial") & 0777, 0600u);

  testkit::writeText(release / "latest.json", older);
  testkit::writeText(release / "latest.json.sig", testkit::readText(dir / "older.json.sig"));
  last = playToTheEnd();
  EXPECT_EQ(last["status"], "Игра закрыта. Можно запустить снова.");
  std::vector<std::string> logs = last["logs"];
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "Сервер обновлений недоступен: сервер предложил сборку старше уже полученной. Запускаю "
                      "установленную сборку demo-1."),
            logs.end())
      << last["logs"].dump(1);
  EXPECT_EQ(testkit::readText(home / "release-published"), published);

  testkit::writeText(release / "latest.json", manifest);
  testkit::writeText(release / "latest.json.sig", signature);
  last = playToTheEnd();
  EXPECT_EQ(last["status"], "Игра закрыта. Можно запустить снова.");

  // A release signed on a machine whose clock ran ahead plays, and does not
  // outdate the next one, signed once the clock is right.
  auto signedAt = [&](const std::string& time, const std::string& name, int next) {
    std::string text = manifest;
    text.replace(text.find(published), published.size(), time);
    text.replace(text.find(serial), serial.size(), ",\n  \"serial\": " + std::to_string(next));
    testkit::writeText(dir / name, text);
    EXPECT_EQ(run({BRISVAL_RELEASE_TOOL, "sign", (dir / name).string(), "--key", devKey.string()}), 0);
    testkit::writeText(release / "latest.json", text);
    testkit::writeText(release / "latest.json.sig", testkit::readText(dir / (name + ".sig")));
  };
  signedAt("2099-01-01T00:00:00Z", "ahead.json", 2);
  last = playToTheEnd();
  EXPECT_EQ(last["status"], "Игра закрыта. Можно запустить снова.");
  EXPECT_LE(testkit::readText(home / "release-published"), pack::publishedNow());
  signedAt(pack::publishedNow(), "corrected.json", 3);
  last = playToTheEnd();
  EXPECT_EQ(last["status"], "Игра закрыта. Можно запустить снова.");
  EXPECT_EQ(testkit::readText(home / "release-serial"), "3");
}

// The files under `folder` (only those right in it unless `below`), each
// with its content and the time it was written: a file downloaded again
// carries a new one.
using Written = std::pair<std::string, std::int64_t>;
std::map<fs::path, Written> filesIn(const fs::path& folder, bool below = true) {
  std::map<fs::path, Written> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!below) it.disable_recursion_pending();
    if (it->is_regular_file() && !it->is_symlink()) {
      found[it->path()] = {testkit::readText(it->path()), fs::last_write_time(it->path()).time_since_epoch().count()};
    }
  }
  return found;
}

// When the update server gives no release, the installed release plays if
// its files verify against its own kept index, and nothing of the failed
// answer is used. One row per way the server fails, each checked for the one
// line that says so, the game started on the installed files with the
// installed release's addresses, and nothing downloaded; then the starts
// that must end with the error as it is.
TEST_F(PlayRoad, TheInstalledReleasePlaysWhenTheUpdateServerGivesNone) {
  // The installed release names a game server and a voice server of its own;
  // every failed answer names others, which also listen: a start that took
  // the failed answer's addresses would reach them.
  testkit::Listener gameServer(0), decoyServer(0);
  // Each start and each status ping connects to the game server: taken and
  // closed at once, so that its queue never fills.
  std::thread answering([&] {
    while (gameServer.accept().valid()) {
    }
  });
  struct Ended {
    testkit::Listener& server;
    std::thread& thread;
    ~Ended() {
      server.shutdown();
      thread.join();
    }
  } ended{gameServer, answering};
  testkit::VoiceServer voice(testkit::VoiceServer::Behaviour::echo);
  const std::map<std::string, std::string> mods{{"first-1.0.jar", "first mod"}, {"second-1.0.jar", "second mod"}};
  fs::path root =
      testservers::publishRelease(dir.path(), BRISVAL_RELEASE_TOOL, devKey, "fallback-1", mods,
                                  {{"options.txt", "renderDistance:8\n"}, {"config/second.toml", "speed=2\n"}});
  // Published again with the addresses: serial 2.
  ASSERT_EQ(run({BRISVAL_RELEASE_TOOL, "publish", (dir / "fallback-1.mrpack").string(), "--root", root.string(),
                 "--server", gameServer.address(), "--voice", voice.address(), "--sign", devKey.string()}),
            0);
  const std::string manifest = testkit::readText(root / "latest.json");
  const std::string signature = testkit::readText(root / "latest.json.sig");
  ASSERT_NE(manifest.find("\"serial\": 2"), std::string::npos) << manifest;
  auto serveRelease = [&](testservers::FaultServer& server) {
    for (const auto& [path, file] : filesIn(root))
      server.serve("/" + path.lexically_relative(root).string(), file.first);
  };

  // The failed answers: another release at the decoy's addresses with a
  // notice of a newer launcher, signed where the row needs it.
  std::string decoy = manifest;
  auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  decoy.replace(decoy.find(quoted(gameServer.address())), gameServer.address().size() + 2,
                quoted(decoyServer.address()));
  decoy.replace(decoy.find(quoted(voice.address())), voice.address().size() + 2, quoted("127.0.0.1:1"));
  decoy.replace(decoy.rfind('}'), 1,
                ",\n  \"launcher\": {\"version\": \"9.9.9\", \"url\": \"https://mc.brisval.test/launcher\"}\n}");
  std::string older = decoy;
  older.replace(older.find("\"serial\": 2"), 11, "\"serial\": 1");
  testkit::writeText(dir / "older.json", older);
  ASSERT_EQ(run({BRISVAL_RELEASE_TOOL, "sign", (dir / "older.json").string(), "--key", devKey.string()}), 0);
  const std::string olderSignature = testkit::readText(dir / "older.json.sig");
  // Cut short, as a half-written file, and signed all the same.
  const std::string malformed = decoy.substr(0, decoy.size() / 2);
  auto signedMalformed = pack::sign(testkit::readText(devKey), malformed);
  ASSERT_TRUE(signedMalformed.ok());
  const std::string malformedSignature = pack::encodeSignature(*signedMalformed);
  // A certificate for 127.0.0.1 that no CA the launcher trusts has signed.
  ASSERT_EQ(run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", (dir / "untrusted.key").string(), "-out", (dir / "untrusted.pem").string(), "-days", "2",
                 "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}),
            0);

  const std::string scenario = "== start\nargs " + (dir / "args").string() + "\nout launching\nout launched\t4242\n";
  const std::string unchecked = "не удалось проверить обновления: GET \"https://127\\.0\\.0\\.1:8443/latest\\.json\": ";
  using Servers = std::vector<std::unique_ptr<testservers::FaultServer>>;
  auto faultServer = [](const testservers::Listen& listen = {8443}) {
    return std::make_unique<testservers::FaultServer>(testservers::Connections::onePerAnswer, listen);
  };
  struct Row {
    std::string name;
    // Puts up what answers on the update server's port, if anything.
    std::function<void(Servers&, std::unique_ptr<testkit::Listener>&)> serve;
    std::string cause;  // a regular expression for the failure's text
    std::map<std::string, std::string> env = {};
  };
  const std::vector<Row> fallsBack = {
      {"refused connection", [](Servers&, auto&) {}, unchecked + ".*"},
      // The system's proxy has no address: the name is not known.
      {"unknown host",
       [](Servers&, auto&) {},
       unchecked + ".*proxy.*update-proxy\\.invalid.*",
       {{"https_proxy", "http://update-proxy.invalid:3128"}, {"no_proxy", ""}, {"NO_PROXY", ""}}},
      // Takes the connection and never answers the TLS handshake.
      {"time-out", [](Servers&, auto& silent) { silent = std::make_unique<testkit::Listener>(8443); },
       unchecked + ".*([Tt]imeout|timed out).*"},
      {"503",
       [&](Servers& servers, auto&) {
         servers.push_back(faultServer());
         servers.back()->serve("/latest.json", manifest, std::vector(20, testservers::Answer::status(503)));
       },
       "проверка обновлений: HTTP 503"},
      {"404", [&](Servers& servers, auto&) { servers.push_back(faultServer()); }, "проверка обновлений: HTTP 404"},
      {"bad TLS certificate",
       [&](Servers& servers, auto&) {
         servers.push_back(faultServer({8443, (dir / "untrusted.pem").string(), (dir / "untrusted.key").string()}));
         serveRelease(*servers.back());
       },
       unchecked + ".*(certificate|SSL).*"},
      {"bad signature",
       [&](Servers& servers, auto&) {
         servers.push_back(faultServer());
         servers.back()->serve("/latest.json", decoy);
         servers.back()->serve("/latest.json.sig", signature);
       },
       "подпись сборки не прошла проверку"},
      {"older serial",
       [&](Servers& servers, auto&) {
         servers.push_back(faultServer());
         servers.back()->serve("/latest.json", older);
         servers.back()->serve("/latest.json.sig", olderSignature);
       },
       "сервер предложил сборку старше уже полученной"},
      {"malformed manifest",
       [&](Servers& servers, auto&) {
         servers.push_back(faultServer());
         servers.back()->serve("/latest.json", malformed);
         servers.back()->serve("/latest.json.sig", malformedSignature);
       },
       "JSON: неверный формат"},
  };

  // The first start installs the release.
  {
    auto server = faultServer();
    serveRelease(*server);
    startLauncher(scenario);
    Json last = playToTheEnd();
    ASSERT_EQ(last["status"], "Игра закрыта. Можно запустить снова.") << last["logs"].dump(1);
    EXPECT_EQ(launcher->stop(), 0);
  }
  EXPECT_TRUE(fs::exists(home / "installed-release.json"));
  EXPECT_EQ(testkit::readText(home / "modrinth.index.json"),
            pack::PackArchive::open(testkit::readText(root / "packs/fallback-1.mrpack"))
                ->readNamed("modrinth.index.json", pack::maxIndexBytes)
                .value());
  const auto installedMods = filesIn(home / "game/mods");
  ASSERT_EQ(installedMods.size(), mods.size());
  const auto cached = filesIn(home / "cache", false);  // the pack
  ASSERT_EQ(cached.size(), 1u);

  auto played = [&](const Row& row, const Servers& servers) {
    Json last = playToTheEnd();
    EXPECT_EQ(last["status"], "Игра закрыта. Можно запустить снова.") << last["logs"].dump(1);
    EXPECT_EQ(last.value("statusIsError", false), false);
    EXPECT_EQ(last["version"], "fallback-1");
    EXPECT_FALSE(last.contains("launcherUpdate")) << "the failed answer's notice was taken";
    std::vector<std::string> logs = last["logs"];
    const std::regex line("Сервер обновлений недоступен: " + row.cause +
                          "\\. Запускаю установленную сборку fallback-1\\.");
    auto said = std::find_if(logs.begin(), logs.end(), [&](const std::string& l) { return std::regex_match(l, line); });
    EXPECT_NE(said, logs.end()) << last["logs"].dump(1);
    if (said != logs.end()) RecordProperty("fallback: " + row.name, *said);
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& l) { return l.starts_with("Сервер обновлений недоступен"); }),
              1);
    EXPECT_NE(std::find(logs.begin(), said, "Проверяю актуальную сборку"), said) << "the check comes first";
    EXPECT_NE(std::find(said, logs.end(), "Игра открыта. Подключаюсь к серверу…"), logs.end()) << "the game opened";
    // The game on the installed files, at the installed release's addresses.
    std::string args = testkit::readText(dir / "args");
    EXPECT_NE(args.find("--mc-dir\n" + (home / "game").string() + "\n"), std::string::npos) << args;
    EXPECT_NE(args.find("--join-server-port\n" + std::to_string(gameServer.port()) + "\n"), std::string::npos) << args;
    EXPECT_EQ(testkit::readText(home / "network/server-address"), gameServer.address());
    EXPECT_EQ(testkit::readText(home / "network/voice-address"), voice.address());
    // Nothing downloaded.
    EXPECT_EQ(filesIn(home / "game/mods"), installedMods);
    EXPECT_EQ(filesIn(home / "cache", false), cached);
    for (const auto& server : servers) {
      for (const auto& request : server->requests()) {
        EXPECT_TRUE(request.path == "/latest.json" || request.path == "/latest.json.sig") << request.path;
      }
    }
  };
  for (const auto& row : fallsBack) {
    SCOPED_TRACE(row.name);
    Servers servers;
    std::unique_ptr<testkit::Listener> silent;
    row.serve(servers, silent);
    // Only the installed release can name the game server now.
    fs::remove_all(home / "network");
    fs::remove(dir / "args");
    startLauncher(scenario, row.env);
    played(row, servers);
    EXPECT_EQ(launcher->stop(), 0);
  }

  // A missing override does not keep the game from starting.
  {
    SCOPED_TRACE("an override missing");
    fs::remove(home / "game/config/second.toml");
    fs::remove(dir / "args");
    startLauncher(scenario);
    played(fallsBack.front(), {});
    EXPECT_EQ(launcher->stop(), 0);
  }

  // These end with the error of the failed check as it is, and start no game.
  struct Refused {
    std::string name;
    std::function<void()> prepare;
  };
  const fs::path firstMod = home / "game/mods/first-1.0.jar";
  const std::vector<Refused> refused = {
      {"an installed mod changed", [&] { testkit::writeText(firstMod, "first mod, changed"); }},
      {"an installed mod missing", [&] { fs::remove(firstMod); }},
      // As a launcher that kept nothing beside installed.json left it.
      {"no kept index", [&] { fs::remove(home / "modrinth.index.json"); }},
      {"no kept manifest", [&] { fs::remove(home / "installed-release.json"); }},
      {"nothing installed", [&] { fs::remove_all(home); }},
  };
  const fs::path keptHome = dir / "installed-home";
  const auto copied = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
  fs::copy(home, keptHome, copied);
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home);
    fs::copy(keptHome, home, copied);
    c.prepare();
    fs::remove(dir / "args");
    startLauncher(scenario);
    Json last = playToTheEnd();
    EXPECT_TRUE(last["status"].get<std::string>().starts_with("Ошибка: не удалось проверить обновления: GET "))
        << last["status"];
    EXPECT_EQ(last.value("statusIsError", false), true);
    std::vector<std::string> logs = last["logs"];
    EXPECT_EQ(std::find_if(logs.begin(), logs.end(),
                           [](const std::string& l) { return l.starts_with("Сервер обновлений недоступен"); }),
              logs.end())
        << last["logs"].dump(1);
    EXPECT_FALSE(fs::exists(dir / "args")) << "the game started";
    EXPECT_EQ(launcher->stop(), 0);
  }

  // The launcher closing while the release check waits for the update
  // server is no reason to start the game: it closes.
  {
    SCOPED_TRACE("the launcher closing");
    fs::remove_all(home);
    fs::copy(keptHome, home, copied);
    fs::remove(dir / "args");
    auto server = faultServer();
    server->serve("/latest.json", manifest, std::vector(20, testservers::Answer::stallAfter(10)));
    startLauncher(scenario);
    ASSERT_EQ(post("/api/play", R"({"mode":"offline","nick":"Kestrel"})")->status, 202);
    // The start-up check and the start's own both hang.
    for (int i = 0; i < 600 && server->requests("/latest.json").size() < 2; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(server->requests("/latest.json").size(), 2u);
    EXPECT_EQ(launcher->stop(), 0);
    EXPECT_FALSE(fs::exists(dir / "args")) << "the game started";
    EXPECT_EQ(toolProcesses(), 0);
  }
}

TEST_F(PlayRoad, OneTaskAtATime) {
  startStack();
  startLauncher("== start\nout launched\njoin\nhold 3\n== auth login\nsleep 4\nexit 1\n");
  // Two presses at the same moment: exactly one is admitted.
  struct Answer {
    int status = 0;
    std::string body;
  };
  auto press = [&](const std::string& nick) {
    auto res = httplib::Client("127.0.0.1", launcher->port())
                   .Post("/api/play", {{"X-Brisvalen-Token", launcher->token()}},
                         R"({"mode":"offline","nick":")" + nick + R"("})", "application/json");
    return res ? Answer{res->status, res->body} : Answer{};
  };
  Answer first, second;
  std::thread a([&] { first = press("Kestrel"); });
  std::thread b([&] { second = press("Alex_1"); });
  a.join();
  b.join();
  std::multiset<int> codes{first.status, second.status};
  EXPECT_EQ(codes, (std::multiset<int>{202, 409}));
  EXPECT_EQ((first.status == 409 ? first : second).body, "Уже запущено\n");

  // While it runs: settings and sign-in are refused.
  auto settings = post("/api/settings", R"({"memoryGB":6})");
  EXPECT_EQ(settings->status, 409);
  auto login = post("/api/login", "{}");
  EXPECT_EQ(login->status, 409);
  waitFor([](const Json& s) { return !s["busy"].get<bool>(); });

  // A play request during a sign-in: validated first, then refused.
  ASSERT_EQ(post("/api/login", "{}")->status, 202);
  auto bad = post("/api/play", R"({"mode":"offline","nick":"x"})");
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bad->body, "Ник: 3–16 латинских букв, цифр или _\n");
  auto busy = post("/api/play", R"({"mode":"offline","nick":"Kestrel"})");
  EXPECT_EQ(busy->status, 409);
  EXPECT_EQ(busy->body, "Уже запущено\n");
  waitFor([](const Json& s) { return !s["busy"].get<bool>(); });
}

TEST_F(PlayRoad, MicrosoftSignInWithTheStandIn) {
  startStack();
  startLauncher();  // the stand-in's own sign-in: code ABCD-1234, then StandinPlayer
  auto early = post("/api/open-microsoft", "{}");
  EXPECT_EQ(early->status, 409);
  EXPECT_EQ(early->body, "Сначала запроси код входа\n");
  ASSERT_EQ(post("/api/login", "{}")->status, 202);
  Json pending = waitFor([](const Json& s) { return s["msaCode"] != ""; }, 30s);
  EXPECT_EQ(pending["msaCode"], "ABCD-1234");
  EXPECT_EQ(pending["task"], "login");
  EXPECT_EQ(post("/api/open-microsoft", "{}")->status, 204);
  Json done = waitFor([](const Json& s) { return !s["busy"].get<bool>(); }, 60s);
  EXPECT_EQ(done["status"], "Готово: StandinPlayer подключён. Нажми «Играть».");
  EXPECT_EQ(done["mode"], "microsoft");
  EXPECT_EQ(done["nick"], "StandinPlayer");
  EXPECT_EQ(done["accounts"], Json::array({"StandinPlayer"}));
  EXPECT_EQ(done["msaCode"], "");
  EXPECT_EQ(done["msaURL"], "");
  EXPECT_EQ(testkit::fileMode(home / "runtime/portablemc_msa.json"), 0600u);
  EXPECT_NE(testkit::readText(home / "config.json").find("\"mode\": \"microsoft\""), std::string::npos);
  // The sign-in page was opened by itself and once more on request.
  std::string opened = testkit::readText(dir / "opened");
  EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 2) << opened;

  // Then a Microsoft start: "-a" and the account's name.
  seen.clear();
  auto res = post("/api/play", R"({"mode":"microsoft","nick":" StandinPlayer "})");
  ASSERT_EQ(res->status, 202) << res->body;
  Json last = waitFor([](const Json& s) { return !s["busy"].get<bool>(); });
  EXPECT_EQ(last["status"], "Игра закрыта. Можно запустить снова.");
  EXPECT_EQ(launcher->stop(), 0);

  // A restart finds the account and starts in Microsoft mode.
  startLauncher();
  Json fresh = state();
  EXPECT_EQ(fresh["accounts"], Json::array({"StandinPlayer"}));
  EXPECT_EQ(fresh["mode"], "microsoft");
}

TEST_F(PlayRoad, SigtermWaitsForARunningGameAndEndsASignIn) {
  startStack();
  startLauncher("== start\nout launched\njoin\nhold 4\n== auth login\nout auth_wait\nsleep 30\n");
  ASSERT_EQ(post("/api/play", R"({"mode":"offline","nick":"Kestrel"})")->status, 202);
  waitFor([](const Json& s) { return s["gameRunning"] == true; });
  launcher->process().signal(SIGTERM);
  EXPECT_FALSE(launcher->process().wait(1s).has_value()) << "the launcher must wait for the game";
  auto status = launcher->process().wait(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

  startLauncher("== auth login\nout auth_wait\nsleep 30\n");
  ASSERT_EQ(post("/api/login", "{}")->status, 202);
  waitFor([](const Json& s) { return s["status"] == "Жду подтверждения входа Microsoft…"; }, 30s);
  auto started = std::chrono::steady_clock::now();
  launcher->process().signal(SIGTERM);
  status = launcher->process().wait(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "a sign-in is not waited for";
  EXPECT_EQ(toolProcesses(), 0) << "the sign-in tool must not outlive the launcher";
}

TEST_F(PlayRoad, KilledDuringThePackDownloadResumesWithARange) {
  // A release with a pack of a few MiB that does not compress.
  const std::string noise = testservers::noise(3 << 20, 12345);
  fs::path root =
      testservers::publishRelease(dir.path(), BRISVAL_RELEASE_TOOL, devKey, "big-1", {{"big-1.0.jar", "mod"}},
                                  {{"options.txt", "renderDistance:8\n"}, {"noise.bin", noise}});

  testservers::DevUpdateServer server(root);
  // The game server only has to accept connections: the kernel completes
  // them on a listening socket.
  testkit::Listener gameServer(25565);
  startLauncher("== start\nout launched\n");
  ASSERT_EQ(post("/api/play", R"({"mode":"offline","nick":"Kestrel"})")->status, 202);
  fs::path part;
  for (int i = 0; i < 600 && part.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home / "cache", ec)) {
      if (entry.path().extension() == ".part" && entry.file_size() > 100000) part = entry.path();
    }
  }
  ASSERT_FALSE(part.empty()) << "the download never got going; the launcher says: " << state()["status"];
  launcher->process().signal(SIGKILL);
  launcher->process().wait(10s);
  auto held = fs::file_size(part);
  ASSERT_LT(held, noise.size());

  server.slow = false;
  startLauncher("== start\nout launched\n");
  Json last = playToTheEnd();
  EXPECT_EQ(last["status"], "Игра закрыта. Можно запустить снова.");
  auto ranges = server.ranges();
  ASSERT_FALSE(ranges.empty());
  auto resumed = std::find_if(ranges.begin(), ranges.end(),
                              [](const std::string& r) { return r.starts_with("bytes=") && r != "bytes=0-"; });
  ASSERT_NE(resumed, ranges.end()) << "no resumed request";
  EXPECT_GE(std::stoull(resumed->substr(6)), held);
  EXPECT_TRUE(fs::exists(home / "cache/big-1.mrpack") || fs::exists(home / "cache/big.mrpack"));
}

// A first installation killed (SIGKILL) at 30 moments spread over the
// bytes it is served (the pack and the mods; the manifest, which the
// launcher's start-up check fetches at a moment of its own, is not
// counted): each time the next start ends with every file of the release
// verified, fetches no mod that was whole under its name before the kill,
// and resumes the pack from what its partial file held.
TEST_F(PlayRoad, AFirstInstallationKilledAnywhereResumes) {
  std::map<std::string, std::string> mods;
  for (unsigned i = 0; i < 8; ++i) mods["m" + std::to_string(i) + "-1.0.jar"] = testservers::noise(96 << 10, 100 + i);
  const std::string noise = testservers::noise(512 << 10, 7);
  fs::path root = testservers::publishRelease(dir.path(), BRISVAL_RELEASE_TOOL, devKey, "kill-1", mods,
                                              {{"options.txt", "renderDistance:8\n"}, {"noise.bin", noise}});
  testservers::DevUpdateServer server(root);
  server.slow = false;
  // The game server only has to accept connections; sixty starts make more
  // than a listening socket's backlog holds, so they are taken and closed.
  struct GameServer {
    testkit::Listener listener{25565};
    std::thread taker{[this] {
      while (listener.accept().valid()) {
      }
    }};
    ~GameServer() {
      listener.shutdown();
      taker.join();
    }
  } gameServer;
  const std::string scenario = "== start\nout launched\n";

  // Every file of the release in the game folder, and nothing else.
  auto installedWhole = [&] {
    std::vector<std::string> names;
    for (const auto& [name, content] : mods) {
      names.push_back(name);
      EXPECT_EQ(testkit::readText(home / "game/mods" / name), content) << name;
    }
    std::vector<std::string> present;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home / "game/mods", ec)) {
      present.push_back(entry.path().filename().string());
    }
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, names);
    EXPECT_EQ(testkit::readText(home / "game/noise.bin"), noise);
    EXPECT_EQ(pack::installedVersion(home), "kill-1");
    EXPECT_FALSE(fs::exists(home / "cache/staging"));
  };

  // One start to the end: how many bytes a first installation is served.
  startLauncher(scenario);
  ASSERT_EQ(playToTheEnd()["status"], "Игра закрыта. Можно запустить снова.");
  installedWhole();
  const std::int64_t whole = server.bytesServed();

  for (int moment = 1; moment <= 30; ++moment) {
    const std::int64_t at = whole * moment / 31;
    SCOPED_TRACE("killed after " + std::to_string(at) + " of " + std::to_string(whole) + " bytes");
    launcher.reset();
    seen.clear();
    fs::remove_all(home);
    server.resetCounts();
    startLauncher(scenario);
    const pid_t pid = launcher->process().pid();
    server.whenServed(at, [pid] { ::kill(pid, SIGKILL); });
    ASSERT_EQ(post("/api/play", R"({"mode":"offline","nick":"Kestrel"})")->status, 202);
    auto ended = launcher->process().wait(60s);
    ASSERT_TRUE(ended && WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGKILL) << "the launcher was not killed";

    // What the kill left: mods whole under their names (in staging or the
    // game folder), the pack whole or the bytes its partial file holds.
    std::set<std::string> whole_mods;
    bool packWhole = false;
    std::uintmax_t held = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const std::string name = it->path().filename().string();
      if (auto mod = mods.find(name); mod != mods.end() && testkit::readText(it->path()) == mod->second) {
        whole_mods.insert(name);
      }
      if (it->path().parent_path() == home / "cache") {
        if (it->path().extension() == ".mrpack") packWhole = true;
        if (it->path().extension() == ".part") held = it->file_size();
      }
    }
    server.resetCounts();
    const size_t rangesBefore = server.ranges().size();

    startLauncher(scenario);
    ASSERT_EQ(playToTheEnd()["status"], "Игра закрыта. Можно запустить снова.");
    installedWhole();
    const auto requests = server.requestsPerPath();
    for (const auto& name : whole_mods) EXPECT_EQ(requests.count("/mods/" + name), 0u) << name << " was whole";
    std::vector<std::string> packRanges;
    int packRequests = 0;
    for (const auto& [path, count] : requests) {
      if (path.starts_with("/packs/")) packRequests += count;
    }
    const auto ranges = server.ranges();
    for (size_t i = rangesBefore; i < ranges.size(); ++i) {
      if (!ranges[i].empty()) packRanges.push_back(ranges[i]);
    }
    if (packWhole) {
      EXPECT_EQ(packRequests, 0) << "the pack was whole";
    } else if (held > 0) {
      EXPECT_EQ(packRanges, std::vector<std::string>{"bytes=" + std::to_string(held) + "-"});
    }
  }
}

// The launcher started and stopped again and again in each state a player
// can close it in. Every stop must end the process by itself with status 0:
// every thread it started is ended and joined, and the process returns from
// main. Under the sanitizers (this test runs in their builds too) a report of
// any kind, a leak included, ends the process otherwise and fails the stop.
class Lifecycle : public PlayRoad {
 protected:
  void stopsCleanly(const char* state, int round) {
    int status = launcher->stop(60s);
    EXPECT_EQ(status, 0) << state << ", round " << round << ":\n" << launcher->process().drainStderr();
    launcher.reset();
  }
};

TEST_F(Lifecycle, StopsCleanlyInEveryState) {
  constexpr int rounds = 4;
  const std::string signInWaits = "== auth login\nout auth_wait\nsleep 30\n";

  // Idle: nothing runs but the control server, the status watcher and the
  // update check, which finds no update server.
  for (int round = 0; round < rounds; ++round) {
    startLauncher();
    ASSERT_FALSE(state().is_null());
    stopsCleanly("idle", round);
  }

  // Checking for a newer launcher against an update server that takes the
  // connection and never answers: the check is cut short at the stop.
  {
    testkit::Listener silentUpdateServer(8443);
    std::vector<files::Fd> held;
    for (int round = 0; round < rounds; ++round) {
      startLauncher();
      held.push_back(silentUpdateServer.accept(30s));
      ASSERT_TRUE(held.back().valid()) << "the update check never came";
      stopsCleanly("checking", round);
    }
  }

  // Signing in: the tool waits for the player; the stop ends it.
  for (int round = 0; round < rounds; ++round) {
    startLauncher(signInWaits);
    ASSERT_EQ(post("/api/login", "{}")->status, 202);
    waitFor([](const Json& s) { return s["status"] == "Жду подтверждения входа Microsoft…"; }, 30s);
    stopsCleanly("signing in", round);
    EXPECT_EQ(toolProcesses(), 0) << "the sign-in tool must not outlive the launcher";
  }

  // Playing: the stop waits for the game, which closes by itself.
  startStack();
  for (int round = 0; round < rounds; ++round) {
    startLauncher("== start\nout launched\njoin\nhold 5\n" + signInWaits);
    ASSERT_EQ(post("/api/play", R"({"mode":"offline","nick":"Kestrel"})")->status, 202);
    waitFor([](const Json& s) { return s["gameRunning"] == true; });
    stopsCleanly("playing", round);
  }
}

// Stopped while the update server hangs mid-answer (its head and part of
// the body sent, then nothing, for good): the start's transfer is ended at
// the stop, so the launcher exits at once instead of after the transfer's
// time limits (300 s for the whole request).
TEST_F(Lifecycle, StopsCleanlyWhileTheUpdateServerStalls) {
  const std::string noise = testservers::noise(256 << 10, 54321);
  fs::path root = testservers::publishRelease(dir.path(), BRISVAL_RELEASE_TOOL, devKey, "stall-1",
                                              {{"stall-1.0.jar", noise}}, {{"noise.bin", noise}});

  struct Case {
    const char* state;
    std::string stallAt;
    int stalls;  // answers that hang before the stop
  } cases[] = {
      // The start-up's check for a newer launcher hangs too.
      {"the manifest stalls", "/latest.json", 2},
      {"the pack download stalls", "/packs/", 1},
      {"a mod download stalls", "/mods/", 1},
  };
  for (const auto& c : cases) {
    testservers::DevUpdateServer server(root, c.stallAt);
    server.slow = false;
    startLauncher();
    ASSERT_EQ(post("/api/play", R"({"mode":"offline","nick":"Kestrel"})")->status, 202);
    ASSERT_TRUE(server.waitForStalls(c.stalls, 60s)) << c.state << ": the launcher says " << state()["status"];
    stopsCleanly(c.state, 0);
    fs::remove_all(home);
  }
}

}  // namespace
}  // namespace brisval
