// Child processes and pipes: the one way the launcher starts a program, and
// the pipes that carry a child's input and output. Linux: posix_spawn with
// glibc's close-from action, pipe2. macOS: posix_spawn with
// POSIX_SPAWN_CLOEXEC_DEFAULT, pipe and fcntl.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "files/files.h"

namespace brisval::platform {

// Where a child's standard input comes from, or where its standard output
// or standard error goes.
struct ChildStream {
  enum class To {
    nullDevice,  // the null device
    launcher,    // the launcher's own stream, inherited
    descriptor,  // `fd`, a descriptor of the launcher (a pipe's read end for
                 // input, its write end for output)
  };
  To to = To::nullDevice;
  int fd = -1;
};

// Starts `program` with `args` (argv[0] is `program` itself), never through
// a shell; a program name without "/" is looked up in PATH. `environment` is
// the child's whole environment as "NAME=value" entries; none: the
// launcher's own. The child starts with an empty signal mask and every
// signal at its default action (the launcher blocks SIGINT and SIGTERM and
// ignores SIGPIPE, which no child may inherit), reads its standard input
// from `in` (the null device unless asked), writes its output and errors to
// `out` and `err`, and holds no other descriptor of the launcher: one that a
// library opened without close-on-exec (a listening socket, a control
// connection) would otherwise live on in the child. Gives the child's
// process id; the error names the program and the system's reason.
Result<pid_t> spawnProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::optional<std::vector<std::string>>& environment, ChildStream out, ChildStream err,
                           ChildStream in = {});

// Waits until child `pid` has ended and reaps it (an interrupted wait is
// retried). Gives its wait status, or the system's error.
Result<int> reapChild(pid_t pid);
// Reaps child `pid` when it has ended, without waiting: its wait status, or
// nothing while it runs.
Result<std::optional<int>> reapIfEnded(pid_t pid);

// The one description of how a child ended, from its wait status: success
// for exit status 0; otherwise an error whose text is "exit status N", or
// "signal: NAME" with the system's description of the signal in lower case
// ("killed", "terminated", "segmentation fault").
Status describeEnd(int waitStatus);

struct Pipe {
  files::Fd read;
  files::Fd write;
};

// A pipe whose ends are close-on-exec from the moment they exist, so that no
// child started meanwhile by another thread holds a write end and keeps a
// reader waiting for an end of stream that never comes. `nonBlocking` makes
// both ends non-blocking.
Result<Pipe> openPipe(bool nonBlocking = false);

// The system's description of a signal ("Killed", "Segmentation fault"), or
// nothing for a number it does not know.
std::optional<std::string> signalDescription(int sig);

}  // namespace brisval::platform
