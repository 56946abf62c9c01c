/*
 * Checks the launcher's small helpers against tables of inputs, then drives its route table
 * through a real HTTP server on the loopback. The folder, token and device code tests call their
 * functions directly, the folder test with its own environment lookup. The route test keeps each
 * route's path, token place and methods but swaps in a counting handler, then compares the status,
 * the body and the count after each request.
 */
#include "launcher/launcher.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <set>

#include "testkit.h"

namespace brisval::launcher {
namespace {

TEST(DataDir, Rules) {
  namespace fs = std::filesystem;
  // A relative BRISVALEN_HOME is resolved against the working directory, so that row's expected
  // path has to be built from it at run time.
  auto cwd = fs::current_path();
  struct Case {
    std::optional<std::string> brisvalen, xdg, home;
    std::optional<fs::path> expected;  // nothing: an error
  } cases[] = {
      {"/srv/brisval", std::nullopt, "/home/p", fs::path("/srv/brisval")},
      {"/srv/./x/../brisval/", std::nullopt, "/home/p", fs::path("/srv/brisval")},
      {"rel/dir", std::nullopt, "/home/p", cwd / "rel/dir"},
      {"", std::nullopt, "/home/p", fs::path("/home/p/.config/Brisvalen Transport")},
      {std::nullopt, "/xdg", "/home/p", fs::path("/xdg/Brisvalen Transport")},
      {std::nullopt, "relative-xdg", "/home/p", fs::path("/home/p/.config/Brisvalen Transport")},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    // "/srv/./x/../brisval/" normalises to "/srv/brisval/", whose file name is empty; dataDir then
    // takes the parent path, which drops the last slash.
    auto got = dataDir([&](const char* name) -> std::optional<std::string> {
      // As a string_view the name is compared by its characters; `==` on the raw pointer would
      // compare addresses.
      const std::string_view variable = name;
      if (variable == "BRISVALEN_HOME") return c.brisvalen;
      if (variable == "XDG_CONFIG_HOME") return c.xdg;
      if (variable == "HOME") return c.home;
      return std::nullopt;
    });
    SCOPED_TRACE(c.brisvalen.value_or("(unset)"));
    if (c.expected) {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_FALSE(got.ok());
    }
  }
}

TEST(Token, FortyEightLowerHexDigitsNewEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto token = makeToken();
    ASSERT_TRUE(token.ok());
    ASSERT_EQ(token->size(), 48u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(*token);
  }
  // Equal tokens collapse into one set element, so the size reaches 20 only if no two calls gave
  // the same token.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(DeviceCode, ValidationTable) {
  // The length counts bytes: "ABCДE" is 6 bytes in UTF-8, inside the 4 to 16 range, so it is the
  // character check that refuses it. Hyphens may stand anywhere, even alone.
  const std::pair<std::string, bool> cases[] = {
      {"AB12", true},
      {"ABCD-1234-EFGH-5", true},    // 16 characters with hyphens
      {"ABC", false},                // 3 characters
      {"ABCD-1234-EFGH-56", false},  // 17 characters
      {"ABcD", false},               // lower-case letter
      {"AB CD", false},              // space
      {"ABCДE", false},              // non-Latin letter
      {"", false},
      {"----", true},
  };
  for (const auto& [code, valid] : cases) {
    EXPECT_EQ(validDeviceCode(code), valid) << code;
    // Only refused codes go on to copyDeviceCode, since a valid one would reach the real
    // clipboard.
    if (!valid) {
      auto copied = copyDeviceCode(code);
      ASSERT_FALSE(copied.ok());
      EXPECT_EQ(copied.error().message, "неверный код");
    }
  }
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
  // Same length as the real token and different only in its last character, so comparing just the
  // length or a prefix would let it through and fail the test.
  const std::string wrong = std::string(47, 'c') + 'd';
  int ran = 0;
  platform::Browser browser;
  tasks::Tasks tasks(app);
  auto routes = routeTable(app, tasks, browser);
  // The swap must come before startServer is given the routes. The handlers hold `ran` by
  // reference, so it is declared ahead of the server.
  for (auto& route : routes) {
    route.handler = [&ran](const control::Request&, control::Response& res) {
      ++ran;
      res.status = 200;
      control::setContent(res, "ran", "text/plain");
    };
  }
  auto started = control::startServer(app, routes);
  ASSERT_TRUE(started.ok()) << started.error().message;
  httplib::Client client("127.0.0.1", (*started)->port());

  // The check below works both ways: a new POST-only route must be listed here, and a listed route
  // that starts to answer other methods fails.
  const std::set<std::string> commands = {"/api/play", "/api/login", "/api/settings", "/api/open-microsoft",
                                          "/api/open-update"};
  for (const auto& route : routes) {
    EXPECT_EQ(route.methods == control::Methods::postOnly, commands.contains(route.path)) << route.path;
    // A prefix route is asked for a path beneath it; no such file need exist, as the real handler
    // is gone.
    const std::string path = route.prefix ? route.path + "app.js" : route.path;
    const bool inQuery = route.token == control::TokenIn::query;
    const std::string method = route.methods == control::Methods::postOnly ? "POST" : "GET";
    const int refusedWith = inQuery ? 404 : 403;
    const std::string refusal = inQuery ? "404 page not found\n" : "forbidden\n";
    auto withQuery = [&](const std::string& token) { return path + "?token=" + token; };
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
        // The status alone would not show a handler that ran before its answer was replaced by a
        // refusal; the count does.
        EXPECT_EQ(ran, before) << "the handler ran";
      }
    }
    if (route.methods == control::Methods::postOnly) {
      SCOPED_TRACE(route.path + ": another method");
      int before = ran;
      // The token is right and in the header, so the method is the only reason left for the 403.
      auto res = client.Get(path, {{"X-Brisvalen-Token", app.token}});
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 403);
      EXPECT_EQ(res->body, "forbidden\n");
      EXPECT_EQ(ran, before) << "the handler ran";
    }
  }
}

}  // namespace
}  // namespace brisval::launcher
