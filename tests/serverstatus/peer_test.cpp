#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brisval::serverstatus
