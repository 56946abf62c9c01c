/*
 * Runs the page and asset handlers behind the real control server and asks for them over HTTP, so
 * routing, token check, headers and bodies are tested together. The fixture starts a new server
 * for each test and points a client at the port it got. Requests carry the token in the query;
 * withToken is appended to a path for that. The expected bytes come from the source tree, while
 * the served ones come from the executable, so the asset tests also show that the embedded copies
 * match their sources.
 */
#include "ui/ui.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "build_config.h"
#include "control/control.h"
#include "testkit.h"

namespace brisval::ui {
namespace {

// 48 hex digits. The page test looks for this exact text in the HTML, so it must hold nothing that
// would be changed on the way through the query or the template.
constexpr const char* token = "00112233445566778899aabbccddeeff0011223344556677";
const std::string withToken = std::string("?token=") + token;

// The real control server with the page and asset routes, on loopback.
class PageRoutes : public ::testing::Test {
 protected:
  // The token is set before the routes are built and the server starts, so no request meets an App
  // without one. An ASSERT that fails here skips the test body, which would otherwise use a null
  // client.
  void SetUp() override {
    app.token = token;
    control::ExternalHandlers handlers;
    // The lambdas hold this and refer to app at each call, so the fixture must outlive the server.
    handlers.page = [this](const control::Request& req, control::Response& res) { page(app, req, res); };
    handlers.asset = [this](const control::Request& req, control::Response& res) { asset(app, req, res); };
    auto started = control::startServer(app, control::buildRoutes(app, handlers));
    ASSERT_TRUE(started.ok()) << started.error().message;
    server = std::move(*started);
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
  }

  // Members are destroyed in reverse order: the client first, then the server, and app last,
  // because the handlers read it.
  App app;
  std::unique_ptr<control::Server> server;
  std::unique_ptr<httplib::Client> client;
};

// Reads from the source directory fixed at build time, so the tests do not depend on the working
// directory.
std::string sourceFile(const std::string& name) {
  return testkit::readText(std::filesystem::path(BRISVAL_SOURCE_DIR) / name);
}

TEST_F(PageRoutes, RefusalsLookLikeMissingPages) {
  // Two kinds of refusal are mixed here: a known path with a missing, wrong, shortened or misnamed
  // token, and an unknown path with the right one. Names must match exactly, so "App.js" fails on
  // its capital letter, and "/ui/ui/app.js" becomes "ui/ui/app.js" once asset() drops the first
  // slash, which equals no name in its table.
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
  // Status, body and type are the same for each case, so a caller cannot tell a wrong token from a
  // path that does not exist.
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    auto res = client->Get(path.c_str());
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, "404 page not found\n");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    // page() and asset() add this header only after the path has matched; on a refusal it would
    // give away that the path is known.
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
  // A name left in the HTML means the template and the table in fillTemplate no longer agree. This
  // alone would also pass if the values were dropped, so the pieces below check that each one
  // landed in its place.
  for (const char* placeholder : {"__TOKEN__", "__VERSION__", "__DIRECT_HOST__", "__PRIMARY_HOST__"}) {
    EXPECT_EQ(html.find(placeholder), std::string::npos) << placeholder;
  }
  // The last piece pins both hosts at once: the primary one in the attribute, the direct one as
  // the visible text.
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
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files, one of which is
    // binary.
    EXPECT_TRUE(res->body == sourceFile(c.name)) << "served bytes differ from " << c.name;
  }
}

TEST_F(PageRoutes, ByteRangesAndHead) {
  // The picture must stay longer than 9000 bytes, or the open-ended case below has nothing to ask
  // for.
  const std::string picture = sourceFile("ui/world.webp");
  const std::string size = std::to_string(picture.size());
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
    // Both ends of a range count, hence the minus one: offset 100 and length 100 give "bytes
    // 100-199/" and then the full size, not the size of the part.
    EXPECT_EQ(res->get_header_value("Content-Range"),
              "bytes " + std::to_string(c.offset) + "-" + std::to_string(c.offset + c.length - 1) + "/" + size);
    EXPECT_EQ(res->get_header_value("Cache-Control"), "private, max-age=3600");
  }

  // Ranges work for text assets too; 0-12 is 13 bytes.
  auto script = client->Get(("/ui/app.js" + withToken).c_str(), {{"Range", "bytes=0-12"}});
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 206);
  EXPECT_EQ(script->body, sourceFile("ui/app.js").substr(0, 13));

  // HEAD must announce the full picture's length and the same headers as GET while sending no
  // body.
  auto head = client->Head(("/ui/world.webp" + withToken).c_str());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->get_header_value("Content-Length"), size);
  EXPECT_EQ(head->get_header_value("Content-Type"), "image/webp");
  EXPECT_EQ(head->get_header_value("Cache-Control"), "private, max-age=3600");
  EXPECT_FALSE(head->has_header("Last-Modified"));
}

}  // namespace
}  // namespace brisval::ui
