/*
 * Wraps system resources that tests need in objects: a constructor takes or changes something, and
 * the destructor gives it back. TempDir, Process and Listener throw std::runtime_error when they
 * cannot be set up, while RawConnection just stays unconnected. HeadlessLauncher builds on
 * Process: it starts the binary, waits for its first output line and takes the token and port from
 * it. Waits on pipes and connections count towards one deadline on the steady clock, however many
 * reads they take. FileSizeLimit and StandIns change the whole test process, so nested ones must
 * end in reverse order of their creation.
 */
#include "testkit.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "files/files.h"
#include "platform/process.h"
#include "platform/socket.h"

extern char** environ;

namespace brisval::testkit {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "brisval-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X's in place, so it needs the string's own
  // writable buffer; afterwards `pattern` holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors go to `ec` because an exception leaving a destructor would end the test program; what
  // cannot be removed stays behind.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The iterator enters a folder on the next increment, so the rights added here come in time
    // for it to be read and emptied.
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string readText(const fs::path& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeText(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

mode_t fileMode(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644 becomes
  // 0644. A path that stat cannot reach gives 0 above.
  return st.st_mode & 07777;
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  // By default SIGXFSZ ends the process at the first write past the limit; ignored, it lets the
  // write fail with EFBIG instead.
  previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  previous_ = limit.rlim_cur;
  // Lowers the soft limit and leaves the hard one: an unprivileged process could not raise a
  // lowered hard limit again in the destructor.
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = previous_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, previousHandler_);
}

StandIns::StandIns(bool onlyThese) {
  const char* path = std::getenv("PATH");
  savedPath_ = path ? path : "";
  std::string searched = dir_.path().string();
  // With a saved PATH of /usr/bin this gives "/tmp/brisval-test-abc123:/usr/bin", so a script
  // added here is found before a system program of the same name.
  if (!onlyThese) searched += ":" + savedPath_;
  ::setenv("PATH", searched.c_str(), 1);
}

StandIns::~StandIns() {
  // Runs before the member `dir_` is destroyed, so PATH no longer names the folder when it is
  // deleted. A second call after an explicit restorePath() sets the same value again.
  restorePath();
}

void StandIns::add(const std::string& name, std::string_view script) {
  writeText(dir_ / name, "#!/bin/sh\n" + std::string(script));
  fs::permissions(dir_ / name, fs::perms::owner_all);
}

void StandIns::restorePath() {
  ::setenv("PATH", savedPath_.c_str(), 1);
}

Process::Process(std::vector<std::string> argv, const std::map<std::string, std::string>& extraEnv) {
  auto outPipe = platform::openPipe();
  auto errPipe = platform::openPipe();
  if (!outPipe || !errPipe) throw std::runtime_error("pipe failed");

  std::vector<std::string> envStrings;
  // Inherited variables named in `extraEnv` are dropped here and added below with their new value,
  // so no name appears twice. An empty value is not added, which is how a variable gets removed.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (!extraEnv.count(name)) envStrings.push_back(entry);
  }
  for (const auto& [name, value] : extraEnv) {
    if (!value.empty()) envStrings.push_back(name + "=" + value);
  }
  // Started as the launcher starts its own children, with the output on
  // pipes; the write ends close here when the pipes go out of scope.
  using To = platform::ChildStream::To;
  // `argv` must hold at least the program; the arguments after it are passed separately.
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  auto pid = platform::spawnProcess(argv.at(0), args, envStrings, {To::descriptor, outPipe->write.get()},
                                    {To::descriptor, errPipe->write.get()});
  if (!pid) throw std::runtime_error(pid.error().message);
  pid_ = *pid;
  // release() hands the read ends to this object, which closes them in its destructor; otherwise
  // they would close with the pipes at the end of the constructor.
  out_ = outPipe->read.release();
  err_ = errPipe->read.release();
  // Lets drainStderr() stop when the pipe is empty instead of waiting for the child. The child's
  // write end keeps its own mode.
  if (auto marked = files::addNonBlocking(err_, "pipe"); !marked) throw std::runtime_error(marked.error().message);
}

Process::~Process() {
  // running() also collects a child that has already ended, so the kill goes to one still
  // uncollected, whose id cannot have passed to another process.
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
  close(out_);
  close(err_);
}

std::optional<std::string> Process::readLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The buffer is searched before reading, since one read may bring several lines: after
    // "a\nbc\nd" this call returns "a", the next "bc", and "d" waits for its line feed.
    auto nl = outBuffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = outBuffer_.substr(0, nl);
      outBuffer_.erase(0, nl + 1);
      return line;
    }
    if (auto ready = files::waitReady(out_, POLLIN, deadline, "read"); !ready || !*ready) return std::nullopt;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    outBuffer_.append(buf, static_cast<size_t>(n));
  }
}

std::string Process::drainStderr() {
  // What is read leaves the pipe, so a second call returns just what came since. For the complete
  // text, call it after the process has ended.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(err_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

void Process::signal(int sig) {
  if (running()) ::kill(pid_, sig);
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // waitpid hands out a child's status once, so it is kept in `status_` and later calls return it
  // at once. The deadline is checked after asking, so a timeout of 0 still asks one time.
  while (!status_) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

bool Process::running() {
  // The check of `pid_` matters: waitpid with -1 would collect whichever child of the test program
  // had ended.
  return pid_ > 0 && !wait(std::chrono::milliseconds(0)).has_value();
}

HeadlessLauncher::HeadlessLauncher(const fs::path& home, std::map<std::string, std::string> extraEnv,
                                   const fs::path& binary)
    : process_(
          [&] {
            return std::vector<std::string>{binary.string(), "--headless"};
          }(),
          [&] {
            extraEnv["BRISVALEN_HOME"] = home.string();
            return extraEnv;
          }()) {
  // If this or a later step throws, `process_` is already built, so its destructor kills the
  // launcher.
  auto line = process_.readLine(std::chrono::seconds(60));
  if (!line) throw std::runtime_error("the launcher printed no address; stderr: " + process_.drainStderr());
  address_ = *line;
  auto tokenAt = address_.find("token=");
  if (tokenAt == std::string::npos) throw std::runtime_error("no token in " + address_);
  token_ = address_.substr(tokenAt + 6);
  auto colon = address_.find(':', 7);
  port_ = std::atoi(address_.c_str() + colon + 1);
}

int HeadlessLauncher::stop(std::chrono::milliseconds timeout) {
  process_.signal(SIGTERM);
  auto status = process_.wait(timeout);
  // Also -1 when a signal ended the launcher. After a timeout it still runs, until the destructor
  // of `process_` kills it.
  if (!status || !WIFEXITED(*status)) return -1;
  return WEXITSTATUS(*status);
}

fs::path launcherBinary() {
  return BRISVAL_LAUNCHER_BINARY;
}

fs::path signalReporter() {
  return BRISVAL_SIGNAL_REPORT;
}

files::Fd inetSocket(int type) {
  auto socket = platform::openSocket(AF_INET, type, 0, /*nonBlocking=*/false);
  if (!socket) throw std::runtime_error(socket.error().message);
  return std::move(*socket);
}

Listener::Listener(int port, int backlog) : fd_(inetSocket(SOCK_STREAM)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t size = sizeof address;
  int yes = 1;
  // The order counts: SO_REUSEADDR has to be set before bind, and getsockname can tell the port
  // chosen for 0 just after it. The first failing call ends the chain, so errno belongs to it.
  if (!fd_.valid() || (port != 0 && ::setsockopt(fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) ||
      ::bind(fd(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      (backlog != refuseConnections && ::listen(fd(), backlog) != 0)) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
  auto wake = platform::openPipe();
  if (!wake) throw std::runtime_error(wake.error().message);
  wakeRead_ = std::move(wake->read);
  wakeWrite_ = std::move(wake->write);
}

std::string Listener::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

files::Fd Listener::accept(std::chrono::milliseconds timeout) {
  pollfd p[2] = {{fd(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
  int ready;
  while ((ready = ::poll(p, 2, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
  }
  // A closed write end may show as POLLHUP without POLLIN, hence the test for any event. It wins
  // over a waiting connection, and since the pipe stays closed, later calls return an invalid
  // descriptor too.
  if (ready <= 0 || p[1].revents != 0) return {};
  auto connection = platform::acceptConnection(fd());
  return connection ? std::move(*connection) : files::Fd();
}

void Listener::shutdown() {
  // On Linux this also refuses new connections and wakes a waiting poll;
  // macOS refuses to shut down a socket that is not connected, so the wait
  // ends through the pipe on every system.
  ::shutdown(fd(), SHUT_RDWR);
  (void)wakeWrite_.close();
}

Received receiveUntilClosed(int fd, std::chrono::milliseconds timeout) {
  Received got;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!got.closed) {
    if (auto ready = files::waitReady(fd, POLLIN, end, "receive"); !ready || !*ready) break;
    char buffer[65536];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 is an orderly close and a negative result a reset or other error; both count as closed. A
    // timeout leaves the loop above with `closed` false and the bytes so far kept.
    if (n <= 0) {
      got.closed = true;
    } else {
      got.bytes.append(buffer, static_cast<size_t>(n));
    }
  }
  return got;
}

RawConnection::RawConnection(int port) {
  if (auto socket = platform::openSocket(AF_INET, SOCK_STREAM, 0, /*nonBlocking=*/false)) fd_ = socket->release();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    // A failed connection does not throw; connected() then gives false, as do send() and
    // closedWithin().
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test program. The system may take part of the bytes, so the loop sends the rest.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return fd_ >= 0;
}

std::string RawConnection::receive(std::chrono::milliseconds timeout) {
  if (fd_ < 0 || ended_) return {};
  Received got = receiveUntilClosed(fd_, timeout);
  ended_ = got.closed;
  return got.bytes;
}

bool RawConnection::closedWithin(std::chrono::milliseconds timeout) {
  // An end already seen by an earlier receive() counts as well: that call returns at once and
  // `ended_` is still true.
  receive(timeout);
  return ended_;
}

}  // namespace brisval::testkit
