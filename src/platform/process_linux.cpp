#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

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
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void routeStream(posix_spawn_file_actions_t* actions, ChildStream stream, int target) {
  switch (stream.to) {
    case ChildStream::To::nullDevice:
      posix_spawn_file_actions_addopen(actions, target, "/dev/null", O_WRONLY, 0);
      break;
    case ChildStream::To::launcher:
      break;
    case ChildStream::To::descriptor:
      posix_spawn_file_actions_adddup2(actions, stream.fd, target);
      break;
  }
}

}  // namespace

Result<pid_t> spawnProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::optional<std::vector<std::string>>& environment, ChildStream out,
                           ChildStream err) {
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  routeStream(&setup.actions, out, 1);
  routeStream(&setup.actions, err, 2);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (environment) {
    for (const auto& entry : *environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }
  char** childEnvironment = environment ? envp.data() : environ;

  pid_t pid = -1;
  bool searchPath = program.find('/') == std::string::npos;
  int rc = searchPath ? ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), childEnvironment)
                      : ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), childEnvironment);
  if (rc != 0) return systemError("не удалось запустить " + program, rc);
  return pid;
}

Result<Pipe> openPipe(bool nonBlocking) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0)) != 0) return systemError("pipe", errno);
  return Pipe{files::Fd(fds[0]), files::Fd(fds[1])};
}

std::optional<std::string> signalDescription(int sig) {
  const char* description = ::sigdescr_np(sig);
  if (description == nullptr) return std::nullopt;
  return std::string(description);
}

}  // namespace brisval::platform
