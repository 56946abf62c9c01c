// One status ping over a direct TCP connection, every step of it under one
// deadline, so a silent or slow server costs at most the limit.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "files/files.h"
#include "net/net.h"
#include "serveraddr/serveraddr.h"
#include "serverstatus/serverstatus.h"

namespace brisval::serverstatus {
namespace {

using Clock = std::chrono::steady_clock;

Error timedOut() {
  return makeError("сервер не ответил вовремя", errorkind::timeout);
}

// Waits until the socket is ready for `events` or the deadline passes.
Status waitFor(int fd, short events, Clock::time_point deadline) {
  auto ready = files::waitReady(fd, events, deadline, "ожидание ответа сервера");
  if (!ready) return ready.error();
  if (!*ready) return timedOut();
  return {};
}

Status sendAll(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (auto ready = waitFor(fd, POLLOUT, deadline); !ready) return ready;
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return systemError("отправка запроса серверу", errno);
    }
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return {};
}

// Reads until one whole packet is in `buffer` and returns it. The buffer
// never grows past one largest packet and the bytes of its length.
Result<Packet> receivePacket(int fd, std::string& buffer, Clock::time_point deadline) {
  for (;;) {
    auto packet = takePacket(buffer);
    if (!packet) return packet.error();
    if (*packet) return std::move(**packet);
    if (auto ready = waitFor(fd, POLLIN, deadline); !ready) return ready.error();
    char chunk[16 * 1024];
    size_t room = std::min(sizeof chunk, static_cast<size_t>(maxPacket) + 8 - buffer.size());
    ssize_t got = ::recv(fd, chunk, room, 0);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return systemError("чтение ответа сервера", errno);
    }
    if (got == 0) return makeError("сервер закрыл соединение", errorkind::eof);
    buffer.append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace

Result<ServerStatus> ping(const std::string& address, std::chrono::nanoseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto target = serveraddr::splitHostPort(address);
  if (!target || !serveraddr::Valid(address)) return makeError("неверный адрес " + address);
  auto connection = net::openConnection(address, deadline);
  if (!connection) return connection.error();
  const int fd = connection->get();

  auto port = static_cast<std::uint16_t>(std::stoi(target->port));
  if (auto sent = sendAll(fd, statusRequest(target->host, port), deadline); !sent) return sent.error();
  std::string buffer;
  auto answer = receivePacket(fd, buffer, deadline);
  if (!answer) return answer.error();
  if (answer->id != 0x00) return makeError("неверный ответ сервера: пакет " + std::to_string(answer->id));
  auto status = parseStatusAnswer(answer->payload);
  if (!status) return status.error();

  // The round trip of the ping packet is the figure the game itself shows.
  const auto sentAt = Clock::now();
  const std::int64_t payload = sentAt.time_since_epoch().count();
  if (auto sent = sendAll(fd, pingPacket(payload), deadline); !sent) return sent.error();
  auto pong = receivePacket(fd, buffer, deadline);
  if (!pong) return pong.error();
  if (pong->id != 0x01 || pong->payload != pingPacket(payload).substr(2)) {
    return makeError("неверный ответ сервера: понг");
  }
  status->ping = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sentAt);
  return status;
}

}  // namespace brisval::serverstatus
