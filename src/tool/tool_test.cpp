// The tool driver against the real stand-in tool: every run below starts
// brisval-standin-tool with a scenario and watches what reaches the App
// through the reporter bound to it, as the play task binds it.
#include "tool/tool.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "control/control.h"
#include "platform/toolenv.h"
#include "testkit.h"

namespace brisval::tool {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::readText;
using testkit::writeText;

// No case expects 7 as a real percentage. Starting from 0 would hide a missed write, because two
// cases of the game table expect a genuine 0.
constexpr std::int64_t untouchedProgress = 7;

// A clock that answers the given offsets in seconds, one per call. The
// readers ask it once for each download line, and only then.
NowFunction scriptedNow(std::vector<double> seconds) {
  struct State {
    std::mutex mu;
    size_t next = 0;
  };
  // The counter lives outside the lambda, so copies of the clock move through one shared list of
  // offsets, and the mutex, which cannot be copied, does not make the lambda uncopyable. The
  // readers of both streams therefore draw from the same list.
  auto state = std::make_shared<State>();
  // Taken once, so that the distance between two answers is exactly the distance between their
  // offsets, however long the run really takes.
  auto base = std::chrono::steady_clock::now();
  return [state, seconds = std::move(seconds), base] {
    std::lock_guard lock(state->mu);
    double at = seconds.at(std::min(state->next++, seconds.size() - 1));
    return base + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(at));
  };
}

class StandinTool : public testing::Test {
 protected:
  void SetUp() override {
    app.root = dir.path();
    app.pmcPath = BRISVAL_STANDIN_TOOL;
    app.progress = untouchedProgress;  // so that "progress unchanged" shows
  }
  // The environment belongs to the whole test process, so a scenario path left set would point
  // later tests into a folder that belonged to this one.
  void TearDown() override { unsetenv("BRISVAL_STANDIN_SCENARIO"); }

  // Each call replaces the previous scenario, both the file and the variable, so a test may call
  // it once per case. A test that needs two sections has to pass them in one text.
  void scenario(const std::string& text) {
    writeText(dir / "scenario", text);
    setenv("BRISVAL_STANDIN_SCENARIO", (dir / "scenario").c_str(), 1);
  }
  // Runs the stand-in's "start" call with `section` as its scenario.
  Status runStart(const std::string& section, OutputMode mode = OutputMode::game, std::string_view label = gameLabel,
                  const NowFunction& now = &std::chrono::steady_clock::now) {
    scenario("== start\n" + section);
    return runProcess(tool(), label, mode, {"--output", "machine", "start", "x"}, report, now, &run);
  }
  // Built anew at each call, so a test that changes app.pmcPath midway affects its next run.
  Tool tool() const { return {app.pmcPath, app.root}; }
  // A fresh App for the next case of a table.
  void reset() {
    // Only what a run can change is put back; the folder, root and tool path stay. A case that
    // skipped this would see the log lines of the one before it.
    std::lock_guard lock(app.mu);
    app.logs.clear();
    app.status.clear();
    app.progress = untouchedProgress;
    app.gameRunning = false;
  }
  // Returns a copy made under the lock, so callers can compare it without holding app.mu. A caller
  // that already holds app.mu must not call this.
  std::vector<std::string> logs() {
    std::lock_guard lock(app.mu);
    return {app.logs.begin(), app.logs.end()};
  }

  testkit::TempDir dir;
  App app;
  // These callbacks reach `app` through `this`, so `app` is declared first and outlives them at
  // destruction. The third marks its text as gameDownload, which is how successive download lines
  // come to replace each other in the log instead of piling up.
  Reporter report{[this](std::string text) { app.setStatus(std::move(text)); },
                  [this](std::int64_t value) { app.setProgress(value); },
                  [this](std::string text) { app.setStatus(std::move(text), StatusKind::gameDownload); }};
  // Handed over by runStart alone. Tests that call runProcess directly leave it out, so
  // gameRunning says nothing there.
  GameRun run = launchedIntoApp();

 private:
  GameRun launchedIntoApp() {
    GameRun bound;
    bound.launched = [this] {
      std::lock_guard lock(app.mu);
      app.gameRunning = true;
    };
    return bound;
  }
};

const std::string fallbackText = "Скачиваю файлы Minecraft…";
const std::string javaText = "Проверяю Java 21…";
const std::string downloadedText = "Файлы скачаны. Подготавливаю Minecraft…";

// The sizes are fixed at 0.0 because the cases using this helper move only a few bytes: 10 /
// 1048576 rounds to 0.0. A speed of 1048576 bytes per second gives the default 1.0.
std::string downloadText(int percent, double speedMiB = 1.0) {
  char speed[32];
  snprintf(speed, sizeof speed, "%.1f", speedMiB);
  return "Скачиваю Minecraft: " + std::to_string(percent) + "% · 0.0 / 0.0 МБ · " + speed + " МБ/с";
}

struct GameCase {
  std::string name;
  std::string section;        // the "== start" section of the scenario
  std::vector<double> clock;  // seconds per download line; empty: the real clock
  std::vector<std::string> logs;
  // A case that leaves this out asserts that the run set no progress at all, not that it set 0.
  std::int64_t progress = untouchedProgress;
  bool gameRunning = false;
};

// The sleeps in the scenarios matter: the two streams are separate pipes, so without a pause
// nothing fixes which stream's line reaches App first. The Kelvin sign's literal is split in two
// because a hex escape swallows every hex digit after it, and the E of "EN" is one.
TEST_F(StandinTool, GameModeTurnsMachineLinesIntoStatusLines) {
  // In the first case the line at 0 s is taken, 1.5 s is too soon, 2.0 s is taken, and 3.9 s is
  // only 1.9 s after that, so 9/10 stands and the final 10/10 is lost. In the cut cases "error_"
  // takes 6 bytes and leaves 244 for the rest; the word "token" that starts after byte 256 is gone
  // before the check.
  const GameCase cases[] = {
      {"first download line passes, the next within 2 s does not, 2 s later one does",
       "out download\t1\t5/10\t0\t1048576\n"
       "out download\t1\t8/10\t0\t1048576\n"
       "out download\t1\t9/10\t0\t1048576\n"
       "out download\t1\t10/10\t0\t1048576\n",
       {0, 1.5, 2.0, 3.9},
       {downloadText(90)},  // each accepted line replaced the one before it in the log
       90},
      {"figures in MiB with one decimal",
       "out download\tx\t3145728/6291456\ty\t2621440\n",
       {0},
       {"Скачиваю Minecraft: 50% · 3.0 / 6.0 МБ · 2.5 МБ/с"},
       50},
      {"more done than the total is 100 %", "out download\tx\t30/10\ty\t0\n", {0}, {downloadText(100, 0)}, 100},
      {"a total of 0 gives the short text and progress 0",
       "out download\tx\t5242880/0\ty\t1048576\n",
       {0},
       {"Скачиваю Minecraft: 5.0 МБ · 1.0 МБ/с"},
       0},
      {"unreadable download lines fall back; a repeated fallback still sets progress",
       "out download\t1\t5/10\t0\t1048576\n"
       "out download\t1\t5/10\t0\t-1\n"
       "out download\t1\t5/10/15\t0\t1\n"
       "out download\t1\t6/10\t0\t1048576\n"
       "out download\t1\t5/10\t0\n",
       {0, 2, 4, 6, 8},
       {fallbackText},
       0},
      {"each kind once, repeats dropped, CRLF accepted",
       "out load_jvm\nout load_jvm\nout load_jvm\tagain\n"
       "out forge_install\nout neoforge_installing\n"
       "out resources_downloaded\n"
       "out launching\r\n"
       "out launched\n",
       {},
       {javaText, "Устанавливаю NeoForge…", downloadedText, "Запускаю Minecraft…",
        "Игра открыта. Подключаюсь к серверу…"},
       100,
       true},
      {"the NeoForge install stage has lines of its own; the game's end is not a status",
       "out neoforge_installing\tmissing_version_metadata\n"
       "out neoforge_install_dir\t/tmp/neoforge-21.1.250\n"
       "out neoforge_fetch_installer\t21.1.250\n"
       "out neoforge_fetched_installer\t21.1.250\n"
       "out neoforge_game_installing\n"
       "out neoforge_installer_libraries_fetching\n"
       "out neoforge_installer_libraries_fetched\n"
       "out neoforge_installer_processor\tnet.neoforged.installertools:installertools:2.1.2\tEXTRACT_FILES\n"
       "out neoforge_installer_processor\tnet.neoforged:AutoRenamingTool:2.0.3\n"
       "out neoforge_installed\n"
       "out launched\t4242\n"
       "out log_raw\t[Render thread/INFO]: Setting user: Kestrel\n"
       "out terminated\t0\n",
       {},
       {"Устанавливаю NeoForge…", "Скачиваю установщик NeoForge…", "Устанавливаю Minecraft для NeoForge…",
        "Скачиваю библиотеки NeoForge…", "Собираю клиент NeoForge…", "NeoForge установлен.",
        "Игра открыта. Подключаюсь к серверу…"},
       untouchedProgress,
       true},
      {"lines the launcher does not know are dropped",
       "out downloads\t1\t5/10\t0\t1\n"
       "out download_x\t1\t5/10\t0\t1\n"
       "out download\n"
       "out warn_java\tslow disk\n"
       "out row\tSteve\n"
       "out Launching\n"
       "out  error_leading_space\n"
       "out \n",
       {},
       {}},
      {"lines mentioning a token in any letter case are never shown",
       "out error_auth\tbad ToKeN\n"
       "out error_x\tTOKEN=abc\n"
       "out error_x\tTO\xE2\x84\xAA"
       "EN\n"  // the Kelvin sign lowers to k
       "err error_refresh_token_expired\n"
       "out error_shown\n",
       {},
       {"error_shown"}},
      {"an error line is cut to 250 bytes",
       "out error_" + std::string(394, 'e') + "\n",
       {},
       {"error_" + std::string(244, 'e')}},
      {"the token check looks at the cut text only",
       "out error_" + std::string(250, 'a') + "token\n",
       {},
       {"error_" + std::string(244, 'a')}},
      {"each stream de-duplicates on its own", "out load_jvm\nsleep 0.5\nerr load_jvm\n", {}, {javaText, javaText}},
      {"a dropped repeat still moves the progress",
       "out resources_downloaded\nsleep 0.5\n"
       "err download\tunreadable\nsleep 0.5\n"
       "out resources_downloaded\n",
       {0},
       {downloadedText, fallbackText},
       100},
      {"each stream is throttled on its own",
       "out download\t1\t5/10\t0\t1048576\nsleep 0.5\n"
       "err download\t1\t8/10\t0\t1048576\n",
       {0, 0.5},
       {downloadText(80)},
       80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    auto ran = runStart(c.section, OutputMode::game, gameLabel,
                        c.clock.empty() ? NowFunction(&std::chrono::steady_clock::now) : scriptedNow(c.clock));
    // A failed run ends the whole test here, since the App state of a failed run would only
    // produce misleading mismatches below.
    ASSERT_TRUE(ran.ok()) << ran.error().message;
    EXPECT_EQ(logs(), c.logs);
    // logs() locks app.mu itself, so it is compared before this scope takes the lock.
    std::lock_guard lock(app.mu);
    EXPECT_EQ(app.progress, c.progress);
    EXPECT_EQ(app.gameRunning, c.gameRunning);
    // back() on an empty vector is undefined, and a case without log lines has no last line to
    // compare.
    if (!c.logs.empty()) {
      EXPECT_EQ(app.status, c.logs.back());
    }
  }
}

// The same words that move progress and gameRunning in game mode must have no effect here.
// "download" and "launched" are printed on purpose, and both fields are checked to be as reset()
// left them.
TEST_F(StandinTool, PlainModeShowsLinesAsTheyAre) {
  // De-duplication compares with the last text shown, which starts out empty. So the first empty
  // line is dropped as a repeat, while the one after "x" differs from it and is kept. "hello" with
  // CRLF equals "hello" with LF, as the CR is removed before comparing.
  const struct {
    std::string name;
    std::string section;
    std::vector<std::string> logs;
  } cases[] = {
      // A status line shows a tab as every control character: as an escape.
      {"lines verbatim, nothing translated, repeats dropped",
       "out hello\r\nout hello\nout download\t1\t5/10\t0\t1\nout launched\nsleep 0.5\nerr warn_x\n",
       {"hello", "download\\t1\\t5/10\\t0\\t1", "launched", "warn_x"}},
      {"cut to 300 bytes", "out " + std::string(400, 'w') + "\n", {std::string(300, 'w')}},
      {"token lines dropped", "out Refresh TOKEN abc\nout fine\n", {"fine"}},
      {"an empty first line equals the empty last text", "out \nout x\nout \n", {"x", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    auto ran = runStart(c.section, OutputMode::plain, "Проверка");
    ASSERT_TRUE(ran.ok()) << ran.error().message;
    EXPECT_EQ(logs(), c.logs);
    std::lock_guard lock(app.mu);
    EXPECT_EQ(app.progress, untouchedProgress);
    EXPECT_FALSE(app.gameRunning);
  }
}

TEST_F(StandinTool, FailuresSayWhyAndCarryTheLabelOnlyWhenTheToolRan) {
  // When standard error supplies the reason, its first line is the one quoted: usage hints and
  // backtrace notes after it are left out. A line mentioning a token is not quoted even there,
  // which leaves the bare exit status.
  const struct {
    OutputMode mode;
    std::string label;
    std::string section;
    std::string error;
  } cases[] = {
      {OutputMode::game, std::string(gameLabel), "out launching\nexit 1\n", "Игра: exit status 1"},
      {OutputMode::plain, "Сборка", "exit 3\n", "Сборка: exit status 3"},
      {OutputMode::game, std::string(gameLabel), "out launched\nsignal KILL\n", "Игра: signal: killed"},
      // The tool exits 0 however the game ended; its last line says how.
      {OutputMode::game, std::string(gameLabel), "out launched\t4242\nout terminated\t1\n",
       "Игра: Minecraft завершился с ошибкой (код 1)"},
      {OutputMode::game, std::string(gameLabel), "out launched\t4242\nout terminated\t-1073741819\n",
       "Игра: Minecraft завершился с ошибкой (код -1073741819)"},
      // The mode reads that line, whatever the label.
      {OutputMode::game, "Сборка", "out launched\t4242\nout terminated\t1\n",
       "Сборка: Minecraft завершился с ошибкой (код 1)"},
      // Without a machine error line, standard error says why.
      {OutputMode::game, std::string(gameLabel),
       "err error: unexpected argument '--mc-dir' found\nerr \nerr   tip: a similar argument exists\nerr \n"
       "err Usage: portablemc --output <OUTPUT> <COMMAND>\nerr \nerr For more information, try '--help'.\nexit 2\n",
       "Игра: exit status 2: error: unexpected argument '--mc-dir' found"},
      {OutputMode::game, std::string(gameLabel),
       "err thread 'main' panicked at src/cmd/start.rs:380:56:\nerr called `Result::unwrap()` on an `Err` value\n"
       "err note: run with `RUST_BACKTRACE=1` environment variable to display a backtrace\nexit 101\n",
       "Игра: exit status 101: thread 'main' panicked at src/cmd/start.rs:380:56:"},
      {OutputMode::plain, "Сборка", "err disk full\nerr \nexit 4\n", "Сборка: exit status 4: disk full"},
      {OutputMode::game, std::string(gameLabel), "err secret token=abc\nexit 5\n", "Игра: exit status 5"},
      // With one, the player has seen it already.
      {OutputMode::game, std::string(gameLabel), "out error_download\t1\t1\nerr error: x\nexit 1\n",
       "Игра: exit status 1"},
  };
  for (const auto& c : cases) {
    reset();
    auto ran = runStart(c.section, c.mode, c.label);
    // The section text identifies the failing case, as this table has no names.
    ASSERT_FALSE(ran.ok()) << c.section;
    EXPECT_EQ(ran.error().message, c.error);
  }

  // A tool that cannot be started has produced nothing, so the message names the path and carries
  // no label. Only the beginning is compared, because the reason after the colon is the system's
  // own wording.
  app.pmcPath = dir / "no-such-tool";
  auto missing = runProcess(tool(), gameLabel, OutputMode::game, {"start"}, report);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message.starts_with("не удалось запустить " + app.pmcPath.string() + ": "))
      << missing.error().message;
}

TEST_F(StandinTool, ArgumentsReachTheToolUnchanged) {
  scenario("== start\nargs " + (dir / "args").string() + "\n");
  // "a b" would split and "$HOME; rm -rf x" would expand if the arguments passed through a shell,
  // and the empty string would vanish in careless joining. Each must arrive as exactly one
  // argument.
  std::vector<std::string> args = {"--output",          "machine",    "start",           "-u",       "a b",
                                   "--jvm-arg=-Xmx6G",  "--main-dir", "$HOME; rm -rf x", "--mc-dir", "",
                                   "neoforge::21.1.250"};
  ASSERT_TRUE(runProcess(tool(), gameLabel, OutputMode::game, args, report).ok());
  std::string expected;
  for (const auto& arg : args) expected += arg + "\n";
  EXPECT_EQ(readText(dir / "args"), expected + "\n");
}

TEST_F(StandinTool, OverLongLineEndsItsStreamButNotTheRun) {
  // After the long line comes far more output than a pipe holds: the tool
  // would block forever if its reader stopped reading.
  std::string section = "out load_jvm\nout " + std::string(maxToolLine + 1, 'x') + "\n";
  // 20,000 lines of 10 bytes are 200,000 bytes, about three times the 65,536 that a Linux pipe
  // holds by default.
  for (int i = 0; i < 20'000; ++i) section += "out launching\n";
  // Printed last and on the other stream: it must still be shown, which proves that only standard
  // output was given up. The "launching" lines before it must not appear.
  section += "err resources_downloaded\n";
  auto ran = runStart(section);
  ASSERT_TRUE(ran.ok()) << ran.error().message;
  // What the tool said after the long line is lost, and the log says so.
  EXPECT_EQ(logs(),
            (std::vector<std::string>{javaText, downloadedText,
                                      "Часть вывода инструмента игры пропущена: строка длиннее 1048576 байт."}));
}

TEST_F(StandinTool, StateDocumentStaysValidWhateverTheToolPrints) {
  const struct {
    OutputMode mode;
    std::string label;
    std::string line;
    std::string status;
  } cases[] = {
      // "error_x" is 7 bytes, so the 250-byte cut splits a two-byte letter.
      {OutputMode::game, std::string(gameLabel),
       "error_x" +
           [] {
             // 200 two-byte letters make 400 bytes, well past the cut.
             std::string s;
             for (int i = 0; i < 200; ++i) s += "ж";
             return s;
           }(),
       "error_x" +
           [] {
             std::string s;
             // After the 7 bytes of "error_x", 243 are left: 121 whole letters take 242, and the
             // last byte is half a letter, which becomes the single U+FFFD at the end.
             for (int i = 0; i < 121; ++i) s += "ж";
             return s;
           }() +
           "\uFFFD"},
      {OutputMode::plain, "Проверка", "\xFF\xFE ok \xC3", "\uFFFD\uFFFD ok \uFFFD"},
  };
  for (const auto& c : cases) {
    reset();
    ASSERT_TRUE(runStart("out " + c.line + "\n", c.mode, c.label).ok());
    // With exceptions turned off, bad input yields a discarded value instead of a throw, so the
    // next line can print the document. The parser rejects invalid UTF-8, which is what makes this
    // a test of the raw bytes.
    auto document = nlohmann::json::parse(control::stateDocument(app), nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << control::stateDocument(app);
    EXPECT_EQ(document["status"], c.status);
    // The log must hold the repaired text too, not just the status, since both go into the same
    // document.
    EXPECT_EQ(document["logs"].back(), c.status);
  }
}

// readAccounts returns a bare list, so a failed run and a player without accounts look the same to
// its caller. Rows read before a failure are discarded with it: a partial list would pass for a
// complete one.
TEST_F(StandinTool, ReadAccountsKeepsValidRowsInTheToolsOrder) {
  // The name limits show at both ends: "Ab" is too short, the 16-letter name is kept and the
  // 17-letter one dropped. Only the first field after "row" counts, and rows on standard error are
  // ignored.
  const struct {
    std::string name;
    std::string section;
    std::vector<std::string> accounts;
  } cases[] = {
      {"header row, two-letter name, valid name",
       "out row\tusername\tuuid\nout row\tAb\tu1\nout row\tSteve_01\tu2\n",
       {"Steve_01"}},
      {"no rows at all", "out auth_list_empty\n", {}},
      {"exit status 1 gives nothing", "out row\tSteve_01\nexit 1\n", {}},
      {"a line too long loses the rest, so the list is not trusted",
       "out row\tSteve_01\nout " + std::string(maxToolLine + 1, 'x') + "\nout row\tAlex_2\n",
       {}},
      {"killed by a signal gives nothing", "out row\tSteve_01\nsignal KILL\n", {}},
      {"order and duplicates kept, only exact rows with valid names",
       "out row\tZed\nout row\tAlex_2\nout row\tZed\n"
       "out row\tabcdefghijklmnop\nout row\tabcdefghijklmnopq\n"
       "out row\tbad-name\nout Row\tCasey\nout rows\tCasey\nout row\nout row\tДима\n"
       "out row\tLast\textra\tfields\n"
       "err row\tFromStderr\n",
       {"Zed", "Alex_2", "Zed", "abcdefghijklmnop", "Last"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scenario("== auth list\n" + c.section);
    EXPECT_EQ(readAccounts(tool()), c.accounts);
  }
}

// Works on text alone, without a process. The first "sep" decides: if there is one, everything
// above it is header and a later row named "username" is a real account. If there is none, the row
// named "username" is itself taken for the header.
TEST(AccountNames, TheHeaderEndsAtSep) {
  const struct {
    std::string name;
    std::string output;
    std::vector<std::string> accounts;
  } cases[] = {
      {"an account really named username is listed",
       "row\tusername\tuuid\nsep\nrow\tusername\tu1\nrow\tAlex_2\tu2\n",
       {"username", "Alex_2"}},
      {"no accounts", "row\tusername\tuuid\nsep\n", {}},
      {"every row before sep is header", "row\tHeader_1\tuuid\nrow\tHeader_2\tx\nsep\nrow\tZed\tu\n", {"Zed"}},
      {"without sep the username row is the header", "row\tusername\tuuid\nrow\tZed\tu\n", {"Zed"}},
      {"a later sep is only a separator", "row\tusername\tuuid\nsep\nrow\tA_1\tu\nsep\nrow\tB_2\tu\n", {"A_1", "B_2"}},
      {"CR before LF is not part of sep", "row\tusername\tuuid\nsep\r\nrow\tZed\tu\n", {"Zed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(accountNames(c.output), c.accounts);
  }
}

TEST_F(StandinTool, EveryToolCallRunsInTheToolEnvironment) {
  // Both values are planted in the parent's environment: the first must not be passed on at all,
  // the second must be replaced by the launcher's own folder.
  setenv("PMC_MAIN_DIR", "/elsewhere", 1);
  setenv("XDG_CACHE_HOME", "/home/p/.cache", 1);
  const fs::path recorded = dir / "environment";
  // Both sections record into one file, so a setting that reached both calls is found there twice.
  scenario("== auth list\nenv " + recorded.string() + "\n== start\nenv " + recorded.string() + "\n");
  (void)readAccounts(tool());
  ASSERT_TRUE(runProcess(tool(), gameLabel, OutputMode::game, {"--output", "machine", "start"}, report).ok());
  // Removed before the comparisons, because a failing ASSERT there leaves the test at once.
  unsetenv("PMC_MAIN_DIR");
  unsetenv("XDG_CACHE_HOME");

  std::string environment = readText(recorded);
  for (const auto& [name, value] : platform::cacheFolderEnvironment(dir.path() / "cache")) {
    // The closing newline makes the whole value match; without it a longer path with the same
    // beginning would pass.
    const std::string cache = name + "=" + value + "\n";
    size_t first = environment.find(cache);
    ASSERT_NE(first, std::string::npos) << environment;
    EXPECT_NE(environment.find(cache, first + 1), std::string::npos) << "both calls";
    // Finding the new value is not enough: an environment may hold the same name twice, so the old
    // value must be absent as well.
    if (name == "XDG_CACHE_HOME") {
      EXPECT_EQ(environment.find("/home/p/.cache"), std::string::npos) << environment;
    }
  }
  EXPECT_EQ(environment.find("PMC_"), std::string::npos) << environment;
  EXPECT_NE(environment.find("TMPDIR=" + (dir.path() / "cache" / "tmp").string() + "\n"), std::string::npos);
  // Octal 0700: only the owner may list, enter or write the temporary folder.
  EXPECT_EQ(testkit::fileMode(dir.path() / "cache" / "tmp"), 0700u);
}

TEST_F(StandinTool, ReadAccountsGivesUpOnAHungTool) {
  // A complete, valid row is printed before the hang, so an empty result shows that rows already
  // read are dropped when time runs out.
  scenario("== auth list\nout row\tusername\tuuid\nout sep\nout row\tSteve\tu\nsleep 30\n");
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(readAccounts(tool(), 500ms).empty());
  // The bound sits between the 500 ms limit and the 30 s sleep: wide enough for a slow machine,
  // yet out of reach for a call that waits for the tool to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the hung tool was waited for";
}

TEST_F(StandinTool, ReadAccountsAsksAboutTheRuntimeFolder) {
  scenario("== auth list\nargs " + (dir / "args").string() + "\nout row\tSteve\n");
  EXPECT_EQ(readAccounts(tool()), std::vector<std::string>{"Steve"});
  // The blank line at the end closes the recorded list, so an extra argument after the folder
  // would show.
  EXPECT_EQ(readText(dir / "args"),
            "--output\nmachine\nauth\nlist\n--main-dir\n" + (dir.path() / "runtime").string() + "\n\n");

  // A tool that cannot be started gives an empty list, just like one that fails.
  app.pmcPath = dir / "no-such-tool";
  EXPECT_TRUE(readAccounts(tool()).empty());
}

TEST(DownloadProgress, ReadsTheDownloadLine) {
  // Percentages are cut, not rounded: 2/3 gives 66, and 1048575/1048576 stays at 99, so 100 is not
  // shown before the last byte. The largest 64-bit count against a total of 1 must give 100,
  // although multiplying it by 100 in 64 bits would overflow. A speed of 1e6 is 0.95 MiB, shown as
  // 1.0. Fields after the fifth are ignored.
  const struct {
    std::string line;
    std::string text;
    std::int64_t percent;
  } cases[] = {
      {"download\t1\t5/10\t0\t1048576", "Скачиваю Minecraft: 50% · 0.0 / 0.0 МБ · 1.0 МБ/с", 50},
      {"download\t\t2/3\t\t0", "Скачиваю Minecraft: 66% · 0.0 / 0.0 МБ · 0.0 МБ/с", 66},  // truncated
      {"download\t\t1048575/1048576\t\t0.5", "Скачиваю Minecraft: 99% · 1.0 / 1.0 МБ · 0.0 МБ/с", 99},
      {"download\t\t18446744073709551615/1\t\t0", "Скачиваю Minecraft: 100% · 17592186044416.0 / 0.0 МБ · 0.0 МБ/с",
       100},
      {"download\t\t0/0\t\t1e6", "Скачиваю Minecraft: 0.0 МБ · 1.0 МБ/с", 0},
      {"download\tx\t104857600/209715200\ty\t3145728\textra", "Скачиваю Minecraft: 50% · 100.0 / 200.0 МБ · 3.0 МБ/с",
       50},
      {"download\t1\t5/10\t0", fallbackText, 0},  // four fields
      {"download\t1\t5/10/15\t0\t1", fallbackText, 0},
      {"download\t1\t510\t0\t1", fallbackText, 0},
      {"download\t1\t5/\t0\t1", fallbackText, 0},
      {"download\t1\t+5/10\t0\t1", fallbackText, 0},
      {"download\t1\t-5/10\t0\t1", fallbackText, 0},
      {"download\t1\t18446744073709551616/1\t0\t1", fallbackText, 0},  // beyond 64 bits
      {"download\t1\t5/10\t0\t-1", fallbackText, 0},
      {"download\t1\t5/10\t0\tfast", fallbackText, 0},
      {"download\t1\t5/10\t0\tnan", fallbackText, 0},
      {"download\t1\t5/10\t0\t", fallbackText, 0},
  };
  for (const auto& c : cases) {
    auto progress = minecraftDownloadProgress(c.line);
    EXPECT_EQ(progress.text, c.text) << c.line;
    EXPECT_EQ(progress.percent, c.percent) << c.line;
  }
}

TEST(ValidNick, Rules) {
  // Lengths 3 and 16 pass, 2 and 17 do not. "Дима" is 4 letters in 8 bytes, within the limits
  // either way, so it fails for its characters and not its length.
  const std::pair<std::string, bool> cases[] = {
      {"Ste", true},        {"Steve_01", true},    {"abcdefghijklmnop", true},
      {"St", false},        {"", false},           {"abcdefghijklmnopq", false},
      {"bad-name", false},  {"with space", false}, {"Дима", false},
      {"tab\tname", false}, {"___", true},
  };
  for (const auto& [nick, valid] : cases) EXPECT_EQ(validNick(nick), valid) << nick;
}

}  // namespace
}  // namespace brisval::tool
