// The loopback HTTP server under the route table, on libmicrohttpd.
//
// Every request is judged on its head, before a byte of its body is read:
// the Host rule, the size of the head, the token of its route and the form
// of its body. A connection is bounded in memory, in the time one request
// may take, and in number; connections that never showed the token make way
// for new ones, so the page's own polling always finds room.
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "control/control.h"
#include "text/text.h"

namespace brisval::control {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t maxHeadBytes = 16 * 1024;
constexpr size_t maxHeadLines = 100;
constexpr size_t maxBodyBytes = 4096;
constexpr auto requestDeadline = 10s;
// Open connections; past this the oldest one that never carried the token
// is closed. The library's own limit sits well above, only as a backstop for
// a burst of connections faster than closed ones are cleaned up, so that a
// new connection is always seen (and can push out an older one).
constexpr unsigned maxConnections = 64;
constexpr unsigned hardConnectionLimit = 1000;
// The library keeps the head, its parsed fields and the read and write
// buffers of one connection in this much memory; a longer head is refused.
constexpr size_t connectionMemory = 32 * 1024;
constexpr size_t connectionStack = 1024 * 1024;

// A new connection has this long to send a head before a newer one may push
// it out: the page's own requests arrive within milliseconds.
constexpr auto headGrace = 500ms;

// One open connection, as the sweeper and the admission rule see it.
struct Connection {
  int fd = -1;
  Clock::time_point opened;
  Clock::time_point since;  // start of the request under way (or of the idle wait)
  bool trusted = false;     // some request on it carried the token
  bool closing = false;     // cut, and not yet dropped by the library
};

// One request while it is received: its head, as the handlers read it, and
// the body gathered so far.
struct Exchange {
  Request request;
  std::string version;  // counts towards the size of the head
  const Route* route = nullptr;
};

}  // namespace

struct Server::Impl {
  const App* app = nullptr;
  std::vector<Route> routes;
  int port = 0;
  MHD_Daemon* daemon = nullptr;

  std::mutex mu;  // guards everything below
  std::list<Connection> connections;
  bool stopping = false;
  std::condition_variable wake;
  std::thread sweeper;

  // Closes the socket under the library's feet: its next read ends and it
  // drops the connection. Only called under `mu`, for a connection still in
  // the list, whose descriptor therefore is still open.
  static void cut(Connection& c) {
    ::shutdown(c.fd, SHUT_RDWR);
    c.closing = true;
  }

  // Past the bound, room is made by closing the oldest connection that
  // never carried the token, preferring those that had their time to send
  // a head (a young one may be the page's request still on its way); the
  // newcomer itself only when every other connection carried the token.
  void started(Connection& c) {
    std::lock_guard lock(mu);
    auto open = std::count_if(connections.begin(), connections.end(), [](const Connection& o) { return !o.closing; });
    if (open <= static_cast<std::ptrdiff_t>(maxConnections)) return;
    auto now = Clock::now();
    auto candidate = [&](bool hadTime) {
      return std::find_if(connections.begin(), connections.end(), [&](const Connection& o) {
        return !o.trusted && !o.closing && &o != &c && (!hadTime || now - o.opened > headGrace);
      });
    };
    auto victim = candidate(true);
    if (victim == connections.end()) victim = candidate(false);
    cut(victim != connections.end() ? *victim : c);
  }

  void sweep() {
    std::unique_lock lock(mu);
    while (!stopping) {
      wake.wait_for(lock, 250ms);
      auto now = Clock::now();
      for (auto& c : connections) {
        if (!c.closing && now - c.since > requestDeadline) cut(c);
      }
    }
  }

  std::optional<Refusal> judgeHead(MHD_Connection* connection, const Exchange& exchange) const;
};

namespace {

Server::Impl& implOf(void* cls) {
  return *static_cast<Server::Impl*>(cls);
}

Connection* connectionOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}

void onConnection(void* cls, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code) {
  auto& impl = implOf(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    Connection* c = nullptr;
    {
      std::lock_guard lock(impl.mu);
      auto now = Clock::now();
      c = &impl.connections.emplace_back(Connection{info ? info->connect_fd : -1, now, now, false, false});
    }
    *context = c;
    impl.started(*c);
    return;
  }
  // Closed: the descriptor is still open here and is closed after this
  // returns, so the sweeper never touches a reused descriptor.
  auto* c = static_cast<Connection*>(*context);
  if (!c) return;
  std::lock_guard lock(impl.mu);
  impl.connections.remove_if([&](const Connection& other) { return &other == c; });
  *context = nullptr;
}

void onCompleted(void* cls, MHD_Connection* connection, void** requestContext, MHD_RequestTerminationCode) {
  delete static_cast<Exchange*>(*requestContext);
  *requestContext = nullptr;
  auto& impl = implOf(cls);
  if (Connection* c = connectionOf(connection)) {
    std::lock_guard lock(impl.mu);
    c->since = Clock::now();  // the next request's time starts now
  }
}

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<Headers*>(cls)->emplace(key, value ? value : "");
  return MHD_YES;
}

MHD_Result collectParam(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<std::vector<std::pair<std::string, std::string>>*>(cls)->emplace_back(key, value ? value : "");
  return MHD_YES;
}

// A single byte range of a body of `size` bytes ("bytes=A-B", "bytes=A-",
// "bytes=-N"), as offset and length; none when the text is not one
// satisfiable range (several ranges are answered with the whole body).
std::optional<std::pair<size_t, size_t>> byteRange(std::string_view text, size_t size) {
  if (!text.starts_with("bytes=") || size == 0) return std::nullopt;
  text.remove_prefix(6);
  auto dash = text.find('-');
  if (dash == std::string_view::npos || text.find(',') != std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<size_t> {
    size_t n = 0;
    if (digits.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
  };
  auto first = number(text.substr(0, dash));
  auto last = number(text.substr(dash + 1));
  if (!first) {
    if (!last || *last == 0) return std::nullopt;
    size_t length = std::min(*last, size);
    return std::pair{size - length, length};
  }
  if (*first >= size) return std::nullopt;
  size_t end = last ? std::min(*last, size - 1) : size - 1;
  if (end < *first) return std::nullopt;
  return std::pair{*first, end - *first + 1};
}

MHD_Result send(MHD_Connection* connection, const Request& req, const Response& res) {
  int status = res.status;
  std::string_view body = res.body;
  std::string contentRange;
  if (status == 0) {
    // A handler that leaves the status unset serves static content: 200,
    // or 206 for a request that asked for one byte range of it.
    status = 200;
    if (req.method == "GET" && req.headers.contains("Range")) {
      if (auto range = byteRange(headerValue(req, "Range"), body.size())) {
        status = 206;
        contentRange = "bytes " + std::to_string(range->first) + "-" +
                       std::to_string(range->first + range->second - 1) + "/" + std::to_string(body.size());
        body = body.substr(range->first, range->second);
      }
    }
  }
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  for (const auto& [name, value] : res.headers) {
    if (text::equalIgnoringASCIICase(name, "Content-Length")) continue;  // the library counts the body itself
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  if (!contentRange.empty()) MHD_add_response_header(response, "Content-Range", contentRange.c_str());
  MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result sendRefusal(MHD_Connection* connection, const Request& req, Refusal refusal) {
  Response res;
  refuse(res, refusal.status, refusal.message);
  return send(connection, req, res);
}

}  // namespace

std::optional<Refusal> Server::Impl::judgeHead(MHD_Connection* connection, const Exchange& exchange) const {
  const Request& req = exchange.request;
  // Only this server's own names: a page of another site that had its
  // name point at 127.0.0.1 sends that name, and is refused on every route.
  std::string host(headerValue(req, "Host"));
  std::string portSuffix = ":" + std::to_string(port);
  bool ownHost = host.ends_with(portSuffix) &&
                 (host == "127.0.0.1" + portSuffix || text::equalIgnoringASCIICase(host, "localhost" + portSuffix));
  if (req.headers.count("Host") != 1 || !ownHost) return Refusal{403, forbidden};

  size_t lines = MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr);
  size_t bytes = req.method.size() + req.path.size() + exchange.version.size() + 4;
  for (const auto& [name, value] : req.query) bytes += name.size() + value.size() + 2;
  for (const auto& [name, value] : req.headers) bytes += name.size() + value.size() + 4;
  if (lines > maxHeadLines || bytes > maxHeadBytes) return Refusal{431, "request header too large"};

  // Nothing past the head is read for a request without the token.
  if (auto refusal = tokenRefusal(*app, *exchange.route, req)) return refusal;

  // A body only with its length told up front, small, and as it is.
  if (req.headers.contains("Transfer-Encoding")) return Refusal{411, "length required"};
  if (req.headers.contains("Content-Encoding")) return Refusal{415, "unsupported content encoding"};
  if (req.headers.contains("Content-Length")) {
    std::string_view text = headerValue(req, "Content-Length");
    size_t length = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        req.headers.count("Content-Length") != 1) {
      return Refusal{400, "bad request"};
    }
    if (length > maxBodyBytes) return Refusal{413, "request body too large"};
  }
  return std::nullopt;
}

namespace {

MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method, const char* version,
                     const char* upload, size_t* uploadSize, void** requestContext) {
  auto& impl = implOf(cls);
  auto* exchange = static_cast<Exchange*>(*requestContext);
  if (!exchange) {
    // The head is complete; nothing of the body has been read yet.
    exchange = new Exchange;
    *requestContext = exchange;
    auto& req = exchange->request;
    req.method = method;
    req.path = url;
    exchange->version = version;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader, &req.headers);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collectParam, &req.query);
    exchange->route = &matchRoute(impl.routes, req.path);
    if (auto refusal = impl.judgeHead(connection, *exchange)) {
      return sendRefusal(connection, req, *refusal);
    }
    if (Connection* c = connectionOf(connection)) {
      std::lock_guard lock(impl.mu);
      c->trusted = true;
    }
    return MHD_YES;
  }
  if (*uploadSize > 0) {
    auto& body = exchange->request.body;
    if (body.size() + *uploadSize > maxBodyBytes) return MHD_NO;  // more than its Content-Length said
    body.append(upload, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  Response res;
  try {
    dispatch(*impl.app, *exchange->route, exchange->request, res);
  } catch (const std::exception&) {
    // Nothing may unwind into the library's C code.
    res = Response();
    refuse(res, 500, "internal error");
  }
  return send(connection, exchange->request, res);
}

}  // namespace

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  stop();
}

int Server::port() const {
  return impl_->port;
}

void Server::stop() {
  if (!impl_->daemon) return;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->sweeper.join();
  MHD_stop_daemon(impl_->daemon);
  impl_->daemon = nullptr;
}

Result<std::unique_ptr<Server>> startServer(const App& app, std::vector<Route> routes) {
  auto impl = std::make_unique<Server::Impl>();
  impl->app = &app;
  impl->routes = std::move(routes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  // One thread per connection: a slow client holds only its own thread, and
  // a handler that waits (the account list) holds only its own request.
  impl->daemon = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC, 0, nullptr, nullptr,
      onRequest, impl.get(), MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address), MHD_OPTION_CONNECTION_LIMIT,
      hardConnectionLimit, MHD_OPTION_CONNECTION_MEMORY_LIMIT, connectionMemory, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(std::chrono::seconds(requestDeadline).count()), MHD_OPTION_THREAD_STACK_SIZE,
      connectionStack, MHD_OPTION_NOTIFY_CONNECTION, onConnection, impl.get(), MHD_OPTION_NOTIFY_COMPLETED, onCompleted,
      impl.get(), MHD_OPTION_END);
  if (!impl->daemon) return makeError("не удалось открыть порт управления на 127.0.0.1");
  const MHD_DaemonInfo* info = MHD_get_daemon_info(impl->daemon, MHD_DAEMON_INFO_BIND_PORT);
  impl->port = info ? info->port : 0;
  if (impl->port <= 0) {
    MHD_stop_daemon(impl->daemon);
    return makeError("не удалось открыть порт управления на 127.0.0.1");
  }
  impl->sweeper = std::thread([raw = impl.get()] { raw->sweep(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

}  // namespace brisval::control
