// The game tool's contract, as the launcher relies on it: one table of calls
// run against the real tool (as install-deps builds it) and against our
// stand-in, offline (the tests run where only loopback is up). Where the two
// disagree, the stand-in is wrong. The launcher's own readers then read what
// the real tool printed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>

#include "play/play.h"
#include "signin/signin.h"
#include "testkit.h"
#include "tool/tool.h"

namespace brisval {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::TempDir;
using testkit::writeText;

// One program under test. `world` stays empty for the real tool, which meets the machine as it is.
struct Tool {
  std::string name;
  fs::path path;
  // What the stand-in is told about its world: the network is down here.
  std::map<std::string, std::string> world;
};

std::vector<Tool> tools() {
  return {{"real tool", BRISVAL_REAL_GAME_TOOL, {}},
          {"stand-in", BRISVAL_STANDIN_TOOL, {{"BRISVAL_STANDIN_NETWORK", "down"}, {"BRISVAL_STANDIN_SCENARIO", ""}}}};
}

struct ToolRun {
  // Stays -1 unless the tool exited by itself, so a timeout or a death by signal matches none of
  // the expected statuses.
  int exitCode = -1;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> result;
  for (auto line : tool::splitFields(text, '\n')) result.emplace_back(line);
  // Text ending in a line feed splits into one empty piece too many: "a\nb\n" gives "a", "b" and
  // "". One such piece goes; an empty line before it stays.
  if (!result.empty() && result.back().empty()) result.pop_back();
  return result;
}

// A store in the tool's format with the accounts given as (name, uuid).
std::string store(std::vector<std::pair<std::string, std::string>> accounts) {
  std::string text = R"({"accounts":[)";
  for (size_t i = 0; i < accounts.size(); ++i) {
    if (i > 0) text += ",";
    // The index keeps the tokens of the accounts apart: the first gets refresh-0 and access-0, the
    // second refresh-1 and access-1. Names and uuids are inserted without JSON escaping, so they
    // must hold no quotes or backslashes.
    text += R"({"app_id":"app","refresh_token":"refresh-)" + std::to_string(i) + R"(","access_token":"access-)" +
            std::to_string(i) + R"(","uuid":")" + accounts[i].second + R"(","username":")" + accounts[i].first +
            R"(","xuid":"1"})";
  }
  return text + "]}";
}

const std::string uuid1 = "8f3e5b1c-2d4a-4e6f-9a0b-1c2d3e4f5a6b";
const std::string uuid2 = "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9";

// GoogleTest builds a new fixture for each test, so `dir` is a new folder per test. Within a test,
// the cases share it and call reset() between them.
class ToolContract : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing tool is reported
    // once with its remedy and not as a row of failed cases.
    ASSERT_TRUE(fs::exists(BRISVAL_REAL_GAME_TOOL))
        << "the real game tool is not built: run scripts/install-deps (" << BRISVAL_REAL_GAME_TOOL << ")";
  }

  // Runs `tool` with `args` ("{main}" stands for a fresh main folder) and
  // `env`, with the tool's cache in the test's own folder.
  ToolRun run(const Tool& tool, const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv = {tool.path.string()};
    for (auto& arg : args) argv.push_back(expand(arg));
    // merge() adds just the names that `env` lacks, so a case's own value wins over the tool's
    // world. It moves entries out of its source, hence the copy of the const map.
    env.merge(std::map(tool.world));
    // Assigned after the merge, so neither a case nor the world can point the cache elsewhere.
    // With the cache of the user running the tests, a start meant to fail offline might find its
    // files.
    env["XDG_CACHE_HOME"] = (dir / "cache").string();
    for (auto& [name, value] : env) value = expand(value);
    testkit::Process process(argv, env);
    ToolRun result;
    while (auto line = process.readLine(60s)) result.out.push_back(*line);
    auto status = process.wait(60s);
    result.exitCode = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    // Read last, because drainStderr() does not wait: before the end of the process it could miss
    // lines still to come.
    result.err = lines(process.drainStderr());
    return result;
  }

  std::string expand(std::string text) {
    // 6 is the length of "{main}". Each round replaces the first one left, so "{main}/../game"
    // becomes ".../runtime/../game", a folder beside the main one but still inside `dir`.
    for (size_t at; (at = text.find("{main}")) != std::string::npos;) text.replace(at, 6, main().string());
    return text;
  }
  // The name "runtime" matters: the last test gives readAccounts() just `dir` as its root and
  // expects it to find the store written in this folder.
  fs::path main() const { return dir / "runtime"; }

  // A fresh folder for the next case.
  void reset() {
    // Takes away the store and whatever else the previous run left; a leftover portablemc_msa.json
    // would give accounts to a case that expects none.
    fs::remove_all(dir / "runtime");
    fs::remove_all(dir / "cache");
    fs::create_directories(main());
  }

  TempDir dir;
};

// What a case expects of a run.
struct Expect {
  // The statuses used in this file are 0 for success, 1 for a call that was understood but failed,
  // and 2 for a command line the tool refused.
  int exitCode = 0;
  std::vector<std::string> out;       // exact standard output, unless `outKinds` is given
  std::vector<std::string> outKinds;  // these kinds appear in this order (other lines may come between)
  std::string usageError;             // non-empty: a usage error naming this; nothing on standard output
};

Expect exactly(int exitCode, std::vector<std::string> out) {
  Expect expect;
  expect.exitCode = exitCode;
  expect.out = std::move(out);
  return expect;
}

// For failures whose full output is not fixed here: just the first fields of the lines and their
// order are compared, not the details that follow.
Expect failsWithKinds(std::vector<std::string> kinds) {
  Expect expect;
  expect.exitCode = 1;
  expect.outKinds = std::move(kinds);
  return expect;
}

Expect usageError(std::string reason) {
  Expect expect;
  expect.exitCode = 2;
  expect.usageError = std::move(reason);
  return expect;
}

// Looks at `usageError` first, then `outKinds`, and compares `out` exactly when both are empty,
// even if `out` is empty too. A failed ASSERT leaves this function alone, so the caller goes on
// with the next case.
void check(const ToolRun& run, const Expect& expect) {
  EXPECT_EQ(run.exitCode, expect.exitCode);
  if (!expect.usageError.empty()) {
    EXPECT_TRUE(run.out.empty()) << "a usage error prints no machine line";
    ASSERT_FALSE(run.err.empty());
    // The reason must be the first line and the hint the last; lines between them, such as a usage
    // text, may differ between the tools.
    EXPECT_EQ(run.err.front(), "error: " + expect.usageError);
    EXPECT_EQ(run.err.back(), "For more information, try '--help'.");
  } else if (!expect.outKinds.empty()) {
    // `next` is the kind awaited. With kinds A, B and lines A, x, B it goes 0, 1, 1, 2 and reaches
    // the size; with B before A it stops at 1 and the message names B.
    size_t next = 0;
    for (const auto& line : run.out) {
      if (next < expect.outKinds.size() && tool::splitFields(line, '\t')[0] == expect.outKinds[next]) ++next;
    }
    EXPECT_EQ(next, expect.outKinds.size())
        << "missing kind " << expect.outKinds[std::min(next, expect.outKinds.size() - 1)];
    ASSERT_FALSE(run.out.empty());
    // Checked apart from the kinds, which may all be found before the last line: nothing but an
    // error line may follow the failure.
    EXPECT_TRUE(run.out.back().starts_with("error_")) << "a failed call ends with an error line: " << run.out.back();
  } else {
    EXPECT_EQ(run.out, expect.out);
  }
}

const std::vector<std::string> header = {"row\tusername\tuuid", "sep"};
// Ends after the user name, so that a caller can append further arguments, the last of them the
// version to start.
const std::vector<std::string> startArgs = {
    "--mc-dir", "{main}/../game", "--join-server", "127.0.0.1",        "--join-server-port",
    "25565",    "--jvm-policy",   "mojang",        "--jvm-arg=-Xmx4G", "-u",
    "Steve"};

// Takes `a` by value, so shared lists such as `header` and `startArgs` stay as they are. Calls can
// be nested, and the order of the arguments is kept.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ToolContract, BothToolsAnswerTheLaunchersCallsAlike) {
  const struct {
    std::string name;
    std::string storeText;  // written to {main}/portablemc_msa.json when not empty
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    Expect expect;
  } cases[] = {
      {"auth list without a store: the header and sep",
       "",
       {"--output", "machine", "auth", "list", "--main-dir", "{main}"},
       {},
       exactly(0, header)},
      {"--main-dir is global: before the command too",
       "",
       {"--output", "machine", "--main-dir", "{main}", "auth", "list"},
       {},
       exactly(0, header)},
      {"--output is global: after the command too",
       "",
       {"auth", "list", "--output", "machine", "--main-dir", "{main}"},
       {},
       exactly(0, header)},
      {"auth list with two accounts; cells are not escaped",
       store({{"Alex_2", uuid1}, {"username", uuid2}}),
       {"--output", "machine", "auth", "list", "--main-dir", "{main}"},
       {},
       exactly(0, joined(header, {"row\tAlex_2\t" + uuid1, "row\tusername\t" + uuid2}))},
      {"a corrupt store",
       R"({"accounts": [)",
       {"--output", "machine", "auth", "list", "--main-dir", "{main}"},
       {},
       exactly(1, {"error_msa_database_corrupted\t{main}/portablemc_msa.json"})},
      {"PMC_MSA_DB_FILE moves the store: the account in the main folder is not seen",
       store({{"Alex_2", uuid1}}),
       {"--output", "machine", "auth", "list", "--main-dir", "{main}"},
       {{"PMC_MSA_DB_FILE", "{main}/elsewhere.json"}},
       exactly(0, header)},
      {"start offline without a cache fails with error lines",
       "",
       joined({"--output", "machine", "start", "--main-dir", "{main}"}, joined(startArgs, {"neoforge::21.1.250"})),
       {},
       failsWithKinds({"neoforge_installing", "neoforge_fetch_installer", "error_download", "error_reqwest"})},
      {"start -a for an account not in the store",
       "",
       {"--output", "machine", "start", "--main-dir", "{main}", "-u", "Steve", "-a", "neoforge::21.1.250"},
       {},
       exactly(1, {"error_account_not_found\tSteve"})},
      {"start -a offline fails while refreshing the account",
       store({{"Alex_2", uuid1}}),
       {"--output", "machine", "start", "--main-dir", "{main}", "-u", "Alex_2", "-a", "neoforge::21.1.250"},
       {},
       failsWithKinds({"auth_account_refresh_profile", "error_reqwest"})},
      {"auth login offline",
       "",
       {"--output", "machine", "auth", "login", "--no-browser", "--main-dir", "{main}"},
       {},
       failsWithKinds({"auth_request_device_code", "error_reqwest"})},
      {"an unknown command", "", {"--output", "machine", "bogus"}, {}, usageError("unrecognized subcommand 'bogus'")},
      {"an unknown option of start",
       "",
       {"--output", "machine", "start", "--main-dir", "{main}", "--bogus"},
       {},
       usageError("unexpected argument '--bogus' found")},
  };
  for (const auto& tool : tools()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(tool.name + ": " + c.name);
      reset();
      // Has to follow reset(), which deletes and creates the main folder. Without a store text no
      // file is written, so the tool meets a missing store and not an empty one.
      if (!c.storeText.empty()) writeText(main() / "portablemc_msa.json", c.storeText);
      // A copy, because the table is const and the folder's path is known just at run time. The
      // corrupt-store case needs this: its expected line holds "{main}", which the tool prints as
      // a real path.
      Expect expect = c.expect;
      for (auto& line : expect.out) line = expand(line);
      check(run(tool, c.args, c.env), expect);
    }
  }
}

TEST_F(ToolContract, OptionsOfStartAreRefusedBeforeIt) {
  // Options that the table above passes after `start`, each with its value where it takes one;
  // here they come before the command.
  const std::vector<std::vector<std::string>> misplaced = {
      {"--mc-dir", "{main}/../game"},
      {"--join-server", "127.0.0.1"},
      {"--join-server-port", "25565"},
      {"--jvm-policy", "mojang"},
      {"--jvm-arg=-Xmx4G"},
      {"-u", "Steve"},
      {"-a"},
  };
  for (const auto& tool : tools()) {
    for (const auto& option : misplaced) {
      SCOPED_TRACE(tool.name + ": " + option[0]);
      reset();
      auto args =
          joined(joined({"--output", "machine", "--main-dir", "{main}"}, option), {"start", "neoforge::21.1.250"});
      // The tool names the option without its value: "--jvm-arg=-Xmx4G" is reported as
      // "--jvm-arg". Without an equals sign find() gives npos, and substr keeps the whole text.
      std::string name = option[0].substr(0, option[0].find('='));
      check(run(tool, args), usageError("unexpected argument '" + name + "' found"));
    }
  }
}

// The launcher's readers on what each tool really prints.
TEST_F(ToolContract, TheLaunchersReadersUnderstandBothTools) {
  for (const auto& tool : tools()) {
    SCOPED_TRACE(tool.name);
    reset();
    // "username" equals a cell of the header row, yet must come out as an account. "Zo", a
    // two-letter name with the uuid of Alex_2, must be left out by both readers below.
    writeText(main() / "portablemc_msa.json", store({{"Alex_2", uuid1}, {"username", uuid2}, {"Zo", uuid1}}));
    auto listed = run(tool, {"--output", "machine", "auth", "list", "--main-dir", "{main}"});
    std::string output;
    // run() cut the output into lines without their line feeds; they are put back, since the
    // reader takes the output as one text.
    for (const auto& line : listed.out) output += line + "\n";
    EXPECT_EQ(tool::accountNames(output), (std::vector<std::string>{"Alex_2", "username"}));

    // The launcher runs each tool as its own, on a data folder.
    for (const auto& [name, value] : tool.world) setenv(name.c_str(), value.c_str(), 1);
    App app;
    app.root = dir.path();
    app.pmcPath = tool.path;
    EXPECT_EQ(tool::readAccounts({app.pmcPath, app.root}), (std::vector<std::string>{"Alex_2", "username"}));

    // A start that cannot download: every error line reaches the status
    // history, the run fails with the game label.
    auto started =
        tool::runProcess({app.pmcPath, app.root}, tool::gameLabel, tool::OutputMode::game,
                         joined(joined({"--output", "machine", "start", "--main-dir", main().string()}, startArgs),
                                {"neoforge::21.1.250"}),
                         play::appReporter(app, StatusKind::gameDownload));
    // Fatal, because the next line reads error(), which makes sense just for a failed result.
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message, "Игра: exit status 1");
    {
      // `app.mu` is held while the log and status are read, and the block lets go of it before the
      // next run reports into the same `app`.
      std::lock_guard lock(app.mu);
      EXPECT_EQ(app.logs.front(), "Устанавливаю NeoForge…");
      EXPECT_TRUE(app.status.starts_with("error_")) << app.status;
    }

    // A usage error has no machine line: its reason reaches the error.
    auto refused = tool::runProcess({app.pmcPath, app.root}, tool::gameLabel, tool::OutputMode::game,
                                    {"--output", "machine", "--mc-dir", "x", "start"},
                                    play::appReporter(app, StatusKind::gameDownload));
    ASSERT_FALSE(refused.ok());
    // With status 2 the message also carries the first line of the tool's standard error, the same
    // line that check() compares for usage errors.
    EXPECT_EQ(refused.error().message, "Игра: exit status 2: error: unexpected argument '--mc-dir' found");

    // A sign-in without a network names the cause in Russian.
    tasks::Tasks tasks(app);
    // The callback ignores the address it is given, so the test opens no browser.
    auto signedIn = signin::runMicrosoftLogin(
        app, [](const http::OpenableAddress&) {}, tasks);
    ASSERT_FALSE(signedIn.ok());
    EXPECT_EQ(signedIn.error().message,
              "Microsoft: нет связи с сервисом входа Microsoft. Проверь интернет и попробуй ещё раз.");
    // The variables belong to the whole test program; left set, they would reach the tools started
    // by later tests.
    for (const auto& [name, value] : tool.world) unsetenv(name.c_str());
  }
}

}  // namespace
}  // namespace brisval
