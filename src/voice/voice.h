// The voice-chat mod's server, checked before the game: its unauthenticated
// UDP ping. A player whose firewall, router or hosting panel closes the voice
// port would otherwise learn it only inside the game.
//
// The request is one datagram: the magic byte 0xFF, the 16 bytes of the
// ping's check id, a VarInt length (24) and the ping itself, 16 random id
// bytes and the sender's clock in milliseconds as 8 bytes big-endian. The
// server sends back exactly those 24 bytes, bare. Nothing in an answer is
// trusted: it counts only when it comes from the address asked, is exactly
// 24 bytes long and carries the id sent.
#pragma once

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace brisval::voice {

inline constexpr size_t pingSize = 24;
inline constexpr std::array<unsigned char, 16> checkId = {0x58, 0xbc, 0x9a, 0xe9, 0xc7, 0xa8, 0x45, 0xe4,
                                                          0xa1, 0x1c, 0xef, 0xbb, 0x67, 0x19, 0x94, 0x25};

struct Ping {
  std::array<unsigned char, 16> id{};
  std::int64_t time = 0;  // the sender's clock, milliseconds since 1970
};

// The request datagram for `ping`.
std::string request(const Ping& ping);

// Whether `answer`, received from `from`, answers `ping` sent to `asked`:
// the same address family, address and port, exactly the 24 ping bytes, the
// id sent.
bool answerAccepted(const sockaddr* from, socklen_t fromLength, const sockaddr* asked, socklen_t askedLength,
                    std::string_view answer, const Ping& ping);

struct Timing {
  int tries = 3;
  std::chrono::milliseconds perTry = std::chrono::seconds(1);
};

// Pings the voice server at `address` (host:port), directly: a fresh ping per
// try, each try waiting `perTry` for its own answer and ignoring every other
// datagram. Gives the answered try's round trip by this process's steady
// clock. Silence ends in an error tagged "timeout"; a port the system reports
// closed ends the check at once, tagged "refused".
Result<std::chrono::milliseconds> ping(const std::string& address, Timing timing = {});

// The footer's line: "Голосовой чат · 12 мс" or "Голосовой чат не отвечает".
std::string line(const Result<std::chrono::milliseconds>& roundTrip);

// The one check of a server's voice chat, for the launcher before each start
// and for the release tool's check: the address the release names
// (`named`), else the game server's host on the voice chat's port, pinged.
// `address` is empty when there is none (then nothing is pinged).
struct Check {
  std::string address;
  Result<std::chrono::milliseconds> roundTrip = std::chrono::milliseconds(0);
  // The UDP port a silent server must open: the address's port.
  std::string port() const;
};
Check check(std::string_view named, std::string_view gameAddress, Timing timing = {});

}  // namespace brisval::voice
