// The launcher's one HTTP client, shared by every outgoing request: proxy
// from the environment, one cache of connections for all requests (HTTP/2
// where the server offers it, with the transfers to a host sharing one
// connection), TLS sessions resumed, the time limits below, and trust in
// the system's CAs plus an optional extra CA file, read once per client.
//
// The client's engine owns the concurrency of every transfer: one thread
// moves the bytes of all of them (one libcurl multi handle), a transfer
// starts when the limits of its group allow (the engine knows which
// servers answer over HTTP/2 and gives them the wider figures), and a
// transfer whose cancel token is cancelled ends at once. The body goes to a
// sink that runs on a sink thread the engine owns, never on the engine's
// own thread, so a sink may hash and write to disk; a transfer whose sink
// falls behind is paused until it has caught up.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "core/result.h"

namespace brisval::http {

using namespace std::chrono_literals;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string url;
  std::vector<Header> headers;
  // Limit for the whole exchange (request, headers, body); zero means only
  // the client's own limits apply.
  std::chrono::milliseconds deadline{0};
};

struct ResponseHead {
  long status = 0;
  std::vector<Header> headers;
  // The first value of a header, name matched without regard to case; empty
  // when absent.
  std::string header(std::string_view name) const;
};

// Called once with the final response's head, on the engine's thread: it
// must only judge the head (no file, no lock held long). Returning false
// refuses the body: the transfer stops and still succeeds with this head.
using HeadHandler = std::function<bool(const ResponseHead&)>;
// Called with each piece of the body, at most 65,536 bytes, in order, on a
// sink thread. Returning false stops the transfer, which then succeeds with
// the head; pieces already received are not handed over after that.
using BodySink = std::function<bool(std::string_view piece)>;

// How many transfers of one group run at once (0: no limit). A server that
// answered over HTTP/2 carries many transfers on one connection, so it gets
// the wider figures; HTTP/1.1 needs a connection for each.
struct Limits {
  size_t perHost = 0;             // to one server (scheme, host and port) over HTTP/1.1
  size_t perMultiplexedHost = 0;  // to one that answers over HTTP/2
  size_t total = 0;               // of the group, in all
  size_t totalMultiplexed = 0;    // in all, once one of the group's servers answers over HTTP/2
};

// Transfers that share one set of limits, such as the mods of one
// installation. The counts are the engine's own.
struct GroupState;
using Group = std::shared_ptr<GroupState>;
Group makeGroup(const Limits& limits);

// One transfer handed to the engine.
struct Transfer {
  Request request;
  HeadHandler onHead = {};
  BodySink sink = {};
  // Ends the transfer at once when cancelled, whether it waits or runs.
  CancelToken cancel = {};
  // The limits it counts against; none when empty.
  Group group = {};
  // Not started before this time (a pause before a retry); the cancel
  // token ends the wait too.
  std::chrono::steady_clock::time_point notBefore = {};
  // Goes ahead of the transfers that wait (a retry of work that has begun
  // goes before work that has not).
  bool ahead = false;
  // Asked on the engine's thread just before the transfer starts; false
  // drops it, and it ends as cancelled. Must be quick.
  std::function<bool()> starting = {};
  // Called once with the outcome, on the sink thread after the last piece:
  // what `get` returns.
  std::function<void(Result<ResponseHead>)> ended = {};
};

struct ClientOptions {
  std::string extraCAFile;         // PEM file trusted besides the system's CAs
  size_t maxIdleConnections = 16;  // idle connections kept, in all
  std::chrono::seconds idleTimeout = 90s;
  std::chrono::seconds connectTimeout = 15s;   // name resolution, TCP and TLS
  std::chrono::seconds headerTimeout = 30s;    // response head, after the request is sent
  std::chrono::seconds overallTimeout = 300s;  // whole request, body included
  // Once the answer's head has begun: a transfer that receives nothing for
  // this long ends as timed out (so the caller tries again or moves on to
  // another source); a transfer the engine paused because its sink fell
  // behind is not stalled. Zero: no such limit.
  std::chrono::seconds stallTimeout = 30s;
};

class Client {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Hands a transfer to the engine and returns at once; `ended` tells how
  // it went. Transport failures (including an error while the body is read,
  // such as a connection cut short, tagged "eof", a time limit or a stall,
  // tagged "timeout", or the cancel token, tagged "cancelled") are errors; any
  // HTTP status is a success. Thread-safe.
  void submit(Transfer transfer);

  // Calls `ended` on the sink thread at `time`, with a head of status 0,
  // or at once with the cancelled error when `cancel` is cancelled first: a
  // pause that holds no thread.
  void after(std::chrono::steady_clock::time_point time, const CancelToken& cancel,
             std::function<void(Result<ResponseHead>)> ended);

  // Sends a GET request and waits for its outcome, as `submit` tells it.
  // The handlers run on the client's threads while the caller waits, so
  // they must not call `get` themselves (that is refused); `ended` may
  // submit the next transfer.
  Result<ResponseHead> get(const Request& request, const HeadHandler& onHead, const BodySink& sink,
                           const CancelToken& cancel = {});

  struct Engine;

 private:
  friend Result<std::unique_ptr<Client>> makeClient(const ClientOptions& options);
  explicit Client(std::unique_ptr<Engine> engine);
  std::unique_ptr<Engine> engine_;
};

Result<std::unique_ptr<Client>> makeClient(const ClientOptions& options);

// The options every launcher build uses: the limits above and the build's
// extra CA file.
ClientOptions launcherClientOptions();

// ---------------------------------------------------------------------------
// URLs: the one parser for every address the launcher checks or rewrites. It
// reads the scheme and the authority (user information, host, port) the way
// the client above will when asked for the address, and keeps path, query
// and fragment exactly as written.

struct Url {
  std::string scheme;                        // lower case
  std::optional<std::string> userinfo;       // before "@": the user, and ":" and a password when given
  std::string host;                          // an IPv6 literal in brackets, with any "%25" zone
  std::string port;                          // digits, empty when none
  std::string path = {};                     // as written, dot segments kept; empty when none
  std::optional<std::string> query = {};     // after "?", up to "#"
  std::optional<std::string> fragment = {};  // after "#"
};

// The parts of an absolute URL of any scheme with a host, or nothing when it
// is not one (text before or after the URL, spaces or control characters, a
// bad host or port). Like libcurl, takes one to three slashes after the
// scheme.
std::optional<Url> parseUrl(std::string_view text);
// The URL of the parts: scheme "://" [userinfo "@"] host [":" port] path
// ["?" query] ["#" fragment]. Gives back the text parseUrl read, apart from
// letter case in the scheme, the slashes after it, and what the client
// itself normalises in the authority (such as "127.1" to "127.0.0.1").
std::string formatUrl(const Url& url);
// The host in lower case, the form in which host names are compared.
std::string hostKey(const Url& url);
// True when the address is for https as written: it begins with "https://".
// The launcher sends nothing else, and redirects only to https.
bool isHttpsURL(std::string_view text);

// An address from outside (a server's answer, a manifest) that passed the
// one check below. The system's opener takes nothing else, so no address
// reaches the player's browser unchecked.
class OpenableAddress {
 public:
  const std::string& text() const { return text_; }

 private:
  explicit OpenableAddress(std::string text) : text_(std::move(text)) {}
  friend std::optional<OpenableAddress> openableAddress(std::string_view, std::span<const std::string_view>);
  std::string text_;
};

// The one check for an address that the player's browser is to open: https
// on one of `hosts` (exactly as written there, an optional port allowed),
// rebuilt from its parsed parts with the scheme in lower case. Refused,
// because a browser may read another host in it than this check does: user
// information, backslashes, percent signs in the host, spaces and control
// characters, bytes outside printable ASCII, and anything the URL parser
// reads otherwise than written (other than two slashes after the scheme, an
// empty port or one with leading zeros).
std::optional<OpenableAddress> openableAddress(std::string_view address, std::span<const std::string_view> hosts);

// Host name -> host name to try first. Keys are lower case.
struct HostAlias {
  std::string_view host;
  std::string_view alias;
};
// `text` with its host replaced by the alias of that host (the port and the
// rest kept), in the standard form ("/" for an empty path, no empty query or
// fragment), when it parses and its host, in lower case, has one.
std::optional<std::string> aliasedURL(std::string_view text, std::span<const HostAlias> aliases);

}  // namespace brisval::http
