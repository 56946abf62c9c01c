/*
 * Opens a TCP connection to a game server, sends the bytes that begin an offline login, then
 * drains what the server sends until a deadline. joinServer puts the handshake before the login
 * start that loginStart and uuidBytes encode, and returns the connected descriptor. stayOn borrows
 * that descriptor afterwards. The server's replies are dropped without being parsed.
 */
#include "join.h"

#include <netdb.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>

#include "files/files.h"
#include "platform/socket.h"
#include "serverstatus/serverstatus.h"

namespace brisval::standin {
namespace {

// The player's UUID as 16 bytes: the hex digits of `text`, or zeros when it
// does not have exactly 32 (an offline server makes its own from the name).
std::string uuidBytes(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != '-') digits += c;
  }
  std::string bytes;
  // Any digit count other than 32 skips the loop, so `bytes` stays empty and the size check below
  // returns zeros.
  for (size_t i = 0; digits.size() == 32 && i < digits.size(); i += 2) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, value, 16);
    // For "4g" from_chars reports success after one character, so the end check is what rejects
    // the pair.
    if (ec != std::errc() || end != digits.data() + i + 2) break;
    bytes += static_cast<char>(value);
  }
  return bytes.size() == 16 ? bytes : std::string(16, '\0');
}

// The login start (packet 0 of the login state): the name and the UUID.
std::string loginStart(std::string_view name, std::string_view uuid) {
  std::string body;
  serverstatus::appendVarInt(body, 0x00);
  serverstatus::appendString(body, name);
  body += uuidBytes(uuid);
  return serverstatus::framed(body);
}

}  // namespace

Result<files::Fd> joinServer(const std::string& host, const std::string& port, std::string_view name,
                             std::string_view uuid) {
  const std::string where = host + ":" + port;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return makeError(where + ": " + gai_strerror(rc));
  }
  files::Fd server;
  // Each failed connect overwrites this, so the caller sees the last one's reason.
  std::string failure = where + ": no address";
  for (addrinfo* a = found; a != nullptr && !server.valid(); a = a->ai_next) {
    auto fd = platform::openSocket(a->ai_family, a->ai_socktype, a->ai_protocol, /*nonBlocking=*/false);
    if (!fd) continue;
    if (::connect(fd->get(), a->ai_addr, a->ai_addrlen) == 0) {
      server = std::move(*fd);
    } else {
      failure = where + ": " + strerror(errno);
    }
  }
  ::freeaddrinfo(found);
  if (!server.valid()) return makeError(failure);

  std::string hello =
      serverstatus::handshake(host, static_cast<std::uint16_t>(std::stoi(port)), serverstatus::NextState::login) +
      loginStart(name, uuid);
  // send may take only part of `hello`, so the rest goes round again. MSG_NOSIGNAL turns a closed
  // connection into an error here instead of a SIGPIPE that would end the process.
  for (std::string_view left = hello; !left.empty();) {
    ssize_t n = ::send(server.get(), left.data(), left.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return makeError(where + ": " + strerror(errno));
    left.remove_prefix(static_cast<size_t>(n));
  }
  return server;
}

void stayOn(const files::Fd& server, double seconds) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so incoming data can't extend the stay.
  auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  bool reading = server.valid();
  while (reading) {
    auto ready = files::waitReady(server.get(), POLLIN, end, "wait");
    if (!ready) break;
    if (!*ready) return;
    char buffer[4096];
    ssize_t n = ::recv(server.get(), buffer, sizeof buffer, 0);
    // Zero means the server closed; an interrupted read is tried again.
    reading = n > 0 || (n < 0 && errno == EINTR);
  }
  std::this_thread::sleep_until(end);
}

}  // namespace brisval::standin
