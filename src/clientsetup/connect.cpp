// The reachability check of the game server: a plain TCP connection, opened
// and closed at once. It never goes through a proxy: the game itself connects
// directly, so only a direct connection tells whether the game will get in.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "clientsetup/clientsetup.h"
#include "core/datafolder.h"
#include "files/files.h"
#include "platform/socket.h"
#include "resolve/resolve.h"
#include "state/state.h"

namespace brisval::clientsetup {
namespace {

using Clock = std::chrono::steady_clock;

using resolve::Endpoint;

Error timedOut(const std::string& address) {
  return makeError("подключение к " + address + ": время ожидания истекло", "timeout");
}

// One non-blocking connect that gives up at `deadline`.
Result<Connection> connectTo(const Endpoint& endpoint, Clock::time_point deadline, const std::string& address) {
  auto opened = platform::openSocket(endpoint.family, endpoint.type, endpoint.protocol, /*nonBlocking=*/true);
  if (!opened) return wrapError("подключение к " + address, opened.error());
  Connection socket = std::move(*opened);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) == 0) {
    return socket;
  }
  if (errno != EINPROGRESS) return systemError("подключение к " + address, errno);
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return timedOut(address);
    pollfd wait{socket.get(), POLLOUT, 0};
    int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return systemError("подключение к " + address, errno);
    if (ready <= 0) continue;
    int failure = 0;
    socklen_t size = sizeof failure;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0) failure = errno;
    if (failure != 0) return systemError("подключение к " + address, failure);
    return socket;
  }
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

std::string rememberedServerAddress(const std::filesystem::path& root) {
  auto remembered = files::readFile(datafolder::serverAddress(root));
  return remembered ? *remembered : "";
}

Result<ReachableServer> reachableServer(App& app, std::string_view manifest, std::string_view fallback) {
  const std::string remembered = rememberedServerAddress(app.root);

  std::chrono::nanoseconds connectTime{};
  auto dial = [&](const std::string& address) -> Status {
    auto took = connectOnce(address);
    if (!took) return took.error();
    connectTime = *took;
    return {};
  };
  auto chosen = serveraddr::Choose(manifest, remembered, dial, fallback);
  if (!chosen) return chosen.error();

  // Remembering the winner is a convenience for the next start; failing to
  // do so never stops this one.
  const std::filesystem::path file = datafolder::serverAddress(app.root);
  if (files::makeDirs(file.parent_path())) (void)files::replaceFile(file, *chosen);
  return ReachableServer{*chosen, connectTime};
}

}  // namespace brisval::clientsetup
