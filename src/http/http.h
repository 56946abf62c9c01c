// The launcher's one HTTP client, shared by every outgoing request: proxy
// from the environment, one cache of connections for all requests (HTTP/2
// where the server offers it, with the transfers to a host sharing one
// connection), TLS sessions resumed, the time limits below, and trust in
// the system's CAs plus an optional extra CA file, read once per client. A request is sent
// with a head handler (judge status and headers) and a body sink (take the
// body piece by piece), so downloads stream to disk without buffering.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Called once with the final response's head. Returning false refuses the
// body: the transfer stops and `send` still succeeds with this head.
using HeadHandler = std::function<bool(const ResponseHead&)>;
// Called with each piece of the body, at most 65,536 bytes. Returning false
// stops the transfer; `send` then succeeds with the head.
using BodySink = std::function<bool(std::string_view piece)>;

struct ClientOptions {
  std::string extraCAFile;         // PEM file trusted besides the system's CAs
  size_t maxIdleConnections = 16;  // idle connections kept, in all
  std::chrono::seconds idleTimeout = 90s;
  std::chrono::seconds connectTimeout = 15s;   // name resolution, TCP and TLS
  std::chrono::seconds headerTimeout = 30s;    // response head, after the request is sent
  std::chrono::seconds overallTimeout = 300s;  // whole request, body included
};

class Client {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends a GET request. Transport failures (including an error while the
  // body is read, such as a connection cut short, tagged "eof", or a time
  // limit, tagged "timeout") are errors; any HTTP status is a success.
  // Thread-safe; many calls at once run side by side. The handlers run on
  // the client's own thread while the caller waits, so they must not call
  // `get` themselves (that is refused) and should not block.
  Result<ResponseHead> get(const Request& request, const HeadHandler& onHead, const BodySink& sink);

  // True when the last answer from the URL's server (scheme, host and port)
  // came over HTTP/2, where one connection carries many transfers at once.
  bool multiplexes(std::string_view url) const;

  // Ends every transfer in progress and every later one at once with an
  // error tagged "cancelled": for shutdown, so that no caller waits out a
  // silent server's time limits.
  void cancelAll();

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
