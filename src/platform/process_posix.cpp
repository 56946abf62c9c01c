// The spawner shared by Linux and macOS: the same posix_spawn call, with
// each system's way of keeping descriptors out of the child
// (process_posix.h).
#include "platform/process_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/process.h"

// Starts a child through posix_spawn and later turns its end into words. spawnProcess gathers what
// the call needs in one Spawn on the stack, which lives until the call returns. The process id it
// gives goes to reapChild or reapIfEnded, and the wait status from either goes to describeEnd. An
// ended child stays a zombie until it is reaped, and afterwards the system may reuse its id, so an
// id must not be waited for again.
extern char** environ;

namespace brisval::platform {
namespace {

// posix_spawn's two attribute records, destroyed on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Only records an action; the child carries the actions out in the order they were added. The
// duplicate that dup2 makes is not close-on-exec, so a pipe end from openPipe survives as `target`
// while the original closes.
void routeStream(posix_spawn_file_actions_t* actions, ChildStream stream, int target) {
  switch (stream.to) {
    case ChildStream::To::nullDevice:
      posix_spawn_file_actions_addopen(actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
      break;
    case ChildStream::To::launcher:
      detail::inheritStandardStream(actions, target);
      break;
    case ChildStream::To::descriptor:
      posix_spawn_file_actions_adddup2(actions, stream.fd, target);
      break;
  }
}

// Everything one start needs.
struct Spawn {
  SpawnSetup setup;
  // Both arrays point into the caller's strings, which must outlive start().
  std::vector<char*> argv;
  std::vector<char*> envp;
  char** environment = environ;
  bool searchPath = false;

  Spawn(const std::string& program, const std::vector<std::string>& args,
        const std::optional<std::vector<std::string>>& childEnvironment, ChildStream out, ChildStream err,
        ChildStream in) {
    routeStream(&setup.actions, in, 0);
    routeStream(&setup.actions, out, 1);
    routeStream(&setup.actions, err, 2);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // Comes after the three streams: on Linux it adds a close from 3 upwards, which would
    // otherwise close a pipe end before it is duplicated. On macOS it changes `flags`, so it must
    // also precede setflags.
    detail::closeOtherDescriptors(&setup.actions, flags);

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The mask and the default set count only with their two flags. Exec resets handlers but keeps
    // ignored signals ignored, hence the explicit defaults.
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr, flags);

    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // A present but empty list gives the child an empty environment, not the launcher's.
    if (childEnvironment) {
      for (const auto& entry : *childEnvironment) envp.push_back(const_cast<char*>(entry.c_str()));
      envp.push_back(nullptr);
      // Taken after the last push_back, since growth may move the array.
      environment = envp.data();
    }
    // "pbcopy" is searched for, "/bin/cat" is run as given.
    searchPath = program.find('/') == std::string::npos;
  }

  // The system's error number, 0 once started.
  int start(pid_t* pid) {
    return searchPath ? ::posix_spawnp(pid, argv[0], &setup.actions, &setup.attr, argv.data(), environment)
                      : ::posix_spawn(pid, argv[0], &setup.actions, &setup.attr, argv.data(), environment);
  }
};

// Go-style descriptions: the system's text with its first letter in lower
// case unless the first word is an abbreviation ("I/O possible").
std::string signalName(int sig) {
  auto description = signalDescription(sig);
  if (!description) return "signal " + std::to_string(sig);
  std::string name = std::move(*description);
  if (name.size() > 1 && name[0] >= 'A' && name[0] <= 'Z' && name[1] >= 'a' && name[1] <= 'z') {
    name[0] = static_cast<char>(name[0] - 'A' + 'a');
  }
  return name;
}

}  // namespace

Result<pid_t> spawnProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::optional<std::vector<std::string>>& environment, ChildStream out, ChildStream err,
                           ChildStream in) {
  Spawn spawn(program, args, environment, out, err, in);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno.
  if (int rc = spawn.start(&pid); rc != 0) return systemError("не удалось запустить " + program, rc);
  return pid;
}

Result<int> reapChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return systemError("wait", errno);
  }
  return status;
}

Result<std::optional<int>> reapIfEnded(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return std::optional<int>(status);
    // Still running: an empty optional, not an error.
    if (reaped == 0) return std::optional<int>();
    if (errno != EINTR) return systemError("wait", errno);
  }
}

Status describeEnd(int status) {
  // Exit status 1 arrives as wait status 256, so the macros must unpack it.
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return makeError("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return makeError("signal: " + signalName(WTERMSIG(status)));
  return makeError("wait status " + std::to_string(status));
}

}  // namespace brisval::platform
