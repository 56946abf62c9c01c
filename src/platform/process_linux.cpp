// Linux's part of the spawner, and its pipes.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.h"
#include "platform/process_posix.h"

namespace brisval::platform {

namespace detail {

void inheritStandardStream(posix_spawn_file_actions_t*, int) {
  // A child keeps descriptors 0 to 2 unless they are closed for it.
}

void closeOtherDescriptors(posix_spawn_file_actions_t* actions, short&) {
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
}

}  // namespace detail

Result<Pipe> openPipe(bool nonBlocking) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0)) != 0) return systemError("pipe", errno);
  return Pipe{files::Fd(fds[0]), files::Fd(fds[1])};
}

}  // namespace brisval::platform
