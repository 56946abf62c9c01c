// The launcher in its real window (GTK and WebKitGTK) on the virtual display
// that xvfb-run gives this test: it opens on the page, talks to its control
// server, and ends with status 0 when the window is closed or on SIGTERM; a
// press of «Играть» takes it along the whole play road against the demo
// stack. The page's native copy function is checked from a page in the same
// kind of window.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "build_config.h"
#include "launcher/launcher.h"
#include "platform/window.h"
#include "testkit.h"
#include "windowkit.h"

namespace {

using namespace std::chrono_literals;
using brisval::testkit::Process;
using brisval::testkit::TempDir;
namespace fs = std::filesystem;
using namespace brisval::windowkit;

// The windowed launcher on a fresh data folder.
class LauncherWindow : public ::testing::Test {
 protected:
  void SetUp() override { openWindow(); }

  void openWindow(std::map<std::string, std::string> env = {}) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    env["BRISVALEN_HOME"] = home.path().string();
    launcher = std::make_unique<Process>(std::vector<std::string>{brisval::testkit::launcherBinary().string()}, env);
    window = xwin({"find", "Brisval Craft", "60"});
    ASSERT_FALSE(window.empty()) << "no launcher window; stderr: " << launcher->drainStderr();
  }

  // Takes screenshots until one shows what `wanted` looks for, and keeps that
  // one as a test artifact.
  std::optional<Picture> shotWhen(const std::function<bool(const Picture&)>& wanted, const std::string& artifact,
                                  std::chrono::seconds limit = 60s) {
    fs::create_directories(BRISVAL_TEST_ARTIFACTS);
    fs::path ppm = home / "window.ppm";
    auto picture = brisval::windowkit::shotWhen(window, ppm, wanted, limit);
    if (!picture) return std::nullopt;
    Process convert({"/usr/bin/convert", ppm.string(), (fs::path(BRISVAL_TEST_ARTIFACTS) / artifact).string()});
    if (exitCode(convert.wait(60s)) != 0) return std::nullopt;
    return picture;
  }

  // The page is drawn at full strength once it has its first state document.
  bool waitForPage(const std::string& artifact) { return shotWhen(buttonEnabled, artifact).has_value(); }

  TempDir home;
  std::unique_ptr<Process> launcher;
  std::string window;
};

TEST_F(LauncherWindow, OpensOnThePageAndEndsWhenTheWindowIsClosed) {
  EXPECT_EQ(xwin({"size", window}), "1000 700");
  ASSERT_TRUE(waitForPage("window-1000x700.png")) << "the page never showed the launcher's state";
  // Closed as a window manager closes it: WM_DELETE_WINDOW.
  Process close({BRISVAL_XWIN, "close", window});
  EXPECT_EQ(exitCode(close.wait(30s)), 0);
  EXPECT_EQ(exitCode(launcher->wait(30s)), 0) << launcher->drainStderr();
}

TEST_F(LauncherWindow, EndsCleanlyOnSigterm) {
  ASSERT_TRUE(waitForPage("window-before-sigterm.png"));
  launcher->signal(SIGTERM);
  EXPECT_EQ(exitCode(launcher->wait(30s)), 0) << launcher->drainStderr();
}

// The key's value in the main group of a desktop entry.
std::string desktopEntryValue(const fs::path& entry, const std::string& key) {
  std::istringstream lines(brisval::testkit::readText(entry));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

// What a desktop matches to the launcher's desktop entry: the window class
// (StartupWMClass) and the icon, which the window carries itself and which is
// the one the package installs. The window's title is the page's.
TEST_F(LauncherWindow, CarriesTheDesktopEntrysClassIconAndThePageTitle) {
  const std::string appId(brisval::build::applicationId);
  EXPECT_EQ(desktopEntryValue(BRISVAL_DESKTOP_ENTRY, "StartupWMClass"), appId);
  EXPECT_EQ(desktopEntryValue(BRISVAL_DESKTOP_ENTRY, "Icon"), appId);
  EXPECT_EQ(xwin({"class", window}), appId + " " + appId);

  fs::path shown = home / "icon.ppm", installed = home / "installed-icon.ppm";
  EXPECT_EQ(xwin({"icon", window, shown.string()}), "16x16 32x32 48x48 64x64 128x128");
  Process convert(
      {"/usr/bin/convert", BRISVAL_ICON_128, "-background", "black", "-flatten", "ppm:" + installed.string()});
  ASSERT_EQ(exitCode(convert.wait(60s)), 0);
  Picture shownIcon = readPpm(shown), installedIcon = readPpm(installed);
  EXPECT_EQ(shownIcon.width, 128);
  EXPECT_TRUE(shownIcon.rgb == installedIcon.rgb) << "the window's icon is not the installed one";

  std::smatch title;
  std::string page = brisval::testkit::readText(fs::path(BRISVAL_SOURCE_DIR) / "src/ui/page.html");
  ASSERT_TRUE(std::regex_search(page, title, std::regex("<title>([^<]*)</title>")));
  // The fixture found the window by this title.
  EXPECT_EQ(title[1].str(), "Brisval Craft");
}

int runScript(std::vector<std::string> argv, const std::map<std::string, std::string>& env = {}) {
  Process script(std::move(argv), env);
  return exitCode(script.wait(120s));
}

bool waitForFile(const fs::path& file, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The windowed launcher against the demo stack (nginx with the demo release
// on 127.0.0.1:8443, the game server from minecraft-protocol on
// 127.0.0.1:25565), with a nickname
// saved by an earlier run. The windowed launcher prints nothing and its
// token stays inside the page, so the test follows the road by what it can
// see from outside: the stand-in game tool leaves a marker file when it
// starts and another once the game has joined the server (its `args`
// directive), and screenshots show the button and the progress bar.
class LauncherWindowPlay : public LauncherWindow {
 protected:
  void SetUp() override {
    brisval::testkit::writeText(home / "config.json",
                                "{\n  \"mode\": \"offline\",\n  \"nick\": \"Kestrel\",\n  \"memoryGB\": 4\n}");
    ASSERT_EQ(runScript({stackScript(), "start", (home / "stack").string()},
                        {{"BRISVAL_BUILD_DIR", BRISVAL_BINARY_DIR}, {"BRISVAL_RELEASE_TOOL", BRISVAL_RELEASE_TOOL}}),
              0)
        << "the demo stack did not start";
    stackStarted = true;
    // Each stage lasts long enough for the page's once-a-second poll to show it.
    brisval::testkit::writeText(home / "scenario", playScenario(toolStarted, gameJoined, 5, 5));
    openWindow({{"BRISVAL_STANDIN_SCENARIO", (home / "scenario").string()}});
  }

  void TearDown() override {
    if (stackStarted) runScript({stackScript(), "stop", (home / "stack").string()});
  }

  static std::string stackScript() { return (fs::path(BRISVAL_SOURCE_DIR) / "scripts/demo-stack").string(); }

  fs::path toolStarted = home / "marker-tool-started";
  fs::path gameJoined = home / "marker-game-joined";
  bool stackStarted = false;
};

TEST_F(LauncherWindowPlay, PressPlayAndCloseTheWindowAfterTheGame) {
  // Away from the button, whose hover colour would hide its green.
  ASSERT_EQ(pointer({"mousemove", "--window", window, "5", "5"}), 0);
  // The demo's game server answers the status ping: the footer shows it online.
  auto ready =
      shotWhen([](const Picture& p) { return buttonEnabled(p) && serverOnline(p); }, "window-play-1-ready.png");
  ASSERT_TRUE(ready) << "the page never showed the launcher's state with the server online";
  Box button = playButton(*ready);
  ASSERT_GT(button.width(), 300) << "no play button in the picture";
  ASSERT_GE(button.height(), 45);
  EXPECT_FALSE(progressShown(*ready, button));

  // A click in the middle of the button; then the pointer leaves again.
  ASSERT_EQ(pointer({"mousemove", "--sync", "--window", window, std::to_string(button.left + button.width() / 2),
                     std::to_string(button.top + button.height() / 2), "click", "1", "mousemove", "--window", window,
                     "5", "5"}),
            0);

  // When a stage never comes, the window as it was then tells why.
  auto keepWindow = [&] { return shotWhen([](const Picture&) { return true; }, "window-play-stuck.png", 10s); };
  if (!waitForFile(toolStarted, 120s)) {
    keepWindow();
    FAIL() << "the game tool never started (window-play-stuck.png); stderr: " << launcher->drainStderr();
  }
  // The pack is in place and the tool runs its downloads: the button is
  // disabled and the bar shows the tool's figure (half way).
  auto running = shotWhen(
      [&](const Picture& p) {
        return !buttonEnabled(p) && progressShown(p, button) && longestAccentStretch(p) > button.width() / 3;
      },
      "window-play-2-running.png", 20s);
  EXPECT_TRUE(running) << "no picture with a disabled button and the bar at half way";

  // The game has joined the server: the button stays disabled, the bar is gone.
  if (!waitForFile(gameJoined, 60s)) {
    keepWindow();
    FAIL() << "the game never joined the server (window-play-stuck.png)";
  }
  auto open = shotWhen([&](const Picture& p) { return !buttonEnabled(p) && !progressShown(p, button); },
                       "window-play-3-game-open.png", 20s);
  EXPECT_TRUE(open) << "no picture of the open game";

  // The game ends by itself; the button is usable again.
  auto closed = shotWhen([&](const Picture& p) { return buttonEnabled(p) && !progressShown(p, button); },
                         "window-play-4-closed.png", 60s);
  ASSERT_TRUE(closed) << "the button never came back";
  EXPECT_EQ(playButton(*closed).top, button.top) << "the button stays in its place";

  // What the road left: the demo pack, the chosen address, the same settings.
  EXPECT_NE(brisval::testkit::readText(home / "installed.json").find("\"version\": \"demo-1\""), std::string::npos);
  EXPECT_EQ(brisval::testkit::readText(home / "network/last-address"), "127.0.0.1:25565");
  EXPECT_NE(brisval::testkit::readText(home / "game/options.txt").find("renderDistance:16\n"), std::string::npos);
  EXPECT_EQ(brisval::testkit::readText(home / "config.json"),
            "{\n  \"mode\": \"offline\",\n  \"nick\": \"Kestrel\",\n  \"memoryGB\": 4\n}");

  Process close({BRISVAL_XWIN, "close", window});
  EXPECT_EQ(exitCode(close.wait(30s)), 0);
  EXPECT_EQ(exitCode(launcher->wait(30s)), 0) << launcher->drainStderr();
}

// A page in the real window calls the bound copyDeviceCode with a table of
// codes and posts what each call gave back.
constexpr const char* probePage = R"(<!doctype html><meta charset="utf-8"><title>copy probe</title>
<script>
(async () => {
  const codes = ["AB12", "ABCD-1234-EFGH-5", "abcd", "ABC", "ABCD-1234-EFGH-56", "AB CD", "ABCДE", ""];
  const results = [];
  for (const code of codes) {
    try {
      const value = await window.copyDeviceCode(code);
      results.push({ code, resolved: true, value });
    } catch (failure) {
      results.push({ code, resolved: false, text: typeof failure === "string" ? failure : failure.message });
    }
  }
  await fetch("/results", { method: "POST", body: JSON.stringify(results) });
})();
</script>)";

TEST(CopyDeviceCode, ResolvesAndRejectsFromThePage) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  std::mutex mu;
  std::string results, clipboard;
  // Writing to this pipe closes the window, as the launcher's stop signals do.
  int closePipe[2];
  ASSERT_EQ(pipe(closePipe), 0);
  auto closeWindow = [&] { ASSERT_EQ(write(closePipe[1], "x", 1), 1); };
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(probePage, "text/html"); });
  server.Post("/results", [&](const httplib::Request& req, httplib::Response& res) {
    // The window's event loop is free while the page waits for this answer,
    // so it can hand the clipboard to another program.
    std::string copied = xwin({"clipboard", "10"});
    {
      std::lock_guard lock(mu);
      results = req.body;
      clipboard = copied;
    }
    res.status = 204;
    closeWindow();
  });
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  auto window = brisval::platform::Window::create();
  ASSERT_TRUE(window.ok()) << window.error().message;
  (*window)->setTitle("copy probe");
  ASSERT_TRUE((*window)->bind("copyDeviceCode", brisval::launcher::copyDeviceCode).ok());
  (*window)->navigate("http://127.0.0.1:" + std::to_string(port) + "/");
  std::thread watchdog([&] {
    // A page that never reports must not hang the test.
    for (int i = 0; i < 600; ++i) {
      std::this_thread::sleep_for(100ms);
      std::lock_guard lock(mu);
      if (!results.empty()) return;
    }
    closeWindow();
  });
  (*window)->run(closePipe[0]);
  watchdog.join();
  server.stop();
  serving.join();
  close(closePipe[0]);
  close(closePipe[1]);

  std::lock_guard lock(mu);
  ASSERT_FALSE(results.empty()) << "the page reported nothing";
  auto got = nlohmann::json::parse(results);
  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"code": "AB12", "resolved": true, "value": null},
    {"code": "ABCD-1234-EFGH-5", "resolved": true, "value": null},
    {"code": "abcd", "resolved": false, "text": "неверный код"},
    {"code": "ABC", "resolved": false, "text": "неверный код"},
    {"code": "ABCD-1234-EFGH-56", "resolved": false, "text": "неверный код"},
    {"code": "AB CD", "resolved": false, "text": "неверный код"},
    {"code": "ABCДE", "resolved": false, "text": "неверный код"},
    {"code": "", "resolved": false, "text": "неверный код"}
  ])");
  EXPECT_EQ(got, expected) << got.dump(2);
  // The last valid code is on the clipboard; the rejected ones never got there.
  EXPECT_EQ(clipboard, "ABCD-1234-EFGH-5");
}

// A page of a loopback server in the real window, with the native function
// `probe` bound: the page calls it to log a step (the test keeps the log),
// to have the pointer click ("click X Y BUTTON", window coordinates), or to
// ask whether a popup menu is open ("menu"); "done" closes the window. A
// second loopback server stands for every other origin and logs whatever
// reaches it.
class GuardedPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    own.Get("/", [this](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html"); });
    own.Get("/landing", [this](const httplib::Request& req, httplib::Response& res) {
      note("landing token=" + req.get_param_value("token"));
      res.set_content("<!doctype html><title>landing</title><script>"
                      "probe('landed').then(() => probe('done'));</script>",
                      "text/html");
    });
    own.Get("/redirect",
            [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(otherOrigin + "/redirected"); });
    own.Get("/sync", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    other.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      otherRequests.push_back(req.method + " " + req.path);
      res.status = 204;
      return httplib::Server::HandlerResponse::Handled;
    });
    int ownPort = own.bind_to_any_port("127.0.0.1"), otherPort = other.bind_to_any_port("127.0.0.1");
    ASSERT_GT(ownPort, 0);
    ASSERT_GT(otherPort, 0);
    ownOrigin = "http://127.0.0.1:" + std::to_string(ownPort);
    otherOrigin = "http://127.0.0.1:" + std::to_string(otherPort);
    serving.emplace_back([this] { own.listen_after_bind(); });
    serving.emplace_back([this] { other.listen_after_bind(); });
  }

  void TearDown() override {
    own.stop();
    other.stop();
    for (std::thread& thread : serving) thread.join();
  }

  void note(const std::string& line) {
    std::lock_guard lock(mu);
    log.push_back(line);
  }

  void closeWindow() { ASSERT_EQ(write(closePipe[1], "x", 1), 1); }

  // What the probe does for the page, on the window's thread.
  brisval::Status probe(std::string_view argument) {
    std::string text(argument);
    if (text.rfind("click ", 0) == 0) {
      std::istringstream words(text.substr(6));
      std::string x, y, button;
      words >> x >> y >> button;
      std::string window = xwin({"find", "guard probe", "10"});
      if (window.empty() || pointer({"mousemove", "--window", window, x, y, "click", button}) != 0) {
        return brisval::makeError("no click");
      }
    } else if (text == "menu") {
      // The page asks once the view has had the right click's menu request
      // (its messages arrive in order), so a menu it opened is up by now.
      text += xwin({"menu", "0"}).empty() ? " none" : " open";
    } else if (text == "menu wanted") {
      text += xwin({"menu", "30"}).empty() ? " none" : " open";
    }
    note(text);
    if (text == "done") closeWindow();
    return {};
  }

  // Shows `page` until it calls probe("done") (or a minute passed).
  void show(std::string markup) {
    page = "<!doctype html><meta charset=\"utf-8\"><title>guard probe</title>"
           "<style>body { margin: 0 } #go { display: block; width: 100vw; height: 50vh }</style>" +
           std::move(markup);
    auto window = brisval::platform::Window::create();
    ASSERT_TRUE(window.ok()) << window.error().message;
    (*window)->setTitle("guard probe");
    (*window)->setSize(800, 600, brisval::platform::SizeHint::none);
    ASSERT_TRUE((*window)->bind("probe", [this](std::string_view argument) { return probe(argument); }).ok());
    (*window)->navigate(ownOrigin + "/");
    // Writing to this pipe closes the window; it stays readable, so each
    // window has its own.
    ASSERT_EQ(pipe(closePipe), 0);
    std::atomic<bool> ended = false;
    std::thread watchdog([&] {
      for (int i = 0; i < 600 && !ended; ++i) std::this_thread::sleep_for(100ms);
      if (!ended) closeWindow();
    });
    (*window)->run(closePipe[0]);
    ended = true;
    watchdog.join();
    close(closePipe[0]);
    close(closePipe[1]);
  }

  std::vector<std::string> logged() {
    std::lock_guard lock(mu);
    return log;
  }

  std::vector<std::string> reachedOther() {
    std::lock_guard lock(mu);
    return otherRequests;
  }

  httplib::Server own, other;
  std::string ownOrigin, otherOrigin, page;
  std::vector<std::thread> serving;
  int closePipe[2] = {-1, -1};
  std::mutex mu;
  std::vector<std::string> log, otherRequests;
};

// Every way a page can leave, each taken on a click of the pointer in the
// top half of the page (a user's gesture, which new windows need). The page
// must stay where it is, the other origin must never be asked for anything,
// and the bound function must still answer the page afterwards.
TEST_F(GuardedPage, NoWayLeadsToAnotherOrigin) {
  struct Case {
    const char* name;
    const char* target;  // the element clicked, with id "go"
    const char* action;  // run on the click; OTHER is the other origin
  };
  const Case cases[] = {
      {"a link", "<a id=go href='OTHER/link'>out</a>", ""},
      {"a link with target=_blank", "<a id=go href='OTHER/blank' target=_blank>out</a>", ""},
      {"window.open", "<div id=go>out</div>", "window.open('OTHER/open');"},
      {"location", "<div id=go>out</div>", "location = 'OTHER/location';"},
      {"a redirect", "<div id=go>out</div>", "location = '/redirect';"},
      {"an iframe", "<div id=go>out</div>",
       "document.body.append(Object.assign(document.createElement('iframe'), { src: 'OTHER/frame' }));"},
      {"a form", "<form id=f method=post action='OTHER/form'></form><div id=go>out</div>",
       "document.getElementById('f').submit();"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mu);
      log.clear();
      otherRequests.clear();
    }
    std::string markup = std::string(c.target) +
                         "<script>"
                         // While a refused navigation is still pending (a
                         // redirect: the view names its target until the
                         // guard drops it), the bound function refuses the
                         // page; it asks again until the view is back on it.
                         "async function answered(text) {"
                         "  for (;;) {"
                         "    try { return await probe(text); }"
                         "    catch (_) { await new Promise((resolve) => setTimeout(resolve, 20)); }"
                         "  }"
                         "}"
                         "document.getElementById('go').addEventListener('click', () => {"
                         "  " +
                         c.action +
                         "  setTimeout(async () => {"
                         "    await answered('stayed');"
                         "    await fetch('/sync').catch(() => {});"
                         "    answered('done');"
                         "  });"
                         "});"
                         "probe('click 400 100 1');"
                         "</script>";
    markup = std::regex_replace(markup, std::regex("OTHER"), otherOrigin);
    show(markup);
    EXPECT_EQ(logged(), (std::vector<std::string>{"click 400 100 1", "stayed", "done"}));
    EXPECT_EQ(reachedOther(), std::vector<std::string>{});
  }
}

// The launcher's page loads its own addresses, its token with them.
TEST_F(GuardedPage, TheOwnOriginStillLoads) {
  show("<script>location = '/landing?token=t0k';</script>");
  EXPECT_EQ(logged(), (std::vector<std::string>{"landing token=t0k", "landed", "done"}));
}

// A right click on a link opens no menu (its items would leave the page); in
// a text field it opens the field's menu.
TEST_F(GuardedPage, ContextMenuOnlyInTextFields) {
  show("<a id=go href='/landing'>a link</a><input id=field style='width: 600px; height: 40px'>"
       "<script>"
       "const go = document.getElementById('go'), field = document.getElementById('field');"
       "go.addEventListener('contextmenu', () => setTimeout(async () => {"
       "  await probe('menu');"
       "  const box = field.getBoundingClientRect();"
       "  probe('click ' + Math.round(box.x + 20) + ' ' + Math.round(box.y + 20) + ' 3');"
       "}));"
       "field.addEventListener('contextmenu', () => setTimeout(async () => {"
       "  await probe('menu wanted');"
       "  probe('done');"
       "}));"
       "probe('click 400 100 3');"
       "</script>");
  std::vector<std::string> got = logged();
  std::erase_if(got, [](const std::string& line) { return line.rfind("click ", 0) == 0; });
  EXPECT_EQ(got, (std::vector<std::string>{"menu none", "menu wanted open", "done"}));
}
}  // namespace
