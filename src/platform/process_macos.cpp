// macOS's part of the spawner, and its pipes.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

#include "files/files.h"
#include "platform/process.h"
#include "platform/process_posix.h"

namespace brisval::platform {

namespace detail {

// POSIX_SPAWN_CLOEXEC_DEFAULT below closes the standard streams too unless a
// file action names them.
void inheritStandardStream(posix_spawn_file_actions_t* actions, int fd) {
  posix_spawn_file_actions_addinherit_np(actions, fd);
}

// macOS has no close-from action; this flag closes, in the child, every
// descriptor that no file action names, close-on-exec or not.
void closeOtherDescriptors(posix_spawn_file_actions_t*, short& flags) {
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
}

}  // namespace detail

Result<Pipe> openPipe(bool nonBlocking) {
  // macOS has no pipe2, so the ends are marked in a second step. A child
  // started by another thread in between cannot hold an end all the same:
  // the launcher starts programs only through spawnProcess, whose
  // POSIX_SPAWN_CLOEXEC_DEFAULT leaves a child nothing but the descriptors
  // its own file actions name, and the system's helpers (the web view's
  // processes) are started by launchd, not by this process. Hence no lock.
  int fds[2];
  if (::pipe(fds) != 0) return systemError("pipe", errno);
  Pipe pipe{files::Fd(fds[0]), files::Fd(fds[1])};
  for (int fd : fds) {
    RETURN_IF_ERROR(files::addCloseOnExec(fd, "fcntl"));
    if (nonBlocking) {
      RETURN_IF_ERROR(files::addNonBlocking(fd, "fcntl"));
    }
  }
  return pipe;
}

}  // namespace brisval::platform
