#include "signin/signin.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "testkit.h"

namespace brisval::signin {
namespace {

using testkit::TempDir;

// Capitals pass in the scheme, which comes back in lower case, but not in the host. The last three
// addresses carry the right host name in a misleading place: as the start of a longer host, behind
// a backslash and an @, and as the user part before an @, where the real host is evil.test.
TEST(SignInAddress, OnlyOnTheSignInHosts) {
  struct Case {
    std::string address;
    std::optional<std::string> opened;  // nothing: refused
  } cases[] = {
      {"https://www.microsoft.com/link", "https://www.microsoft.com/link"},
      {"https://microsoft.com/link", "https://microsoft.com/link"},
      {"HTTPS://www.microsoft.com/link", "https://www.microsoft.com/link"},
      {"https://www.microsoft.com/link?otc=AB%2DCD#top", "https://www.microsoft.com/link?otc=AB%2DCD#top"},
      {"https://WWW.MICROSOFT.COM/link", std::nullopt},
      {"https://login.microsoft.com/link", std::nullopt},
      {"https://www.microsoft.com.evil.test/link", std::nullopt},
      {"https://evil.test\\@www.microsoft.com/link", std::nullopt},
      {"https://www.microsoft.com@evil.test/link", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto checked = checkedSignInAddress(c.address);
    // Both sides are optionals, so a refusal equals only a refusal, and an accepted address must
    // also come back with its query and fragment intact.
    EXPECT_EQ(checked ? std::optional(checked->text()) : std::nullopt, c.opened);
    // The yes-or-no check has to agree with the one that returns the address, or two callers could
    // judge the same address differently.
    EXPECT_EQ(signInAddressAccepted(c.address), c.opened.has_value());
  }
}

// A sign-in run against the stand-in tool, which plays a scenario file.
class SignIn : public ::testing::Test {
 protected:
  // The settings start with values that differ from Config's defaults and from what a sign-in
  // writes, so a test can tell a kept field from a changed one. No lock is needed, as no task runs
  // yet.
  void SetUp() override {
    app.root = dir.path();
    app.pmcPath = BRISVAL_STANDIN_TOOL;
    app.status = "Готов к запуску";
    app.config = {"offline", "Before", 7};
    // A child process inherits the environment, so this must be set before a test starts the tool.
    setenv("BRISVAL_STANDIN_SCENARIO", (dir / "scenario").c_str(), 1);
  }
  // The environment belongs to the whole test process; left set, the variable would reach later
  // tests.
  void TearDown() override { unsetenv("BRISVAL_STANDIN_SCENARIO"); }

  void scenario(const std::string& text) { testkit::writeText(dir / "scenario", text); }

  // The sign-in task as the launcher runs it, to its end: the slot is free
  // again afterwards.
  void runSignInTask() {
    // A failed ASSERT returns from this helper only, and the calling test goes on with its own
    // checks.
    ASSERT_TRUE(
        tasks.start(TaskKind::signIn, [this](tasks::Tasks& owner) { return signInTask(app, recorder(), owner); }));
    // Tasks::run writes the final status first, then frees the slot and clears its running flag
    // under one lock. Once wait returns, the task no longer touches App, and the tests may read
    // its fields without the lock.
    tasks.wait();
    EXPECT_EQ(app.task, TaskKind::none);
  }

  // The returned function keeps a pointer to the fixture and may be called on the task's thread,
  // hence the lock around the list.
  UrlOpener recorder() {
    return [this](const http::OpenableAddress& address) {
      std::lock_guard lock(openedMu);
      opened.push_back(address.text());
    };
  }

  // Matches a whole line, not a part of one, and reads the log without App's lock, so call it only
  // after the run has ended.
  bool logged(const std::string& line) { return std::find(app.logs.begin(), app.logs.end(), line) != app.logs.end(); }

  TempDir dir;
  App app;
  // Holds a reference to app and so must be declared after it: members are destroyed in reverse
  // order, and the destructor of Tasks still uses App while it shuts down.
  tasks::Tasks tasks{app};
  std::mutex openedMu;
  std::vector<std::string> opened;
};

// Ends with a line feed so that a login section can be appended directly.
constexpr const char* accountsSection =
    "== auth list\nout head\tusername\tuuid\nout row\tKestrel\tu1\nout row\tAlex\tu2\n";

// The tool reports two authenticated names, Someone and then Kestrel; the status line and the
// saved nick must both carry the second.
TEST_F(SignIn, SuccessSavesTheAccountAndClearsTheCode) {
  scenario(std::string(accountsSection) + "== auth login\n"
                                          "out auth_device_code\thttps://www.microsoft.com/link\tABCD-1234\n"
                                          "out auth_wait\n"
                                          "out auth_account_authenticated\tuuid-1\tSomeone\n"
                                          "out auth_account_authenticated\tuuid-2\tKestrel\n"
                                          "exit 0\n");
  runSignInTask();
  EXPECT_EQ(app.status, "Готово: Kestrel подключён. Нажми «Играть».");
  EXPECT_TRUE(logged("Запрашиваю одноразовый код Microsoft…"));
  EXPECT_TRUE(logged("Введи одноразовый код на странице Microsoft. После входа вернись в лаунчер."));
  EXPECT_TRUE(logged("Жду подтверждения входа Microsoft…"));
  EXPECT_EQ(app.config.Mode, "microsoft");
  EXPECT_EQ(app.config.Nick, "Kestrel");
  // The 7 comes from SetUp: a sign-in replaces mode and nick but must keep the player's memory
  // setting.
  EXPECT_EQ(app.config.MemoryGB, 7);
  EXPECT_EQ(app.accounts, (std::vector<std::string>{"Kestrel", "Alex"}));
  EXPECT_EQ(app.msaCode, "");
  EXPECT_EQ(app.msaURL, "");
  EXPECT_EQ(opened, (std::vector<std::string>{"https://www.microsoft.com/link"}));
  EXPECT_EQ(testkit::readText(dir / "config.json"),
            "{\n  \"mode\": \"microsoft\",\n  \"nick\": \"Kestrel\",\n  \"memoryGB\": 7\n}");
}

// Looks at App in the middle of a sign-in, which runSignInTask cannot do because it returns only
// at the end. The sign-in therefore gets a thread of its own here, and the slot is not claimed.
TEST_F(SignIn, CodeAndAddressAreShownWhileTheToolWaits) {
  scenario("== auth login\n"
           "out auth_device_code\thttps://www.microsoft.com:443/link\tWXYZ-9876\n"
           "sleep 3\n"
           "out auth_account_authenticated\tu\tKestrel\n");
  std::thread run([&] { (void)runMicrosoftLogin(app, recorder(), tasks); });
  std::string code, url;
  // At most 200 rounds of 10 ms, about 2 s; the loop ends sooner once a code is seen. If none
  // appears, code stays empty and the comparison below fails.
  for (int i = 0; i < 200 && code.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Code and address are copied under one lock, so they belong to the same moment.
    std::lock_guard lock(app.mu);
    code = app.msaCode;
    url = app.msaURL;
  }
  // The checks after this read opened and msaCode without a lock, which is valid only once the
  // thread has ended.
  run.join();
  EXPECT_EQ(code, "WXYZ-9876");
  EXPECT_EQ(url, "https://www.microsoft.com:443/link");  // opened exactly as printed
  EXPECT_EQ(opened, (std::vector<std::string>{"https://www.microsoft.com:443/link"}));
  EXPECT_EQ(app.msaCode, "");
}

// Whatever the reason for the failure, the aftermath is the same: settings, account list and code
// stay as they were, and no config.json appears. A tool that exits with 0 but gives no usable name
// counts as a failure too.
TEST_F(SignIn, FailuresLeaveSettingsAndCodeUntouched) {
  struct Case {
    const char* name;
    std::string login;   // the auth login section
    // Starts with the prefix that Tasks::run puts before a sign-in's error message.
    std::string status;  // the final status line
    std::vector<std::string> alsoLogged;
  } cases[] = {
      {"exit status 1 with a reason on standard error",
       "err something broke\nexit 1\n",
       "Ошибка входа: Microsoft: exit status 1: something broke",
       {}},
      {"usage error",
       "err error: unexpected argument '--no-browser' found\nerr \nerr For more information, try '--help'.\nexit 2\n",
       "Ошибка входа: Microsoft: exit status 2: error: unexpected argument '--no-browser' found",
       {}},
      // What the tool prints when Microsoft or the network says no.
      {"declined",
       "out auth_wait\nout error_auth_declined\nexit 1\n",
       "Ошибка входа: Microsoft: вход отклонён на странице Microsoft. Нажми «Войти через Microsoft» и подтверди "
       "вход ещё раз.",
       {"Жду подтверждения входа Microsoft…"}},
      {"code expired",
       "out error_auth_timed_out\nexit 1\n",
       "Ошибка входа: Microsoft: время на ввод кода истекло. Нажми «Войти через Microsoft», чтобы получить новый "
       "код.",
       {}},
      {"outdated",
       "out error_auth_outdated_token\nexit 1\n",
       "Ошибка входа: Microsoft: сохранённый вход устарел. Нажми «Войти через Microsoft» и войди ещё раз.",
       {}},
      {"no game on the account",
       "out error_auth_does_not_own_game\nexit 1\n",
       "Ошибка входа: Microsoft: на этом аккаунте Microsoft нет Minecraft: Java Edition. Войди аккаунтом, на "
       "котором куплена игра, или играй по нику.",
       {}},
      {"bad status",
       "out error_auth_invalid_status\t500\nexit 1\n",
       "Ошибка входа: Microsoft: сервис входа Microsoft ответил ошибкой. Попробуй ещё раз через несколько минут.",
       {}},
      {"unknown",
       "out error_auth_unknown\tsomething\nexit 1\n",
       "Ошибка входа: Microsoft: сервис входа Microsoft не принял вход. Попробуй ещё раз через несколько минут.",
       {}},
      {"no network: the first error line decides",
       "out auth_request_device_code\nout error_reqwest\turl:https://login.example\nout error_unknown\tdns error\n"
       "out error_io\tunknown:failed\nexit 1\n",
       "Ошибка входа: Microsoft: нет связи с сервисом входа Microsoft. Проверь интернет и попробуй ещё раз.",
       {}},
      {"broken account store",
       "out error_msa_database_corrupted\t/x/portablemc_msa.json\nexit 1\n",
       "Ошибка входа: Microsoft: файл сохранённых входов повреждён (runtime/portablemc_msa.json в папке "
       "лаунчера). Удали его и войди снова.",
       {}},
      {"an error kind without a text of ours is shown as the tool wrote it, its tab as an escape",
       "out error_new_kind\tdetail\nexit 1\n",
       "Ошибка входа: Microsoft: exit status 1: error_new_kind\\tdetail",
       {}},
      {"an error line mentioning a token is not shown",
       "out error_new_kind\taccess_token=abc\nexit 1\n",
       "Ошибка входа: Microsoft: exit status 1",
       {}},
      {"no name", "out auth_wait\nexit 0\n", "Ошибка входа: Microsoft не вернул ник Minecraft", {}},
      {"two-letter name",
       "out auth_account_authenticated\tu\tAb\n",
       "Ошибка входа: Microsoft не вернул ник Minecraft",
       {}},
      {"hyphen in name",
       "out auth_account_authenticated\tu\tKes-trel\n",
       "Ошибка входа: Microsoft не вернул ник Minecraft",
       {}},
      {"name in field 2 only",
       "out auth_account_authenticated\tKestrel\n",
       "Ошибка входа: Microsoft не вернул ник Minecraft",
       {}},
      {"rejected by Microsoft",
       "out error_msa_auth\nexit 1\n",
       "Ошибка входа: Microsoft: exit status 1",
       {"Microsoft отклонил вход. Попробуй ещё раз."}},
      {"killed", "signal KILL\n", "Ошибка входа: Microsoft: signal: killed", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One App serves the whole table. Without this, a line logged by an earlier case, such as the
    // waiting line of "declined", could satisfy a later one.
    app.logs.clear();
    scenario(std::string(accountsSection) + "== auth login\n" + c.login);
    runSignInTask();
    EXPECT_EQ(app.status, c.status);
    EXPECT_TRUE(app.statusIsError);
    for (const auto& line : c.alsoLogged) EXPECT_TRUE(logged(line)) << line;
    EXPECT_EQ(app.config.Mode, "offline");
    EXPECT_EQ(app.config.Nick, "Before");
    // Each scenario offers two accounts, yet the list stays empty after a failed sign-in.
    EXPECT_TRUE(app.accounts.empty());
    EXPECT_EQ(app.msaCode, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
  }
}

// A refused address must leave a log line, but neither the prompt to enter the code nor a call to
// the opener.
TEST_F(SignIn, UnexpectedAddressesAreNeitherShownNorOpened) {
  for (const char* address :
       {"http://www.microsoft.com/link", "https://WWW.MICROSOFT.COM/link", "https://evil.test/link", "not a url"}) {
    SCOPED_TRACE(address);
    app.logs.clear();
    // The second device-code line lacks its third field, so it too must open nothing.
    scenario(std::string("== auth login\nout auth_device_code\t") + address +
             "\tABCD-1234\nout auth_device_code\tonly-two-fields\nexit 1\n");
    (void)runMicrosoftLogin(app, recorder(), tasks);
    EXPECT_TRUE(logged("Неожиданный адрес входа Microsoft"));
    EXPECT_FALSE(logged("Введи одноразовый код на странице Microsoft. После входа вернись в лаунчер."));
  }
  // The list grows across the loop, so one check at the end covers every address.
  EXPECT_TRUE(opened.empty());
}

TEST_F(SignIn, ToolThatCannotStartIsReported) {
  // No scenario is needed, since the path names a file that does not exist and the tool never
  // runs. Just the prefix of the status is compared, as the rest tells why the start failed.
  app.pmcPath = dir / "no-such-tool";
  runSignInTask();
  EXPECT_TRUE(app.status.starts_with("Ошибка входа: ")) << app.status;
  EXPECT_TRUE(app.statusIsError);
}

}  // namespace
}  // namespace brisval::signin
