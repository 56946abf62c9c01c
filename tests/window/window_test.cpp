// The launcher in its real window (GTK and WebKitGTK) on the virtual display
// that xvfb-run gives this test: it opens on the page, talks to its control
// server, and ends with status 0 when the window is closed or on SIGTERM.
// The page's native copy function is checked from a page in the same kind of
// window.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

#include "launcher/launcher.h"
#include "platform/window.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;
using brisval::testkit::Process;
using brisval::testkit::TempDir;
namespace fs = std::filesystem;

// Runs a helper to its end and gives its first line of output (empty when
// it printed none or failed).
std::string helperLine(std::vector<std::string> argv, std::chrono::seconds timeout = 60s) {
  Process helper(std::move(argv));
  std::string line = helper.readLine(timeout).value_or("");
  auto status = helper.wait(timeout);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return "";
  return line;
}

std::string xwin(std::vector<std::string> args) {
  args.insert(args.begin(), BRISVAL_XWIN);
  return helperLine(std::move(args));
}

struct Picture {
  int width = 0, height = 0;
  std::string rgb;
};

Picture readPpm(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  Picture picture;
  std::string magic;
  int maxValue = 0;
  in >> magic >> picture.width >> picture.height >> maxValue;
  in.get();
  picture.rgb.assign(std::istreambuf_iterator<char>(in), {});
  if (magic != "P6" || picture.rgb.size() != size_t(picture.width) * picture.height * 3) return {};
  return picture;
}

// Pixels of the play button's green (#648154): the button is drawn at full
// strength only once the page has its first state document from the launcher.
size_t accentPixels(const Picture& picture) {
  size_t count = 0;
  for (size_t i = 0; i + 2 < picture.rgb.size(); i += 3) {
    auto near = [&](size_t at, int want) { return std::abs(static_cast<unsigned char>(picture.rgb[at]) - want) <= 6; };
    if (near(i, 100) && near(i + 1, 129) && near(i + 2, 84)) ++count;
  }
  return count;
}

int exitCode(std::optional<int> status) {
  if (!status) return -1000;  // still running
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -WTERMSIG(*status);
}

// The windowed launcher on a fresh data folder.
class LauncherWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    launcher = std::make_unique<Process>(std::vector<std::string>{brisval::testkit::launcherBinary().string()},
                                         std::map<std::string, std::string>{{"BRISVALEN_HOME", home.path().string()}});
    window = xwin({"find", "Brisval Craft", "60"});
    ASSERT_FALSE(window.empty()) << "no launcher window; stderr: " << launcher->drainStderr();
  }

  // Takes screenshots until the page shows its first state document, and
  // keeps the last one as a test artifact.
  bool waitForPage(const std::string& artifact) {
    fs::create_directories(BRISVAL_TEST_ARTIFACTS);
    fs::path ppm = home / "window.ppm";
    for (int attempt = 0; attempt < 120; ++attempt) {
      if (xwin({"shot", window, ppm.string()}).empty() && fs::exists(ppm) &&
          accentPixels(readPpm(ppm)) > 5000) {
        Process convert({"/usr/bin/convert", ppm.string(), (fs::path(BRISVAL_TEST_ARTIFACTS) / artifact).string()});
        return exitCode(convert.wait(60s)) == 0;
      }
      std::this_thread::sleep_for(500ms);
    }
    return false;
  }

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
    ::kill(::getpid(), SIGTERM);  // closes the window, as a session manager would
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
    ::kill(::getpid(), SIGTERM);
  });
  (*window)->run();
  watchdog.join();
  server.stop();
  serving.join();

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

}  // namespace
