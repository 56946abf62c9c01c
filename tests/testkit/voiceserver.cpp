// The stand-in voice-chat server: one UDP socket on loopback and a thread
// that answers each ping the way its behaviour says.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "testkit.h"

namespace brisval::testkit {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned char checkId[16] = {0x58, 0xbc, 0x9a, 0xe9, 0xc7, 0xa8, 0x45, 0xe4,
                                       0xa1, 0x1c, 0xef, 0xbb, 0x67, 0x19, 0x94, 0x25};
constexpr size_t pingSize = 24;
// The lead byte, the id, the length and the ping: 1 + 16 + 1 + 24 = 42.
constexpr size_t requestSize = 1 + sizeof checkId + 1 + pingSize;

// The 24 ping bytes of a well-formed request, or nothing.
std::optional<std::string> pingOf(const std::string& datagram) {
  // The size is checked first, so the later reads stay inside the datagram. char may be signed,
  // hence the cast before comparing with 0xFF. The length sits at 1 + 16 = 17, and 24 fits in a
  // single VarInt byte.
  if (datagram.size() != requestSize || static_cast<unsigned char>(datagram[0]) != 0xFF ||
      std::memcmp(datagram.data() + 1, checkId, sizeof checkId) != 0 || datagram[17] != pingSize) {
    return std::nullopt;
  }
  return datagram.substr(18);
}

// An answer waiting to be sent, with its asker's address, since the next datagram may come from
// elsewhere.
struct Pending {
  Clock::time_point due;
  sockaddr_in to;
  std::string bytes;
};

}  // namespace

VoiceServer::VoiceServer(Behaviour behaviour, int port) : behaviour_(behaviour), fd_(inetSocket(SOCK_DGRAM)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t size = sizeof address;
  if (!fd_.valid() || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot bind udp 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
  // Started once nothing more can throw, as destroying a joinable thread ends the program.
  thread_ = std::thread([this] { serve(); });
}

VoiceServer::~VoiceServer() {
  // serve() looks at the flag after each poll of at most 10 ms; answers still pending are dropped.
  // The join has to come before the socket and the other members go.
  stop_ = true;
  thread_.join();
}

std::string VoiceServer::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> VoiceServer::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

int VoiceServer::requests() const {
  int count = 0;
  // received() takes the lock and returns a copy, so the lock must not be held here already.
  for (const auto& datagram : received()) count += pingOf(datagram) ? 1 : 0;
  return count;
}

void VoiceServer::serve() {
  std::deque<Pending> pending;  // due in order: every answer waits equally long
  while (!stop_) {
    while (!pending.empty() && pending.front().due <= Clock::now()) {
      const Pending& p = pending.front();
      (void)::sendto(fd_.get(), p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&p.to),
                     sizeof p.to);
      pending.pop_front();
    }
    pollfd watch{fd_.get(), POLLIN, 0};
    // The short wait also bounds how late a due answer is sent and how long stop_ goes unnoticed.
    if (::poll(&watch, 1, 10) <= 0) continue;
    char buffer[2048];
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    ssize_t got = ::recvfrom(fd_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (got < 0) continue;
    std::string datagram(buffer, static_cast<size_t>(got));
    {
      // Recorded before the answer goes out, so an asker that has its answer finds its request in
      // received().
      std::lock_guard lock(mu_);
      received_.push_back(datagram);
    }
    auto ping = pingOf(datagram);
    if (!ping) continue;
    auto now = Clock::now();
    switch (behaviour_) {
      case Behaviour::echo:
        pending.push_back({now, from, *ping});
        break;
      case Behaviour::silent:
        break;
      case Behaviour::garbage: {
        std::string wrongId = *ping;
        // Flips the lowest bit of the first byte, 0x10 to 0x11 say, so only the content is wrong;
        // the other two answers are 23 and 25 bytes long.
        wrongId[0] = static_cast<char>(wrongId[0] ^ 0x01);
        for (const std::string& bytes : {ping->substr(0, pingSize - 1), *ping + "x", wrongId}) {
          pending.push_back({now, from, bytes});
        }
        break;
      }
      case Behaviour::late:
        pending.push_back({now + std::chrono::milliseconds(1500), from, *ping});
        break;
    }
  }
}

}  // namespace brisval::testkit
