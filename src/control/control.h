// The loopback control server the page talks to: the route table, the token
// rules that guard every route, the one form of every refusal, the state
// document, the settings command and the licence texts. Handlers only
// validate, copy state, save settings or start a task, and answer at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "core/result.h"
#include "jsonio/jsonio.h"
#include "state/state.h"

namespace brisval::control {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

enum class TokenIn { query, header };

struct Route {
  std::string path;  // exact path, or a prefix when it ends with "/" and `prefix` is set
  bool prefix = false;
  TokenIn token = TokenIn::header;
  Handler handler;
};

// The handlers that other subsystems add to the table. Any left empty answer
// as a route that does not exist yet (404, or 403 without the token).
struct ExternalHandlers {
  Handler page;           // "/" (and every path no route claims)
  Handler asset;          // "/ui/..."
  Handler play;           // POST /api/play
  Handler login;          // POST /api/login
  Handler openMicrosoft;  // POST /api/open-microsoft
};

// The ten routes in their order, every handler bound to `app`.
std::vector<Route> buildRoutes(App& app, ExternalHandlers external);

// The route that serves `path`: the exact paths match only themselves, the
// "/ui/" prefix every path below it, and every other path goes to the page.
const Route& matchRoute(const std::vector<Route>& routes, std::string_view path);

// Token checks, comparing in constant time. `authorized` is the header check
// of the command and state routes; `queryAuthorized` that of the page-like
// routes (first value of the query parameter "token").
bool authorized(const App& app, const httplib::Request& request);
bool queryAuthorized(const App& app, const httplib::Request& request);
bool tokenMatches(std::string_view expected, std::string_view given);

// Every refusal: plain text, "nosniff", the message and one line feed.
void refuse(httplib::Response& response, int status, std::string_view message);
inline constexpr std::string_view notFound = "404 page not found";
inline constexpr std::string_view forbidden = "forbidden";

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
