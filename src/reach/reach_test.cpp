// The one owner of server reachability: the address choice of a start and
// what it remembers, the voice check, and the watcher that keeps the page's
// lines fresh between starts, against our own servers on loopback.
#include <gtest/gtest.h>

#include <thread>

#include "reach/reach.h"
#include "serverstatus/scripted_server.h"
#include "testkit.h"

namespace brisval::reach {
namespace {

using namespace std::chrono_literals;
using namespace serverstatus::scripted;
using Clock = std::chrono::steady_clock;
using testkit::fileMode;
using testkit::Listener;
using testkit::readText;
using testkit::refuseConnections;
using testkit::TempDir;
using testkit::writeText;

class ReachableServerTest : public ::testing::Test {
 protected:
  void SetUp() override { app.root = dir.path(); }
  // What start-up takes from the data folder.
  void load() { loadRemembered(app); }
  std::filesystem::path remembered() const { return dir.path() / "network" / "server-address"; }
  void remember(std::string_view text) {
    std::filesystem::create_directory(dir / "network");
    writeText(remembered(), text);
  }

  TempDir dir;
  App app;
  // Ports that accept connections (the kernel completes them without
  // accept) and ports that refuse them, reserved while the test runs.
  Listener open;
  Listener open2;
  Listener closed{0, refuseConnections};
  Listener closed2{0, refuseConnections};
};

TEST_F(ReachableServerTest, ChoosesAndRemembersTheFirstThatAnswers) {
  struct Case {
    std::string label, manifest;
    std::optional<std::string> rememberedBefore;
    std::string fallback, chosen;
  } cases[] = {
      {"only the built-in address", "", std::nullopt, open.address(), open.address()},
      {"manifest wins over the remembered one", open.address(), open2.address(), closed.address(), open.address()},
      {"remembered answers, manifest does not", closed.address(), open2.address(), closed2.address(), open2.address()},
      {"trimmed manifest", "  " + open.address() + "\n", std::nullopt, closed.address(), open.address()},
      {"trimmed remembered", closed.address(), " " + open2.address() + "\r\n", closed2.address(), open2.address()},
      {"invalid manifest skipped", "localhost:1", std::nullopt, open.address(), open.address()},
      {"invalid remembered skipped", "", "[::1]:25565", open.address(), open.address()},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir / "network");
    if (c.rememberedBefore) remember(*c.rememberedBefore);
    load();
    auto got = chooseServer(app, c.manifest, c.fallback);
    ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().message;
    EXPECT_EQ(got->address, c.chosen) << c.label;
    EXPECT_GT(got->connectTime.count(), 0) << c.label;
    EXPECT_EQ(readText(remembered()), c.chosen) << c.label;
    EXPECT_EQ(app.serverAddress, c.chosen) << c.label << ": the watcher pings it next";
    EXPECT_TRUE(app.networkStatus.starts_with("Прямое соединение · ")) << app.networkStatus;
    EXPECT_EQ(app.lastConnectTime, app.networkStatus) << c.label;
    startEnded(app);
    EXPECT_EQ(app.networkStatus, "") << c.label << ": the footer is back to its default";
    EXPECT_TRUE(app.lastConnectTime.starts_with("Прямое соединение · ")) << c.label << ": kept for the report";
    EXPECT_EQ(fileMode(remembered()), 0600u) << c.label;
    if (!c.rememberedBefore) {
      EXPECT_EQ(fileMode(dir / "network"), 0700u) << c.label;
    }
  }
}

TEST_F(ReachableServerTest, NoAnswerNamesTheFirstAndKeepsTheFile) {
  remember(closed2.address());
  load();
  auto got = chooseServer(app, closed.address(), closed2.address());
  ASSERT_FALSE(got.ok());
  // The remembered address equals the built-in one here, so two attempts;
  // the cause is the refusal of the last.
  EXPECT_EQ(got.error().message,
            "сервер " + closed.address() + " недоступен: подключение к " + closed2.address() + ": Connection refused");
  EXPECT_TRUE(hasKind(got.error(), errorkind::unreachable));
  EXPECT_EQ(readText(remembered()), closed2.address());
}

TEST_F(ReachableServerTest, FailingToRememberDoesNotFailTheChoice) {
  writeText(dir / "network", "a file where the folder should be");
  auto got = chooseServer(app, "", open.address());
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->address, open.address());
}

TEST(Watcher, PingsTheRememberedAddressWhileThePagePollsAndNoTaskRuns) {
  testkit::TempDir dir;
  App app;
  app.root = dir.path();
  ScriptedServer server({answer(goodJson), true, true});
  std::filesystem::create_directories(dir / "network");
  testkit::writeText(dir / "network" / "server-address", " " + server.address() + "\n");
  loadRemembered(app);

  auto line = [&] {
    std::lock_guard lock(app.mu);
    return app.serverStatus;
  };
  auto poll = [&] {
    std::lock_guard lock(app.mu);
    app.pagePolled = Clock::now();
  };
  // The page goes on polling while it waits for a line, as the real one does
  // every second: after a single poll the watcher counts the page as gone
  // once `pageGone` has passed, and a watcher thread that a loaded machine
  // let run only after that would never ping.
  auto waitForLine = [&](auto check) {
    for (auto deadline = Clock::now() + 10s; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      poll();
      if (check(line())) return true;
    }
    return false;
  };

  WatchTiming timing{200ms, 1s, 1s};
  Watcher watcher(app, "127.0.0.1:1", timing);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(line(), "") << "no page, no ping";

  poll();
  ASSERT_TRUE(waitForLine([](const std::string& s) { return s.starts_with("Сервер онлайн · 3 из 20"); })) << line();
  {
    std::lock_guard lock(app.mu);
    EXPECT_EQ(app.serverMotd, "Brisval Craft");
    EXPECT_TRUE(app.serverOnline);
  }

  // A task holds the slot: the line stays as it was even as the page polls
  // and the start chooses an address that goes silent.
  ASSERT_TRUE(app.begin(TaskKind::play));
  {
    std::lock_guard lock(app.mu);
    app.serverAddress = "127.0.0.1:1";
  }
  for (int i = 0; i < 10; ++i, std::this_thread::sleep_for(100ms)) poll();
  EXPECT_TRUE(line().starts_with("Сервер онлайн")) << line();

  app.finish();
  poll();
  EXPECT_TRUE(waitForLine([](const std::string& s) { return s == "Сервер не отвечает"; })) << line();
  std::lock_guard lock(app.mu);
  EXPECT_FALSE(app.serverOnline);
}

// The voice server is pinged with the game server, at the remembered voice
// address, and like it never while a task holds the slot.
TEST(Watcher, PingsTheVoiceServerBesideTheGameServerOnlyWithoutATask) {
  testkit::TempDir dir;
  App app;
  app.root = dir.path();
  testkit::VoiceServer voiceServer(testkit::VoiceServer::Behaviour::echo);
  std::filesystem::create_directories(dir / "network");
  testkit::writeText(dir / "network" / "server-address", "127.0.0.1:1");
  testkit::writeText(dir / "network" / "voice-address", voiceServer.address());
  loadRemembered(app);
  // Read once: the watcher looks at no file.
  std::filesystem::remove_all(dir / "network");
  auto poll = [&] {
    std::lock_guard lock(app.mu);
    app.pagePolled = Clock::now();
    return std::pair{app.voiceStatus, app.voiceAddress};
  };

  ASSERT_TRUE(app.begin(TaskKind::play));
  Watcher watcher(app, "127.0.0.1:1", WatchTiming{200ms, 1s, 1s});
  for (int i = 0; i < 10; ++i, std::this_thread::sleep_for(100ms)) poll();
  EXPECT_EQ(voiceServer.received().size(), 0u) << "no ping while a task runs";
  EXPECT_EQ(poll().first, "");

  app.finish();
  std::pair<std::string, std::string> seen;
  for (auto deadline = Clock::now() + 10s; Clock::now() < deadline && seen.first.empty();
       std::this_thread::sleep_for(20ms)) {
    seen = poll();
  }
  EXPECT_TRUE(seen.first.starts_with("Голосовой чат · ")) << seen.first;
  EXPECT_EQ(seen.second, voiceServer.address());
  EXPECT_GE(voiceServer.requests(), 1);
}

}  // namespace
}  // namespace brisval::reach
