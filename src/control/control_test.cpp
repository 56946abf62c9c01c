/*
 * Runs the control server on a real loopback port and compares the status, headers and body of its
 * answers with exact expected values. The fixture gives one App to both the route table and the
 * server, so a test can send a request and then look at that App, or at config.json in its
 * temporary directory, for the effect. Ordinary requests go through an HTTP client. Malformed,
 * unfinished or slow ones are written byte by byte on raw connections. A few tests need no server
 * and call stateDocument, tokenMatches and matchRoute directly.
 */
#include "control/control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "build_config.h"
#include "testkit.h"

namespace brisval::control {
namespace {

// The addresses the routes open go nowhere: a test starts no browser.
const signin::UrlOpener opensNothing = [](const http::OpenableAddress&) {};

using testkit::TempDir;

// 48 characters, and the tests below count on it: they cut it to 47, and they change its first
// character "0" or its last "f" to get a wrong token of the right length.
constexpr const char* token = "0123456789abcdef0123456789abcdef0123456789abcdef";

// The real control server on a loopback port, over a fresh App.
class ControlServer : public ::testing::Test {
 protected:
  // App is filled in before startServer, because from then on a request can reach the handlers. If
  // the server does not start, the fatal assertion leaves server and client null, and the
  // framework then skips the test body.
  void SetUp() override {
    app.root = dir.path();
    app.token = token;
    app.status = "Готов к запуску";
    app.loadConfig();
    auto started = startServer(app, routeTable(app, tasks, opensNothing));
    ASSERT_TRUE(started.ok()) << started.error().message;
    server = std::move(*started);
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
  }

  // With withToken false the header is left out altogether, not sent empty. The result is false
  // when no answer came, so tests assert it before they read the status.
  httplib::Result post(const std::string& path, const std::string& body, bool withToken = true) {
    httplib::Headers headers;
    if (withToken) headers.emplace("X-Brisvalen-Token", token);
    return client->Post(path.c_str(), headers, body, "application/json");
  }
  httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
    return client->Get(path.c_str(), headers);
  }

  // The order of these fields matters, as they are destroyed from the last to the first. The route
  // handlers hold references to app and tasks, so both must outlive the server, and the directory
  // must outlive everything that may still write to it.
  TempDir dir;
  App app;
  tasks::Tasks tasks{app};
  std::unique_ptr<Server> server;
  std::unique_ptr<httplib::Client> client;
};

// Page routes take the token from the query and refuse with 404, as if nothing were there. API
// routes take it from the header and refuse with 403. A right token in the wrong place counts as
// none, and a GET on a route that takes POST alone is refused with 403 even when the token is
// right.
TEST_F(ControlServer, TokenRulesPerRouteKind) {
  const std::string q = std::string("?token=") + token;
  const httplib::Headers withHeader{{"x-brisvalen-token", token}};  // any letter case
  // Differs from the real token in its first character alone, so a check of the length would let
  // it through.
  const httplib::Headers wrongHeader{{"X-Brisvalen-Token", std::string(token).replace(0, 1, "f")}};
  // Of a repeated header line or query parameter, the first one counts.
  const httplib::Headers rightThenWrong{{"X-Brisvalen-Token", token}, {"x-brisvalen-token", "wrong"}};
  const httplib::Headers wrongThenRight{{"X-Brisvalen-Token", "wrong"}, {"x-brisvalen-token", token}};
  struct Case {
    std::string method, path;
    httplib::Headers headers;
    int status;
    std::string body;  // checked when not empty
  } cases[] = {
      {"GET", "/", {}, 404, "404 page not found\n"},
      {"GET", "/?token=wrong", {}, 404, "404 page not found\n"},
      {"GET", "/licenses/portablemc", {}, 404, "404 page not found\n"},
      {"GET", "/licenses/all?token=" + std::string(47, 'a'), {}, 404, "404 page not found\n"},
      {"GET", "/licenses/webview", withHeader, 404, "404 page not found\n"},
      {"GET", "/licenses/webview" + q, {}, 200, ""},
      {"GET", "/licenses/webview" + q + "&token=wrong", {}, 200, ""},
      {"GET", "/licenses/webview?token=wrong&" + q.substr(1), {}, 404, "404 page not found\n"},
      {"GET", "/licenses/webview?TOKEN=" + std::string(token), {}, 404, "404 page not found\n"},
      {"GET", "/api/state", {}, 403, "forbidden\n"},
      {"GET", "/api/state" + q, {}, 403, "forbidden\n"},
      {"GET", "/api/state", wrongHeader, 403, "forbidden\n"},
      {"GET", "/api/state", withHeader, 200, ""},
      {"GET", "/api/state", rightThenWrong, 200, ""},
      {"GET", "/api/state", wrongThenRight, 403, "forbidden\n"},
      {"POST", "/api/state", withHeader, 200, ""},
      {"GET", "/api/settings", withHeader, 403, "forbidden\n"},
      {"POST", "/api/settings", {}, 403, "forbidden\n"},
      {"POST", "/api/play", {}, 403, "forbidden\n"},
      {"GET", "/api/login", withHeader, 403, "forbidden\n"},
      {"POST", "/api/open-microsoft", wrongHeader, 403, "forbidden\n"},
      {"GET", "/index.html" + q, withHeader, 404, "404 page not found\n"},
      {"GET", "/api/unknown" + q, withHeader, 404, "404 page not found\n"},
      {"GET", "/ui/", {}, 404, "404 page not found\n"},
      {"GET", "/ui/app.js", {}, 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // The POST body stays a bare "{}", since the one POST here that gets past the token check goes
    // to /api/state, which does not look at the body.
    auto res = c.method == "GET" ? client->Get(c.path.c_str(), c.headers)
                                 : client->Post(c.path.c_str(), c.headers, "{}", "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(res->body, c.body);
    }
  }
}

// One path is refused for its missing token and the other because no route claims it. Both
// refusals must have the same form, whatever their status.
TEST_F(ControlServer, RefusalFormHeaders) {
  for (const char* path : {"/api/state", "/nothing"}) {
    auto res = get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res->body.back(), '\n');
  }
}

// Pins the order of the keys as well as the values. No config.json exists yet, so the mode
// "offline" and 4 GB are the defaults. A key added to the document must be left out while it has
// no value, or this comparison fails.
TEST_F(ControlServer, StateDocumentOnAFreshStartByteForByte) {
  auto res = get("/api/state", {{"X-Brisvalen-Token", token}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(res->body,
            "{\"status\":\"Готов к запуску\",\"logs\":[],\"busy\":false,\"progress\":0,\"version\":\"\","
            "\"accounts\":[],\"msaCode\":\"\",\"msaURL\":\"\",\"mode\":\"offline\",\"nick\":\"\",\"memoryGB\":4,"
            "\"task\":\"\",\"gameRunning\":false,\"networkStatus\":\"\"}\n");
}

TEST_F(ControlServer, StateDocumentEscapesAndStaysValidUtf8) {
  // Put into the record as it is: setStatus would make it showable first, and
  // the document must escape whatever the record holds.
  app.status = "<b>&\"x\"\n\xff\xfe";
  app.accounts = {"Steve", "Alex"};
  // The document works out "busy" from the task, so this one call accounts for both "busy":true
  // and "task":"play" below.
  ASSERT_TRUE(app.begin(TaskKind::play));
  app.gameRunning = true;
  app.setProgress(37);
  std::string doc = stateDocument(app);
  EXPECT_NE(doc.find("\"status\":\"\\u003cb\\u003e\\u0026\\\"x\\\"\\n\\ufffd\\ufffd\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"accounts\":[\"Steve\",\"Alex\"]"), std::string::npos);
  EXPECT_NE(doc.find("\"busy\":true,\"progress\":37"), std::string::npos);
  EXPECT_NE(doc.find("\"task\":\"play\",\"gameRunning\":true"), std::string::npos);
  // The last argument turns exceptions off, so a document that does not parse gives a discarded
  // value and a plain test failure.
  auto parsed = nlohmann::json::parse(doc, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded());
}

// The page styles its lines by these facts; each joins the document only
// when true, so the document of an idle launcher stays as it was.
TEST(StateDocument, StatesErrorsAndTheOnlineServerOnlyWhenTrue) {
  struct Case {
    const char* name;
    std::function<void(App&)> change;
    bool statusIsError;
    bool serverOnline;
  } cases[] = {
      {"a stage", [](App& a) { a.setStatus("Проверяю актуальную сборку"); }, false, false},
      {"an error", [](App& a) { a.setErrorStatus("Ошибка: несовместимая сборка"); }, true, false},
      {"a stage after an error",
       [](App& a) {
         // The error comes first so that the case shows setStatus clearing the error flag, not
         // merely leaving it unset.
         a.setErrorStatus("Ошибка: несовместимая сборка");
         a.setStatus("Проверяю актуальную сборку");
       },
       false, false},
      {"the server answered", [](App& a) { a.serverOnline = true; }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new App for each case, so that a flag set by one cannot show up in the next.
    App app;
    c.change(app);
    std::string doc = stateDocument(app);
    auto parsed = nlohmann::json::parse(doc);
    // Two checks for each flag: contains() tells a missing key from one written as false, and
    // value() shows that a key which is present holds true.
    EXPECT_EQ(parsed.contains("statusIsError"), c.statusIsError) << doc;
    EXPECT_EQ(parsed.value("statusIsError", false), c.statusIsError) << doc;
    EXPECT_EQ(parsed.contains("serverOnline"), c.serverOnline) << doc;
    EXPECT_EQ(parsed.value("serverOnline", false), c.serverOnline) << doc;
  }
}

TEST_F(ControlServer, SettingsAcceptsAndPersists) {
  auto res = post("/api/settings", R"({"memoryGB": 6})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(res->body, "");
  // The exact file text: two-space indents, the keys in a fixed order and no newline at the end.
  // Mode and nick are written too, since the handler saves a whole Config with one value changed.
  EXPECT_EQ(testkit::readText(dir / "config.json"),
            "{\n  \"mode\": \"offline\",\n  \"nick\": \"\",\n  \"memoryGB\": 6\n}");
  EXPECT_EQ(testkit::fileMode(dir / "config.json"), 0600u);
  // The handler replaces app.config before it returns, so the new value is in place once the 204
  // has arrived.
  EXPECT_EQ(app.config.MemoryGB, 6);
}

TEST_F(ControlServer, SettingsRefusesBadBodies) {
  // 13 and 3 lie just outside the range of 4 to 12. The others are a fraction, a string, an empty
  // body, text that is not JSON and an array instead of an object. All get the same message, so
  // the page has one text to show.
  const std::string bodies[] = {
      R"({"memoryGB": 13})",
      R"({"memoryGB": 3})",
      R"({"memoryGB": 6.5})",
      R"({"memoryGB": "6"})",
      "",
      "not json",
      "[6]",
  };
  for (const auto& body : bodies) {
    auto res = post("/api/settings", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << body.substr(0, 40);
    EXPECT_EQ(res->body, "Выбери от 4 до 12 ГБ\n");
  }
  // A body over 4096 bytes is refused before it is read, even one whose
  // value ends early.
  auto res = post("/api/settings", R"({"memoryGB": 8})" + std::string(4096 - 14, ' '));
  // The JSON text is 15 bytes long, so with 4082 spaces the body has 4097 bytes, one over the
  // limit.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->body, "request body too large\n");
  // None of the refusals so far may have left a trace, neither a file nor a changed value. This
  // has to be checked before the accepted requests below.
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
  EXPECT_EQ(app.config.MemoryGB, 4);
  // Exactly 4096 bytes is within the limit.
  res = post("/api/settings", R"({"memoryGB": 8})" + std::string(4096 - 15, ' '));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  // Keys in any letter case.
  res = post("/api/settings", R"({"MEMORYGB": 12, "other": true})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(app.config.MemoryGB, 12);
}

TEST_F(ControlServer, SettingsRefusedWhileATaskRuns) {
  for (TaskKind task : {TaskKind::play, TaskKind::signIn}) {
    // Takes the task slot directly, without starting a game or a sign-in. The settings route looks
    // only at whether app.task is none.
    ASSERT_TRUE(app.begin(task));
    auto res = post("/api/settings", R"({"memoryGB": 6})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 409);
    EXPECT_EQ(res->body, "Настройки можно менять после закрытия игры или завершения входа\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
    // Frees the slot for the next round, whose begin() must succeed.
    app.finish();
  }
}

TEST_F(ControlServer, SettingsSaveFailureIs500AndKeepsMemory) {
  // A directory that was never created, so the save has nowhere to write. The handler assigns
  // app.config only after a successful save, which is why the old 4 GB must still be there.
  app.root = dir / "gone";
  auto res = post("/api/settings", R"({"memoryGB": 6})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "Не удалось сохранить настройки\n");
  EXPECT_EQ(app.config.MemoryGB, 4);
}

TEST_F(ControlServer, Licences) {
  const std::string q = std::string("?token=") + token;
  auto tool = get("/licenses/portablemc" + q);
  auto webview = get("/licenses/webview" + q);
  auto all = get("/licenses/all" + q);
  ASSERT_TRUE(tool && webview && all);
  // Pointers, because the three results are needed again below, where the combined text is
  // compared with the two single ones.
  for (auto* res : {&tool, &webview, &all}) {
    EXPECT_EQ((*res)->status, 200);
    EXPECT_EQ((*res)->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_NE(tool->body.find("Apache License"), std::string::npos);
  EXPECT_NE(tool->body.find("Version 2.0, January 2004"), std::string::npos);
  EXPECT_NE(webview->body.find("WebKit"), std::string::npos);
  std::string title =
      "Third-party software notices for Brisval Craft " + std::string(build::launcherVersion) + "\n\n\n";
  ASSERT_TRUE(all->body.starts_with(title)) << all->body.substr(0, 80);
  ASSERT_TRUE(all->body.ends_with("\n" + tool->body + "\n" + webview->body));
  // The combined text is notices, newline, tool licence, newline, web view licence. Taking off the
  // two licences and the 2 newlines leaves the notices alone, so a name found below cannot come
  // from a licence text.
  std::string notices = all->body.substr(0, all->body.size() - tool->body.size() - webview->body.size() - 2);
  // A section opens with a line of 72 equals signs, then the component's name and a space. The
  // space keeps "libzip4" from matching a longer name that begins the same way.
  std::string rule = "\n" + std::string(72, '=') + "\n";
  for (const char* component : {"libcurl4", "libzip4", "libwebkit2gtk-4.1-0", "nlohmann-json3-dev"}) {
    EXPECT_NE(notices.find(rule + component + " "), std::string::npos) << component;
  }
}

// The status code of a raw HTTP answer ("HTTP/1.1 403 Forbidden..."), or 0.
int statusOf(std::string_view answer) {
  // In "HTTP/1.1 403" the code takes up positions 9 to 11, so an answer needs at least 12
  // characters. An empty answer gives 0, which equals no status a test expects.
  if (!answer.starts_with("HTTP/1.") || answer.size() < 12) return 0;
  return std::stoi(std::string(answer.substr(9, 3)));
}

std::string bodyOf(std::string_view answer) {
  // The first blank line ends the head, and the body starts 4 characters after the place found. An
  // answer without a blank line gives an empty body.
  auto end = answer.find("\r\n\r\n");
  return end == std::string_view::npos ? std::string() : std::string(answer.substr(end + 4));
}

// Each request carries the right token, so the Host lines alone decide. A missing Host, a missing
// or different port and a second Host line are all refused, even when one of the lines is right.
TEST_F(ControlServer, HostMustNameThisServerOnEveryRoute) {
  const std::string port = std::to_string(server->port());
  const std::string requests[] = {
      "GET /?token=" + std::string(token) + " HTTP/1.1\r\n",
      "GET /licenses/all?token=" + std::string(token) + " HTTP/1.1\r\n",
      "GET /ui/app.js?token=" + std::string(token) + " HTTP/1.1\r\n",
      "GET /api/state HTTP/1.1\r\nX-Brisvalen-Token: " + std::string(token) + "\r\n",
      "POST /api/settings HTTP/1.1\r\nContent-Length: 2\r\nX-Brisvalen-Token: " + std::string(token) + "\r\n",
  };
  struct Case {
    std::string hostLines;  // complete header lines, may be several or none
    bool accepted;
  } cases[] = {
      {"Host: 127.0.0.1:" + port + "\r\n", true},
      {"Host: localhost:" + port + "\r\n", true},
      {"Host: LocalHost:" + port + "\r\n", true},
      {"Host: evil.test:" + port + "\r\n", false},  // a rebound name
      {"Host: localhost.evil.test:" + port + "\r\n", false},
      {"Host: 127.0.0.1.evil.test:" + port + "\r\n", false},
      {"Host: 127.0.0.1\r\n", false},
      {"Host: localhost\r\n", false},
      {"Host: 127.0.0.1:1" + port + "\r\n", false},
      {"Host: 127.0.0.2:" + port + "\r\n", false},
      {"Host: [::1]:" + port + "\r\n", false},
      {"Host: \r\n", false},
      {"", false},
      {"Host: evil.test\r\nHost: 127.0.0.1:" + port + "\r\n", false},
  };
  for (const auto& request : requests) {
    for (const auto& c : cases) {
      SCOPED_TRACE(request + c.hostLines);
      testkit::RawConnection conn(server->port());
      // The two bytes "{}" are the body that the POST announces with Content-Length: 2. They name
      // no memory size, so even an accepted POST must leave the settings as they were.
      ASSERT_TRUE(conn.send(request + c.hostLines + "Connection: close\r\n\r\n{}"));
      std::string answer = conn.receive(std::chrono::seconds(5));
      if (c.accepted) {
        // Past the Host check the routes answer differently, so an accepted case only has to be
        // something other than 403. The check against 0 keeps a missing answer from passing.
        EXPECT_NE(statusOf(answer), 403) << answer.substr(0, 200);
        EXPECT_NE(statusOf(answer), 0) << answer.substr(0, 200);
      } else {
        // Page routes give 403 here as well, although they refuse a bad token with 404: the Host
        // is judged apart from the route's own rules.
        EXPECT_EQ(statusOf(answer), 403) << answer.substr(0, 200);
        EXPECT_EQ(bodyOf(answer), "forbidden\n");
        EXPECT_NE(answer.find("X-Content-Type-Options: nosniff"), std::string::npos);
      }
    }
  }
  EXPECT_EQ(app.config.MemoryGB, 4);
}

// Without Access-Control headers a browser does not let a page of another origin read an answer or
// send the token header. OPTIONS stands for the preflight request a browser sends first.
TEST_F(ControlServer, NoRouteAnswersWithCorsHeaders) {
  const httplib::Headers fromPage{{"Origin", "http://evil.test"},
                                  {"X-Brisvalen-Token", token},
                                  {"Access-Control-Request-Method", "POST"},
                                  {"Access-Control-Request-Headers", "x-brisvalen-token"}};
  const std::string q = std::string("?token=") + token;
  const std::string paths[] = {"/api/state", "/api/settings", "/api/play", "/" + q, "/licenses/all" + q};
  for (const auto& path : paths) {
    for (const char* method : {"GET", "POST", "OPTIONS"}) {
      SCOPED_TRACE(std::string(method) + " " + path);
      httplib::Request req;
      req.method = method;
      req.path = path;
      req.headers = fromPage;
      auto res = client->send(req);
      ASSERT_TRUE(res) << httplib::to_string(res.error());
      for (const auto& [name, value] : res->headers) {
        EXPECT_FALSE(std::string_view(name).starts_with("Access-Control") ||
                     std::string_view(name).starts_with("access-control"))
            << name << ": " << value;
      }
    }
  }
}

// Requests judged on their head: each answer comes while the body (when one
// is announced) has not been sent at all, so nothing waits for it.
TEST_F(ControlServer, HeadsAreJudgedBeforeAnyBodyIsRead) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
  const std::string withToken = "X-Brisvalen-Token: " + std::string(token) + "\r\n";
  std::string manyLines;
  // These 101 lines exceed the limit of 100 on their own, before Host and the token line are
  // counted.
  for (int i = 0; i < 101; ++i) manyLines += "X-Line-" + std::to_string(i) + ": x\r\n";
  std::string hundredLines;
  // 96 lines plus Host, the token, Content-Length and Connection make exactly 100 in the request
  // at the end of this test.
  for (int i = 0; i < 96; ++i) hundredLines += "X-Line-" + std::to_string(i) + ": x\r\n";
  // The cases also fix the order of the checks: a chunked request without a token gets 403, and
  // the same form with the token gets 411. The token is thus judged before the way the body is
  // sent.
  struct Case {
    std::string name, head;
    int status;
    std::string body;  // checked when not empty
  } cases[] = {
      {"no token, body announced", "POST /api/settings HTTP/1.1\r\n" + host + "Content-Length: 4000\r\n", 403,
       "forbidden\n"},
      {"no token, chunked", "POST /api/play HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n", 403,
       "forbidden\n"},
      {"no token on a page route", "POST /licenses/all HTTP/1.1\r\n" + host + "Content-Length: 4000\r\n", 404,
       "404 page not found\n"},
      {"chunked", "POST /api/settings HTTP/1.1\r\n" + host + withToken + "Transfer-Encoding: chunked\r\n", 411, ""},
      {"gzip",
       "POST /api/settings HTTP/1.1\r\n" + host + withToken + "Content-Encoding: gzip\r\nContent-Length: 900\r\n", 415,
       ""},
      {"body over 4 KiB", "POST /api/settings HTTP/1.1\r\n" + host + withToken + "Content-Length: 4097\r\n", 413, ""},
      {"huge length", "POST /api/settings HTTP/1.1\r\n" + host + withToken + "Content-Length: 419430400\r\n", 413, ""},
      {"length not a number", "POST /api/settings HTTP/1.1\r\n" + host + withToken + "Content-Length: 12x\r\n", 400,
       ""},
      {"101 header lines", "GET /api/state HTTP/1.1\r\n" + host + withToken + manyLines, 431, ""},
      {"head over 16 KiB",
       "GET /api/state HTTP/1.1\r\n" + host + withToken + "X-Pad: " + std::string(16400, 'a') + "\r\n", 431, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::RawConnection conn(server->port());
    // Sends the blank line that ends the head and nothing after it. A server that waited for the
    // body would give no answer within the 3 seconds, and the status would read as 0.
    ASSERT_TRUE(conn.send(c.head + "\r\n"));
    std::string answer = conn.receive(std::chrono::seconds(3));
    EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 200);
    if (!c.body.empty()) {
      EXPECT_EQ(bodyOf(answer), c.body);
    }
  }
  EXPECT_EQ(app.config.MemoryGB, 4);

  // Within the limits: 100 header lines, a 4096-byte body.
  std::string body = R"({"memoryGB": 6})" + std::string(4096 - 15, ' ');
  // The JSON text has 15 bytes and is padded with 4081 spaces to 4096, the largest body allowed.
  testkit::RawConnection conn(server->port());
  ASSERT_TRUE(conn.send("POST /api/settings HTTP/1.1\r\n" + host + withToken + hundredLines +
                        "Content-Length: 4096\r\nConnection: close\r\n\r\n" + body));
  EXPECT_EQ(statusOf(conn.receive(std::chrono::seconds(5))), 204);
  EXPECT_EQ(app.config.MemoryGB, 6);
}

// A head far larger than a connection may hold is cut off, not buffered.
TEST_F(ControlServer, EndlessHeadIsCutOff) {
  testkit::RawConnection conn(server->port());
  ASSERT_TRUE(conn.send("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n"));
  std::string line = "X-Pad: " + std::string(1000, 'a') + "\r\n";
  bool refused = false;
  // Each line has 1009 bytes and no blank line ever follows, so the head stays unfinished. The
  // loop stops at the first failed send, which means the connection is gone.
  for (int i = 0; i < 4096 && !refused; ++i) refused = !conn.send(line);  // up to 4 MB
  std::string answer = conn.receive(std::chrono::seconds(3));
  EXPECT_TRUE(refused || conn.closedWithin(std::chrono::seconds(3)));
  // An answer is welcome but not required: closing a connection with unread input can reset it,
  // and the answer is then lost on the way. One that does arrive must be an error.
  if (!answer.empty()) {
    EXPECT_GE(statusOf(answer), 400) << answer.substr(0, 200);
  }
}

// A head that trickles in, one line every second, is cut off once the
// request has taken 10 s: it never holds its connection for long.
TEST_F(ControlServer, ARequestMayTakeTenSeconds) {
  testkit::RawConnection conn(server->port());
  ASSERT_TRUE(conn.send("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n"));
  auto started = std::chrono::steady_clock::now();
  bool closed = false;
  // The 30 seconds only bound the test if the server never closes. closedWithin also sets the
  // pace, as it waits up to a second between two lines.
  while (!closed && std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
    closed = !conn.send("X-Slow: 1\r\n") || conn.closedWithin(std::chrono::seconds(1));
  }
  EXPECT_TRUE(closed);
  // The lower bound shows that the request was not cut off early. It is 9 and not 10 because this
  // clock starts after the first bytes were sent, so it can read slightly less than the server's.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
}

// Idle connections that never showed the token cannot keep the page out.
TEST_F(ControlServer, IdleConnectionsLeaveRoomForThePage) {
  // Owns the connections, so that they last until the end of the test, while the page's requests
  // run.
  std::vector<std::unique_ptr<testkit::RawConnection>> idle;
  for (int i = 0; i < 150; ++i) {
    idle.push_back(std::make_unique<testkit::RawConnection>(server->port()));
    idle.back()->send("GET / HTTP/1.1\r\n");  // a head that never ends
  }
  // Past the half second a new connection has for its head, the idle ones
  // make way for the page's.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  for (int i = 0; i < 5; ++i) {
    // A new client each time, so that every request needs a connection of its own and cannot reuse
    // one already let in.
    httplib::Client fresh("127.0.0.1", server->port());
    auto res = fresh.Get("/api/state", {{"X-Brisvalen-Token", token}});
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  }
}

// The server's sockets, the listener and an accepted connection, are closed
// in every program the launcher starts.
TEST_F(ControlServer, ItsSocketsAreCloseOnExec) {
  testkit::RawConnection conn(server->port());
  // No "Connection: close" here: the accepted socket has to be open still when the descriptors are
  // listed. The server runs in this process, so its sockets appear in the list beside the test's
  // own.
  ASSERT_TRUE(conn.send("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                        "\r\nX-Brisvalen-Token: " + token + "\r\n\r\n"));
  ASSERT_EQ(statusOf(conn.receive(std::chrono::milliseconds(500))), 200);
  int sockets = 0;
  // /dev/fd lists this process's descriptors on Linux and macOS alike.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    struct stat status {};
    // Skips whatever is not a socket, and descriptors that are already closed, such as one the
    // listing itself used.
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
    ++sockets;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "socket descriptor " << fd;
  }
  // Without this count the test would pass even if the loop had met no socket at all.
  EXPECT_GE(sockets, 3);  // the listener, the accepted connection, ours
}

TEST(TokenCheck, ComparesWholeTokens) {
  const std::string t = token;
  EXPECT_TRUE(tokenMatches(t, t));
  EXPECT_FALSE(tokenMatches(t, ""));
  EXPECT_FALSE(tokenMatches(t, t.substr(0, 47)));
  EXPECT_FALSE(tokenMatches(t, t + "0"));
  // Position 47 holds the last character, so this differs only at the very end and fails a
  // comparison that stops early.
  EXPECT_FALSE(tokenMatches(t, std::string(t).replace(47, 1, "e")));
  // An empty expected token matches nothing, not even an empty one, so an App without a token lets
  // no request in.
  EXPECT_FALSE(tokenMatches("", ""));
}

TEST(RouteTable, OrderAndMatching) {
  App app;
  tasks::Tasks tasks(app);
  auto routes = routeTable(app, tasks, opensNothing);
  const char* paths[] = {
      "/",          "/licenses/portablemc", "/licenses/webview",   "/licenses/all", "/api/state",  "/api/play",
      "/api/login", "/api/settings",        "/api/open-microsoft", "/ui/",          "/api/report", "/api/open-update"};
  // Checked before the loop, which uses the same index for both lists. A new route has to be
  // entered in paths too, and one inserted before the end shifts the indexes used below.
  ASSERT_EQ(routes.size(), std::size(paths));
  for (size_t i = 0; i < routes.size(); ++i) EXPECT_EQ(routes[i].path, paths[i]);
  // matchRoute returns a reference into the table, so comparing addresses shows which entry was
  // picked. "/ui/" also claims longer paths, while the others need an exact match: "/ui" and
  // "/api/state/" miss by one slash and fall to entry 0, the page route, which answers 404 for
  // them.
  EXPECT_EQ(&matchRoute(routes, "/ui/app.js"), &routes[9]);
  EXPECT_EQ(&matchRoute(routes, "/ui"), &routes[0]);
  EXPECT_EQ(&matchRoute(routes, "/api/state/"), &routes[0]);
  EXPECT_EQ(&matchRoute(routes, "/licenses/all"), &routes[3]);
}

}  // namespace
}  // namespace brisval::control
