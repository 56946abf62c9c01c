/*
 * Builds the route table, the rules applied ahead of each handler, and the handlers for state,
 * settings and licences. A path goes through matchRoute to a Route, dispatch applies that route's
 * token and method rules, and then either the handler or refuse fills the Response. The handlers
 * share one App by reference, so it must outlive the table. Its changing fields are guarded by
 * app.mu: a state poll copies them and lets go before it builds JSON, while settings holds on
 * until the new config is saved and in memory.
 */
#include "control/control.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "core/embedded.h"
#include "text/text.h"

// The licence texts carried by the executable (see CMakeLists.txt).
extern "C" const char license_tool_begin[], license_tool_end[];
extern "C" const char license_webview_begin[], license_webview_end[];
extern "C" const char license_notices_begin[], license_notices_end[];

namespace brisval::control {
namespace {

// decodeCommandBody cuts a body to this size instead of refusing it, so a JSON value that runs
// past the cut reaches the decoder incomplete.
constexpr size_t maxCommandBody = 4096;

// A route whose subsystem is not part of this build answers, past its
// token and method rules, as a path that does not exist.
Handler orMissing(Handler handler) {
  // An empty std::function tests false, and calling one would throw std::bad_function_call, so the
  // table gets a working handler in its place.
  if (handler) return handler;
  return [](const Request&, Response& res) { refuse(res, 404, notFound); };
}

void license(App&, const Request& req, Response& res) {
  std::string_view tool = embeddedBytes(license_tool_begin, license_tool_end);
  std::string_view webview = embeddedBytes(license_webview_begin, license_webview_end);
  std::string body;
  if (req.path == "/licenses/webview") {
    body = webview;
  } else if (req.path == "/licenses/all") {
    // Notices, tool and web view, parted by one line feed each: texts of 10, 20 and 30 bytes give
    // a body of 62.
    body.append(embeddedBytes(license_notices_begin, license_notices_end));
    body += '\n';
    body.append(tool);
    body += '\n';
    body.append(webview);
  } else {
    // The portablemc path ends up here, as would a further route bound to this function without a
    // branch of its own.
    body = tool;
  }
  res.status = 200;
  setContent(res, std::move(body), "text/plain; charset=utf-8");
}

void state(App& app, const Request&, Response& res) {
  res.status = 200;
  res.headers.emplace("Cache-Control", "no-store");
  // stateDocument locks app.mu itself, so it has to return before the guard below takes the same
  // mutex.
  setContent(res, stateDocument(app), "application/json");
  // The server status watcher pings only while the page is looking. Noted
  // after the document is made, so a ping this poll sets off shows in the
  // next one.
  std::lock_guard lock(app.mu);
  app.pagePolled = std::chrono::steady_clock::now();
}

void settings(App& app, const Request& req, Response& res) {
  constexpr std::string_view badMemory = "Выбери от 4 до 12 ГБ";
  auto body = decodeCommandBody(req.body);
  // An array such as [6] decodes well, so being an object is checked separately. Both cases get
  // the message for a wrong amount.
  if (!body || !body->is_object()) return refuse(res, 400, badMemory);
  std::int64_t memory = 0;
  bool typeError = false;
  // memory starts at 0, outside 4 to 12, so a key that readInt leaves unset is refused by the
  // range check.
  jsonio::readInt(*body, "memoryGB", memory, typeError);
  if (typeError || memory < 4 || memory > 12) return refuse(res, 400, badMemory);

  // The lock stays held through the write, so that no task can begin between
  // the busy check and the new settings taking effect.
  std::lock_guard lock(app.mu);
  if (app.task != TaskKind::none)
    return refuse(res, 409, "Настройки можно менять после закрытия игры или завершения входа");
  // The change is made on a copy and put into app.config after the save succeeds, so a failed save
  // leaves the running settings as they were. Copying the whole config also carries the other
  // fields, such as Mode and Nick, into the saved file.
  Config updated = app.config;
  updated.MemoryGB = memory;
  if (!saveConfig(app.root, updated)) {
    return refuse(res, 500, "Не удалось сохранить настройки");
  }
  app.config = updated;
  res.status = 204;
}

std::string quotedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    // The comma goes before each item but the first, so an empty list gives [] and two names give
    // ["Steve","Alex"].
    if (i) out += ',';
    out += jsonio::quote(items[i]);
  }
  return out + "]";
}

}  // namespace

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  // Both sides are folded alike, so names that differ in ASCII case are equivalent keys. The
  // unsigned casts order bytes above 127 the same way whether or not char is signed on the
  // platform.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(text::lowerASCII(x)) < static_cast<unsigned char>(text::lowerASCII(y));
  });
}

std::string_view headerValue(const Request& req, std::string_view name) {
  // A multimap keeps equal keys in the order they were inserted, so first is the line that came
  // first. The view returned points into req and is valid as long as that header line is.
  auto [first, last] = req.headers.equal_range(name);
  return first == last ? std::string_view() : std::string_view(first->second);
}

std::string_view queryValue(const Request& req, std::string_view name) {
  // Scanning in arrival order makes the first of token=a&token=b win. A missing parameter and an
  // empty one look the same to the caller.
  for (const auto& [key, value] : req.query) {
    if (key == name) return value;
  }
  return {};
}

void setContent(Response& res, std::string body, std::string_view contentType) {
  res.body = std::move(body);
  // A multimap keeps equal keys side by side, so emplace without this erase would send two
  // Content-Type lines.
  res.headers.erase("Content-Type");
  res.headers.emplace("Content-Type", contentType);
}

bool tokenMatches(std::string_view expected, std::string_view given) {
  // Same length first (the length is no secret: it is always 48), then a
  // comparison whose time does not depend on where the texts differ.
  if (expected.empty() || given.size() != expected.size()) return false;
  return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

std::optional<Refusal> tokenRefusal(const App& app, const Route& route, const Request& req) {
  // Just the place the route names is looked at, so the right token in the other place is still
  // refused. app.token is read without app.mu and therefore must be set before requests are
  // served.
  if (route.token == TokenIn::query) {
    if (tokenMatches(app.token, queryValue(req, "token"))) return std::nullopt;
    return Refusal{404, notFound};
  }
  if (tokenMatches(app.token, headerValue(req, "X-Brisvalen-Token"))) return std::nullopt;
  return Refusal{403, forbidden};
}

std::optional<Refusal> methodRefusal(const Route& route, const Request& req) {
  if (route.methods == Methods::postOnly && req.method != "POST") return Refusal{403, forbidden};
  return std::nullopt;
}

void dispatch(const App& app, const Route& route, const Request& req, Response& res) {
  auto refusal = tokenRefusal(app, route, req);
  // The method is judged after the token has passed, so a caller without the token gets the same
  // answer whatever methods the route takes.
  if (!refusal) refusal = methodRefusal(route, req);
  if (refusal) return refuse(res, refusal->status, refusal->message);
  route.handler(req, res);
}

void refuse(Response& res, int status, std::string_view message) {
  res.status = status;
  // Tells the browser to keep to the declared text/plain and not guess another type from the body.
  res.headers.emplace("X-Content-Type-Options", "nosniff");
  std::string body(message);
  body += '\n';
  setContent(res, std::move(body), "text/plain; charset=utf-8");
}

Handler openAddressHandler(App& app, std::string App::*address, AddressCheck check, std::string_view nothingToOpen,
                           UrlOpener opener) {
  // The member pointer is followed at each call, so the address is the one App holds at that time.
  // The refusal is copied into a string because the handler can outlive the view it was given.
  return [&app, address, check, refusal = std::string(nothingToOpen), opener = std::move(opener)](const Request&,
                                                                                                  Response& res) {
    std::string url;
    {
      // The lock covers just the copy, so check and opener run without holding up whoever needs
      // app.mu.
      std::lock_guard lock(app.mu);
      url = app.*address;
    }
    auto checked = check(url);
    if (!checked) return refuse(res, 409, refusal);
    opener(*checked);
    res.status = 204;
  };
}

Result<jsonio::Json> decodeCommandBody(std::string_view body) {
  return jsonio::decodeFirstValue(body.substr(0, std::min(body.size(), maxCommandBody)));
}

std::string stateDocument(const App& app) {
  // One hold for all the copies makes the fields agree with each other: busy and task, for
  // example, come from the same app.task. The quoting below needs no lock.
  std::unique_lock lock(app.mu);
  std::string status = app.status;
  std::vector<std::string> logs(app.logs.begin(), app.logs.end());
  bool busy = app.task != TaskKind::none;
  std::int64_t progress = app.progress;
  std::string version = app.version;
  std::vector<std::string> accounts = app.accounts;
  std::string msaCode = app.msaCode;
  std::string msaURL = app.msaURL;
  Config config = app.config;
  std::string task(taskName(app.task));
  bool gameRunning = app.gameRunning;
  std::string networkStatus = app.networkStatus;
  std::string serverStatus = app.serverStatus;
  std::string serverMotd = app.serverMotd;
  bool statusIsError = app.statusIsError;
  bool serverOnline = app.serverOnline;
  std::string voiceStatus = app.voiceStatus;
  std::string launcherUpdate = app.launcherUpdate;
  std::string launcherUpdateURL = app.launcherUpdateURL;
  lock.unlock();

  // The result is a plain char pointer, so the callers wrap it in std::string before joining it to
  // a literal with +.
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string doc = "{";
  doc += "\"status\":" + jsonio::quote(status);
  doc += ",\"logs\":" + quotedList(logs);
  doc += ",\"busy\":" + std::string(flag(busy));
  doc += ",\"progress\":" + std::to_string(progress);
  doc += ",\"version\":" + jsonio::quote(version);
  doc += ",\"accounts\":" + quotedList(accounts);
  doc += ",\"msaCode\":" + jsonio::quote(msaCode);
  doc += ",\"msaURL\":" + jsonio::quote(msaURL);
  doc += ",\"mode\":" + jsonio::quote(config.Mode);
  doc += ",\"nick\":" + jsonio::quote(config.Nick);
  doc += ",\"memoryGB\":" + std::to_string(config.MemoryGB);
  doc += ",\"task\":" + jsonio::quote(task);
  doc += ",\"gameRunning\":" + std::string(flag(gameRunning));
  doc += ",\"networkStatus\":" + jsonio::quote(networkStatus);
  // Keys added after the first release follow, each only when it has a
  // value, so the document of an idle launcher reads as it always did.
  for (const auto& [key, value] : {std::pair{"serverStatus", &serverStatus},
                                   {"serverMotd", &serverMotd},
                                   {"voiceStatus", &voiceStatus},
                                   {"launcherUpdate", &launcherUpdate},
                                   {"launcherUpdateURL", &launcherUpdateURL}}) {
    // An empty text leaves its key out altogether, so a reader has to take a missing key as empty.
    if (!value->empty()) doc += ",\"" + std::string(key) + "\":" + jsonio::quote(*value);
  }
  // The facts the page styles its lines by, so that it never has to judge
  // the words: only when true, like the texts above only when set.
  for (const auto& [key, value] : {std::pair{"statusIsError", statusIsError}, {"serverOnline", serverOnline}}) {
    if (value) doc += ",\"" + std::string(key) + "\":true";
  }
  doc += "}\n";
  return doc;
}

std::vector<Route> buildRoutes(App& app, ExternalHandlers ext) {
  auto bind = [&app](void (*fn)(App&, const Request&, Response&)) -> Handler {
    // app refers to the App itself and fn is copied, so the handler stays usable after bind and
    // buildRoutes are gone.
    return [&app, fn](const Request& req, Response& res) { fn(app, req, res); };
  };
  using enum TokenIn;
  using enum Methods;
  // The page has to stay the first row, because matchRoute falls back to the front of the table.
  return {
      {"/", false, query, any, orMissing(std::move(ext.page))},
      {"/licenses/portablemc", false, query, any, bind(license)},
      {"/licenses/webview", false, query, any, bind(license)},
      {"/licenses/all", false, query, any, bind(license)},
      {"/api/state", false, header, any, bind(state)},
      {"/api/play", false, header, postOnly, orMissing(std::move(ext.play))},
      {"/api/login", false, header, postOnly, orMissing(std::move(ext.login))},
      {"/api/settings", false, header, postOnly, bind(settings)},
      {"/api/open-microsoft", false, header, postOnly, orMissing(std::move(ext.openMicrosoft))},
      {"/ui/", true, query, any, orMissing(std::move(ext.asset))},
  };
}

const Route& matchRoute(const std::vector<Route>& routes, std::string_view path) {
  for (const auto& route : routes) {
    // The first matching row wins. The page's row is not a prefix, or its "/" would match each
    // path ahead of the rest.
    if (route.prefix ? path.starts_with(route.path) : path == route.path) return route;
  }
  // front() needs a table that is not empty, and the reference is valid as long as that table is
  // unchanged.
  return routes.front();  // the page answers every other path (with 404)
}

}  // namespace brisval::control
