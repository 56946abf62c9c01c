/*
 * Checks the status ping's encoding and decoding on byte strings built in memory, from single
 * VarInts up to the line shown to the player. The inputs are built with appendVarInt itself, so
 * the table that compares it with literal bytes is what the other expectations rest on. Tables run
 * through a loop that adds the case to a failure message. ASSERT stands where the following lines
 * would read a result that is not there, EXPECT where the remaining checks still make sense.
 */
#include <gtest/gtest.h>

#include "serverstatus/serverstatus.h"

namespace brisval::serverstatus {
namespace {

std::string varInt(std::int32_t value) {
  std::string out;
  appendVarInt(out, value);
  return out;
}

// A status answer packet whose JSON text is `json`.
std::string answerPacket(std::string_view json) {
  // Both lengths count bytes: "{}" becomes 04 00 02 followed by the two braces, five bytes in all.
  std::string body = varInt(0) + varInt(static_cast<std::int32_t>(json.size())) + std::string(json);
  return varInt(static_cast<std::int32_t>(body.size())) + body;
}

TEST(VarInt, EncodesTheProtocolsExamples) {
  // 127 and 128 lie on either side of the one-byte limit, and -1 needs all five bytes. Zero is
  // built by count because a "\0" literal would give an empty string.
  const std::pair<std::int32_t, std::string> cases[] = {
      {0, std::string(1, '\0')},
      {1, "\x01"},
      {127, "\x7f"},
      {128, "\x80\x01"},
      {255, "\xff\x01"},
      {25565, "\xdd\xc7\x01"},
      {2147483647, "\xff\xff\xff\xff\x07"},
      {-1, "\xff\xff\xff\xff\x0f"},
  };
  for (const auto& [value, bytes] : cases) EXPECT_EQ(varInt(value), std::string(bytes.data(), bytes.size())) << value;
}

TEST(TakePacket, WaitsForTheWholePacketThenTakesExactlyIt) {
  std::string whole = answerPacket("{}") + "rest";
  // The packet takes five bytes and "rest" four, so the cuts 0 to 4 each stop short of a whole
  // packet.
  for (size_t cut = 0; cut < whole.size() - 4; ++cut) {
    std::string buffer = whole.substr(0, cut);
    auto packet = takePacket(buffer);
    // Two layers are checked: the Result holds no error, and the optional inside it is empty,
    // which means wait for more.
    ASSERT_TRUE(packet) << cut;
    EXPECT_FALSE(*packet) << "a packet from " << cut << " bytes";
    EXPECT_EQ(buffer.size(), cut) << "nothing taken";
  }
  auto packet = takePacket(whole);
  ASSERT_TRUE(packet && *packet);
  EXPECT_EQ((*packet)->id, 0);
  EXPECT_EQ((*packet)->payload, "\x02{}");
  EXPECT_EQ(whole, "rest");
}

TEST(TakePacket, RefusesBrokenLengthsBeforeWaitingForTheirBytes) {
  // The bad lengths come without their bodies, so code that waited first would return an empty
  // optional and fail the check. In the last case the length 6 is valid and its body complete; the
  // id inside is what breaks.
  const std::pair<const char*, std::string> cases[] = {
      {"a VarInt of six bytes", std::string("\xff\xff\xff\xff\xff\x01", 6)},
      {"the largest length", varInt(2147483647)},
      {"a negative length", varInt(-1)},
      {"one byte over the bound", varInt(maxPacket + 1)},
      {"an empty packet", varInt(0)},
      {"a packet id of six bytes", varInt(6) + std::string("\xff\xff\xff\xff\xff\x01", 6)},
  };
  for (const auto& [what, bytes] : cases) {
    std::string buffer = bytes;
    EXPECT_FALSE(takePacket(buffer)) << what;
  }
  std::string largest = varInt(maxPacket);
  auto waiting = takePacket(largest);
  ASSERT_TRUE(waiting) << "the bound itself is allowed";
  EXPECT_FALSE(*waiting);
}

TEST(StatusRequest, IsTheHandshakeForStatusThenTheRequest) {
  std::string bytes = statusRequest("mc.example.org", 25565);
  // The fields in order: packet id, protocol version, host with its 14-byte length, port as two
  // bytes, and 1 for the status state. This local hides the function of the same name, hence the
  // qualified call below.
  std::string handshake = varInt(0) + varInt(767) + varInt(14) + "mc.example.org" + "\x63\xdd" + varInt(1);
  std::string expected = varInt(static_cast<std::int32_t>(handshake.size())) + handshake + std::string("\x01\x00", 2);
  EXPECT_EQ(bytes, expected);
  // A game that joins asks for the login state in the same handshake.
  std::string login = varInt(0) + varInt(767) + varInt(9) + "127.0.0.1" + "\x63\xdd" + varInt(2);
  EXPECT_EQ(serverstatus::handshake("127.0.0.1", 25565, NextState::login),
            varInt(static_cast<std::int32_t>(login.size())) + login);

  // Eight different bytes show the order, highest first. The frame's 09 counts the id and the
  // eight bytes.
  std::string ping = pingPacket(0x0102030405060708);
  EXPECT_EQ(ping, std::string("\x09\x01\x01\x02\x03\x04\x05\x06\x07\x08", 10));
}

TEST(StatusAnswer, ReadsPlayersAndTheMessageOfTheDay) {
  // The description comes as a string, an object and an array. In the "line two" case the tab and
  // space wait as one blank, §k is dropped, the next § takes the one after it as its code, and x
  // remains.
  struct Case {
    const char* json;
    std::int64_t online, max;
    const char* motd;
  } cases[] = {
      {R"({"players":{"online":3,"max":20},"description":"Brisval"})", 3, 20, "Brisval"},
      {R"({"players":{"online":3,"max":20},"description":{"text":"§aBrisval","extra":[{"text":" §lCraft"}]}})", 3, 20,
       "Brisval Craft"},
      {R"({"description":[{"text":"a"},"b",{"extra":["c"]}]})", -1, -1, "abc"},
      {R"({"players":{"online":-4,"max":"20"}})", -1, -1, ""},
      {R"({"players":{"online":1.5,"max":99999999999}})", -1, -1, ""},
      {R"({"description":{"text":"line one\nline two\t §k§§x"}})", -1, -1, "line one line two x"},
      {R"({"description":{"text":"<b>not markup</b>"}})", -1, -1, "<b>not markup</b>"},
  };
  for (const auto& c : cases) {
    std::string payload = varInt(static_cast<std::int32_t>(std::string_view(c.json).size())) + c.json;
    auto status = parseStatusAnswer(payload);
    ASSERT_TRUE(status) << c.json << ": " << status.error().message;
    EXPECT_EQ(status->online, c.online) << c.json;
    EXPECT_EQ(status->max, c.max) << c.json;
    EXPECT_EQ(status->motd, c.motd) << c.json;
  }
}

TEST(StatusAnswer, RefusesWhatIsNotAStatusObject) {
  // Apart from the first three cases the stated length matches the text exactly, so the refusal
  // comes from reading the JSON and not from the length check.
  const std::pair<const char*, std::string> cases[] = {
      {"a text longer than the packet", varInt(50) + "{}"},
      {"a negative text length", varInt(-5) + "{}"},
      {"no text length", ""},
      {"not JSON", varInt(5) + "hello"},
      {"cut JSON", varInt(10) + R"({"players")"},
      {"an array", varInt(2) + "[]"},
      {"invalid UTF-8 inside a string", varInt(9) + "{\"a\":\"\xff\"}"},
  };
  for (const auto& [what, payload] : cases) EXPECT_FALSE(parseStatusAnswer(payload)) << what;
}

TEST(PlainMotd, StaysShortAndWhole) {
  std::string deep = "\"x\"";
  // Each turn adds an object and an array, so "x" ends up 400 levels down, far beyond
  // maxComponentDepth.
  for (int i = 0; i < 200; ++i) deep = "{\"extra\":[" + deep + "]}";
  // The 16 extra bytes are the 15 of {"description": and the closing brace.
  std::string payload = varInt(static_cast<std::int32_t>(deep.size() + 16)) + "{\"description\":" + deep + "}";
  auto status = parseStatusAnswer(payload);
  ASSERT_TRUE(status) << "deep nesting is read, only not followed to the end";
  EXPECT_EQ(status->motd, "");

  std::string cyrillic;
  // 300 two-byte letters make 600 bytes; the cut keeps 128 letters, exactly 256 bytes.
  for (int i = 0; i < 300; ++i) cyrillic += "ж";
  std::string cut = plainMotd(cyrillic);
  EXPECT_EQ(cut.size(), maxMotd) << "a cut on a character boundary";
  EXPECT_EQ(plainMotd("§"), "");
  EXPECT_EQ(plainMotd("§жa"), "a") << "the code's character is taken whole";
  EXPECT_EQ(plainMotd("  a \r\n b  "), "a b");
}

TEST(StatusLine, SaysWhatThePageShows) {
  ServerStatus full{3, 20, "motd", std::chrono::milliseconds(24)};
  EXPECT_EQ(statusLine(full), "Сервер онлайн · 3 из 20 · 24 мс");
  ServerStatus hidden{-1, -1, "", std::chrono::milliseconds(7)};
  EXPECT_EQ(statusLine(hidden), "Сервер онлайн · 7 мс");
  // The error's own text does not reach the player.
  EXPECT_EQ(statusLine(Result<ServerStatus>(makeError("timeout"))), "Сервер не отвечает");
}

}  // namespace
}  // namespace brisval::serverstatus
