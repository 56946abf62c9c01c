// Child processes and the line reader shared by every tool run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tool/tool.h"

extern char** environ;

namespace brisval::tool {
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

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> makePipe() {
  int fds[2];
  // Close-on-exec, so that no other child ever holds a write end and keeps a
  // reader waiting for an end of stream that never comes.
  if (::pipe2(fds, O_CLOEXEC) != 0) return systemError("pipe", errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Go-style descriptions: the system's text with its first letter in lower
// case unless the first word is an abbreviation ("I/O possible").
std::string signalName(int sig) {
  const char* description = ::sigdescr_np(sig);
  if (description == nullptr) return "signal " + std::to_string(sig);
  std::string name = description;
  if (name.size() > 1 && name[0] >= 'A' && name[0] <= 'Z' && name[1] >= 'a' && name[1] <= 'z') {
    name[0] = static_cast<char>(name[0] - 'A' + 'a');
  }
  return name;
}

Status describeEnd(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return makeError("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return makeError("signal: " + signalName(WTERMSIG(status)));
  return makeError("wait status " + std::to_string(status));
}

void drain(int fd) {
  char scratch[65536];
  for (;;) {
    ssize_t n = ::read(fd, scratch, sizeof scratch);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    return;
  }
}

}  // namespace

Command backgroundCommand(std::string program, std::vector<std::string> args) {
  return Command{std::move(program), std::move(args), std::nullopt};
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

Result<ChildProcess> ChildProcess::start(const Command& command, Pipes pipes) {
  Pipe out, err;
  if (pipes.out) {
    auto made = makePipe();
    if (!made) return made.error();
    out = std::move(*made);
  }
  if (pipes.err) {
    auto made = makePipe();
    if (!made) return made.error();
    err = std::move(*made);
  }

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (pipes.out) {
    posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (pipes.err) {
    posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors that a library opened without close-on-exec (listening
  // sockets, for one) must not live on in the game.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (command.environment) {
    for (const auto& entry : *command.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }
  char** childEnvironment = command.environment ? envp.data() : environ;

  pid_t pid = -1;
  bool searchPath = command.program.find('/') == std::string::npos;
  int rc = searchPath ? ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), childEnvironment)
                      : ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), childEnvironment);
  if (rc != 0) return systemError("не удалось запустить " + command.program, rc);
  // The write ends close here: the readers see the end of a stream once the
  // child (and whatever it started) has closed its copies.
  return ChildProcess(pid, std::move(out.read), std::move(err.read));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), out_(std::move(other.out_)), err_(std::move(other.err_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    killAndReap();
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { killAndReap(); }

void ChildProcess::killAndReap() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void ChildProcess::waitUntilEnded() {
  if (pid_ <= 0) return;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

Status ChildProcess::wait() {
  if (pid_ <= 0) return makeError("процесс уже завершён");
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return systemError("wait", errno);
  }
  pid_ = -1;
  return describeEnd(status);
}

ScanEnd scanLines(int fd, size_t maxLine, const std::function<void(std::string_view)>& onLine) {
  auto deliver = [&](const char* data, size_t size) {
    if (size > 0 && data[size - 1] == '\r') --size;
    onLine(std::string_view(data, size));
  };
  // Room for the longest line and its line feed.
  const size_t capacity = maxLine + 1;
  std::vector<char> buffer(std::min<size_t>(4096, capacity));
  size_t begin = 0, end = 0;
  for (;;) {
    while (const void* found = std::memchr(buffer.data() + begin, '\n', end - begin)) {
      size_t length = static_cast<const char*>(found) - (buffer.data() + begin);
      deliver(buffer.data() + begin, length);
      begin += length + 1;
    }
    if (end - begin > maxLine) {
      drain(fd);
      return ScanEnd::lineTooLong;
    }
    if (begin > 0) {
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    if (end == buffer.size()) buffer.resize(std::min(buffer.size() * 2, capacity));
    ssize_t n = ::read(fd, buffer.data() + end, buffer.size() - end);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ScanEnd::readError;
    }
    if (n == 0) {
      if (end > begin) deliver(buffer.data() + begin, end - begin);
      return ScanEnd::eof;
    }
    end += static_cast<size_t>(n);
  }
}

}  // namespace brisval::tool
