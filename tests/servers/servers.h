// Servers for tests and benchmarks of everything that downloads: an HTTPS
// server that misbehaves on request, and real nginx serving a folder. Both
// listen on 127.0.0.1 at a free port and use the development certificate,
// which the launcher's development build trusts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}
namespace brisval::testkit {
class TempDir;
class Process;
class Listener;
}  // namespace brisval::testkit

namespace brisval::testservers {

namespace fs = std::filesystem;

// The headers of one request that downloads care about.
struct SeenRequest {
  std::string path;
  std::string range;           // "Range", empty when absent
  std::string acceptEncoding;  // "Accept-Encoding", empty when absent
  std::string cacheControl;    // "Cache-Control", empty when absent
  bool resumedTls = false;     // the connection resumed an earlier TLS session
};

// How the fault server answers one request. Unless told otherwise it
// answers like a good static server: 200 with the whole body, or for
// "Range: bytes=N-" 206 with the rest and a matching "Content-Range".
struct Answer {
  enum class Kind { honest, cutAfter, wholeForRange, contentRange, oversize, status, stallAfter, stale };
  Kind kind = Kind::honest;
  std::int64_t bytes = 0;  // cutAfter, stallAfter: body bytes sent first; oversize: bytes added
  int code = 0;            // status: the status code
  std::string header;      // contentRange: the "Content-Range" sent with 206; stale: the body

  static Answer honest() { return {}; }
  // The full head, then only `n` bytes of the body and the connection closed.
  static Answer cutAfter(std::int64_t n) { return {Kind::cutAfter, n, 0, {}}; }
  // 200 and the whole body even for a range request.
  static Answer wholeForRange() { return {Kind::wholeForRange, 0, 0, {}}; }
  // 206 with the rest of the body but this "Content-Range" text.
  static Answer contentRange(std::string text) { return {Kind::contentRange, 0, 0, std::move(text)}; }
  // 200 with the whole body and `extra` bytes more.
  static Answer oversize(std::int64_t extra) { return {Kind::oversize, extra, 0, {}}; }
  // This status and a short text body.
  static Answer status(int code) { return {Kind::status, 0, code, {}}; }
  // The head and `n` body bytes, then silence until the server stops.
  static Answer stallAfter(std::int64_t n) { return {Kind::stallAfter, n, 0, {}}; }
  // 200 with `body` instead, as a cache still holding an earlier version.
  static Answer stale(std::string body) { return {Kind::stale, 0, 0, std::move(body)}; }
};

// The link a server stands behind, for tests and benchmarks that must see
// what loopback hides: a delay before each answer's head and rate caps in
// bytes per second (0: none), per connection and in all.
struct Link {
  std::chrono::milliseconds firstByteDelay{0};
  std::int64_t perConnectionRate = 0;
  std::int64_t totalRate = 0;
};

// How long the fault server keeps a connection: for one answer (the
// default, so that no idle connection holds up the server's end), or for
// many, as most servers do.
enum class Connections { onePerAnswer, keptAlive };

// Where the fault server listens and the certificate it shows: by default
// a free port and the development certificate, which the launcher's
// development build trusts. A fixed port (the development build's update
// server, 8443, under the ctest lock demo-ports) is bound past connections
// still in TIME_WAIT, as DevUpdateServer's.
struct Listen {
  int port = 0;
  std::string certificate = {};  // PEM files of another certificate and its key
  std::string key = {};
};

class FaultServer {
 public:
  explicit FaultServer(Connections connections = Connections::onePerAnswer, const Listen& listen = {});
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:PORT" + path
  std::string url(std::string_view path) const;

  // Serves `body` at `path`. The next requests for it get the answers of
  // `script` in order, later ones honest answers. Other paths get 404.
  void serve(const std::string& path, std::string body, std::vector<Answer> script = {});
  // Every request so far, in order of arrival.
  std::vector<SeenRequest> requests() const;
  std::vector<SeenRequest> requests(std::string_view path) const;

  // Shapes every answer from now on like the given link.
  void setLink(Link link);
  // The most requests that were in progress at the same time, per host name
  // the client asked for (the Host header without its port).
  std::map<std::string, int> peakConcurrency() const;
  // The most requests that were in progress at the same time, all hosts
  // together (not the sum of the per-host peaks, which may fall at
  // different moments).
  int peakTotalConcurrency() const;

 private:
  struct Resource {
    std::shared_ptr<const std::string> body;
    std::vector<Answer> script;
  };
  struct Reply;
  Reply plan(const std::string& path, const std::string& range);
  // Waits until the link lets the next `next` bytes of an answer go, after
  // `sent` bytes of it since `started`.
  void pace(const Link& link, std::chrono::steady_clock::time_point started, size_t sent, size_t next);

  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::map<std::string, Resource> resources_;
  std::vector<SeenRequest> seen_;
  Link link_;
  std::chrono::steady_clock::time_point linkFree_;  // when the shared rate cap lets the next bytes go
  std::map<std::string, int> inProgress_;
  std::map<std::string, int> peak_;
  int inProgressTotal_ = 0;
  int peakTotal_ = 0;
};

// Real nginx, started with the repository's example configuration
// (tests/servers/nginx.conf.in), serving `root` over HTTPS.
class NginxServer {
 public:
  explicit NginxServer(fs::path root);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const;

  // One line of the access log.
  struct Logged {
    std::string uri;
    int status = 0;
    std::int64_t bytesSent = 0;  // body bytes
    std::string range;           // "Range" of the request, empty when absent
    std::string connection;      // nginx's serial number of the connection
    std::string protocol;        // "HTTP/1.1", "HTTP/2.0"
  };
  std::vector<Logged> accessLog() const;

  // Stops nginx at once (SIGKILL), as a crashed or unplugged server.
  void kill();
  // Starts it again on the same port (after kill).
  void restart();

 private:
  void start();
  std::unique_ptr<testkit::TempDir> run_;  // configuration, pid, logs, temporary files
  fs::path root_;
  int port_ = 0;
  std::unique_ptr<testkit::Process> nginx_;
};

// `size` bytes that do not compress, the same for the same seed.
std::string noise(size_t size, std::uint32_t seed);

// A release as the operator publishes it with the release tool `tool`,
// signed with `key`, into dir/"published": a pack of these mods and
// override files (name and content), whose mods are served beside it on
// the development update server (https://127.0.0.1:8443/mods/). Throws when
// the tool fails.
fs::path publishRelease(const fs::path& dir, const std::string& tool, const fs::path& key, const std::string& version,
                        const std::map<std::string, std::string>& mods,
                        const std::map<std::string, std::string>& overrides);

// The development build's update server on its fixed port, 127.0.0.1:8443
// (the ctest lock demo-ports), serving the files of `root`. While `slow`, a
// pack (a path under /packs/) crawls, so the launcher can be killed in the
// middle of it. Answers for paths beginning with `stallAt` send their head
// and half their body (at most 16 KiB), then nothing more until the server
// stops, as a server that hung mid-answer.
class DevUpdateServer {
 public:
  explicit DevUpdateServer(const fs::path& root, std::string stallAt = {});
  ~DevUpdateServer();
  DevUpdateServer(const DevUpdateServer&) = delete;
  DevUpdateServer& operator=(const DevUpdateServer&) = delete;

  // The "Range" of every request so far, in order ("" when none).
  std::vector<std::string> ranges() const;
  // Waits until `count` answers have stalled; false when they have not
  // within `limit`.
  bool waitForStalls(int count, std::chrono::seconds limit);

  // Body bytes sent so far, all answers but the manifest's together, and
  // the requests per path.
  std::int64_t bytesServed() const;
  std::map<std::string, int> requestsPerPath() const;
  // Counts both from 0 again.
  void resetCounts();
  // Runs `action` once, on the server's thread, when the body bytes served
  // pass `bytes`: before the piece that passes them goes out, so a launcher
  // it kills never has that piece.
  void whenServed(std::int64_t bytes, std::function<void()> action);

  std::atomic<bool> slow = true;

 private:
  bool stall(const char* data, size_t length, void* sink);
  // Counts a piece about to go out and runs the action it passes.
  void count(size_t bytes);

  std::unique_ptr<httplib::SSLServer> server_;
  const std::string stallAt_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable changed_;  // an answer stalled, or the server stops
  std::vector<std::string> ranges_;
  std::map<std::string, int> requests_;
  std::int64_t served_ = 0;
  std::int64_t actAt_ = -1;
  std::function<void()> action_;
  int stalled_ = 0;
  bool stopping_ = false;
};

// An HTTP/2 server (tests/servers/h2-server.mjs, on Node's own http2
// module) serving the files of `root` over TLS behind `link`. Its
// per-connection cap applies to each answer: one HTTP/2 connection carries
// them all, as one TCP connection per transfer does over HTTP/1.1.
class Http2Server {
 public:
  Http2Server(const fs::path& root, const Link& link = {});
  ~Http2Server();
  Http2Server(const Http2Server&) = delete;
  Http2Server& operator=(const Http2Server&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const;
  // The connections accepted so far.
  int connections() const;
  // The most answers that were in progress at the same time.
  int peakConcurrency() const;

 private:
  std::unique_ptr<testkit::TempDir> run_;
  std::unique_ptr<testkit::Process> node_;
  int port_ = 0;
};

// An HTTP proxy that tunnels CONNECT requests to 127.0.0.1 (and refuses
// every other target), as a company proxy would for HTTPS. While a
// ProxyEnvironment lives, libcurl sends every https request through it.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const;
  std::string url() const;  // "http://127.0.0.1:PORT"
  // The targets of the tunnels asked for so far ("127.0.0.1:PORT").
  std::vector<std::string> tunnels() const;

 private:
  void serve(int client);
  std::unique_ptr<testkit::Listener> listener_;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::string> tunnels_;
  std::vector<std::thread> relays_;
  std::vector<int> open_;  // client and target sockets of live tunnels
  bool stopping_ = false;
};

// Sets https_proxy (both spellings) to the proxy and clears no_proxy for
// its lifetime; the previous values come back afterwards.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const ConnectProxy& proxy);
  ~ProxyEnvironment();
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A ZIP archive built in memory, entries in the given order.
struct ZipEntry {
  std::string name;
  std::string data;
  enum class Kind { file, folder, symlink } kind = Kind::file;
  bool stored = false;  // no compression (for incompressible data)
};
std::string zipArchive(const std::vector<ZipEntry>& entries);

// `zip` (as zipArchive makes it) lying about its entries: each one whose
// name starts with `prefix` declares `size` as its uncompressed size, in
// its local header and in the central directory alike.
std::string declaringSize(std::string zip, std::string_view prefix, std::uint32_t size);

}  // namespace brisval::testservers
