// brisval-standin-tool: a stand-in for the game tool, for development builds
// and tests. It understands the command lines the launcher gives the game
// tool and answers in the tool's machine output, but it downloads nothing,
// installs nothing and starts no game. What it does for each call comes from
// the scenario file named by BRISVAL_STANDIN_SCENARIO; without one it plays a
// plausible tool on a fresh machine. The only network traffic it ever makes
// is the one TCP connection of `join` (or of a default `start`) to the game
// server it was given.
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "build_config.h"

namespace {

namespace fs = std::filesystem;

constexpr int exitFailure = 1;    // what the tool gives for a failed call
constexpr int exitBadScenario = 2;  // a mistake in the scenario file: loud, never a tool answer

// The account store of this stand-in (its own format):
//   {"accounts": [{"name": "...", "uuid": "..."}]}
constexpr std::string_view storeName = "portablemc_msa.json";
constexpr std::string_view defaultAccountName = "StandinPlayer";
constexpr std::string_view defaultAccountUUID = "00000000-0000-4000-8000-00000000b715";
constexpr std::string_view defaultDeviceCode = "ABCD-1234";
constexpr double defaultLoginSeconds = 3;
constexpr double defaultPlaySeconds = 10;

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void out(std::string_view line) { writeAll(1, std::string(line) + "\n"); }
void err(std::string_view line) { writeAll(2, std::string(line) + "\n"); }

[[noreturn]] void badScenario(std::string_view message) {
  err(fmt::format("brisval-standin-tool: scenario: {}", message));
  std::exit(exitBadScenario);
}

void sleepSeconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

std::optional<double> parseSeconds(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(value >= 0)) return std::nullopt;
  return value;
}

// ---------------------------------------------------------------------------
// The call: which command, its options, and every argument as given.

struct Call {
  std::string command;  // "auth list", "auth login" or "start"
  std::map<std::string, std::string, std::less<>> options;
  std::vector<std::string> args;

  std::string option(std::string_view name) const {
    auto it = options.find(name);
    return it == options.end() ? std::string() : it->second;
  }
};

std::optional<Call> parseCall(int argc, char** argv, std::string& problem) {
  static const std::vector<std::string_view> withValue = {
      "--output", "--main-dir", "--mc-dir", "--join-server", "--join-server-port", "--jvm-policy", "-u"};
  static const std::vector<std::string_view> flags = {"--no-browser", "-a"};
  Call call;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    call.args.push_back(arg);
    if (std::find(withValue.begin(), withValue.end(), arg) != withValue.end()) {
      if (i + 1 >= argc) {
        problem = "option " + arg + " needs a value";
        return std::nullopt;
      }
      call.args.push_back(argv[++i]);
      call.options[arg] = argv[i];
    } else if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
      call.options[arg] = "";
    } else if (arg.starts_with("--jvm-arg=")) {
      call.options["--jvm-arg"] = arg.substr(10);
    } else if (arg.starts_with("-")) {
      problem = "unknown option " + arg;
      return std::nullopt;
    } else {
      words.push_back(arg);
    }
  }
  if (call.option("--output") != "machine") {
    problem = "this stand-in speaks only --output machine";
    return std::nullopt;
  }
  if (words.size() == 2 && words[0] == "auth" && (words[1] == "list" || words[1] == "login")) {
    call.command = words[0] + " " + words[1];
  } else if (words.size() == 2 && words[0] == "start") {
    call.command = "start";
  } else {
    problem = "expected 'auth list', 'auth login' or 'start VERSION'";
    return std::nullopt;
  }
  return call;
}

// ---------------------------------------------------------------------------
// The one TCP connection to the game server.

class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Connects to the server the call names; the failure's text otherwise.
  std::optional<std::string> open(const Call& call) {
    std::string host = call.option("--join-server");
    std::string port = call.option("--join-server-port");
    if (host.empty()) return "no --join-server given";
    if (port.empty()) port = "25565";
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
      return fmt::format("{}:{}: {}", host, port, gai_strerror(rc));
    }
    std::string failure = fmt::format("{}:{}: no address", host, port);
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
        ::freeaddrinfo(found);
        return std::nullopt;
      }
      failure = fmt::format("{}:{}: {}", host, port, strerror(errno));
      ::close(fd);
    }
    ::freeaddrinfo(found);
    return failure;
  }

 private:
  int fd_ = -1;
};

// ---------------------------------------------------------------------------
// Scenario files.

// `\t` is a tab and `\\` a backslash; every other byte stays as it is.
std::string unescape(std::string_view text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 't' || text[i + 1] == '\\')) {
      result += text[i + 1] == 't' ? '\t' : '\\';
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

// The directive lines of the section "== COMMAND", or nothing when the
// scenario has no such section (or there is no scenario).
std::optional<std::vector<std::string>> scenarioSection(const std::string& command) {
  const char* file = std::getenv("BRISVAL_STANDIN_SCENARIO");
  if (file == nullptr || *file == '\0') return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) badScenario(fmt::format("cannot read {}", file));
  std::optional<std::vector<std::string>> section;
  bool inSection = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("== ")) {
      std::string name = line.substr(3);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
      inSection = name == command;
      if (inSection && !section) section.emplace();
    } else if (inSection) {
      section->push_back(line);
    }
  }
  return section;
}

int signalByName(std::string_view name) {
  if (name.starts_with("SIG")) name.remove_prefix(3);
  for (int sig = 1; sig < NSIG; ++sig) {
    const char* abbreviation = ::sigabbrev_np(sig);
    if (abbreviation != nullptr && name == abbreviation) return sig;
  }
  return 0;
}

void appendArgs(const std::string& file, const Call& call) {
  std::ofstream log(file, std::ios::binary | std::ios::app);
  for (const auto& arg : call.args) log << arg << '\n';
  log << '\n';
  if (!log) badScenario(fmt::format("cannot write {}", file));
}

int runScenario(const Call& call, const std::vector<std::string>& directives) {
  Connection server;
  for (const auto& line : directives) {
    if (line.empty()) continue;
    size_t space = line.find(' ');
    std::string_view word = std::string_view(line).substr(0, space);
    std::string_view rest = space == std::string::npos ? std::string_view() : std::string_view(line).substr(space + 1);
    if (word == "out") {
      out(unescape(rest));
    } else if (word == "err") {
      err(unescape(rest));
    } else if (word == "sleep" || word == "hold") {
      auto seconds = parseSeconds(rest);
      if (!seconds) badScenario("not a number of seconds: " + line);
      sleepSeconds(*seconds);
    } else if (word == "exit") {
      int code = -1;
      auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
      if (ec != std::errc() || end != rest.data() + rest.size() || code < 0 || code > 255) {
        badScenario("not an exit code: " + line);
      }
      return code;
    } else if (word == "signal") {
      int sig = signalByName(rest);
      if (sig == 0) badScenario("no such signal: " + line);
      // Our own end by that signal; a handler the runtime may have set up
      // (a sanitizer's, for one) must not turn it into an exit.
      ::signal(sig, SIG_DFL);
      ::raise(sig);
      err(fmt::format("brisval-standin-tool: signal {} did not end the process (blocked?)", rest));
      return 125;
    } else if (word == "args") {
      if (rest.empty()) badScenario("args needs a file");
      appendArgs(std::string(rest), call);
    } else if (word == "join") {
      if (auto failure = server.open(call)) {
        out(fmt::format("error_join_server\t{}", *failure));
        return exitFailure;
      }
    } else {
      badScenario("unknown directive: " + line);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Without a scenario: a plausible tool on a fresh machine.

struct Account {
  std::string name;
  std::string uuid;
};

std::optional<std::vector<Account>> readStore(const fs::path& mainDir, std::string& problem) {
  std::ifstream in(mainDir / storeName, std::ios::binary);
  if (!in) return std::vector<Account>{};
  std::stringstream text;
  text << in.rdbuf();
  auto json = nlohmann::json::parse(text.str(), nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("accounts") || !json["accounts"].is_array()) {
    problem = "unreadable account store";
    return std::nullopt;
  }
  std::vector<Account> accounts;
  for (const auto& entry : json["accounts"]) {
    if (!entry.is_object()) continue;
    accounts.push_back({entry.value("name", ""), entry.value("uuid", "")});
  }
  return accounts;
}

bool writeStore(const fs::path& mainDir, const std::vector<Account>& accounts) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& account : accounts) list.push_back({{"name", account.name}, {"uuid", account.uuid}});
  std::string text = nlohmann::json{{"accounts", list}}.dump(2) + "\n";
  std::error_code ec;
  fs::create_directories(mainDir, ec);
  fs::path path = mainDir / storeName;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  writeAll(fd, text);
  return ::close(fd) == 0;
}

int defaultAuthList(const Call& call) {
  std::string mainDir = call.option("--main-dir");
  if (mainDir.empty()) {
    out("error_usage\tauth list needs --main-dir");
    return exitFailure;
  }
  std::string problem;
  auto accounts = readStore(mainDir, problem);
  if (!accounts) {
    out("error_auth_database\t" + problem);
    return exitFailure;
  }
  out("row\tusername\tuuid");
  for (const auto& account : *accounts) out(fmt::format("row\t{}\t{}", account.name, account.uuid));
  return 0;
}

int defaultAuthLogin(const Call& call) {
  std::string mainDir = call.option("--main-dir");
  if (mainDir.empty()) {
    out("error_usage\tauth login needs --main-dir");
    return exitFailure;
  }
  out(fmt::format("auth_device_code\thttps://{}/link\t{}", brisval::build::signInHost, defaultDeviceCode));
  out("auth_wait");
  sleepSeconds(defaultLoginSeconds);
  std::string problem;
  auto accounts = readStore(mainDir, problem);
  if (!accounts) {
    out("error_auth_database\t" + problem);
    return exitFailure;
  }
  bool known = false;
  for (const auto& account : *accounts) known = known || account.name == defaultAccountName;
  if (!known) accounts->push_back({std::string(defaultAccountName), std::string(defaultAccountUUID)});
  if (!writeStore(mainDir, *accounts)) {
    out("error_auth_database\tcannot write the account store");
    return exitFailure;
  }
  out(fmt::format("auth_account_authenticated\t{}\t{}", defaultAccountUUID, defaultAccountName));
  return 0;
}

int defaultStart(const Call& call) {
  constexpr std::uint64_t total = 48ull << 20;
  constexpr int steps = 6;
  constexpr double speed = 16.0 * (1 << 20);
  for (int i = 1; i <= steps; ++i) {
    sleepSeconds(0.5);
    out(fmt::format("download\t{}/{}\t{}/{}\t{:.1f}\t{:.0f}", i, steps, total * i / steps, total, i * 0.5, speed));
  }
  for (std::string_view kind : {"resources_downloaded", "neoforge_installing", "load_jvm", "launching", "launched"}) {
    sleepSeconds(0.3);
    out(kind);
  }
  Connection server;
  if (auto failure = server.open(call)) {
    out(fmt::format("error_join_server\t{}", *failure));
    return exitFailure;
  }
  double play = defaultPlaySeconds;
  if (const char* value = std::getenv("BRISVAL_STANDIN_PLAY_SECONDS")) {
    if (auto seconds = parseSeconds(value)) play = *seconds;
  }
  sleepSeconds(play);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    out(fmt::format(
        "brisval-standin-tool {}: a STAND-IN for the game tool, for development and tests only.\n"
        "It installs nothing and starts no game. A launcher built for a real server must carry the real tool.",
        brisval::build::launcherVersion));
    return 0;
  }
  std::string problem;
  auto call = parseCall(argc, argv, problem);
  if (!call) {
    out("error_usage\t" + problem);
    return exitFailure;
  }
  if (auto directives = scenarioSection(call->command)) return runScenario(*call, *directives);
  if (call->command == "auth list") return defaultAuthList(*call);
  if (call->command == "auth login") return defaultAuthLogin(*call);
  return defaultStart(*call);
}
