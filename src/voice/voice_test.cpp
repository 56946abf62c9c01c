// The voice server's UDP ping: the request's exact bytes, which answers
// count, and the whole check against our stand-in server on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <iomanip>
#include <sstream>

#include "testkit.h"
#include "voice/voice.h"

namespace brisval::voice {
namespace {

// Iterating as unsigned char matters: a plain char holding 0xff may be negative and would print as
// ffffffff. The width is set again for each byte because setw lasts for one output only, while hex
// and the zero fill stay in force.
std::string hex(std::string_view bytes) {
  std::ostringstream out;
  for (unsigned char c : bytes) out << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(c);
  return out.str();
}

// Inverse of hex: two digits make one byte, so "18" becomes the byte 24. A trailing odd digit is
// dropped, and std::stoi throws when a pair does not start with a hex digit.
std::string unhex(std::string_view text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return out;
}

// The id must be at most 32 hex digits, because the copy does not check the 16-byte array's bound.
// A shorter id leaves the remaining bytes zero.
Ping pingWith(std::string_view idHex, std::int64_t time) {
  Ping ping;
  std::string id = unhex(idHex);
  std::copy(id.begin(), id.end(), ping.id.begin());
  ping.time = time;
  return ping;
}

// The expected strings are split by field: magic byte and check id, length, ping id, clock. The
// last case gives every clock byte a different value, so a reversed byte order cannot pass, and
// the zero clock shows that all eight bytes are still sent.
TEST(VoiceRequest, Bytes) {
  struct Case {
    std::string id;
    std::int64_t time;
    std::string bytes;
  } cases[] = {
      {"00112233445566778899aabbccddeeff", 1765990000123,
       "ff58bc9ae9c7a845e4a11cefbb67199425"
       "18"
       "00112233445566778899aabbccddeeff"
       "0000019b2d34e5fb"},
      {"ffffffffffffffffffffffffffffffff", 0,
       "ff58bc9ae9c7a845e4a11cefbb67199425"
       "18"
       "ffffffffffffffffffffffffffffffff"
       "0000000000000000"},
      {"0102030405060708090a0b0c0d0e0f10", 0x0102030405060708,
       "ff58bc9ae9c7a845e4a11cefbb67199425"
       "18"
       "0102030405060708090a0b0c0d0e0f10"
       "0102030405060708"},
  };
  for (const auto& c : cases) {
    std::string datagram = request(pingWith(c.id, c.time));
    // 1 magic byte + 16 check id + 1 length byte (0x18 = 24) + 24 ping bytes = 42.
    EXPECT_EQ(datagram.size(), 42u);
    EXPECT_EQ(hex(datagram), c.bytes) << c.id;
  }
}

sockaddr_storage socketAddress(const std::string& ip, int port) {
  sockaddr_storage out{};
  if (ip.find(':') != std::string::npos) {
    auto* six = reinterpret_cast<sockaddr_in6*>(&out);
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(::inet_pton(AF_INET6, ip.c_str(), &six->sin6_addr), 1);
  } else {
    auto* four = reinterpret_cast<sockaddr_in*>(&out);
    four->sin_family = AF_INET;
    four->sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(::inet_pton(AF_INET, ip.c_str(), &four->sin_addr), 1);
  }
  return out;
}

// The storage struct is larger than either address type, so the real length has to follow from the
// family. Anything but AF_INET6 counts as IPv4.
socklen_t lengthOf(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

TEST(VoiceAnswer, OnlyTheEchoFromTheAskedAddressCounts) {
  const Ping sent = pingWith("00112233445566778899aabbccddeeff", 1765990000123);
  const std::string echo = unhex("00112233445566778899aabbccddeeff0000019b2d34e5fb");
  std::string wrongId = echo;
  // Only the last id byte changes, from 0xff to 0xfe, so a comparison that stops short of all 16
  // bytes would fail this case.
  wrongId[15] = static_cast<char>(0xfe);
  // Each refused case departs from the good one in a single respect where possible: lengths of 23
  // and 25 bytes, a port one higher, a neighbouring host. The garbage has the right length and
  // fails on its id alone. The altered clock is accepted because only the id ties an answer to its
  // ping.
  struct Case {
    std::string name;
    std::string ip;
    int port;
    std::string answer;
    bool accepted;
  } cases[] = {
      {"good", "127.0.0.1", 24454, echo, true},
      {"another clock in the echo", "127.0.0.1", 24454, echo.substr(0, 16) + std::string(8, '\x7f'), true},
      {"wrong id", "127.0.0.1", 24454, wrongId, false},
      {"short", "127.0.0.1", 24454, echo.substr(0, 23), false},
      {"empty", "127.0.0.1", 24454, "", false},
      {"long", "127.0.0.1", 24454, echo + '\0', false},
      {"the whole request sent back", "127.0.0.1", 24454, request(sent), false},
      {"garbage", "127.0.0.1", 24454, std::string(24, '\xff'), false},
      {"another port", "127.0.0.1", 24455, echo, false},
      {"another host", "127.0.0.2", 24454, echo, false},
      {"another family", "::ffff:127.0.0.1", 24454, echo, false},
  };
  const sockaddr_storage asked = socketAddress("127.0.0.1", 24454);
  for (const auto& c : cases) {
    sockaddr_storage from = socketAddress(c.ip, c.port);
    EXPECT_EQ(answerAccepted(reinterpret_cast<const sockaddr*>(&from), lengthOf(from),
                             reinterpret_cast<const sockaddr*>(&asked), lengthOf(asked), c.answer, sent),
              c.accepted)
        << c.name;
  }
  // The table asks an IPv4 address throughout, so its only IPv6 sender is refused. This pair shows
  // that IPv6 itself is accepted when both sides match.
  const sockaddr_storage asked6 = socketAddress("::1", 24454);
  const sockaddr_storage from6 = socketAddress("::1", 24454);
  EXPECT_TRUE(answerAccepted(reinterpret_cast<const sockaddr*>(&from6), lengthOf(from6),
                             reinterpret_cast<const sockaddr*>(&asked6), lengthOf(asked6), echo, sent));
}

// Zero milliseconds is a valid round trip and must not read as silence. The error's own message
// does not appear in the line.
TEST(VoiceLine, Texts) {
  EXPECT_EQ(line(std::chrono::milliseconds(12)), "Голосовой чат · 12 мс");
  EXPECT_EQ(line(std::chrono::milliseconds(0)), "Голосовой чат · 0 мс");
  EXPECT_EQ(line(makeError("голосовой сервер не ответил", errorkind::timeout)), "Голосовой чат не отвечает");
}

// The whole check against the stand-in: only the echo answers; every other
// server is given its three tries, each with a ping of its own.
TEST(PingVoice, AgainstTheStandIn) {
  using Behaviour = testkit::VoiceServer::Behaviour;
  // `requests` is the exact number of datagrams expected: an echo ends the check after one, while
  // the other behaviours use up the three tries of the default Timing.
  struct Case {
    std::string name;
    Behaviour behaviour;
    bool answers;
    int requests;
  } cases[] = {
      {"echo", Behaviour::echo, true, 1},
      {"silent", Behaviour::silent, false, 3},
      {"garbage", Behaviour::garbage, false, 3},
      {"late", Behaviour::late, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::VoiceServer server(c.behaviour);
    auto roundTrip = ping(server.address());
    // The conditional keeps error() from being called on a successful result when an unexpected
    // answer makes this check fail.
    EXPECT_EQ(roundTrip.ok(), c.answers) << (roundTrip ? "" : roundTrip.error().message);
    if (!roundTrip) {
      EXPECT_EQ(roundTrip.error().kind, errorkind::timeout);
    }
    auto received = server.received();
    EXPECT_EQ(server.requests(), c.requests);
    // A wrong count ends the whole test here, the remaining cases included.
    ASSERT_EQ(received.size(), static_cast<size_t>(c.requests)) << "nothing else was sent";
    for (size_t i = 1; i < received.size(); ++i) {
      // The id starts at offset 18, after the magic byte, the 16-byte check id and the length
      // byte, and is 16 bytes long. The clock behind it is left out, since it could differ even if
      // the id were reused.
      EXPECT_NE(received[i].substr(18, 16), received[0].substr(18, 16)) << "each try has an id of its own";
    }
  }
}

TEST(PingVoice, AClosedPortEndsTheCheckAtOnce) {
  int port = 0;
  {
    // The server lives only in this inner scope, so it is destroyed before the ping while its port
    // number is kept. This yields a port that was just free instead of a fixed number another
    // program might hold.
    testkit::VoiceServer gone(testkit::VoiceServer::Behaviour::silent);
    port = gone.port();
  }
  auto roundTrip = ping("127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(roundTrip);
  // The kind separates this outcome from silence, which the cases above report as a timeout.
  EXPECT_EQ(roundTrip.error().kind, errorkind::refused);
}

// Refused here means the address is rejected as malformed. The test checks the message, which
// repeats the address as given, and not the error kind.
TEST(PingVoice, AnAddressWithoutPortIsRefused) {
  auto roundTrip = ping("127.0.0.1");
  ASSERT_FALSE(roundTrip);
  EXPECT_EQ(roundTrip.error().message, "неверный адрес 127.0.0.1");
}

}  // namespace
}  // namespace brisval::voice
