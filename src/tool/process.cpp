// Child processes and the line reader shared by every tool run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "files/files.h"
#include "platform/process.h"
#include "text/text.h"
#include "tool/tool.h"

namespace brisval::tool {
namespace {

// Reads and throws away the rest of the stream; a read error ends it too.
void drain(int fd) {
  char scratch[65536];
  (void)files::readAll(
      fd, scratch, [](std::string_view) {}, "");
}

}  // namespace

Command plainCommand(std::string program, std::vector<std::string> args) {
  return Command{std::move(program), std::move(args), std::nullopt};
}

Result<ChildProcess> ChildProcess::start(const Command& command, Pipes pipes) {
  platform::Pipe out, err;
  if (pipes.out) {
    auto made = platform::openPipe();
    if (!made) return made.error();
    out = std::move(*made);
  }
  if (pipes.err) {
    auto made = platform::openPipe();
    if (!made) return made.error();
    err = std::move(*made);
  }
  auto stream = [](bool piped, const platform::Pipe& pipe) {
    using To = platform::ChildStream::To;
    return piped ? platform::ChildStream{To::descriptor, pipe.write.get()} : platform::ChildStream{To::nullDevice};
  };
  auto pid = platform::spawnProcess(command.program, command.args, command.environment, stream(pipes.out, out),
                                    stream(pipes.err, err));
  if (!pid) return pid.error();
  // The write ends close here: the readers see the end of a stream once the
  // child (and whatever it started) has closed its copies.
  return ChildProcess(*pid, std::move(out.read), std::move(err.read));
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

ChildProcess::~ChildProcess() {
  killAndReap();
}

void ChildProcess::killAndReap() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  (void)platform::reapChild(pid_);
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
  auto status = platform::reapChild(std::exchange(pid_, -1));
  if (!status) return status.error();
  return platform::describeEnd(*status);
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

void ErrorTail::line(std::string_view line) {
  auto text = showable(line, maxErrorLine);
  if (!text) return;
  auto first = text->find_first_not_of(" \t");
  if (first == std::string::npos) return;
  std::string_view start = std::string_view(*text).substr(first);
  // A usage error or a crash prints its reason first and advice after it;
  // the reason is what the player (or whoever they ask) needs to see.
  bool errorLike = text::startsWithIgnoringASCIICase(start, "error");
  if (errorLike || start.find(" panicked at ") != std::string_view::npos) lastErrorLike_ = *text;
  last_ = std::move(*text);
}

Error ErrorTail::explain(Error end) const {
  const std::string& line = lastErrorLike_.empty() ? last_ : lastErrorLike_;
  if (line.empty()) return end;
  return makeError(end.message + ": " + line, end.kind);
}

}  // namespace brisval::tool
