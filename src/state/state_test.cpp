/*
 * Checks the rules of App that other code relies on: how status lines enter the log, how the
 * single task slot is claimed and released, and how the settings travel to and from config.json.
 * Each case works on a fresh App, because log, slot and settings would otherwise carry over. The
 * settings tests give App a temporary folder as its root and compare exact file contents or the
 * fields after loading.
 */
#include "state/state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testkit.h"

namespace brisval {
namespace {

using testkit::TempDir;

TEST(StatusLog, KeepsTheLastThirtyInOrder) {
  App app;
  for (int i = 1; i <= 31; ++i) app.setStatus("line " + std::to_string(i));
  ASSERT_EQ(app.logs.size(), 30u);
  EXPECT_EQ(app.logs.front(), "line 2");
  EXPECT_EQ(app.logs.back(), "line 31");
  EXPECT_EQ(app.status, "line 31");
}

// Without a kind, a line counts as a stage, and stages are appended even when the text repeats.
// The spaces at both ends show that nothing is trimmed.
TEST(StatusLog, RepeatedTextStandsTwiceUnchanged) {
  App app;
  app.setStatus("  same  ");
  app.setStatus("  same  ");
  ASSERT_EQ(app.logs.size(), 2u);
  EXPECT_EQ(app.logs[0], "  same  ");
  EXPECT_EQ(app.logs[1], "  same  ");
}

// A status line often quotes outside text (a tool's line, a file's name):
// whatever it holds, it is one line of the log.
TEST(StatusLog, OutsideTextCannotAddALine) {
  App app;
  // Line feed, carriage return and escape character come out as visible backslash sequences, while
  // the Cyrillic text passes unchanged.
  app.setStatus("Отчёт о сбое: crash-x\nСостояние сервера: ВЗЛОМАН\r\x1b[1A.txt");
  // Error lines go through the same conversion; here it must catch U+2028, the Unicode line
  // separator, and a control character at the end.
  app.setErrorStatus("Ошибка: Игра: \u2028forged\x07");
  EXPECT_EQ(app.logs, (std::deque<std::string>{"Отчёт о сбое: crash-x\\nСостояние сервера: ВЗЛОМАН\\r\\x1b[1A.txt",
                                               "Ошибка: Игра: \\u2028forged\\x07"}));
  EXPECT_EQ(app.status, app.logs.back());
}

// A line overwrites the last one when both have the same kind and that kind is not stage. In the
// first case the lines for 10%, 60% and 100% share one place, the two mod lines share the next,
// and six calls leave three log lines.
TEST(StatusLog, AProgressLineReplacesTheLastLineOfItsOwnKindOnly) {
  using K = StatusKind;
  const struct {
    std::string name;
    std::vector<std::pair<std::string, K>> lines;
    std::vector<std::string> logs;
  } cases[] = {
      {"a pack download leaves one progress line",
       {{"Проверяю актуальную сборку", K::stage},
        {"Скачиваю сборку: 10%", K::packDownload},
        {"Скачиваю сборку: 60%", K::packDownload},
        {"Скачиваю сборку: 100%", K::packDownload},
        {"Скачиваю мод 1 из 2: a.jar", K::modDownload},
        {"Скачиваю мод 2 из 2: b.jar", K::modDownload}},
       {"Проверяю актуальную сборку", "Скачиваю сборку: 100%", "Скачиваю мод 2 из 2: b.jar"}},
      {"a stage between two progress lines keeps both",
       {{"Скачиваю Minecraft: 10%", K::gameDownload},
        {"Файлы скачаны", K::stage},
        {"Скачиваю Minecraft: 20%", K::gameDownload}},
       {"Скачиваю Minecraft: 10%", "Файлы скачаны", "Скачиваю Minecraft: 20%"}},
      {"stages never replace one another", {{"a", K::stage}, {"b", K::stage}}, {"a", "b"}},
      {"another kind of progress starts a line of its own",
       {{"pack", K::packDownload}, {"game", K::gameDownload}},
       {"pack", "game"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A log left from the case before could have its last line replaced by the first line of this
    // one.
    App app;
    for (const auto& [text, kind] : c.lines) app.setStatus(text, kind);
    EXPECT_EQ(std::vector<std::string>(app.logs.begin(), app.logs.end()), c.logs);
    EXPECT_EQ(app.status, c.lines.back().first) << "the status line shows every text";
  }
}

// The 42 is the witness: a begin that succeeds sets progress to 0, so a refused one must return
// before it touches any field.
TEST(TaskSlot, SecondBeginIsRefusedAndChangesNothing) {
  App app;
  ASSERT_TRUE(app.begin(TaskKind::signIn));
  app.setProgress(42);
  EXPECT_FALSE(app.begin(TaskKind::play));
  EXPECT_EQ(app.task, TaskKind::signIn);
  EXPECT_EQ(app.progress, 42);
}

// Claiming the slot clears what belongs to a run, here progress from 77 to 0, and leaves what the
// page goes on showing: the status, a pending sign-in code and the connection line.
TEST(TaskSlot, BeginResetsRunFieldsButKeepsStatusAndCode) {
  App app;
  app.status = "старое";
  app.progress = 77;
  app.msaCode = "ABCD";
  app.msaURL = "https://www.microsoft.com/link";
  app.networkStatus = "Прямое соединение · 5 мс";
  // Refused although the slot is free: claiming it for none would report success and still leave
  // it looking free.
  EXPECT_FALSE(app.begin(TaskKind::none)) << "the slot is claimed for a task";
  ASSERT_TRUE(app.begin(TaskKind::play));
  EXPECT_EQ(app.task, TaskKind::play);
  EXPECT_FALSE(app.gameRunning);
  EXPECT_EQ(app.progress, 0);
  EXPECT_EQ(app.status, "старое");
  EXPECT_EQ(app.msaCode, "ABCD");
  EXPECT_EQ(app.networkStatus, "Прямое соединение · 5 мс");
}

// Progress stays at 63 after the end, since it is begin, not finish, that resets it for the next
// task.
TEST(TaskSlot, FinishFreesTheSlotAndKeepsProgress) {
  App app;
  ASSERT_TRUE(app.begin(TaskKind::play));
  app.gameRunning = true;
  app.setProgress(63);
  app.finish();
  EXPECT_EQ(app.task, TaskKind::none);
  EXPECT_FALSE(app.gameRunning);
  EXPECT_EQ(app.progress, 63);
  EXPECT_TRUE(app.begin(TaskKind::signIn)) << "the slot is free again";
}

// Testing the slot and taking it happen under one lock. Were they separate steps, two of the 16
// threads could both see it free. No thread calls finish, so the count must stay at 1.
TEST(TaskSlot, ExactlyOneOfManySimultaneousBeginsWins) {
  App app;
  std::atomic<int> admitted = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    // The index is captured by value because the loop changes it while the threads run; app and
    // admitted are shared, so all threads are joined before they go out of scope.
    threads.emplace_back([&, i] {
      if (app.begin(i % 2 ? TaskKind::play : TaskKind::signIn)) ++admitted;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted, 1);
}

// The sign-in task is called "login" here, unlike its enumerator, and none gives an empty text.
TEST(TaskSlot, NamesInTheStateDocument) {
  EXPECT_EQ(taskName(TaskKind::none), "");
  EXPECT_EQ(taskName(TaskKind::play), "play");
  EXPECT_EQ(taskName(TaskKind::signIn), "login");
}

// The last three fields are what App holds after loading, with defaults and corrections applied,
// not what the file says.
struct LoadCase {
  const char* name;
  std::optional<std::string> file;  // nothing: no config.json
  std::string mode;
  std::string nick;
  std::int64_t memory;
};

// Memory outside 4 to 12 falls back to 4, not to the nearest limit, so 13 gives 4. A wrong-typed
// value leaves its own field alone while the other keys still apply: with 6.5 the memory stays at
// its initial 0 and then becomes 4. An absent or empty mode becomes "offline", but an unknown one
// is kept.
TEST(LoadConfig, TableOfFiles) {
  const LoadCase cases[] = {
      {"missing file", std::nullopt, "offline", "", 4},
      {"not JSON", "hello", "offline", "", 4},
      {"empty file", "", "offline", "", 4},
      {"memory 3", R"({"mode":"offline","nick":"Steve","memoryGB":3})", "offline", "Steve", 4},
      {"memory 13", R"({"mode":"offline","nick":"Steve","memoryGB":13})", "offline", "Steve", 4},
      {"memory 12", R"({"mode":"offline","nick":"Steve","memoryGB":12})", "offline", "Steve", 12},
      {"no mode", R"({"nick":"Steve","memoryGB":6})", "offline", "Steve", 6},
      {"empty mode", R"({"mode":"","nick":"Steve","memoryGB":6})", "offline", "Steve", 6},
      {"other mode stays", R"({"mode":"weird","nick":"Steve","memoryGB":6})", "weird", "Steve", 6},
      {"keys in any case", R"({"MODE":"microsoft","Nick":"Alex","MEMORYgb":8})", "microsoft", "Alex", 8},
      {"wrong type leaves field", R"({"mode":"microsoft","nick":5,"memoryGB":7})", "microsoft", "", 7},
      {"fraction is wrong type", R"({"nick":"Steve","memoryGB":6.5})", "offline", "Steve", 4},
      {"nick not validated", R"({"nick":"a b c","memoryGB":5})", "offline", "a b c", 5},
      {"unknown keys ignored", R"({"x":[1,2],"nick":"Steve","memoryGB":9})", "offline", "Steve", 9},
      {"trailing text ignored", "{\"nick\":\"Steve\",\"memoryGB\":9}\ngarbage", "offline", "Steve", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // An absent file and an empty one are separate cases, so nothing is written when there is no
    // text.
    if (c.file) testkit::writeText(dir / "config.json", *c.file);
    App app;
    app.root = dir.path();
    app.loadConfig();
    EXPECT_EQ(app.config.Mode, c.mode);
    EXPECT_EQ(app.config.Nick, c.nick);
    EXPECT_EQ(app.config.MemoryGB, c.memory);
  }
}

TEST(SaveConfig, WritesTheExactFiveLineFormatWithMode0600) {
  TempDir dir;
  App app;
  app.root = dir.path();
  app.config = {"microsoft", "Kestrel_1", 6};
  EXPECT_TRUE(saveConfig(app.root, app.config));
  EXPECT_EQ(testkit::readText(dir / "config.json"),
            "{\n  \"mode\": \"microsoft\",\n  \"nick\": \"Kestrel_1\",\n  \"memoryGB\": 6\n}");
  // Readable and writable for the owner alone.
  EXPECT_EQ(testkit::fileMode(dir / "config.json"), 0600u);
  // Exactly one entry in the folder means that the temporary file was renamed into place and not
  // left beside the result.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a temporary file stayed";
}

TEST(SaveConfig, EscapesTextsAndRoundTrips) {
  TempDir dir;
  App app;
  app.root = dir.path();
  app.config = {"offline", "a\"b\\c<d>&\n\x01\xff", 12};
  EXPECT_TRUE(saveConfig(app.root, app.config));
  EXPECT_EQ(testkit::readText(dir / "config.json"),
            "{\n  \"mode\": \"offline\",\n  \"nick\": \"a\\\"b\\\\c\\u003cd\\u003e\\u0026\\n\\u0001\\ufffd\",\n"
            "  \"memoryGB\": 12\n}");
  // A second App starts with an empty nick and 0 GB, so the values checked below can only come
  // from the file.
  App again;
  again.root = dir.path();
  again.loadConfig();
  EXPECT_EQ(again.config.Nick, "a\"b\\c<d>&\n\x01\xEF\xBF\xBD");
  EXPECT_EQ(again.config.MemoryGB, 12);
}

TEST(SaveConfig, ReplacesAnOldFileWhole) {
  TempDir dir;
  // The old file is far longer than the new text, so writing over it in place without cutting it
  // would leave a tail of x.
  testkit::writeText(dir / "config.json", std::string(5000, 'x'));
  App app;
  app.root = dir.path();
  app.config = {"offline", "Steve", 4};
  EXPECT_TRUE(saveConfig(app.root, app.config));
  EXPECT_EQ(testkit::readText(dir / "config.json"), serializeConfig(app.config));
}

// Saving does not create the data folder: with the parent missing it returns an error and leaves
// the disk as it was.
TEST(SaveConfig, UnwritableFolderIsAnErrorAndCreatesNothing) {
  TempDir dir;
  const auto root = dir / "missing" / "folder";
  EXPECT_FALSE(saveConfig(root, {"offline", "Steve", 6}));
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
}  // namespace brisval
