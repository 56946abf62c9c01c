// The game server's status as the game's own server list sees it: the
// status ping (handshake, status request, JSON answer, ping and pong) over a
// direct TCP connection. Which server is pinged when, and where its line
// goes, is reach's.
//
// The answer comes from the network and is read as untrusted input: every
// length is a checked VarInt within a fixed bound, the JSON is decoded from a
// bounded text, and the message of the day becomes plain text with the
// game's formatting codes removed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace brisval::serverstatus {

// The protocol number sent in the handshake (that of Minecraft 1.21.1). A
// server answers a status request whatever the number.
inline constexpr std::int32_t protocolVersion = 767;
// The largest packet accepted from a server. A status answer with a server
// icon stays well below this; anything larger is refused unread.
inline constexpr std::int32_t maxPacket = 128 * 1024;
// The longest message of the day kept, in bytes of UTF-8.
inline constexpr size_t maxMotd = 256;

// ---- Packets ----

void appendVarInt(std::string& out, std::int32_t value);
// A string field: its length in bytes as a VarInt, then its bytes.
void appendString(std::string& out, std::string_view text);
// A packet's body (its id and fields) with its length in front.
std::string framed(std::string_view body);

// A packet taken from the front of a receive buffer.
struct Packet {
  std::int32_t id = 0;
  std::string payload;
};

// Takes one whole packet (length, id, payload) from the front of `buffer`.
// Nothing while the buffer holds only part of it; an error when a VarInt
// runs past five bytes or a length is outside 1..maxPacket.
Result<std::optional<Packet>> takePacket(std::string& buffer);

// What a handshake asks the server to go on with.
enum class NextState : std::int32_t { status = 1, login = 2 };
// The handshake for `host`:`port` that asks for `next`.
std::string handshake(std::string_view host, std::uint16_t port, NextState next);
// The handshake for `host`:`port` asking for the status state, followed by
// the status request.
std::string statusRequest(std::string_view host, std::uint16_t port);
// A ping packet carrying `payload`; the server echoes it in its pong.
std::string pingPacket(std::int64_t payload);

// ---- The answer ----

struct ServerStatus {
  std::int64_t online = -1;          // players online; -1 when the server does not say
  std::int64_t max = -1;             // player slots; -1 when the server does not say
  std::string motd;                  // plain text, at most maxMotd bytes
  std::chrono::milliseconds ping{};  // round trip of the ping packet
};

// The status answer's payload (a length-prefixed JSON text) read into a
// ServerStatus; the ping time is left at zero.
Result<ServerStatus> parseStatusAnswer(std::string_view payload);

// The message of the day as plain text: the "description" (a text, or a
// text component with nested "extra" parts) flattened, formatting codes
// ("§" and the character after it) and control characters removed, runs of
// white space made one space, cut to maxMotd bytes on a character boundary.
std::string plainMotd(std::string_view text);

// The quiet line under the status: "Сервер онлайн · 3 из 20 · 24 мс", or
// "Сервер не отвечает" after a failed ping.
std::string statusLine(const Result<ServerStatus>& status);

// ---- One ping ----

inline constexpr std::chrono::seconds pingLimit{3};

// Connects to `address` (host:port) and runs the status ping, all of it,
// name resolution included, within `limit`.
Result<ServerStatus> ping(const std::string& address, std::chrono::nanoseconds limit = pingLimit);

}  // namespace brisval::serverstatus
