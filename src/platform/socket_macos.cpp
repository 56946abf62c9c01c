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
  if (::fcntl(socket.get(), F_SETFD, FD_CLOEXEC) != 0) return systemError("socket", errno);
  if (nonBlocking) {
    int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) return systemError("socket", errno);
  }
  return socket;
}

}  // namespace brisval::platform
