// Shared helpers of the launcher's tests: a temporary folder that cleans up
// after itself, the real launcher binary started in headless mode, loopback
// listeners and connections, and small file and process utilities.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "files/files.h"

namespace brisval::testkit {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::string readText(const fs::path& path);
void writeText(const fs::path& path, std::string_view text);
mode_t fileMode(const fs::path& path);

// Files may grow to `bytes` while it lives; a longer write fails (EFBIG)
// as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  std::uint64_t previous_ = 0;
  void (*previousHandler_)(int) = nullptr;
};

// Stand-ins for system programs that cannot run here (a browser's opener,
// the clipboard's pbcopy): shell scripts in a folder of their own, first on
// the search path (PATH) while the object lives; with `onlyThese`, the only
// folder there, so that every other program is missing.
class StandIns {
 public:
  explicit StandIns(bool onlyThese = false);
  ~StandIns();
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;
  // The program `name`, running `script` with /bin/sh.
  void add(const std::string& name, std::string_view script);
  // PATH as it was, before the object goes away.
  void restorePath();

 private:
  TempDir dir_;
  std::string savedPath_;
};

// A child process with its standard output (and optionally error) piped.
class Process {
 public:
  // Starts `argv` with the current environment plus `extraEnv` (an empty
  // value removes the variable).
  Process(std::vector<std::string> argv, const std::map<std::string, std::string>& extraEnv = {});
  ~Process();  // kills the process if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // One line of standard output (without its line feed), or nothing when the
  // stream ended or `timeout` passed.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Everything the process wrote to standard error so far (non-blocking).
  std::string drainStderr();
  void signal(int sig);
  // Waits for the end; the wait status as from waitpid, or nothing after
  // `timeout` (the process then still runs).
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outBuffer_;
  std::optional<int> status_;
};

// Paths of the programs this build made.
fs::path launcherBinary();
// brisval-signal-report [FILE]: writes "blocked: N ...\nignored: N ...\n",
// the signals it started with blocked and ignored, to FILE or its output.
fs::path signalReporter();

// The executable file of each running process that this user may look at,
// by its real path. One source per system: processes_linux.cpp (/proc),
// processes_macos.cpp (libproc).
std::vector<fs::path> runningPrograms();

// The real launcher (`binary`: this build's own by default), started with
// --headless on a data folder.
class HeadlessLauncher {
 public:
  explicit HeadlessLauncher(const fs::path& home, std::map<std::string, std::string> extraEnv = {},
                            const fs::path& binary = launcherBinary());
  const std::string& address() const { return address_; }  // "http://127.0.0.1:PORT/?token=..."
  const std::string& token() const { return token_; }
  int port() const { return port_; }
  Process& process() { return process_; }
  // SIGTERM and the exit status (-1 when it did not exit normally in time).
  int stop(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  Process process_;
  std::string address_;
  std::string token_;
  int port_ = 0;
};

// The backlog of a Listener that only holds its port: bound, not listening,
// so connections to it are refused.
inline constexpr int refuseConnections = -1;

// An IPv4 socket of `type` (SOCK_STREAM, SOCK_DGRAM), blocking and
// close-on-exec. Throws when the system gives none.
files::Fd inetSocket(int type);

// A TCP socket on 127.0.0.1 that the tests' own servers listen on, closed
// when the object goes away. Port 0 lets the system choose a free one; a
// fixed port (the game server's 25565) is bound with SO_REUSEADDR, so the
// connections of an earlier test still in TIME_WAIT do not keep it taken.
// Every descriptor is close-on-exec: no program a test starts holds the port.
// Throws when the port cannot be had.
class Listener {
 public:
  explicit Listener(int port = 0, int backlog = 16);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int fd() const { return fd_.get(); }
  int port() const { return port_; }
  std::string address() const;  // "127.0.0.1:PORT"
  // The next connection; an invalid one when none came within `timeout`
  // (a negative one waits without a limit) or after shutdown().
  files::Fd accept(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
  // Takes no more connections; an accept() waiting in another thread returns.
  void shutdown();

 private:
  files::Fd fd_;
  int port_ = 0;
  // A pipe whose write end shutdown() closes: the end of it wakes accept().
  files::Fd wakeRead_, wakeWrite_;
};

// The voice-chat mod's UDP ping server as a stand-in on 127.0.0.1, written
// from the protocol: a request is 0xFF, the 16-byte check id, the VarInt 24
// and 24 ping bytes; the answer is those 24 bytes alone. Port 0 lets the
// system choose. Throws when the port cannot be had.
class VoiceServer {
 public:
  enum class Behaviour {
    echo,     // answers each request at once
    silent,   // never answers
    garbage,  // answers each request with a short, a long and a wrong-id datagram, never the right one
    late,     // answers each request right, but 1.5 s later (after the asker's try is over)
  };
  explicit VoiceServer(Behaviour behaviour, int port = 0);
  ~VoiceServer();
  VoiceServer(const VoiceServer&) = delete;
  VoiceServer& operator=(const VoiceServer&) = delete;

  int port() const { return port_; }
  std::string address() const;  // "127.0.0.1:PORT"
  // Datagrams received so far, in order.
  std::vector<std::string> received() const;
  // Of those, the well-formed requests.
  int requests() const;

 private:
  void serve();
  Behaviour behaviour_;
  files::Fd fd_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> received_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What arrives on the socket `fd` until the peer closes its side (or
// resets the connection) or `timeout` passes; `closed` says which.
struct Received {
  std::string bytes;
  bool closed = false;
};
Received receiveUntilClosed(int fd, std::chrono::milliseconds timeout);

// A plain TCP connection to 127.0.0.1, for requests that no HTTP client
// library would send: odd heads, bodies cut short, attacks.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Sends all of `bytes`; false when the peer refused them (closed or reset).
  bool send(std::string_view bytes);
  // What arrives until the peer closes its side or `timeout` passes.
  std::string receive(std::chrono::milliseconds timeout);
  // True when the peer closed or reset the connection within `timeout`
  // (whatever it sent before is discarded).
  bool closedWithin(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  bool ended_ = false;
};

}  // namespace brisval::testkit
