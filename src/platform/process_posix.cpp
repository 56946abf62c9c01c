// The spawner shared by Linux and macOS: the same posix_spawn call, with
// each system's way of keeping descriptors out of the child
// (process_posix.h).
#include "platform/process_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include "platform/process.h"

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
  // A copy would destroy the same records twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void routeStream(posix_spawn_file_actions_t* actions, ChildStream stream, int target) {
  switch (stream.to) {
    case ChildStream::To::nullDevice:
      // Opened in the child, directly as `target`; the mode is 0 because nothing is created.
      posix_spawn_file_actions_addopen(actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
      break;
    case ChildStream::To::launcher:
      detail::inheritStandardStream(actions, target);
      break;
    case ChildStream::To::descriptor:
      // The copy at `target` is not close-on-exec, so a pipe end from openPipe reaches the program
      // there although the original closes.
      posix_spawn_file_actions_adddup2(actions, stream.fd, target);
      break;
  }
}

}  // namespace

Result<pid_t> spawnProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::optional<std::vector<std::string>>& environment, ChildStream out, ChildStream err,
                           ChildStream in) {
  SpawnSetup setup;
  // The child performs the actions in the order added here, so each descriptor to be duplicated
  // must still be open when its turn comes.
  routeStream(&setup.actions, in, 0);
  routeStream(&setup.actions, out, 1);
  routeStream(&setup.actions, err, 2);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Has to follow the routing: on Linux it closes everything from 3 up, so a pipe end numbered 7
  // must already be duplicated. It may also change `flags`, which is why they are stored only
  // afterwards.
  detail::closeOtherDescriptors(&setup.actions, flags);

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  // Without these flags the mask and the default set stored above would be ignored.
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<char*> argv;
  // posix_spawn wants char* but leaves the strings unchanged; the pointers borrow from the
  // caller's strings, which outlive the call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (environment) {
    for (const auto& entry : *environment) envp.push_back(const_cast<char*>(entry.c_str()));
    // An empty list still gets its terminator and starts the child with no variables, unlike an
    // absent one, which passes on `environ`.
    envp.push_back(nullptr);
  }
  char** childEnvironment = environment ? envp.data() : environ;

  pid_t pid = -1;
  bool searchPath = program.find('/') == std::string::npos;
  int rc = searchPath ? ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), childEnvironment)
                      : ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), childEnvironment);
  // The posix_spawn functions return the error number, so `rc` is reported, not errno.
  if (rc != 0) return systemError("не удалось запустить " + program, rc);
  return pid;
}

}  // namespace brisval::platform
