// The route table and every handler in it: each decodes its request, calls
// the plain function of the subsystem behind it and writes the answer.
#include <algorithm>
#include <memory>

#include "control/control.h"
#include "core/embedded.h"
#include "play/play.h"
#include "report/report.h"
#include "text/text.h"
#include "tool/tool.h"
#include "ui/ui.h"
#include "updatenotice/updatenotice.h"

// The licence texts carried by the executable (see CMakeLists.txt).
extern "C" const char license_tool_begin[], license_tool_end[];
extern "C" const char license_webview_begin[], license_webview_end[];
extern "C" const char license_notices_begin[], license_notices_end[];

namespace brisval::control {
namespace {

// How long the play route waits for the tool's account list: well inside
// the server's deadline for a whole request, since the page waits for the
// answer.
constexpr std::chrono::seconds playAccountListLimit{5};

// "/" (and every path no route claims): the page, Cache-Control "no-store".
// Every other path gets 404.
void page(const App& app, const Request& req, Response& res) {
  if (req.path != "/") return refuse(res, 404, notFound);
  res.headers.emplace("Cache-Control", "no-store");
  setContent(res, ui::page(app.token), "text/html; charset=utf-8");
  // The status stays unset: the server then answers 200, or 206 when the
  // request asked for a byte range of the page.
}

// "/ui/<file>": the page's files, Cache-Control "private, max-age=3600".
void asset(const Request& req, Response& res) {
  auto file = ui::staticFile(req.path);
  if (!file) return refuse(res, 404, notFound);
  res.headers.emplace("Cache-Control", "private, max-age=3600");
  // The full content; the server cuts out a requested range (206), leaves
  // the body off for HEAD, and sends no modification time.
  setContent(res, std::string(file->bytes), file->contentType);
}

void license(const Request& req, Response& res) {
  std::string_view tool = embeddedBytes(license_tool_begin, license_tool_end);
  std::string_view webview = embeddedBytes(license_webview_begin, license_webview_end);
  std::string body;
  if (req.path == "/licenses/webview") {
    body = webview;
  } else if (req.path == "/licenses/all") {
    body.append(embeddedBytes(license_notices_begin, license_notices_end));
    body += '\n';
    body.append(tool);
    body += '\n';
    body.append(webview);
  } else {
    body = tool;
  }
  res.status = 200;
  setContent(res, std::move(body), "text/plain; charset=utf-8");
}

void state(App& app, Response& res) {
  res.status = 200;
  res.headers.emplace("Cache-Control", "no-store");
  setContent(res, stateDocument(app), "application/json");
  // The server status watcher pings only while the page is looking. Noted
  // after the document is made, so a ping this poll sets off shows in the
  // next one.
  std::lock_guard lock(app.mu);
  app.pagePolled = std::chrono::steady_clock::now();
}

// POST /api/play: the mode and nick checked, in Microsoft mode against the
// tool's account list, then the play task started (409 while a task runs).
void play(App& app, tasks::Tasks& tasks, const Request& req, Response& res) {
  auto body = decodeCommandBody(req.body);
  // A JSON null decodes to an empty request (and then fails the mode check).
  if (!body || !(body->is_object() || body->is_null())) return refuse(res, 400, "bad request");
  Config wanted;
  bool typeError = false;
  std::int64_t memory = 0;  // accepted, must be a number, but never used
  jsonio::readString(*body, "mode", wanted.Mode, typeError);
  jsonio::readString(*body, "nick", wanted.Nick, typeError);
  jsonio::readInt(*body, "memoryGB", memory, typeError);
  if (typeError) return refuse(res, 400, "bad request");

  if (wanted.Mode != "offline" && wanted.Mode != "microsoft") return refuse(res, 400, "bad mode");
  if (wanted.Mode == "offline") {
    if (!tool::validNick(wanted.Nick)) return refuse(res, 400, "Ник: 3–16 латинских букв, цифр или _");
  } else {
    wanted.Nick = std::string(text::trimmed(wanted.Nick));
    constexpr std::string_view signInFirst = "Сначала войди в Microsoft";
    if (!tool::validNick(wanted.Nick)) return refuse(res, 400, signInFirst);
    auto accounts = tool::readAccounts(tool::Tool{app.pmcPath, app.root}, playAccountListLimit);
    if (std::find(accounts.begin(), accounts.end(), wanted.Nick) == accounts.end()) {
      return refuse(res, 400, signInFirst);
    }
  }
  if (!play::startPlay(app, tasks, std::move(wanted))) return refuse(res, 409, "Уже запущено");
  res.status = 202;
}

void settings(App& app, const Request& req, Response& res) {
  constexpr std::string_view badMemory = "Выбери от 4 до 12 ГБ";
  auto body = decodeCommandBody(req.body);
  if (!body || !body->is_object()) return refuse(res, 400, badMemory);
  std::int64_t memory = 0;
  bool typeError = false;
  jsonio::readInt(*body, "memoryGB", memory, typeError);
  if (typeError || !memoryAllowed(memory)) return refuse(res, 400, badMemory);

  // The lock stays held through the write, so that no task can begin between
  // the busy check and the new settings taking effect.
  std::lock_guard lock(app.mu);
  if (app.task != TaskKind::none)
    return refuse(res, 409, "Настройки можно менять после закрытия игры или завершения входа");
  Config updated = app.config;
  updated.MemoryGB = memory;
  if (!saveConfig(app.root, updated)) {
    return refuse(res, 500, "Не удалось сохранить настройки");
  }
  app.config = updated;
  res.status = 204;
}

// GET /api/report: the support report as plain text.
void report(const App& app, Response& res) {
  res.status = 200;
  res.headers.emplace("Cache-Control", "no-store");
  setContent(res, report::supportReport(app), "text/plain; charset=utf-8");
}

using AddressCheck = std::optional<http::OpenableAddress> (*)(std::string_view address);

// A command that opens the address App holds in `address` (204), or refuses
// with 409 and `nothingToOpen` while there is none. Only an address the
// launcher itself put into App is ever opened, never one from the request,
// and only after `check` passed it.
Handler openAddress(App& app, std::string App::*address, AddressCheck check, std::string_view nothingToOpen,
                    signin::UrlOpener opener) {
  return [&app, address, check, refusal = std::string(nothingToOpen), opener = std::move(opener)](const Request&,
                                                                                                  Response& res) {
    std::string url;
    {
      std::lock_guard lock(app.mu);
      url = app.*address;
    }
    auto checked = check(url);
    if (!checked) return refuse(res, 409, refusal);
    opener(*checked);
    res.status = 204;
  };
}

std::string quotedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += jsonio::quote(items[i]);
  }
  return out + "]";
}

}  // namespace

std::string stateDocument(const App& app) {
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

std::vector<Route> routeTable(App& app, tasks::Tasks& tasks, const signin::UrlOpener& opener) {
  using enum TokenIn;
  using enum Methods;
  return {
      {"/", false, query, any, [&app](const Request& req, Response& res) { page(app, req, res); }},
      {"/licenses/portablemc", false, query, any, license},
      {"/licenses/webview", false, query, any, license},
      {"/licenses/all", false, query, any, license},
      {"/api/state", false, header, any, [&app](const Request&, Response& res) { state(app, res); }},
      {"/api/play", false, header, postOnly,
       [&app, &tasks](const Request& req, Response& res) { play(app, tasks, req, res); }},
      {"/api/login", false, header, postOnly,
       [&app, &tasks, opener](const Request&, Response& res) {
         if (!signin::startSignIn(app, tasks, opener)) return refuse(res, 409, "Уже запущено");
         res.status = 202;
       }},
      {"/api/settings", false, header, postOnly,
       [&app](const Request& req, Response& res) { settings(app, req, res); }},
      {"/api/open-microsoft", false, header, postOnly,
       openAddress(app, &App::msaURL, signin::checkedSignInAddress, "Сначала запроси код входа", opener)},
      {"/ui/", true, query, any, asset},
      {"/api/report", false, header, any, [&app](const Request&, Response& res) { report(app, res); }},
      {"/api/open-update", false, header, postOnly,
       openAddress(app, &App::launcherUpdateURL, update::checkedDownloadAddress, "Новой версии лаунчера нет", opener)},
  };
}

}  // namespace brisval::control
