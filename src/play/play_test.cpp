#include "play/play.h"

#include <gtest/gtest.h>

#include "testkit.h"

namespace brisval::play {
namespace {

using testkit::TempDir;

TEST(GameArguments, OfflineAndMicrosoftStarts) {
  const std::filesystem::path root = "/data/R";
  auto offline = gameArguments(root, {"offline", "Steve", 6}, "H:25565");
  ASSERT_TRUE(offline.ok());
  const std::vector<std::string> expected = {"--output",
                                             "machine",
                                             "start",
                                             "--main-dir",
                                             "/data/R/runtime",
                                             "--mc-dir",
                                             "/data/R/game",
                                             "--join-server",
                                             "H",
                                             "--join-server-port",
                                             "25565",
                                             "--jvm-policy",
                                             "mojang",
                                             "--jvm-arg=-Xmx6G",
                                             "-u",
                                             "Steve",
                                             "neoforge::21.1.250"};
  EXPECT_EQ(*offline, expected);

  auto microsoft = gameArguments(root, {"microsoft", "Steve", 4}, "[::1]:25565");
  ASSERT_TRUE(microsoft.ok());
  ASSERT_EQ(microsoft->size(), 18u);
  EXPECT_EQ((*microsoft)[8], "::1");
  EXPECT_EQ((*microsoft)[13], "--jvm-arg=-Xmx4G");
  EXPECT_EQ((*microsoft)[16], "-a");
  EXPECT_EQ((*microsoft)[17], "neoforge::21.1.250");
}

TEST(GameArguments, AddressWithoutPortFails) {
  for (const char* address : {"mc.example.org", "", "[::1]", "a:b:c"}) {
    auto args = gameArguments("/r", {"offline", "Steve", 4}, address);
    ASSERT_FALSE(args.ok()) << address;
    EXPECT_TRUE(args.error().message.starts_with("адрес игрового соединения: ")) << args.error().message;
  }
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
  ASSERT_TRUE(app.begin(TaskKind::signIn));
  tasks::Tasks tasks(app);
  auto handler = playHandler(app, tasks);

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
    SCOPED_TRACE(c.body.substr(0, 60));
    control::Request req;
    req.method = "POST";
    req.headers.emplace("X-Brisvalen-Token", app.token);
    req.body = c.body;
    control::Response res;
    handler(req, res);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.message + "\n");
  }
  EXPECT_EQ(app.task, TaskKind::signIn);
  EXPECT_EQ(app.config.Nick, "Old") << "a refused request changes nothing";
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
  unsetenv("BRISVAL_STANDIN_SCENARIO");
}

}  // namespace
}  // namespace brisval::play
