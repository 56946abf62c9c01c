// Host names resolved under a deadline, for the sockets the launcher opens
// itself: the game server's TCP checks and the voice chat's UDP ping.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/result.h"

namespace brisval::resolve {

// One address a host name resolved to, as socket() and connect() take it.
struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = 0, type = 0, protocol = 0;
};

// The addresses of `address` (host:port) for sockets of `socketType`
// (SOCK_STREAM or SOCK_DGRAM), in the system's order of preference; never
// empty. When `deadline` passes first, an error tagged "timeout".
Result<std::vector<Endpoint>> endpoints(const std::string& address, int socketType,
                                        std::chrono::steady_clock::time_point deadline);

}  // namespace brisval::resolve
