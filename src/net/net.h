// Direct TCP connections to the game server, opened under a deadline: the
// address choice before a start and the status ping both use them. They
// never go through a proxy: the game itself connects directly, so only a
// direct connection tells whether the game will get in.
#pragma once

#include <chrono>
#include <string>

#include "core/result.h"
#include "files/files.h"

namespace brisval::net {

inline constexpr std::chrono::seconds connectLimit{10};

// An open TCP connection (a non-blocking socket); closed when dropped.
using Connection = files::Fd;

// Opens a TCP connection to `address` (host:port) directly, never through a
// proxy. `deadline` covers name resolution and connection set-up; errors are
// tagged "timeout" when it passed.
Result<Connection> openConnection(const std::string& address, std::chrono::steady_clock::time_point deadline);

// Opens a TCP connection to `address` (host:port) and closes it at once; no
// proxy is involved. `limit` covers name resolution and connection set-up.
// Gives the time taken, closing included. Errors are tagged "timeout" when
// the limit ran out.
Result<std::chrono::nanoseconds> connectOnce(const std::string& address, std::chrono::nanoseconds limit = connectLimit);

}  // namespace brisval::net
