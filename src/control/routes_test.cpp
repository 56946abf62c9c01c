// The routes as the page meets them: the page and its files through the real
// server, each command's checks, and every route's token and method rules.
#include <gtest/gtest.h>
#include <httplib.h>

#include <set>

#include "build_config.h"
#include "control/control.h"
#include "report/report.h"
#include "testkit.h"
#include "updatenotice/updatenotice.h"

namespace brisval::control {
namespace {

// The addresses the routes open go nowhere: a test starts no browser.
const signin::UrlOpener opensNothing = [](const http::OpenableAddress&) {};

using testkit::TempDir;

// Forty-eight characters, the length the other tests build with std::string(48, ...).
constexpr const char* token = "00112233445566778899aabbccddeeff0011223344556677";
// Appended to a path, this gives the form in which the page and asset routes want the token.
// Routes that read it from the X-Brisvalen-Token header don't accept this form, as the route table
// test below checks.
const std::string withToken = std::string("?token=") + token;

// The real control server with the page and asset routes, on loopback.
class PageRoutes : public ::testing::Test {
 protected:
  // The token goes into the app before the server starts, so no request can meet an app without
  // one. The server binds port 0 and the system picks a free port, so the client has to ask the
  // server for it; parallel test runs don't collide.
  void SetUp() override {
    app.token = token;
    auto started = control::startServer(app, routeTable(app, tasks, opensNothing));
    ASSERT_TRUE(started.ok()) << started.error().message;
    server = std::move(*started);
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
  }

  // The order of these members matters, because they are destroyed from the last to the first: the
  // client goes, then the server stops and ends its threads, and only then do the tasks and the
  // app go. The server keeps a plain pointer to the app, so the app must outlive it.
  App app;
  tasks::Tasks tasks{app};
  std::unique_ptr<control::Server> server;
  std::unique_ptr<httplib::Client> client;
};

// Reads a file from the source tree, so that served bytes can be compared with what is checked in
// rather than with another copy made by the launcher.
std::string sourceFile(const std::string& name) {
  return testkit::readText(std::filesystem::path(BRISVAL_SOURCE_DIR) / name);
}

TEST_F(PageRoutes, RefusalsLookLikeMissingPages) {
  // Near misses of three kinds: a missing, wrong, shortened or misnamed token on a real path; a
  // right token on a path that is not served, such as the page under a file name or an asset in
  // another letter case; and an empty token value.
  const std::string paths[] = {
      "/",
      "/?token=wrong",
      "/?token=" + std::string(token).substr(1),
      "/?other=" + std::string(token),
      "/index.html" + withToken,
      "/page.html" + withToken,
      "/ui/" + withToken,
      "/ui" + withToken,
      "/ui/app.js",
      "/ui/app.js?token=wrong",
      "/ui/App.js" + withToken,
      "/ui/app.js.map" + withToken,
      "/ui/page.html" + withToken,
      "/ui/ui/app.js" + withToken,
      "/ui/world.webp?token=",
  };
  // Status, body and headers must be the same in every case, so that a caller without the token
  // can't tell an existing path from a missing one. A Cache-Control header here would already give
  // the difference away, since real assets carry one.
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    auto res = client->Get(path.c_str());
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, "404 page not found\n");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(res->has_header("Cache-Control"));
  }
}

TEST_F(PageRoutes, PageHasEveryPlaceholderFilled) {
  auto res = client->Get(("/" + withToken).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  EXPECT_FALSE(res->has_header("Last-Modified"));
  const std::string& html = res->body;
  // A placeholder left in the page would mean that the server sent the template without filling
  // that value in.
  for (const char* placeholder : {"__TOKEN__", "__VERSION__", "__DIRECT_HOST__", "__PRIMARY_HOST__"}) {
    EXPECT_EQ(html.find(placeholder), std::string::npos) << placeholder;
  }
  // The stylesheet, the script and the licences link carry the token in their addresses, because a
  // browser fetching them from plain markup adds no custom header. The script variable hands the
  // same token to the page's code.
  const std::string expected[] = {
      "<link rel=\"stylesheet\" href=\"/ui/style.css?token=" + std::string(token) + "\">",
      "<script>window.launcherToken = \"" + std::string(token) + "\";</script>",
      "<script src=\"/ui/app.js?token=" + std::string(token) + "\"></script>",
      "<a href=\"/licenses/all?token=" + std::string(token) + "\"",
      "Лаунчер " + std::string(build::launcherVersion) + " <span aria-hidden=\"true\">·</span>",
      "Лаунчер " + std::string(build::launcherVersion) + " · Minecraft 1.21.1",
      "data-primary-host=\"" + std::string(build::primaryHost) + "\">" + std::string(build::directHost) + "</span>",
  };
  for (const auto& piece : expected) {
    EXPECT_NE(html.find(piece), std::string::npos) << piece;
  }
}

TEST_F(PageRoutes, AssetsAreTheFilesWithTheirHeaders) {
  // The name is both the path under the server's root and the path under the source directory, so
  // one string drives the request and the comparison.
  struct Case {
    std::string name, contentType;
  } cases[] = {
      {"ui/app.js", "text/javascript; charset=utf-8"},
      {"ui/style.css", "text/css; charset=utf-8"},
      {"ui/world.webp", "image/webp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = client->Get(("/" + c.name + withToken).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), c.contentType);
    EXPECT_EQ(res->get_header_value("Cache-Control"), "private, max-age=3600");
    EXPECT_FALSE(res->has_header("Last-Modified"));
    // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, so that a mismatch prints the file's
    // name and not the whole content, which for the picture is binary.
    EXPECT_TRUE(res->body == sourceFile(c.name)) << "served bytes differ from " << c.name;
  }
}

// Ranges are cut by the server's send step, and only for a GET whose handler left the status
// unset. These requests therefore also show that the asset handler leaves it unset.
TEST_F(PageRoutes, ByteRangesAndHead) {
  const std::string picture = sourceFile("ui/world.webp");
  const std::string size = std::to_string(picture.size());
  // Both ends of a range are inclusive: bytes=0-11 is 12 bytes from offset 0, and bytes=-16 is the
  // last 16 bytes. The open range from 9000 needs a picture longer than that, or the expected
  // length would wrap around.
  struct Case {
    std::string range;
    size_t offset, length;
  } cases[] = {
      {"bytes=0-11", 0, 12},  // the RIFF header
      {"bytes=100-199", 100, 100},
      {"bytes=-16", picture.size() - 16, 16},
      {"bytes=9000-", 9000, picture.size() - 9000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto res = client->Get(("/ui/world.webp" + withToken).c_str(), {{"Range", c.range}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 206);
    EXPECT_TRUE(res->body == picture.substr(c.offset, c.length));
    // The header names the last byte, not the one after it, hence the minus one: offset 100 with
    // length 100 gives "bytes 100-199/" and then the size of the whole picture.
    EXPECT_EQ(res->get_header_value("Content-Range"),
              "bytes " + std::to_string(c.offset) + "-" + std::to_string(c.offset + c.length - 1) + "/" + size);
    EXPECT_EQ(res->get_header_value("Cache-Control"), "private, max-age=3600");
  }

  // The same on a text asset: 0-12 is 13 bytes, as both ends count.
  auto script = client->Get(("/ui/app.js" + withToken).c_str(), {{"Range", "bytes=0-12"}});
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 206);
  EXPECT_EQ(script->body, sourceFile("ui/app.js").substr(0, 13));

  // HEAD must announce the full size and the same headers as GET while sending no body.
  auto head = client->Head(("/ui/world.webp" + withToken).c_str());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->get_header_value("Content-Length"), size);
  EXPECT_EQ(head->get_header_value("Content-Type"), "image/webp");
  EXPECT_EQ(head->get_header_value("Cache-Control"), "private, max-age=3600");
  EXPECT_FALSE(head->has_header("Last-Modified"));
}

// The play route's checks, all made before the task slot: with a sign-in
// holding the slot, a request that passes them gets 409.
TEST(PlayRoute, ValidationComesBeforeTheSlot) {
  TempDir dir;
  testkit::writeText(dir / "scenario", "== auth list\nout row\tKestrel\tu1\nout row\tAlex_2\tu2\n");
  setenv("BRISVAL_STANDIN_SCENARIO", (dir / "scenario").c_str(), 1);
  App app;
  app.root = dir.path();
  app.token = std::string(48, 'b');
  app.pmcPath = BRISVAL_STANDIN_TOOL;
  app.config = {"offline", "Old", 8};
  // Takes the single task slot. Without this, a request that passes the checks would go on to
  // start a real play task instead of ending in 409.
  ASSERT_TRUE(app.begin(TaskKind::signIn));
  tasks::Tasks tasks(app);
  // The route table is a temporary that ends with this statement, so the handler is copied out of
  // it. It is then called without the server, and the server's own limits on the head and body
  // don't apply.
  auto handler = matchRoute(routeTable(app, tasks, opensNothing), "/api/play").handler;

  // The padded case is 4090 spaces and a 33-byte object, 4123 bytes in all and over 4096; its JSON
  // is otherwise valid, so only its size can earn the 400. Offline nicks are taken as typed, so a
  // leading space is refused, and 3 and 16 letters pass where 2 and 17 fail. Microsoft nicks are
  // trimmed and then matched exactly: "kestrel" fails, "  Kestrel\t" passes. Keys match in any
  // letter case.
  struct Case {
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {"", 400, "bad request"},
      {"not json", 400, "bad request"},
      {R"({"mode":"offline","nick":5})", 400, "bad request"},
      {R"({"mode":"offline","nick":"Steve","memoryGB":"12"})", 400, "bad request"},
      {std::string(4090, ' ') + R"({"mode":"offline","nick":"Steve"})", 400, "bad request"},
      {R"({"mode":"Offline","nick":"Steve"})", 400, "bad mode"},
      {R"({"nick":"Steve"})", 400, "bad mode"},
      {"null", 400, "bad mode"},
      {R"({"mode":"offline","nick":" Steve"})", 400, "Ник: 3–16 латинских букв, цифр или _"},
      {R"({"mode":"offline","nick":"St"})", 400, "Ник: 3–16 латинских букв, цифр или _"},
      {R"({"mode":"offline","nick":"Abcdefghijklmnopq"})", 400, "Ник: 3–16 латинских букв, цифр или _"},
      {R"({"mode":"offline","nick":"Стив"})", 400, "Ник: 3–16 латинских букв, цифр или _"},
      {R"({"mode":"microsoft","nick":"Unknown"})", 400, "Сначала войди в Microsoft"},
      {R"({"mode":"microsoft","nick":"kestrel"})", 400, "Сначала войди в Microsoft"},
      {R"({"mode":"microsoft","nick":""})", 400, "Сначала войди в Microsoft"},
      // Passing every check: refused only because the slot is taken.
      {R"({"mode":"offline","nick":"Ste"})", 409, "Уже запущено"},
      {R"({"mode":"offline","nick":"Abcdefghijklmnop","memoryGB":12})", 409, "Уже запущено"},
      {R"({"MODE":"microsoft","Nick":"  Kestrel\t"})", 409, "Уже запущено"},
      {R"({"mode":"microsoft","nick":"Alex_2"})", 409, "Уже запущено"},
  };
  for (const auto& c : cases) {
    // Cut to 60 bytes, so that the padded body doesn't flood the trace.
    SCOPED_TRACE(c.body.substr(0, 60));
    Request req;
    req.method = "POST";
    req.headers.emplace("X-Brisvalen-Token", app.token);
    req.body = c.body;
    Response res;
    handler(req, res);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.message + "\n");
  }
  // Holds after the 409 cases too: a nick that passed its checks is still not stored while the
  // slot is taken.
  EXPECT_EQ(app.task, TaskKind::signIn);
  EXPECT_EQ(app.config.Nick, "Old") << "a refused request changes nothing";
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
  // The environment belongs to the whole process, so later tests would otherwise inherit the
  // scenario.
  unsetenv("BRISVAL_STANDIN_SCENARIO");
}

// A command request as the page sends it, with the launcher's token.
Request command(const App& app, const char* method = "POST") {
  Request req;
  req.method = method;
  req.headers.emplace("X-Brisvalen-Token", app.token);
  return req;
}

TEST(SignInRoutes, OpenMicrosoftNeedsAPendingCode) {
  App app;
  app.token = std::string(48, 'a');
  std::vector<std::string> opened;
  tasks::Tasks tasks(app);
  // This opener records addresses instead of opening them, and holds the vector by reference, so
  // the vector is declared before the routes.
  auto routes = routeTable(app, tasks, [&](const http::OpenableAddress& address) { opened.push_back(address.text()); });
  auto handler = matchRoute(routes, "/api/open-microsoft").handler;
  Request req = command(app);
  Response res;
  handler(req, res);
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(res.body, "Сначала запроси код входа\n");
  // Setting the address and code by hand puts the app in the state of a sign-in that waits for its
  // code, without running one.
  app.msaURL = "https://www.microsoft.com/link";
  app.msaCode = "ABCD";
  Response ok;
  handler(req, ok);
  EXPECT_EQ(ok.status, 204);
  // Exactly one entry: the refused first call opened nothing.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://www.microsoft.com/link"}));
}

TEST(SignInRoutes, LoginRefusedWhileATaskRuns) {
  App app;
  app.token = std::string(48, 'a');
  // The running task is a different kind from the one requested, which shows that play and sign-in
  // share one slot.
  ASSERT_TRUE(app.begin(TaskKind::play));
  tasks::Tasks tasks(app);
  auto handler = matchRoute(routeTable(app, tasks, [](const http::OpenableAddress&) {}), "/api/login").handler;
  Response res;
  handler(command(app), res);
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(res.body, "Уже запущено\n");
  EXPECT_EQ(app.task, TaskKind::play);
}

// The support report as the details dialog fetches it: only with the token,
// the report's own text, with the token it would otherwise quote left out.
TEST(ReportRoute, NeedsTheTokenAndServesTheReport) {
  TempDir dir;
  App app;
  app.root = dir.path();
  app.token = std::string(48, 'e');
  // Puts the token into the log on purpose. Without this line the check at the end, that the
  // report doesn't contain it, would prove little.
  app.logs.push_back("сеанс " + app.token);
  tasks::Tasks tasks(app);
  auto started = startServer(app, routeTable(app, tasks, opensNothing));
  ASSERT_TRUE(started);
  httplib::Client client("127.0.0.1", (*started)->port());
  auto refused = client.Get("/api/report");
  ASSERT_TRUE(refused);
  // A route that takes its token from the header answers 403, unlike the page routes, which
  // pretend to be missing.
  EXPECT_EQ(refused->status, 403);
  auto served = client.Get("/api/report", {{"X-Brisvalen-Token", app.token}});
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(served->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(served->body, report::supportReport(app));
  EXPECT_EQ(served->body.find(app.token), std::string::npos);
}

// The launcher's download page opens only while a checked notice is up.
TEST(OpenUpdate, OpensOnlyTheNotedAddress) {
  App app;
  app.token = std::string(48, 'f');
  std::vector<std::string> opened;
  tasks::Tasks tasks(app);
  auto routes = routeTable(app, tasks, [&](const http::OpenableAddress& address) { opened.push_back(address.text()); });
  // Looks the route up again and sends a fresh request each time, so the calls differ only in the
  // app's state.
  auto post = [&] {
    Request req;
    req.method = "POST";
    req.headers.emplace("X-Brisvalen-Token", app.token);
    Response res;
    matchRoute(routes, "/api/open-update").handler(req, res);
    return std::pair(res.status, res.body);
  };
  EXPECT_EQ(post(), std::pair(409, std::string("Новой версии лаунчера нет\n"))) << "nothing to open yet";
  pack::Release release;
  release.LauncherVersion = "99.0";
  release.LauncherURL = "https://" + std::string(build::primaryHost) + "/launcher";
  update::noteRelease(app, release);
  EXPECT_EQ(post().first, 204);
  EXPECT_EQ(opened, std::vector<std::string>{release.LauncherURL});
  // An empty release takes the notice down again, so the next call is refused and the count of
  // opened addresses stays at one.
  update::noteRelease(app, pack::Release{});
  EXPECT_EQ(post().first, 409);
  EXPECT_EQ(opened.size(), 1u);
}

// Every route of the launcher's table, whatever its handler, is reached only
// with the token where the route wants it and by a method it answers: the
// handlers are swapped for one that counts, so a route added later without
// thought for the token still cannot be reached without it.
TEST(RouteTable, NoRouteRunsWithoutItsTokenAndMethod) {
  testkit::TempDir dir;
  App app;
  app.root = dir.path();
  app.token = std::string(48, 'c');
  // Same length as the right token and different only in the last character, so a check of the
  // length or of a prefix alone would let it through.
  const std::string wrong = std::string(47, 'c') + 'd';
  int ran = 0;
  tasks::Tasks tasks(app);
  auto routes = routeTable(app, tasks, opensNothing);
  // Swapped before the server starts, because startServer takes its own copy of the table. The
  // paths, methods and token places stay those of the real table.
  for (auto& route : routes) {
    route.handler = [&ran](const Request&, Response& res) {
      ++ran;
      res.status = 200;
      setContent(res, "ran", "text/plain");
    };
  }
  auto started = startServer(app, routes);
  ASSERT_TRUE(started.ok()) << started.error().message;
  httplib::Client client("127.0.0.1", (*started)->port());

  // Kept by hand. The comparison below works both ways, so a new POST route must be added here,
  // and a command that starts to answer GET fails the test.
  const std::set<std::string> commands = {"/api/play", "/api/login", "/api/settings", "/api/open-microsoft",
                                          "/api/open-update"};
  for (const auto& route : routes) {
    EXPECT_EQ(route.methods == Methods::postOnly, commands.contains(route.path)) << route.path;
    // A prefix route needs something after its prefix to stand for a concrete address, so "/ui/"
    // is tried as "/ui/app.js".
    const std::string path = route.prefix ? route.path + "app.js" : route.path;
    const bool inQuery = route.token == TokenIn::query;
    const std::string method = route.methods == Methods::postOnly ? "POST" : "GET";
    const int refusedWith = inQuery ? 404 : 403;
    const std::string refusal = inQuery ? "404 page not found\n" : "forbidden\n";
    auto withQuery = [&](const std::string& token) { return path + "?token=" + token; };
    // Each route gets three refusals and one success. The third case sends the right token where
    // the route doesn't look for it: a header route must ignore the query, and a query route must
    // ignore the header.
    struct Case {
      std::string what, method, target;
      httplib::Headers headers;
      bool reaches;
    } cases[] = {
        {"no token", method, path, {}, false},
        {"wrong token", method, inQuery ? withQuery(wrong) : path,
         inQuery ? httplib::Headers{} : httplib::Headers{{"X-Brisvalen-Token", wrong}}, false},
        {"token in the other place", method, inQuery ? path : withQuery(app.token),
         inQuery ? httplib::Headers{{"X-Brisvalen-Token", app.token}} : httplib::Headers{}, false},
        {"the token as the route wants it", method, inQuery ? withQuery(app.token) : path,
         inQuery ? httplib::Headers{} : httplib::Headers{{"X-Brisvalen-Token", app.token}}, true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(route.path + ": " + c.what);
      // Comparing the counter as well as the status catches a handler that ran before the refusal
      // was sent.
      int before = ran;
      auto res = c.method == "POST" ? client.Post(c.target, c.headers, "{}", "application/json")
                                    : client.Get(c.target, c.headers);
      ASSERT_TRUE(res) << httplib::to_string(res.error());
      if (c.reaches) {
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(ran, before + 1);
      } else {
        EXPECT_EQ(res->status, refusedWith);
        EXPECT_EQ(res->body, refusal);
        EXPECT_EQ(ran, before) << "the handler ran";
      }
    }
    // The token is right here, so only the method can be the reason for the refusal.
    if (route.methods == Methods::postOnly) {
      SCOPED_TRACE(route.path + ": another method");
      int before = ran;
      auto res = client.Get(path, {{"X-Brisvalen-Token", app.token}});
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 403);
      EXPECT_EQ(res->body, "forbidden\n");
      EXPECT_EQ(ran, before) << "the handler ran";
    }
  }
}

}  // namespace
}  // namespace brisval::control
