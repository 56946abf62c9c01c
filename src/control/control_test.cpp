#include "control/control.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "build_config.h"
#include "testkit.h"

namespace brisval::control {
namespace {

using testkit::TempDir;

constexpr const char* token = "0123456789abcdef0123456789abcdef0123456789abcdef";

// The real control server on a loopback port, over a fresh App.
class ControlServer : public ::testing::Test {
 protected:
  void SetUp() override {
    app.root = dir.path();
    app.token = token;
    app.status = "Готов к запуску";
    app.loadConfig();
    auto started = startServer(buildRoutes(app, {}));
    ASSERT_TRUE(started.ok()) << started.error().message;
    server = std::move(*started);
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
  }

  httplib::Result post(const std::string& path, const std::string& body, bool withToken = true) {
    httplib::Headers headers;
    if (withToken) headers.emplace("X-Brisvalen-Token", token);
    return client->Post(path.c_str(), headers, body, "application/json");
  }
  httplib::Result get(const std::string& path, httplib::Headers headers = {}) {
    return client->Get(path.c_str(), headers);
  }

  TempDir dir;
  App app;
  std::unique_ptr<Server> server;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(ControlServer, TokenRulesPerRouteKind) {
  const std::string q = std::string("?token=") + token;
  const httplib::Headers withHeader{{"x-brisvalen-token", token}};  // any letter case
  const httplib::Headers wrongHeader{{"X-Brisvalen-Token", std::string(token).replace(0, 1, "f")}};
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
      {"GET", "/api/state", {}, 403, "forbidden\n"},
      {"GET", "/api/state" + q, {}, 403, "forbidden\n"},
      {"GET", "/api/state", wrongHeader, 403, "forbidden\n"},
      {"GET", "/api/state", withHeader, 200, ""},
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
    auto res = c.method == "GET" ? client->Get(c.path.c_str(), c.headers)
                                 : client->Post(c.path.c_str(), c.headers, "{}", "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(res->body, c.body);
    }
  }
}

TEST_F(ControlServer, RefusalFormHeaders) {
  for (const char* path : {"/api/state", "/nothing"}) {
    auto res = get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res->body.back(), '\n');
  }
}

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
  app.setStatus("<b>&\"x\"\n\xff\xfe");
  app.accounts = {"Steve", "Alex"};
  ASSERT_TRUE(app.begin("play"));
  app.gameRunning = true;
  app.setProgress(37);
  std::string doc = stateDocument(app);
  EXPECT_NE(doc.find("\"status\":\"\\u003cb\\u003e\\u0026\\\"x\\\"\\n\\ufffd\\ufffd\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"accounts\":[\"Steve\",\"Alex\"]"), std::string::npos);
  EXPECT_NE(doc.find("\"busy\":true,\"progress\":37"), std::string::npos);
  EXPECT_NE(doc.find("\"task\":\"play\",\"gameRunning\":true"), std::string::npos);
  auto parsed = nlohmann::json::parse(doc, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded());
}

TEST_F(ControlServer, SettingsAcceptsAndPersists) {
  auto res = post("/api/settings", R"({"memoryGB": 6})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(res->body, "");
  EXPECT_EQ(testkit::readText(dir / "config.json"),
            "{\n  \"mode\": \"offline\",\n  \"nick\": \"\",\n  \"memoryGB\": 6\n}");
  EXPECT_EQ(testkit::fileMode(dir / "config.json"), 0600u);
  EXPECT_EQ(app.config.MemoryGB, 6);
}

TEST_F(ControlServer, SettingsRefusesBadBodies) {
  std::string padded = R"({"memoryGB": 8})" + std::string(6000, ' ');
  std::string tooLate = std::string(4090, ' ') + R"({"memoryGB": 8})";
  const std::string bodies[] = {
      R"({"memoryGB": 13})", R"({"memoryGB": 3})", R"({"memoryGB": 6.5})", R"({"memoryGB": "6"})",
      "", "not json", "[6]", tooLate,
  };
  for (const auto& body : bodies) {
    auto res = post("/api/settings", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << body.substr(0, 40);
    EXPECT_EQ(res->body, "Выбери от 4 до 12 ГБ\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
  EXPECT_EQ(app.config.MemoryGB, 4);
  // Only the first 4096 bytes matter: a value that ends within them counts.
  auto res = post("/api/settings", padded);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  // Keys in any letter case.
  res = post("/api/settings", R"({"MEMORYGB": 12, "other": true})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(app.config.MemoryGB, 12);
}

TEST_F(ControlServer, SettingsRefusedWhileATaskRuns) {
  for (const char* task : {"play", "login"}) {
    ASSERT_TRUE(app.begin(task));
    auto res = post("/api/settings", R"({"memoryGB": 6})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 409);
    EXPECT_EQ(res->body, "Настройки можно менять после закрытия игры или завершения входа\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
    app.finish();
  }
}

TEST_F(ControlServer, SettingsSaveFailureIs500AndKeepsMemory) {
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
  for (auto* res : {&tool, &webview, &all}) {
    EXPECT_EQ((*res)->status, 200);
    EXPECT_EQ((*res)->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_NE(tool->body.find("Apache License"), std::string::npos);
  EXPECT_NE(tool->body.find("Version 2.0, January 2004"), std::string::npos);
  EXPECT_NE(webview->body.find("WebKit"), std::string::npos);
  std::string title = "Third-party software notices for Brisval Craft " + std::string(build::launcherVersion) + "\n\n\n";
  ASSERT_TRUE(all->body.starts_with(title)) << all->body.substr(0, 80);
  ASSERT_TRUE(all->body.ends_with("\n" + tool->body + "\n" + webview->body));
  std::string notices = all->body.substr(0, all->body.size() - tool->body.size() - webview->body.size() - 2);
  std::string rule = "\n" + std::string(72, '=') + "\n";
  for (const char* component : {"libcurl4", "libzip4", "libwebkit2gtk-4.1-0", "nlohmann-json3-dev"}) {
    EXPECT_NE(notices.find(rule + component + " "), std::string::npos) << component;
  }
}

TEST(TokenCheck, ComparesWholeTokens) {
  const std::string t = token;
  EXPECT_TRUE(tokenMatches(t, t));
  EXPECT_FALSE(tokenMatches(t, ""));
  EXPECT_FALSE(tokenMatches(t, t.substr(0, 47)));
  EXPECT_FALSE(tokenMatches(t, t + "0"));
  EXPECT_FALSE(tokenMatches(t, std::string(t).replace(47, 1, "e")));
  EXPECT_FALSE(tokenMatches("", ""));
}

TEST(RouteTable, OrderAndMatching) {
  App app;
  auto routes = buildRoutes(app, {});
  const char* paths[] = {"/", "/licenses/portablemc", "/licenses/webview", "/licenses/all", "/api/state",
                         "/api/play", "/api/login", "/api/settings", "/api/open-microsoft", "/ui/"};
  ASSERT_EQ(routes.size(), 10u);
  for (size_t i = 0; i < routes.size(); ++i) EXPECT_EQ(routes[i].path, paths[i]);
  EXPECT_EQ(&matchRoute(routes, "/ui/app.js"), &routes[9]);
  EXPECT_EQ(&matchRoute(routes, "/ui"), &routes[0]);
  EXPECT_EQ(&matchRoute(routes, "/api/state/"), &routes[0]);
  EXPECT_EQ(&matchRoute(routes, "/licenses/all"), &routes[3]);
}

}  // namespace
}  // namespace brisval::control
