#include "launcher/launcher.h"

#include <fmt/core.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "build_config.h"
#include "control/control.h"
#include "core/joining_thread.h"
#include "files/files.h"
#include "http/http.h"
#include "pack/pack.h"
#include "platform/browser.h"
#include "platform/clipboard.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/window.h"
#include "reach/reach.h"
#include "report/report.h"
#include "serveraddr/serveraddr.h"
#include "text/text.h"
#include "tool/tool.h"
#include "updatenotice/updatenotice.h"

namespace brisval::launcher {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// How long a sign-in tool gets to end after SIGTERM at shutdown before it is killed.
constexpr std::chrono::seconds signInEndLimit{5};

constexpr std::string_view usage = "Usage: brisval-craft [--headless | --version | --help]\n"
                                   "\n"
                                   "Starts the Brisval Craft launcher in its window.\n"
                                   "\n"
                                   "  --headless  serve the launcher page without a window: print its address\n"
                                   "              and run until SIGINT or SIGTERM\n"
                                   "  --version   print the launcher version\n"
                                   "  --help      print this help\n"
                                   "\n"
                                   "BRISVALEN_HOME names the data folder.\n";

int fatal(const Error& error) {
  fmt::print(stderr, "brisval-craft: {}\n", error.message);
  return 1;
}

// A start that fails once the update check runs: its request is cut short,
// so that the check's owner joins it at once.
int stopWith(const CancelToken& updateCheck, int status) {
  updateCheck.cancel();
  return status;
}

// SIGINT and SIGTERM end the launcher through its normal shutdown. A library
// (the web view's script engine) starts threads of its own before main, so a
// signal may land on any thread: the handler only writes a byte to a pipe,
// which the main thread watches. The pipe's write end is the one piece of
// process-wide state here, as a signal handler can reach nothing else.
std::atomic<int> stopPipeWrite{-1};

extern "C" void onStopSignal(int) {
  int fd = stopPipeWrite.load();
  if (fd >= 0) {
    char byte = 1;
    ssize_t ignored = write(fd, &byte, 1);
    (void)ignored;
  }
}

// The read end of the stop pipe, or an error.
Result<int> catchStopSignals() {
  auto pipe = platform::openPipe(true);
  if (!pipe) return pipe.error();
  stopPipeWrite.store(pipe->write.release());
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return pipe->read.release();
}

void waitUntilReadable(int fd) {
  pollfd watch{fd, POLLIN, 0};
  while (poll(&watch, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<fs::path> dataDir(const platform::Environment& env) {
  std::error_code ec;
  if (auto brisvalenHome = env("BRISVALEN_HOME"); brisvalenHome && !brisvalenHome->empty()) {
    fs::path path = fs::absolute(*brisvalenHome, ec);
    if (ec) return makeError("BRISVALEN_HOME: " + ec.message());
    path = path.lexically_normal();
    if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
    return path;
  }
  auto config = platform::userConfigFolder(env);
  if (!config) return config.error();
  return *config / "Brisvalen Transport";
}

Result<std::string> makeToken() {
  unsigned char bytes[24];
  RETURN_IF_ERROR(platform::randomBytes(bytes));
  return text::lowerHex(bytes);
}

bool validDeviceCode(std::string_view code) {
  if (code.size() < 4 || code.size() > 16) return false;
  for (char c : code) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

Status copyDeviceCode(std::string_view code) {
  if (!validDeviceCode(code)) return makeError("неверный код");
  return platform::copyToClipboard(code);
}

Status copySupportReport(const App& app) {
  return platform::copyToClipboard(report::supportReport(app));
}

namespace {

// What the command line asks for: the window or the headless mode, or an
// exit status at once once --version, --help or a wrong argument is answered.
struct Arguments {
  bool headless = false;
  std::optional<int> exitStatus;
};

Arguments readArguments(int argc, char** argv) {
  Arguments read;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--headless") {
      read.headless = true;
    } else if (arg == "--version") {
      fmt::print("Brisval Craft {}\n", build::launcherVersion);
      return {.exitStatus = 0};
    } else if (arg == "--help" || arg == "-h") {
      fmt::print("{}", usage);
      return {.exitStatus = 0};
    } else {
      fmt::print(stderr, "brisval-craft: unknown argument {}\n\n{}", arg, usage);
      return {.exitStatus = 2};
    }
  }
  return read;
}

// 6-11. The saved settings and what the launcher knows at start. No other
// task exists yet, so these writes need no lock.
Status prepareApp(App& app) {
  app.status = "Готов к запуску";
  app.loadConfig();

  // 7-9. The game tool: extracted (the launcher cannot work without it), its
  // account store restricted to the player, its accounts listed.
  auto carried = tool::preparePMC(app.root);
  RETURN_IF_ERROR(carried);
  app.pmcPath = carried->program;
  tool::secureAuthDB(app.root);
  app.accounts = tool::readAccounts(*carried);

  // 10. A player who never chose a nickname but has a Microsoft account
  // starts in Microsoft mode with it (in memory only).
  if (app.config.Nick.empty() && !app.accounts.empty()) {
    app.config.Mode = "microsoft";
    app.config.Nick = app.accounts.front();
    app.status = "Microsoft-аккаунт " + app.accounts.front() + " подключён. Нажми «Играть».";
  }
  // 11. The installed pack, and the servers the last run reached.
  app.version = pack::installedVersion(app.root);
  reach::loadRemembered(app);
  return {};
}

// 16-23. The window on the page at `address`, with the two functions the
// page may call.
Result<std::unique_ptr<platform::Window>> openWindow(const App& app, const std::string& address) {
  auto created = platform::Window::create();
  if (!created) return makeError("не удалось открыть окно лаунчера");
  std::unique_ptr<platform::Window> window = std::move(*created);
  window->setTitle("Brisval Craft");
  window->setSize(700, 620, platform::SizeHint::minimum);
  window->setSize(1000, 700, platform::SizeHint::none);
  RETURN_IF_ERROR(window->bind("copyDeviceCode", copyDeviceCode));
  auto copyReport = [&app](std::string_view) { return copySupportReport(app); };
  RETURN_IF_ERROR(window->bind("copySupportReport", copyReport));
  window->navigate(address);
  return window;
}

}  // namespace

int run(int argc, char** argv) {
  auto arguments = readArguments(argc, argv);
  if (arguments.exitStatus) return *arguments.exitStatus;

  // Writes to a closed connection or pipe must come back as errors.
  std::signal(SIGPIPE, SIG_IGN);
  auto stopSignals = catchStopSignals();
  if (!stopSignals) return fatal(stopSignals.error());

  // 1-2. The data folder.
  auto root = dataDir(env);
  if (!root) return fatal(root.error());
  if (auto made = files::makeDirs(*root); !made) return fatal(made.error());
  // 3. The per-run token.
  auto token = makeToken();
  if (!token) return fatal(token.error());
  // 4. The shared HTTP client.
  auto made = http::makeClient(http::launcherClientOptions());
  if (!made) return fatal(made.error());
  std::unique_ptr<http::Client> client = std::move(*made);

  // 5. The state record. Everything that runs beside the main thread from
  // here on is owned by an object declared after the record and the client,
  // so it ends before they go.
  App app;
  app.root = *root;
  app.token = *token;
  app.client = client.get();
  if (auto prepared = prepareApp(app); !prepared) return fatal(prepared.error());

  // 12-15. The control server on a loopback port that the system picks; the
  // play and sign-in tasks it starts run on `tasks`.
  // The browser's opener outlives the tasks and handlers that open pages.
  platform::Browser browser;
  tasks::Tasks tasks(app);
  auto server = control::startServer(app, control::routeTable(app, tasks, signin::systemOpener(browser)));
  if (!server) return fatal(server.error());
  std::string address = fmt::format("http://127.0.0.1:{}/?token={}", (*server)->port(), app.token);
  // The game server's status for the page, and one look at the release
  // manifest for a newer launcher (best effort).
  reach::Watcher statusWatcher(app, serveraddr::defaultAddress());
  CancelToken updateCheckStopping;
  JoiningThread updateCheck([&app, updateCheckStopping] { update::checkOnce(app, updateCheckStopping); });

  std::unique_ptr<platform::Window> window;
  if (arguments.headless) {
    fmt::print("{}\n", address);
    std::fflush(stdout);
    waitUntilReadable(*stopSignals);
  } else {
    // The window, until the player closes it.
    auto opened = openWindow(app, address);
    if (!opened) return stopWith(updateCheckStopping, fatal(opened.error()));
    window = std::move(*opened);
    window->run(*stopSignals);  // a stop signal closes the window like the player would
  }

  // Shutdown: no new requests; the running task's token is cancelled, which
  // ends its transfers at once; a sign-in in progress is ended (nobody is
  // left to show its code to, and its tool must not outlive the launcher); a
  // running game is waited for. Then the update check's request is cut
  // short, and every owner joins its thread as it goes, before the client
  // and the record.
  (*server)->stop();
  tasks.shutDown(signInEndLimit);
  updateCheckStopping.cancel();
  window.reset();
  return 0;
}

}  // namespace brisval::launcher
