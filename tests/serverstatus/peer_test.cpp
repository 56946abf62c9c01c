#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include "serverstatus/serverstatus.h"
#include "testkit.h"

namespace brisval::serverstatus {
namespace {

using namespace std::chrono_literals;

// The peer server on a port of its own choosing; the address once it listens.
std::string startPeer(testkit::Process& peer) {
  auto line = peer.readLine(60s);
  if (!line || !line->starts_with("listening ")) {
    ADD_FAILURE() << "the peer did not start: " << peer.drainStderr();
    return {};
  }
  return "127.0.0.1:" + line->substr(std::string_view("listening ").size());
}

TEST(StatusPeer, AnIndependentServerAnswersThePing) {
  const struct {
    const char *online, *max, *motd, *expectedMotd, *line;
  } cases[] = {
      {"3", "20", "§aBrisval| §lCraft", "Brisval Craft", "Сервер онлайн · 3 из 20 · "},
      {"0", "100", "§k§r  Поезда\n и корабли  ", "Поезда и корабли", "Сервер онлайн · 0 из 100 · "},
  };
  for (const auto& c : cases) {
    testkit::Process peer({BRISVAL_NODE, BRISVAL_STATUS_PEER, c.online, c.max, c.motd});
    std::string address = startPeer(peer);
    ASSERT_FALSE(address.empty());
    auto status = ping(address);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(status->online, std::stoi(c.online));
    EXPECT_EQ(status->max, std::stoi(c.max));
    EXPECT_EQ(status->motd, c.expectedMotd);
    EXPECT_LT(status->ping, pingLimit);
    EXPECT_TRUE(statusLine(status).starts_with(c.line)) << statusLine(status);
    EXPECT_TRUE(statusLine(status).ends_with(" мс")) << statusLine(status);
  }
}

// The same server takes the stand-in games' logins (it is the demo stack's
// game server too): each game logs in like the real one, so the server
// says "joined NAME", and stays on the server, which keeps a logged-in
// player where it turns away a connection that never logs in. The games
// play far longer than the test looks, so a "left" line before the test
// ends them can only be the server's doing.
TEST(StatusPeer, TheStandInGamesLogInAndStay) {
  testkit::Process peer({BRISVAL_NODE, BRISVAL_STATUS_PEER, "0", "20", "Brisval Craft"});
  std::string address = startPeer(peer);
  ASSERT_FALSE(address.empty());
  std::string port = address.substr(address.rfind(':') + 1);
  testkit::TempDir dir;
  testkit::writeText(dir / "scenario", "== start\njoin\nhold 600\n");
  const struct {
    std::string name;
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
  } games[] = {
      {"Kestrel",
       {BRISVAL_STANDIN_TOOL, "--output", "machine", "start", "--join-server", "127.0.0.1", "--join-server-port", port,
        "-u", "Kestrel", "neoforge::21.1.250"},
       {{"BRISVAL_STANDIN_SCENARIO", (dir / "scenario").string()}}},
      {"Steve_1",
       {BRISVAL_STANDIN_JAVA, "-Xmx2G", "-cp", "client.jar", "net.minecraft.client.main.Main", "--username", "Steve_1",
        "--uuid", "0a1b2c3d4e5f40718293a4b5c6d7e8f9", "--quickPlayMultiplayer", address},
       {{"BRISVAL_STANDIN_JAVA_PLAY_SECONDS", "600"}, {"BRISVAL_STANDIN_JAVA_SCENARIO", ""}}},
  };
  for (const auto& game : games) {
    SCOPED_TRACE(game.argv[0]);
    testkit::Process stand(game.argv, game.env);
    EXPECT_EQ(peer.readLine(30s), "joined " + game.name) << stand.drainStderr();
    EXPECT_EQ(peer.readLine(2s), std::nullopt) << "the server let the game go";
    EXPECT_TRUE(stand.running());
    stand.signal(SIGTERM);
    EXPECT_TRUE(stand.wait(10s));
    EXPECT_EQ(peer.readLine(10s), "left " + game.name);
  }
}

}  // namespace
}  // namespace brisval::serverstatus
