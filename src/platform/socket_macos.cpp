#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/socket.h"

namespace brisval::platform {

// macOS has no type flags for these, so they are set right after. In the
// moment between, a child could only inherit the socket through a spawn that
// passes descriptors on, and the launcher's one spawner closes every
// descriptor it does not name.
Result<files::Fd> openSocket(int family, int type, int protocol, bool nonBlocking) {
  files::Fd socket(::socket(family, type, protocol));
  if (!socket.valid()) return systemError("socket", errno);
  RETURN_IF_ERROR(files::addCloseOnExec(socket.get(), "socket"));
  if (nonBlocking) {
    RETURN_IF_ERROR(files::addNonBlocking(socket.get(), "socket"));
  }
  return socket;
}

// Close-on-exec comes a moment later here too, with the same reasoning. A
// connection also takes the listener's non-blocking flag on macOS, where
// Linux gives a blocking one; the flag is cleared so both behave alike.
Result<files::Fd> acceptConnection(int listener) {
  files::Fd connection(::accept(listener, nullptr, nullptr));
  if (!connection.valid()) return systemError("accept", errno);
  RETURN_IF_ERROR(files::addCloseOnExec(connection.get(), "accept"));
  int flags = ::fcntl(connection.get(), F_GETFL);
  if (flags < 0 || ((flags & O_NONBLOCK) && ::fcntl(connection.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)) {
    return systemError("accept", errno);
  }
  return connection;
}

}  // namespace brisval::platform
