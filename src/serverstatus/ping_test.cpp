// The status ping against our own misbehaving servers on loopback: garbage,
// half answers, huge lengths and silence must each end in an error within
// the limit, never in a hang or a crash.
#include <gtest/gtest.h>

#include "serverstatus/scripted_server.h"
#include "serverstatus/serverstatus.h"
#include "testkit.h"

namespace brisval::serverstatus {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace scripted;

TEST(Ping, ReadsAWellFormedAnswerAndMeasuresThePong) {
  // The reply is the whole status answer. The first flag then echoes ten bytes, exactly one ping
  // packet: one length byte, one id byte and eight payload bytes. A shorter echo would leave the
  // pong incomplete.
  ScriptedServer server({answer(goodJson), true, true});
  auto status = ping(server.address(), 2s);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->online, 3);
  EXPECT_EQ(status->max, 20);
  EXPECT_EQ(status->motd, "Brisval Craft");
  EXPECT_LT(status->ping, 2000ms);
  // Only the start is compared, since the round trip that follows differs from run to run.
  EXPECT_EQ(statusLine(status).rfind("Сервер онлайн · 3 из 20 · ", 0), 0u) << statusLine(status);
}

TEST(Ping, EveryBrokenServerEndsInAnErrorWithinTheLimit) {
  const auto limit = 1500ms;
  // Each 0xff has its continuation bit set, so the number still goes on after the five bytes a
  // VarInt may take.
  const std::string sixByteVarInt("\xff\xff\xff\xff\xff\x01", 6);
  struct Case {
    const char* what;
    // The flags after the reply are echoPing and close; with close false the server stays silent,
    // so a ping still waiting for bytes can end only by its deadline. In the random bytes, 0x13
    // announces 19 bytes and only five follow.
    ScriptedServer::Script script;
  } cases[] = {
      {"an HTTP answer", {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", false, true}},
      {"random bytes, then silence", {std::string("\x13\x37\xde\xad\xbe\xef", 6), false, false}},
      {"a length VarInt of six bytes", {sixByteVarInt, false, false}},
      {"the largest length, then silence", {varInt(2147483647) + std::string(1, '\0'), false, false}},
      {"a negative length", {varInt(-1), false, false}},
      {"a length just over the bound", {varInt(maxPacket + 1) + std::string(64, 'x'), false, false}},
      {"half an answer, then the end", {answer(goodJson).substr(0, 40), false, true}},
      {"half an answer, then silence", {answer(goodJson).substr(0, 40), false, false}},
      {"a text length beyond its packet", {packet(varInt(0) + varInt(9999) + "{}"), false, true}},
      {"another packet id", {packet(varInt(5) + varInt(2) + "{}"), false, true}},
      {"JSON that is not an object", {answer("[1,2,3]"), false, true}},
      {"an answer but no pong", {answer(goodJson), false, true}},
      {"an answer, then silence instead of a pong", {answer(goodJson), false, false}},
      {"a pong with another payload", {answer(goodJson) + packet("\x01" + std::string(8, '\x42')), false, false}},
      {"nothing at all", {"", false, false}},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.script);
    auto started = Clock::now();
    auto status = ping(server.address(), limit);
    auto took = Clock::now() - started;
    EXPECT_FALSE(status) << c.what;
    // A silent server uses up the whole limit, so the extra second leaves room for scheduling
    // delays.
    EXPECT_LT(took, limit + 1s) << c.what;
    EXPECT_EQ(statusLine(status), "Сервер не отвечает") << c.what;
  }
}

TEST(Ping, RefusedAndInvalidAddressesFailAtOnce) {
  auto refused = ScriptedServer({}).address();  // the server is gone again: nothing listens there
  // The second text has no colon to split at; the third splits, but Valid refuses IPv6 literals.
  for (const std::string& address : {refused, std::string("not an address"), std::string("[::1]:25565")}) {
    auto started = Clock::now();
    EXPECT_FALSE(ping(address, 3s)) << address;
    // The bound lies below the 3s limit, so a ping that waited for its deadline would fail here.
    EXPECT_LT(Clock::now() - started, 2s) << address;
  }
}

}  // namespace
}  // namespace brisval::serverstatus
