/*
 * Stands up the peers that tests talk to on the loopback address: servers that cut, slow down or
 * stall their answers, a real nginx, an HTTP/2 server run by node and a CONNECT proxy, plus
 * builders of releases and zip archives. The in-process servers answer on threads of their own and
 * keep their counts and logs under a mutex. Their destructors first wake the answers that wait,
 * then stop the server and join its thread. The external servers are child processes that write
 * into a temporary folder, which the log and statistics accessors parse afresh at each call.
 */
#include "servers.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/socket.h"
#include "testkit.h"

namespace brisval::testservers {
namespace {

const std::string tlsDir = BRISVAL_DEV_TLS_DIR;

// "bytes=N-" -> N; nothing for any other form.
std::optional<size_t> rangeStart(const std::string& range) {
  if (!range.starts_with("bytes=") || !range.ends_with('-')) return std::nullopt;
  // The 7 characters taken off are "bytes=" and the final dash: "bytes=500-" has 10, which leaves
  // the 3 digits "500". "bytes=-" leaves none and is turned down below.
  std::string digits = range.substr(6, range.size() - 7);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoull(digits);
}

// A TCP port on 127.0.0.1 that nothing listens on right now.
int freePort() {
  // Port 0 lets the system choose. The listener is a temporary that is gone when this returns, so
  // the caller can bind the number itself.
  return testkit::Listener(0, testkit::refuseConnections).port();
}

// Binds `server` to a fixed port on 127.0.0.1. Connections of the test
// before, closed by its server, stay in TIME_WAIT on the port for a minute:
// only SO_REUSEADDR binds past them. httplib's own choice on Linux is
// SO_REUSEPORT alone, which would also let a second server listen there and
// take half the connections, so a port another test still holds fails the
// bind instead.
void bindFixedPort(httplib::SSLServer& server, int port) {
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (!server.bind_to_port("127.0.0.1", port)) throw std::runtime_error("port " + std::to_string(port) + " is taken");
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the placeholder is
  // not replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------

// What one request gets: status, headers and the body, possibly cut short.
struct FaultServer::Reply {
  // An untouched Reply is the answer for an unknown path: 404 and no body.
  int status = 404;
  std::string contentRange;
  std::shared_ptr<const std::string> body;  // the whole resource
  size_t offset = 0;                        // where this answer's body starts in it
  size_t length = 0;                        // body length announced
  std::optional<size_t> sendOnly;           // bytes actually sent before the cut or stall
  bool stall = false;
  std::string extra;  // appended after the resource bytes
};

FaultServer::FaultServer(Connections connections, const Listen& listen)
    : server_(std::make_unique<httplib::SSLServer>(
          (listen.certificate.empty() ? tlsDir + "/server.pem" : listen.certificate).c_str(),
          (listen.key.empty() ? tlsDir + "/server.key" : listen.key).c_str())) {
  server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    // httplib would cut the body to the requested range on its own; every
    // answer here is made by hand, so the parsed ranges are dropped.
    const_cast<httplib::Request&>(req).ranges.clear();
    std::string range = req.get_header_value("Range");
    std::string host = req.get_header_value("Host");
    // Counts are kept per host name, so the port is dropped. Without a colon rfind gives npos and
    // the whole value stays.
    host = host.substr(0, host.rfind(':'));
    Link link;
    {
      std::lock_guard lock(mu_);
      seen_.push_back({req.path, range, req.get_header_value("Accept-Encoding"), req.get_header_value("Cache-Control"),
                       req.ssl != nullptr && SSL_session_reused(const_cast<SSL*>(req.ssl)) == 1});
      peak_[host] = std::max(peak_[host], ++inProgress_[host]);
      peakTotal_ = std::max(peakTotal_, ++inProgressTotal_);
      // The answer works on a copy, so a later setLink changes only requests that arrive after it.
      link = link_;
    }
    // Counted out once the answer is over: just before its last byte goes,
    // since a client may start its next request the moment it has that byte
    // while httplib lets go of this answer only later; for answers that end
    // otherwise (no body, cut short, stalled), when httplib lets go of it.
    struct CountOut {
      CountOut(FaultServer* server, std::string host) : server(server), host(std::move(host)) {}
      FaultServer* server;
      std::string host;
      std::atomic<bool> counted{false};
      void operator()() {
        // The call operator runs from the provider and again from the destructor; the exchange
        // lets only the first of them lower the counts.
        if (counted.exchange(true)) return;
        std::lock_guard lock(server->mu_);
        --server->inProgress_[host];
        --server->inProgressTotal_;
      }
      ~CountOut() { (*this)(); }
    };
    // The content provider holds a copy, so the count lasts as long as the answer. On the two
    // early returns below this is the only copy, and the request is counted out as the handler
    // returns.
    auto done = std::make_shared<CountOut>(this, host);
    // The lock is not held here, so requests that arrive together wait out their delays side by
    // side.
    std::this_thread::sleep_for(link.firstByteDelay);
    Reply reply = plan(req.path, range);
    res.status = reply.status;
    if (!reply.contentRange.empty()) res.set_header("Content-Range", reply.contentRange);
    if (!reply.body) {
      res.set_content("no such file\n", "text/plain");
      return;
    }
    if (reply.length == 0) {
      res.set_content("", "application/octet-stream");
      return;
    }
    auto body = reply.body;
    size_t offset = reply.offset;
    // For a whole answer limit equals total. For a cut one it is smaller: the headers announce
    // total, and the provider gives up at limit.
    size_t limit = reply.sendOnly.value_or(reply.length);
    bool stall = reply.stall;
    std::string extra = reply.extra;
    size_t total = reply.length;
    auto started = std::chrono::steady_clock::now();
    res.set_content_provider(reply.length, "application/octet-stream",
                             [this, body, offset, limit, total, stall, extra, link, started, done](
                                 size_t at, size_t length, httplib::DataSink& sink) {
                               if (at >= limit) {
                                 if (stall) {
                                   // Waiting on the condition releases mu_, so other requests go
                                   // on. The destructor ends the wait early through stopped_.
                                   std::unique_lock lock(mu_);
                                   stopping_.wait_for(lock, std::chrono::seconds(120), [this] { return stopped_; });
                                 }
                                 return false;  // closes the connection before the announced end
                               }
                               bool shaped = link.perConnectionRate > 0 || link.totalRate > 0;
                               // A shaped link gets pieces of at most 16 KiB, so that the pauses
                               // in pace fall often enough to look like a steady rate. The middle
                               // term keeps a piece from crossing the cut.
                               size_t n = std::min({length, limit - at, size_t(shaped ? 16384 : 65536)});
                               pace(link, started, at, n);
                               // Bytes [pos, pos + n) of the resource followed by the extra bytes.
                               size_t pos = offset + at;
                               std::string piece;
                               if (pos < body->size()) piece.assign(*body, pos, std::min(n, body->size() - pos));
                               // With a resource of 70000 bytes and 100 extra ones, the piece at
                               // 65536 has n = 4564: 4464 bytes come from the resource, and the
                               // rest starts at 65536 + 4464 - 70000 = 0 in extra.
                               if (piece.size() < n)
                                 piece.append(extra, pos + piece.size() - body->size(), n - piece.size());
                               if (at + n == limit && limit == total) (*done)();
                               return sink.write(piece.data(), piece.size());
                             });
  });
  if (connections == Connections::onePerAnswer) {
    // One request per connection: an idle kept-alive connection would hold
    // the server's shutdown for the whole keep-alive time.
    server_->set_keep_alive_max_count(1);
  } else {
    // A kept connection holds one of the server's threads while it lives.
    server_->set_keep_alive_max_count(1000);
    server_->set_keep_alive_timeout(1);
    // As nginx does on kept connections: without it, the next answer's
    // small head waits for the client's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  }
  if (listen.port != 0) {
    bindFixedPort(*server_, listen.port);
    port_ = listen.port;
  } else {
    port_ = server_->bind_to_any_port("127.0.0.1");
  }
  if (port_ <= 0) throw std::runtime_error("the fault server could not listen");
  // The port is already bound here, and the constructor returns only once the server is running,
  // so a test can connect at once.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Stalled answers occupy server threads, and the listening thread ends only after those are done.
// They must therefore be woken before stop and join, or the destructor would wait out their stall.
FaultServer::~FaultServer() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  stopping_.notify_all();
  server_->stop();
  thread_.join();
}

std::string FaultServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void FaultServer::serve(const std::string& path, std::string body, std::vector<Answer> script) {
  std::lock_guard lock(mu_);
  // This replaces the resource and what was left of its script. Answers already under way share
  // ownership of the old body and finish with it.
  resources_[path] = Resource{std::make_shared<const std::string>(std::move(body)), std::move(script)};
}

// Decides the whole answer under the lock, before any byte is sent. The order of the cases
// matters: a scripted status or oversize answer ignores the requested range, while cuts and stalls
// apply on top of a whole or a partial answer.
FaultServer::Reply FaultServer::plan(const std::string& path, const std::string& range) {
  std::lock_guard lock(mu_);
  auto it = resources_.find(path);
  if (it == resources_.end()) return {};
  Resource& resource = it->second;
  Answer answer;
  // Each request for the path uses up one scripted answer. With a script of two, the third request
  // gets a default Answer.
  if (!resource.script.empty()) {
    answer = resource.script.front();
    resource.script.erase(resource.script.begin());
  }

  Reply reply;
  // A stale answer serves the text in the header field as if it were the resource, so its size
  // also decides the range arithmetic below.
  reply.body = answer.kind == Answer::Kind::stale ? std::make_shared<const std::string>(answer.header) : resource.body;
  const size_t size = reply.body->size();
  // A form rangeStart does not know, such as "bytes=0-99", counts as no range and gets the whole
  // resource with 200.
  auto start = rangeStart(range);
  if (answer.kind == Answer::Kind::status) {
    reply.status = answer.code;
    reply.body = nullptr;
    return reply;
  }
  if (answer.kind == Answer::Kind::oversize) {
    reply.status = 200;
    // The surplus is part of the announced length, so the client sees a well-formed answer that is
    // just longer than the resource.
    reply.extra.assign(static_cast<size_t>(answer.bytes), 'x');
    reply.length = size + reply.extra.size();
    return reply;
  }
  if (start && answer.kind != Answer::Kind::wholeForRange) {
    // The last valid start is size - 1. A client that already holds all 1000 bytes and asks for
    // "bytes=1000-" gets 416.
    if (*start >= size) {
      reply.status = 416;
      reply.body = nullptr;
      return reply;
    }
    reply.status = 206;
    // For 1000 bytes and "bytes=400-" the offset is 400, the header reads "bytes 400-999/1000" and
    // the length below becomes 600.
    reply.offset = *start;
    reply.contentRange =
        "bytes " + std::to_string(*start) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
    // Only the header is replaced; the body still starts at the requested offset.
    if (answer.kind == Answer::Kind::contentRange) reply.contentRange = answer.header;
  } else {
    reply.status = 200;
  }
  reply.length = size - reply.offset;
  if (answer.kind == Answer::Kind::cutAfter || answer.kind == Answer::Kind::stallAfter) {
    // The cut counts bytes of this answer, not of the resource: from offset 400, a cut after 100
    // delivers bytes 400 to 499. A cut at or past the end is clamped to the length, which makes
    // the answer complete.
    reply.sendOnly = std::min(static_cast<size_t>(answer.bytes), reply.length);
    reply.stall = answer.kind == Answer::Kind::stallAfter;
  }
  return reply;
}

void FaultServer::setLink(Link link) {
  std::lock_guard lock(mu_);
  link_ = link;
}

int FaultServer::peakTotalConcurrency() const {
  std::lock_guard lock(mu_);
  return peakTotal_;
}

std::map<std::string, int> FaultServer::peakConcurrency() const {
  std::lock_guard lock(mu_);
  return peak_;
}

// Sleeps until the next piece may go; it is called before each piece is written. Rates are in
// bytes per second, and a rate of 0 or less switches that limit off. With both set, the later of
// the two moments wins.
void FaultServer::pace(const Link& link, std::chrono::steady_clock::time_point started, size_t sent, size_t next) {
  using namespace std::chrono;
  auto seconds = [](double s) { return duration_cast<steady_clock::duration>(duration<double>(s)); };
  if (link.perConnectionRate > 0) {
    // This connection may have sent `sent` bytes by now, no more.
    std::this_thread::sleep_until(started + seconds(static_cast<double>(sent) / link.perConnectionRate));
  }
  if (link.totalRate > 0) {
    // All connections share one budget: each piece books its slot of time.
    steady_clock::time_point slot;
    {
      std::lock_guard lock(mu_);
      // Taking the later of now and linkFree_ keeps idle time from being saved up for a burst. At
      // 1000000 bytes per second, two connections that book 16384 bytes together get slots 16.4 ms
      // apart.
      slot = std::max(steady_clock::now(), linkFree_);
      linkFree_ = slot + seconds(static_cast<double>(next) / link.totalRate);
    }
    // The sleep is outside the lock, so that other connections can book the slots behind this one.
    std::this_thread::sleep_until(slot);
  }
}

std::vector<SeenRequest> FaultServer::requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

std::vector<SeenRequest> FaultServer::requests(std::string_view path) const {
  std::vector<SeenRequest> out;
  // The loop runs over the copy that the other overload returns, which takes the lock itself; mu_
  // must not be held here.
  for (auto& r : requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// ---------------------------------------------------------------------------

std::string noise(size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  // The multiplication wraps at 32 bits by the rules of unsigned arithmetic, so a seed always
  // gives the same bytes. The top byte is used because the low bits of such a generator repeat
  // after short periods.
  for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  return bytes;
}

// Writes the inputs, lets the release tool build and sign a pack, and returns the folder to serve.
// Inputs of an earlier call with the same dir stay in the folders handed to the tool, unless a
// file of the same name overwrites them.
fs::path publishRelease(const fs::path& dir, const std::string& tool, const fs::path& key, const std::string& version,
                        const std::map<std::string, std::string>& mods,
                        const std::map<std::string, std::string>& overrides) {
  fs::path modDir = dir / "mods", overrideDir = dir / "overrides", root = dir / "published";
  fs::create_directories(modDir);
  fs::create_directories(overrideDir);
  for (const auto& [name, content] : mods) testkit::writeText(modDir / name, content);
  for (const auto& [name, content] : overrides) testkit::writeText(overrideDir / name, content);
  const std::string pack = (dir / (version + ".mrpack")).string();
  auto run = [](std::vector<std::string> argv) {
    testkit::Process p(std::move(argv));
    auto status = p.wait(std::chrono::seconds(120));
    // A timeout, a death by signal and a non-zero exit all count as failure, so no test goes on
    // with half a release.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
      throw std::runtime_error("the release tool failed");
  };
  // The base URL is fixed at build time and must name the port that DevUpdateServer binds.
  run({tool, "build", "--mods", modDir.string(), "--overrides", overrideDir.string(), "--base-url",
       "https://127.0.0.1:8443", "--version", version, "-o", pack});
  run({tool, "publish", pack, "--root", root.string(), "--sign", key.string()});
  fs::create_directories(root / "mods");
  // The mods are copied next to the published files, so that one root serves both. copy_file
  // throws if the target exists, so a mod name can be used once per dir.
  for (const auto& [name, content] : mods) fs::copy_file(modDir / name, root / "mods" / name);
  return root;
}

// Serves the files under root on the fixed port 8443. Paths that start with stallAt stop halfway;
// an empty stallAt stalls nothing.
DevUpdateServer::DevUpdateServer(const fs::path& root, std::string stallAt)
    : server_(std::make_unique<httplib::SSLServer>((tlsDir + "/server.pem").c_str(), (tlsDir + "/server.key").c_str())),
      stallAt_(std::move(stallAt)) {
  server_->Get(".*", [this, root](const httplib::Request& req, httplib::Response& res) {
    // The leading slash has to go: joining root with an absolute path would drop root and read
    // from the file system's top.
    std::string body = testkit::readText(root / req.path.substr(1));
    {
      std::lock_guard lock(mu_);
      ranges_.push_back(req.get_header_value("Range"));
      ++requests_[req.path];
    }
    const bool stalls = !stallAt_.empty() && req.path.starts_with(stallAt_);
    const bool crawls = req.path.starts_with("/packs/");
    // The manifest's bytes are left out of the count: the launcher's own
    // start-up check fetches it too, at a moment of its own.
    const bool counted = !req.path.starts_with("/latest.json");
    // httplib answers a range itself (206 and Content-Range) from this
    // provider, which only has to hand out the asked bytes (a pack's
    // slowly), each piece counted.
    auto whole = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(
        whole->size(), "application/octet-stream",
        [this, whole, stalls, crawls, counted](size_t offset, size_t length, httplib::DataSink& sink) {
          if (stalls) return stall(whole->data() + offset, length, &sink);
          // The flag is read again for each piece, so a test can change the speed in the middle of
          // a download. 16 KiB per 20 ms is at most about 800 kB per second.
          if (crawls && slow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          size_t n = std::min<size_t>(16384, length);
          // Counting comes before the write, so an action set by whenServed runs before the piece
          // that crosses its mark is sent.
          if (counted) count(n);
          return sink.write(whole->data() + offset, n);
        });
  });
  bindFixedPort(*server_, 8443);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

DevUpdateServer::~DevUpdateServer() {
  {
    std::lock_guard lock(mu_);
    // Answers held in stall wait for this flag without a time limit; set after stop or join, it
    // would come too late to free their threads.
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  thread_.join();
}

std::vector<std::string> DevUpdateServer::ranges() const {
  std::lock_guard lock(mu_);
  return ranges_;
}

std::int64_t DevUpdateServer::bytesServed() const {
  std::lock_guard lock(mu_);
  return served_;
}

std::map<std::string, int> DevUpdateServer::requestsPerPath() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// The recorded ranges, the number of stalls and a pending action are kept. An action's mark is
// measured from the new zero.
void DevUpdateServer::resetCounts() {
  std::lock_guard lock(mu_);
  served_ = 0;
  requests_.clear();
}

// Holds one action at a time; a second call replaces a pending one. The mark refers to all bytes
// since the last reset, not since this call, and is checked only when a further piece is counted.
void DevUpdateServer::whenServed(std::int64_t bytes, std::function<void()> action) {
  std::lock_guard lock(mu_);
  actAt_ = bytes;
  action_ = std::move(action);
}

void DevUpdateServer::count(size_t bytes) {
  std::function<void()> action;
  {
    std::lock_guard lock(mu_);
    served_ += static_cast<std::int64_t>(bytes);
    // Taking the action out under the lock makes it run once, even with several downloads. For a
    // mark of 20000, the first piece of 16384 does not trigger it and the second, at 32768, does.
    if (action_ && served_ > actAt_) action = std::exchange(action_, nullptr);
  }
  // The lock is free again here, so the action may itself call methods that take it.
  if (action) action();
}

// The number of stalls only grows, so count means all stalls since the server was built. Returns
// false when the limit passes first.
bool DevUpdateServer::waitForStalls(int count, std::chrono::seconds limit) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return stalled_ >= count; });
}

// Sends at most half of what is left, so the client holds a true part of the file, then waits for
// the destructor. The sink must point to an httplib::DataSink. These bytes do not enter
// bytesServed.
bool DevUpdateServer::stall(const char* data, size_t length, void* sink) {
  if (!static_cast<httplib::DataSink*>(sink)->write(data, std::min<size_t>(16384, length / 2))) return false;
  std::unique_lock lock(mu_);
  // Raised only after the write, so a test that waitForStalls lets go on knows the partial bytes
  // were handed over.
  ++stalled_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return stopping_; });
  return false;
}

NginxServer::NginxServer(fs::path root)
    : run_(std::make_unique<testkit::TempDir>()), root_(std::move(root)), port_(freePort()) {
  std::string conf = testkit::readText(fs::path(BRISVAL_SOURCE_DIR) / "tests/servers/nginx.conf.in");
  conf = replaceAll(conf, "@LISTEN@", "127.0.0.1:" + std::to_string(port_));
  conf = replaceAll(conf, "@ROOT@", root_.string());
  conf = replaceAll(conf, "@CERT@", tlsDir + "/server.pem");
  conf = replaceAll(conf, "@KEY@", tlsDir + "/server.key");
  conf = replaceAll(conf, "@RUN@", run_->path().string());
  testkit::writeText(*run_ / "nginx.conf", conf);
  start();
}

NginxServer::~NginxServer() {
  // After kill there is no process left to end.
  if (nginx_) {
    nginx_->signal(SIGTERM);
    if (!nginx_->wait(std::chrono::seconds(10))) nginx_->signal(SIGKILL);
  }
}

// Used by the constructor and by restart: the port, configuration and run folder stay the same, so
// URLs given out earlier hold again.
void NginxServer::start() {
  std::string run = run_->path().string();
  // Without the daemon and master modes nginx stays one foreground child, so a signal sent through
  // nginx_ reaches the process that serves.
  nginx_ = std::make_unique<testkit::Process>(std::vector<std::string>{"/usr/sbin/nginx", "-p", run + "/", "-c",
                                                                       run + "/nginx.conf", "-e", run + "/error.log",
                                                                       "-g", "daemon off; master_process off;"});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Each probe opens a connection and drops it. Success means that the port accepts, so tests need
  // no wait of their own.
  while (!testkit::RawConnection(port_).connected()) {
    if (!nginx_->running() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("nginx did not start: " + testkit::readText(*run_ / "error.log"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string NginxServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<NginxServer::Logged> NginxServer::accessLog() const {
  // $time_iso8601 $remote_addr $status $body_bytes_sent "$uri" "$http_range" "$http_accept_encoding"
  // $connection $server_protocol
  std::vector<Logged> out;
  std::istringstream in(testkit::readText(*run_ / "access.log"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string time, address;
    Logged logged;
    fields >> time >> address >> logged.status >> logged.bytesSent;
    // Returns the text between the next two quotes and moves from past the second one, so the
    // calls below must follow the order of the log's fields.
    auto quoted = [&](size_t& from) {
      size_t open = line.find('"', from);
      size_t close = line.find('"', open + 1);
      from = close + 1;
      return line.substr(open + 1, close - open - 1);
    };
    size_t at = 0;
    logged.uri = quoted(at);
    logged.range = quoted(at);
    // nginx logs a missing header as a dash; callers get an empty string instead.
    if (logged.range == "-") logged.range.clear();
    quoted(at);  // Accept-Encoding
    std::istringstream rest(line.substr(at));
    rest >> logged.connection >> logged.protocol;
    out.push_back(logged);
  }
  return out;
}

Http2Server::Http2Server(const fs::path& root, const Link& link) : run_(std::make_unique<testkit::TempDir>()) {
  node_ = std::make_unique<testkit::Process>(std::vector<std::string>{
      "node", std::string(BRISVAL_SOURCE_DIR) + "/tests/servers/h2-server.mjs", tlsDir + "/server.pem",
      tlsDir + "/server.key", root.string(), std::to_string(link.firstByteDelay.count()),
      std::to_string(link.perConnectionRate), std::to_string(link.totalRate), (*run_ / "stats").string()});
  // The script's first output line is its port, which doubles as the sign that it is ready.
  auto line = node_->readLine(std::chrono::seconds(30));
  if (!line) throw std::runtime_error("the HTTP/2 server did not start: " + node_->drainStderr());
  port_ = std::stoi(*line);
}

Http2Server::~Http2Server() = default;

std::string Http2Server::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// The first number in the statistics file; a file still empty gives 0.
int Http2Server::connections() const {
  std::istringstream stats(testkit::readText(*run_ / "stats"));
  int count = 0;
  stats >> count;
  return count;
}

int Http2Server::peakConcurrency() const {
  std::istringstream stats(testkit::readText(*run_ / "stats"));
  int count = 0, peak = 0;
  stats >> count >> peak;
  return peak;
}

// SIGKILL leaves nginx no chance to tidy up, so its pid file is removed here. Needs a running
// nginx; restart may follow.
void NginxServer::kill() {
  nginx_->signal(SIGKILL);
  nginx_->wait(std::chrono::seconds(10));
  nginx_.reset();
  ::unlink((run_->path() / "nginx.pid").c_str());
}

void NginxServer::restart() {
  start();
}

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

ConnectProxy::ConnectProxy() : listener_(std::make_unique<testkit::Listener>(0, 64)) {
  acceptor_ = std::thread([this] {
    while (true) {
      files::Fd client = listener_->accept();
      if (!client.valid()) return;  // the listener was shut down
      std::lock_guard lock(mu_);
      // Checked under the lock the destructor sets it with, so no relay can start after the
      // destructor has shut down the open sockets.
      if (stopping_) return;
      open_.push_back(client.get());
      // The bare descriptor now belongs to serve, which closes it through forget on each of its
      // ways out.
      relays_.emplace_back([this, fd = client.release()] { serve(fd); });
    }
  });
}

ConnectProxy::~ConnectProxy() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Shutting down wakes relays blocked in recv or poll, while the descriptors stay theirs to
    // close.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  listener_->shutdown();
  // The acceptor appends to relays_, so it must have ended before the list is walked.
  acceptor_.join();
  for (auto& relay : relays_) relay.join();
}

int ConnectProxy::port() const {
  return listener_->port();
}

std::string ConnectProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

std::vector<std::string> ConnectProxy::tunnels() const {
  std::lock_guard lock(mu_);
  return tunnels_;
}

void ConnectProxy::serve(int client) {
  // Leaving the list and closing happen under one lock. Otherwise the destructor could shut down a
  // number the system had already given to another socket.
  auto forget = [this](int fd) {
    std::lock_guard lock(mu_);
    std::erase(open_, fd);
    ::close(fd);
  };
  std::string head;
  char buffer[65536];
  // A head may arrive in several pieces; reading stops at the blank line or once 16384 bytes have
  // come in.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return forget(client);
    head.append(buffer, static_cast<size_t>(n));
  }
  std::istringstream line(head.substr(0, head.find("\r\n")));
  std::string method, target;
  line >> method >> target;
  auto colon = target.rfind(':');
  if (method != "CONNECT" || colon == std::string::npos || target.substr(0, colon) != "127.0.0.1") {
    std::string refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
    ::send(client, refusal.data(), refusal.size(), MSG_NOSIGNAL);
    return forget(client);
  }
  auto opened = platform::openSocket(AF_INET, SOCK_STREAM, 0, /*nonBlocking=*/false);
  // If no socket could be opened, connect fails on -1 and the client gets the 502 below.
  int upstream = opened ? opened->release() : -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(target.substr(colon + 1))));
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(upstream);
    std::string refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    ::send(client, refusal.data(), refusal.size(), MSG_NOSIGNAL);
    return forget(client);
  }
  {
    std::lock_guard lock(mu_);
    // Recorded before the client is told 200, so a client whose tunnel stands already finds it in
    // tunnels().
    tunnels_.push_back(target);
    open_.push_back(upstream);
    // The destructor may have walked open_ before this socket joined it; without this, the relay
    // could wait in poll and hold up the join.
    if (stopping_) ::shutdown(upstream, SHUT_RDWR);
  }
  // The proxy's own head, with a header line of its own, as real proxies send.
  std::string established = "HTTP/1.1 200 Connection established\r\nProxy-Agent: test-proxy\r\n\r\n";
  ::send(client, established.data(), established.size(), MSG_NOSIGNAL);
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  bool open = true;
  while (open && ::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2 && open; ++i) {
      // Hang-ups and errors are read too: recv then returns 0 or -1, which ends the loop.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      // fds[1 - i] is the other side. The end of either side, or a short send, closes the whole
      // tunnel.
      open = n > 0 && ::send(fds[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
    }
  }
  forget(upstream);
  forget(client);
}

ProxyEnvironment::ProxyEnvironment(const ConnectProxy& proxy) {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    ::unsetenv(name);
  }
  ::setenv("https_proxy", proxy.url().c_str(), 1);
  ::setenv("HTTPS_PROXY", proxy.url().c_str(), 1);
}

ProxyEnvironment::~ProxyEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

// Builds the archive in memory and returns its bytes. The sources point into the entries' data
// without copying it, and libzip reads them only in zip_close, so the entries must stay unchanged
// until then.
std::string zipArchive(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close releases the archive's reference to the buffer; this second one keeps it alive for
  // reading the result.
  zip_source_keep(target);
  zip_t* zip = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("zip_open_from_source failed");
  for (const auto& entry : entries) {
    zip_int64_t index;
    if (entry.kind == ZipEntry::Kind::folder) {
      index = zip_dir_add(zip, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* data = zip_source_buffer(zip, entry.data.data(), entry.data.size(), 0);
      index = zip_file_add(zip, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
      // Once added, the source belongs to the archive; only after a failed add is it still ours to
      // free.
      if (index < 0) zip_source_free(data);
    }
    if (index < 0) throw std::runtime_error("zip: cannot add " + entry.name + ": " + zip_strerror(zip));
    auto i = static_cast<zip_uint64_t>(index);
    if (entry.kind == ZipEntry::Kind::symlink) {
      // The Unix mode sits in the upper 16 bits of the attributes. The link's target is the
      // entry's data.
      zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
    }
    if (entry.stored) zip_set_file_compression(zip, i, ZIP_CM_STORE, 0);
  }
  // The archive is written into the buffer here, so its size and bytes can be read only
  // afterwards.
  if (zip_close(zip) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(zip));
  std::string out;
  zip_stat_t st;
  zip_source_stat(target, &st);
  out.resize(st.size);
  zip_source_open(target);
  zip_source_read(target, out.data(), st.size);
  zip_source_close(target);
  zip_source_free(target);
  zip_error_fini(&error);
  return out;
}

// Overwrites the uncompressed size declared for entries whose name starts with prefix, in both
// places a zip states it, and leaves the data as it is.
std::string declaringSize(std::string zip, std::string_view prefix, std::uint32_t size) {
  auto field = [&](size_t at, int width) {
    std::uint32_t value = 0;
    // Zip fields are little-endian: the bytes 2c 01 read as 300.
    for (int i = 0; i < width; ++i) value |= std::uint32_t(static_cast<unsigned char>(zip[at + i])) << (8 * i);
    return value;
  };
  // Local headers ("PK\3\4") name the entry at 30 and hold the size at 22;
  // central records ("PK\1\2") at 46 and 24.
  struct Record {
    std::string_view signature;
    size_t nameAt, nameLength, sizeAt;
  };
  for (Record record :
       {Record{std::string_view("PK\3\4", 4), 30, 26, 22}, Record{std::string_view("PK\1\2", 4), 46, 28, 24}}) {
    for (size_t at = zip.find(record.signature); at != std::string::npos; at = zip.find(record.signature, at + 4)) {
      // The length check keeps a shorter name from matching with the help of the bytes that follow
      // it.
      if (zip.compare(at + record.nameAt, prefix.size(), prefix) != 0 ||
          field(at + record.nameLength, 2) < prefix.size()) {
        continue;
      }
      for (int i = 0; i < 4; ++i) zip[at + record.sizeAt + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    }
  }
  return zip;
}

}  // namespace brisval::testservers
