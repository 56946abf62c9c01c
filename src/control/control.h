// The loopback control server the page talks to, and the launcher's one HTTP
// edge: the whole route table, the token and method rules each route states
// and the server applies before any handler runs, the decoding of every
// request and the writing of every answer (the one form of every refusal,
// the state document, the settings command, the licence texts). The
// subsystems behind the routes offer plain functions and know nothing of
// HTTP. Handlers only validate, copy state, save settings or start a task,
// and answer at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "http/http.h"
#include "jsonio/jsonio.h"
#include "signin/signin.h"
#include "state/state.h"
#include "tasks/tasks.h"

namespace brisval::control {

// Header names compare without regard to letter case, as HTTP has them.
struct HeaderNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// Header lines by name in any letter case. Lines of one name keep the order
// they came in; a response sends its lines in the order of their names.
using Headers = std::multimap<std::string, std::string, HeaderNameLess>;

// A request as a handler sees it: its path without the query, the query's
// parameters decoded and in the order they came, its header lines and its
// body.
struct Request {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  Headers headers;
  std::string body;
};

// The value of the first header line `name`, or "" without one.
std::string_view headerValue(const Request& request, std::string_view name);
// The first value of the query parameter `name` (exactly as written), or ""
// without one.
std::string_view queryValue(const Request& request, std::string_view name);

// A handler's answer. A status left at 0 marks static content: the server
// answers it 200, or 206 with the one byte range a GET asked for.
struct Response {
  int status = 0;
  Headers headers;
  std::string body;
};

// Sets the body and its Content-Type, replacing one set before.
void setContent(Response& response, std::string body, std::string_view contentType);

using Handler = std::function<void(const Request&, Response&)>;

// Where a route wants the token: page-like routes (the page, its files, the
// licence texts) in the query parameter "token", since the web view loads
// them by address; command and state routes in the header
// "X-Brisvalen-Token", which another site's page cannot set.
enum class TokenIn { query, header };

// The methods a route answers. Commands change things, so they are POST only.
enum class Methods { any, postOnly };

// One row of the route table. Its token and method rules are checked by the
// server (see `routeRefusal`), so a handler runs only for a request that
// passed them and never checks them itself.
struct Route {
  std::string path;  // exact path, or a prefix when it ends with "/" and `prefix` is set
  bool prefix = false;
  TokenIn token = TokenIn::header;
  Methods methods = Methods::any;
  Handler handler;
};

// The launcher's twelve routes in their order: the page, the three licence
// texts, the state document, the commands play, sign-in, settings and
// open-Microsoft, the page's files, the support report and open-update.
// The play and sign-in tasks run on `tasks`; `opener` shows the sign-in page
// and the launcher's download page.
std::vector<Route> routeTable(App& app, tasks::Tasks& tasks, const signin::UrlOpener& opener);

// The route that serves `path`: the exact paths match only themselves, the
// "/ui/" prefix every path below it, and every other path goes to the page.
const Route& matchRoute(const std::vector<Route>& routes, std::string_view path);

// Compares tokens in constant time.
bool tokenMatches(std::string_view expected, std::string_view given);

// Every refusal: plain text, "nosniff", the message and one line feed.
void refuse(Response& response, int status, std::string_view message);
inline constexpr std::string_view notFound = "404 page not found";
inline constexpr std::string_view forbidden = "forbidden";

struct Refusal {
  int status;
  std::string_view message;
};

// The route's own rules, in the order the server applies them. The token
// must be where the route wants it (the first value of the query parameter
// for page-like routes, the header for the others): a page-like route
// refuses as a path that does not exist (404 "404 page not found"), any
// other route with 403 "forbidden". `methodRefusal` then refuses a method
// the route does not answer (403 "forbidden").
std::optional<Refusal> tokenRefusal(const App& app, const Route& route, const Request& request);
std::optional<Refusal> methodRefusal(const Route& route, const Request& request);

// The one way into a handler: the route's token and method rules, then its
// handler; a refusal is answered in the one refusal form.
void dispatch(const App& app, const Route& route, const Request& request, Response& response);

// Decodes a command body: the first JSON value within its first 4096 bytes.
Result<jsonio::Json> decodeCommandBody(std::string_view body);

// The state document: one JSON object and a line feed, fields copied under
// one hold of the lock.
std::string stateDocument(const App& app);

// The loopback HTTP server on 127.0.0.1 with an OS-chosen port. Each
// request is judged on its head before its body is read: the Host must be
// "127.0.0.1:<port>" or "localhost:<port>" (else 403 "forbidden"), the head
// at most 16 KiB in at most 100 header lines (431), the route's token
// present (403 "forbidden", or 404 "404 page not found" on page-like
// routes), and a body only with a Content-Length of at most 4096 bytes
// (413), never with Transfer-Encoding (411) or Content-Encoding (415). One
// request may take 10 s, a connection holds at most 32 KiB, and at most 64
// connections stay open: past that the oldest one that never carried the
// token is closed (first those that had half a second to send their head).
// No route sends CORS headers.
class Server {
 public:
  ~Server();  // stops serving
  int port() const;
  // Closes the listener and ends the serving task.
  void stop();
  struct Impl;

 private:
  friend Result<std::unique_ptr<Server>> startServer(const App& app, std::vector<Route> routes);
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Opens the listener and serves it on background threads; `app` gives the
// token the head checks compare with.
Result<std::unique_ptr<Server>> startServer(const App& app, std::vector<Route> routes);

}  // namespace brisval::control
