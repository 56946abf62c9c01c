// The voice server's UDP ping. UDP promises nothing, so each try sends a
// fresh ping and waits for its own answer; stray, late or forged datagrams
// are read and dropped without ending the wait.
#include "voice/voice.h"

#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/files.h"
#include "platform/random.h"
#include "platform/socket.h"
#include "resolve/resolve.h"
#include "serveraddr/serveraddr.h"

namespace brisval::voice {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned char magic = 0xFF;

// The 24 bytes the server echoes.
std::string pingBytes(const Ping& ping) {
  std::string out(ping.id.begin(), ping.id.end());
  auto time = static_cast<std::uint64_t>(ping.time);
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((time >> shift) & 0xFF);
  return out;
}

bool sameAddress(const sockaddr* a, socklen_t aLength, const sockaddr* b, socklen_t bLength) {
  if (a == nullptr || b == nullptr || a->sa_family != b->sa_family) return false;
  if (a->sa_family == AF_INET && aLength >= sizeof(sockaddr_in) && bLength >= sizeof(sockaddr_in)) {
    const auto* x = reinterpret_cast<const sockaddr_in*>(a);
    const auto* y = reinterpret_cast<const sockaddr_in*>(b);
    return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
  }
  if (a->sa_family == AF_INET6 && aLength >= sizeof(sockaddr_in6) && bLength >= sizeof(sockaddr_in6)) {
    const auto* x = reinterpret_cast<const sockaddr_in6*>(a);
    const auto* y = reinterpret_cast<const sockaddr_in6*>(b);
    return x->sin6_port == y->sin6_port && std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
  }
  return false;
}

Error notAnswering(const std::string& address) {
  return makeError("голосовой сервер " + address + " не ответил", errorkind::timeout);
}

enum class Outcome { answered, silent, refused };

// One try: sends a fresh ping and waits until `deadline` for its answer.
Result<Outcome> tryOnce(int fd, const resolve::Endpoint& asked, Clock::time_point deadline, Clock::time_point& sentAt) {
  Ping ping;
  if (auto random = platform::randomBytes(ping.id); !random) return random.error();
  ping.time = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
  const std::string datagram = request(ping);
  sentAt = Clock::now();
  if (::send(fd, datagram.data(), datagram.size(), 0) < 0) {
    if (errno == ECONNREFUSED) return Outcome::refused;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return systemError("отправка проверки", errno);
  }
  for (;;) {
    auto ready = files::waitReady(fd, POLLIN, deadline, "ожидание ответа");
    if (!ready) return ready.error();
    if (!*ready) return Outcome::silent;
    // One byte more than an answer may have, so a longer datagram shows as
    // too long instead of being cut to size.
    char buffer[pingSize + 1];
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got < 0) {
      if (errno == ECONNREFUSED) return Outcome::refused;
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return systemError("чтение ответа", errno);
    }
    if (answerAccepted(reinterpret_cast<const sockaddr*>(&from), fromLength,
                       reinterpret_cast<const sockaddr*>(&asked.address), asked.length,
                       std::string_view(buffer, static_cast<size_t>(got)), ping)) {
      return Outcome::answered;
    }
  }
}

}  // namespace

std::string request(const Ping& ping) {
  std::string out(1, static_cast<char>(magic));
  out.append(checkId.begin(), checkId.end());
  // A VarInt below 128 is that one byte.
  static_assert(pingSize < 0x80);
  out += static_cast<char>(pingSize);
  out += pingBytes(ping);
  return out;
}

bool answerAccepted(const sockaddr* from, socklen_t fromLength, const sockaddr* asked, socklen_t askedLength,
                    std::string_view answer, const Ping& ping) {
  if (!sameAddress(from, fromLength, asked, askedLength)) return false;
  if (answer.size() != pingSize) return false;
  // The id is what ties the answer to this ping; the clock bytes are the
  // server's copy of ours and carry nothing we need.
  return std::equal(ping.id.begin(), ping.id.end(), answer.begin(),
                    [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
}

Result<std::chrono::milliseconds> ping(const std::string& address, Timing timing) {
  auto endpoints = resolve::endpoints(address, SOCK_DGRAM, Clock::now() + timing.tries * timing.perTry);
  if (!endpoints) return endpoints.error();
  const resolve::Endpoint& asked = endpoints->front();
  auto socket = platform::openSocket(asked.family, asked.type, asked.protocol, /*nonBlocking=*/true);
  if (!socket) return wrapError("проверка голосового сервера " + address, socket.error());
  // A connected socket gets only that address's datagrams and hears of a
  // closed port; each answer's sender is still compared.
  if (::connect(socket->get(), reinterpret_cast<const sockaddr*>(&asked.address), asked.length) != 0) {
    return systemError("проверка голосового сервера " + address, errno);
  }
  for (int i = 0; i < timing.tries; ++i) {
    Clock::time_point sentAt;
    auto outcome = tryOnce(socket->get(), asked, Clock::now() + timing.perTry, sentAt);
    if (!outcome) return wrapError("проверка голосового сервера " + address, outcome.error());
    if (*outcome == Outcome::answered) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sentAt);
    }
    // Nobody listens there: another try would hear the same.
    if (*outcome == Outcome::refused)
      return makeError("голосовой сервер " + address + ": порт закрыт", errorkind::refused);
  }
  return notAnswering(address);
}

std::string line(const Result<std::chrono::milliseconds>& roundTrip) {
  if (!roundTrip) return "Голосовой чат не отвечает";
  return "Голосовой чат · " + std::to_string(roundTrip->count()) + " мс";
}

std::string Check::port() const {
  auto split = serveraddr::splitHostPort(address);
  return split ? split->port : std::string(serveraddr::defaultVoicePort);
}

Check check(std::string_view named, std::string_view gameAddress, Timing timing) {
  Check result{serveraddr::VoiceAddress(named, gameAddress)};
  if (!result.address.empty()) result.roundTrip = ping(result.address, timing);
  return result;
}

}  // namespace brisval::voice
