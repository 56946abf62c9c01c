// The TCP connections of the address choice and the status ping.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "net/net.h"
#include "platform/socket.h"
#include "resolve/resolve.h"

namespace brisval::net {
namespace {

using Clock = std::chrono::steady_clock;

using resolve::Endpoint;

Error timedOut(const std::string& address) {
  return makeError("подключение к " + address + ": время ожидания истекло", errorkind::timeout);
}

// One non-blocking connect that gives up at `deadline`.
Result<Connection> connectTo(const Endpoint& endpoint, Clock::time_point deadline, const std::string& address) {
  const std::string what = "подключение к " + address;
  auto opened = platform::openSocket(endpoint.family, endpoint.type, endpoint.protocol, /*nonBlocking=*/true);
  if (!opened) return wrapError(what, opened.error());
  Connection socket = std::move(*opened);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) == 0) {
    return socket;
  }
  if (errno != EINPROGRESS) return systemError(what, errno);
  auto ready = files::waitReady(socket.get(), POLLOUT, deadline, what);
  if (!ready) return ready.error();
  if (!*ready) return timedOut(address);
  int failure = 0;
  socklen_t size = sizeof failure;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0) failure = errno;
  if (failure != 0) return systemError(what, failure);
  return socket;
}

}  // namespace

Result<Connection> openConnection(const std::string& address, Clock::time_point deadline) {
  auto endpoints = resolve::endpoints(address, SOCK_STREAM, deadline);
  if (!endpoints) return endpoints.error();

  // Each remaining address gets an equal share of the time left, but at
  // least two seconds, so one silent address cannot use up the whole limit.
  Error last;
  for (size_t i = 0; i < endpoints->size(); ++i) {
    auto now = Clock::now();
    auto share = (deadline - now) / static_cast<long>(endpoints->size() - i);
    share = std::max<Clock::duration>(share, std::min<Clock::duration>(std::chrono::seconds(2), deadline - now));
    auto attempt = connectTo((*endpoints)[i], now + share, address);
    if (attempt) return std::move(*attempt);
    last = attempt.error();
  }
  return last;
}

Result<std::chrono::nanoseconds> connectOnce(const std::string& address, std::chrono::nanoseconds limit) {
  const auto start = Clock::now();
  {
    auto connection = openConnection(address, start + limit);
    if (!connection) return connection.error();
  }  // closed here, inside the measured time
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
}

}  // namespace brisval::net
