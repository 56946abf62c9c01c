/*
 * Both calls set close-on-exec as the kernel creates the descriptor, so a process spawned from
 * another thread meanwhile cannot inherit it.
 */
#include <sys/socket.h>

#include <cerrno>

#include "platform/socket.h"

namespace brisval::platform {

Result<files::Fd> openSocket(int family, int type, int protocol, bool nonBlocking) {
  files::Fd socket(::socket(family, type | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), protocol));
  if (!socket.valid()) return systemError("socket", errno);
  return socket;
}

Result<files::Fd> acceptConnection(int listener) {
  // On Linux the new socket does not inherit the listener's O_NONBLOCK; leaving out SOCK_NONBLOCK
  // keeps it blocking.
  files::Fd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection.valid()) return systemError("accept", errno);
  return connection;
}

}  // namespace brisval::platform
