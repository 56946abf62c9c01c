#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "diagnosis/diagnosis.h"
#include "report/report.h"
#include "testkit.h"

namespace brisval::report {
namespace {

namespace fs = std::filesystem;
using testkit::writeText;

// A data folder deep inside a home folder whose path names the player, with
// secrets planted wherever the launcher keeps or shows text.
class PlantedSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    home = dir / "home" / "Ivan_Petrov_private";
    app.root = home / ".config" / "Brisvalen Transport";
    fs::create_directories(app.root / "runtime");
    fs::create_directories(app.root / "game" / "mods");
    fs::create_directories(app.root / "cache");
    fs::create_directories(app.root / "network");
    app.token = "7a5e1c0ffee0ddba11deadbeef7a5e1c0ffee0ddba11dead";
    // The game tool's account store: never read for the report.
    writeText(app.root / "runtime" / "portablemc_msa.json",
              R"({"refresh_token":"M.R3_PLANTED_REFRESH","access_token":"eyPLANTEDACCESS"})");
    writeText(app.root / "config.json", R"({"mode":"microsoft","nick":"Kestrel_7","memoryGB":6})");
    writeText(app.root / "game" / "mods" / "a.jar", std::string(3 * 1048576, 'a'));
    writeText(app.root / "game" / "options.txt", "renderDistance:16\n");
    writeText(app.root / "cache" / "pack-7.zip", std::string(1048576 / 2, 'z'));
    fs::create_symlink(home, app.root / "game" / "loop");  // not followed
    writeText(app.root / "network" / "server-address", "mc.brisval.test:25565");

    app.config = {"microsoft", "Kestrel_7", 6};
    app.version = "2024.11.3";
    app.serverStatus = "Сервер онлайн · 3 из 20 · 24 мс";
    app.lastConnectTime = "Прямое соединение · 4 мс";
    app.voiceAddress = "voice.brisval.test:24454";
    app.voiceStatus = "Голосовой чат не отвечает";
    app.msaCode = "ABCD-1234";
    app.msaURL = "https://www.microsoft.com/link?otc=ABCD-1234";
    for (const std::string& line :
         std::vector<std::string>{"Проверяю актуальную сборку",
                                  "Ошибка: запись " + (app.root / "game" / "options.txt").string() + ": нет места",
                                  "Ошибка: " + (home / "Desktop" / "notes.txt").string() + " недоступен",
                                  "сеанс " + app.token, "Refresh Token: M.R3_PLANTED_REFRESH",
                                  // The Kelvin sign (U+212A) is a capital K in Unicode's letter case.
                                  "Refresh To\u212Aen: M.R3_PLANTED_KELVIN", "Игра закрыта. Можно запустить снова."}) {
      app.logs.push_back(line);
    }
    app.status = app.logs.back();
    oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
  }
  void TearDown() override { setenv("HOME", oldHome.c_str(), 1); }

  testkit::TempDir dir;
  fs::path home;
  std::string oldHome;
  App app;
};

TEST_F(PlantedSecrets, TheReportHelpsAndGivesNothingAway) {
  std::string text = supportReport(app);
  for (const std::string& secret :
       std::vector<std::string>{app.token, "PLANTED", std::string("Ivan_Petrov_private"), home.string(),
                                dir.path().string(), std::string("ABCD-1234"), std::string("oken")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << "\"" << secret << "\" in:\n" << text;
  }
  for (std::string wanted :
       {"Лаунчер: 1.1.8\n", "Сборка: 2024.11.3\n", "Папка данных: Brisvalen Transport\n",
        "Настройки: вход microsoft, ник Kestrel_7, память 6 ГБ\n", "Сервер: mc.brisval.test:25565\n",
        "Последнее подключение: Прямое соединение · 4 мс\n", "Состояние сервера: Сервер онлайн · 3 из 20 · 24 мс\n",
        "Голосовой сервер: voice.brisval.test:24454\n", "Состояние голосового чата: Голосовой чат не отвечает\n",
        "Папка игры: 3.0 МБ, файлов: 2\n", "Кэш: 0.5 МБ, файлов: 1\n", "  Проверяю актуальную сборку\n",
        "  Ошибка: запись Brisvalen Transport/game/options.txt: нет места\n",
        "  Ошибка: ~/Desktop/notes.txt недоступен\n", "  Игра закрыта. Можно запустить снова.\n"}) {
    EXPECT_NE(text.find(wanted), std::string::npos) << "no \"" << wanted << "\" in:\n" << text;
  }
  EXPECT_NE(text.find("Система: "), std::string::npos);
}

// `text` as a URL writes it: every byte but letters, digits and "-._~" as
// %XX, in upper-case or lower-case hex digits.
std::string percentEncoded(std::string_view text, bool upper) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-._~").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, upper ? "%%%02X" : "%%%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The files of the last game run go into the report under their headings,
// with every secret planted in each of them removed by its value.
TEST_F(PlantedSecrets, TheLastRunsFilesComeWithoutTheirSecrets) {
  const std::string jwt = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJQTEFOVEVEIn0.c2lnbmF0dXJlX3BsYW50ZWQ";
  // A header written with a line feed before its first key: "ewog" where
  // a program's own starts "eyJ".
  const std::string handMadeJwt =
      "ewogICJhbGciOiAiSFMyNTYiCn0.eyJzdWIiOiJQTEFOVEVEX0hBTkQifQ.c2lnbmVkX2J5X2hhbmRfcGxhbnRlZA";
  const std::string encodedHome = percentEncoded((home / "Downloads" / "x.jar").string(), true);
  const std::string encodedHomeLower = percentEncoded((home / "Downloads" / "x.jar").string(), false);
  const std::string user = "ivpetrov";
  std::string oldUser = std::getenv("USER") ? std::getenv("USER") : "";
  setenv("USER", user.c_str(), 1);
  // Lines that name no token, so only the value gives each secret away.
  const std::string secrets = "run " + app.token + " session M.R3_PLANTED_REFRESH and eyPLANTEDACCESS\n" +
                              "args --accessToken PLANTEDARGUMENT --version 1.21.1\n" +
                              "header Authorization: Bearer PLANTED.BEARER-value\n" + "jwt=" + jwt + "\n" + "path " +
                              (home / "Downloads" / "x.jar").string() + " by " + user + "\n" + "path /Users/" + user +
                              "/Library/x\n" + "run " + upper(app.token) + " in capitals\n" +
                              "header AUTHORIZATION: BEARER PLANTEDCAPS\n" + "jwt=" + handMadeJwt + "\n" +
                              "url file://" + encodedHome + "\n" + "url file://" + encodedHomeLower + "\n" +
                              "url file:%2FUsers%2F" + user + "%2FLibrary and %2fUsers%2f" + user + "%2f\n" +
                              // Dotted words that are no token stay.
                              "at net.neoforged.fancymodloader.earlydisplay.DisplayWindow.start(DisplayWindow.java:1)"
                              " 1.21.1 cdn.modrinth.com\n";
  fs::path game = app.root / "game";
  fs::create_directories(game / "crash-reports");
  fs::create_directories(game / "logs");
  writeText(game / "crash-reports" / "crash-2026-12-17_12.00.05-client.txt",
            "---- Minecraft Crash Report ----\nDescription: Mod loading failures have occurred\n\n" + secrets);
  writeText(game / "hs_err_pid4242.log", "#\n#  SIGSEGV (0xb) at pc=0x1, pid=4242, tid=4243\n" + secrets);
  std::string log;
  for (int i = 0; i < 400; ++i) log += "[12:00:00] [main/INFO]: " + std::string(1500, 'l') + "\n";
  writeText(game / "logs" / "latest.log", log + secrets);
  auto files = diagnosis::collectRunFiles(game, 4242, fs::file_time_type::min(), "");
  app.lastRun = {"Не загрузился мод lostmod. Сообщи администратору сервера.",
                 files.crashReportName,
                 files.crashReport,
                 files.jvmCrashName,
                 files.jvmCrash,
                 files.gameLog};

  std::string text = supportReport(app);
  setenv("USER", oldUser.c_str(), 1);
  for (const std::string& secret :
       {app.token, upper(app.token), std::string("PLANTED"), jwt, handMadeJwt, user, home.string(), encodedHome,
        encodedHomeLower, std::string("Ivan_Petrov_private"), std::string("oken")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << "\"" << secret << "\" in:\n" << text;
  }
  for (std::string wanted :
       {"Последний диагноз: Не загрузился мод lostmod. Сообщи администратору сервера.\n",
        "\n=== Отчёт о сбое crash-2026-12-17_12.00.05-client.txt: начало ===\n"
        "---- Minecraft Crash Report ----\n",
        "\n=== Журнал сбоя Java hs_err_pid4242.log: сводка ===\n#\n",
        "\n=== Журнал игры latest.log: последние строки ===\n", "header Authorization: Bearer <скрыто>\n",
        "jwt=<скрыто>\n", "path ~/Downloads/x.jar by <пользователь>\n", "path /Users/<пользователь>/Library/x\n",
        "header AUTHORIZATION: BEARER <скрыто>\n", "url file://~%2FDownloads%2Fx.jar\n",
        "url file://~%2fDownloads%2fx.jar\n",
        "url file:%2FUsers%2F<пользователь>%2FLibrary and %2fUsers%2f<пользователь>%2f\n",
        "at net.neoforged.fancymodloader.earlydisplay.DisplayWindow.start(DisplayWindow.java:1) 1.21.1 "
        "cdn.modrinth.com\n"}) {
    EXPECT_NE(text.find(wanted), std::string::npos) << "no \"" << wanted << "\" in:\n" << text.substr(0, 4000);
  }
  EXPECT_LE(text.size(), std::size_t{256} * 1024);
}

// The lines of the report from its start to the first file it quotes.
std::vector<std::string> ownLines(const std::string& report) {
  std::vector<std::string> lines;
  std::string_view own = std::string_view(report).substr(0, report.find("\n=== "));
  for (size_t start = 0; start < own.size();) {
    size_t feed = std::min(own.find('\n', start), own.size());
    lines.emplace_back(own.substr(start, feed - start));
    start = feed + 1;
  }
  return lines;
}

// A crash report whose name and lines carry line feeds, a terminal's
// control sequences and line separators, as the game folder may hold one,
// reaches the report through the status lines, the diagnosis and the
// heading of its section: it adds no line and no control character.
TEST_F(PlantedSecrets, OutsideTextForgesNoLine) {
  fs::path reports = app.root / "game" / "crash-reports";
  fs::create_directories(reports);
  writeText(reports / "crash-x\nСостояние сервера: ВЗЛОМАН\n.txt",
            "---- Minecraft Crash Report ----\nDescription: boom\x1b[2K\rСтатус: всё хорошо\n\n"
            "java.lang.Error: x\x1b]0;TITLE\x07\u2028Сервер: evil.example:25565\u0085\x7f\n");
  auto files = diagnosis::collectRunFiles(app.root / "game", std::nullopt, fs::file_time_type::min(), "");
  // What the launcher does with them when the game has died.
  app.setStatus("Отчёт о сбое: " + files.crashReportName);
  app.setStatus("Описание: " + diagnosis::crashDescription(files.crashReport));
  std::string cause = diagnosis::diagnose(files, {6, {}});
  app.setErrorStatus("Ошибка: Игра: Minecraft аварийно завершился: " + cause);
  app.lastRun = {cause, files.crashReportName, files.crashReport, "", "", ""};
  app.version = "7.1\nЛаунчер: 9.9.9";  // the installed release's version, as its manifest had it

  std::string text = supportReport(app);
  std::vector<std::string> lines = ownLines(text);
  for (std::string_view label : {"Лаунчер: ", "Сервер: ", "Состояние сервера: ", "Статус: "}) {
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.starts_with(label); }), 1)
        << label << " in:\n"
        << text;
  }
  for (const auto& line : lines) {
    EXPECT_FALSE(std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        << line;
    for (std::string_view control : {"\x7f", "\u0085", "\u2028"})
      EXPECT_EQ(line.find(control), std::string::npos) << line;
  }
  for (std::string wanted : {"\n  Отчёт о сбое: crash-x\\nСостояние сервера: ВЗЛОМАН\\n.txt\n",
                             "\n  Описание: boom\\x1b[2K\\rСтатус: всё хорошо\n", "\nСборка: 7.1\\nЛаунчер: 9.9.9\n",
                             "\nПоследний диагноз: в отчёте о сбое: java.lang.Error: "
                             "x\\x1b]0;TITLE\\x07\\u2028Сервер: evil.example:25565\\u0085\\x7f\n",
                             "\n=== Отчёт о сбое crash-x\\nСостояние сервера: ВЗЛОМАН\\n.txt: начало ===\n"}) {
    EXPECT_NE(text.find(wanted), std::string::npos) << "no \"" << wanted << "\" in:\n" << text;
  }
}

// A crash report the game never wrote: a link planted under a crash
// report's name, pointing at a file of the player's. The report leaves it
// out, and so does the status line that quotes a crash's description.
TEST_F(PlantedSecrets, ALinkedCrashReportIsNotRead) {
  fs::path game = app.root / "game";
  fs::create_directories(game / "crash-reports");
  writeText(home / "diary.txt", "---- Minecraft Crash Report ----\nDescription: DIARY_ENTRY\n");
  fs::create_symlink(home / "diary.txt", game / "crash-reports" / "crash-2026-12-17_12.00.05-client.txt");
  auto files = diagnosis::collectRunFiles(game, 4242, fs::file_time_type::min(), "");
  app.lastRun = {"", files.crashReportName, files.crashReport, files.jvmCrashName, files.jvmCrash, files.gameLog};

  std::string text = supportReport(app);
  EXPECT_EQ(text.find("DIARY_ENTRY"), std::string::npos) << text;
  EXPECT_EQ(text.find("Отчёт о сбое"), std::string::npos) << text;
  EXPECT_EQ(diagnosis::crashDescription(files.crashReport), "");
}

TEST(FolderSize, CountsFilesBelowAndToleratesAMissingFolder) {
  testkit::TempDir dir;
  EXPECT_EQ(folderSize(dir / "missing").files, 0u);
  fs::create_directories(dir / "a" / "b");
  writeText(dir / "a" / "one", "12345");
  writeText(dir / "a" / "b" / "two", "123");
  auto size = folderSize(dir / "a");
  EXPECT_EQ(size.bytes, 8u);
  EXPECT_EQ(size.files, 2u);
}

}  // namespace
}  // namespace brisval::report
