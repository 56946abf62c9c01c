// Sockets the launcher opens itself. Linux: the socket type's flags and
// accept4. macOS: fcntl right after.
#pragma once

#include "core/result.h"
#include "files/files.h"

namespace brisval::platform {

// A socket (as ::socket(family, type, protocol)) that is close-on-exec, so
// that no child keeps the connection open, and non-blocking when asked. The
// error carries the system's reason.
Result<files::Fd> openSocket(int family, int type, int protocol, bool nonBlocking);

// The next connection on the listening socket `listener` (as ::accept), as a
// blocking, close-on-exec socket whatever the listener's flags. The error
// carries the system's reason.
Result<files::Fd> acceptConnection(int listener);

}  // namespace brisval::platform
