// brisval-standin-tool: a stand-in for the game tool, for development builds
// and tests. It takes the tool's command lines with the tool's own rules
// (global options anywhere, the options of `start` and `auth` only after their
// command, usage errors on standard error with status 2) and answers in the
// tool's machine output with the tool's own message kinds, but it downloads
// nothing, installs nothing and starts no game. What it does for each call
// comes from the scenario file named by BRISVAL_STANDIN_SCENARIO; without one
// it plays a plausible tool. The only network traffic it ever makes is the
// one connection of `join` (or of a default `start`) to the game server it
// was given, standing in for the game joining it: the game's handshake and
// offline login, then reading what the server sends while it stays.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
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
#include "join.h"
#include "scenario.h"

extern char** environ;

namespace {

using brisval::makeError;
using brisval::Result;
namespace files = brisval::files;
namespace standin = brisval::standin;
namespace fs = std::filesystem;

constexpr int exitFailure = 1;      // a failed call, after an error_ line
constexpr int exitUsage = 2;        // a command line the tool refuses
constexpr int exitBadScenario = 3;  // a mistake in the scenario file: loud, never a tool answer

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

void out(std::string_view line) {
  writeAll(1, std::string(line) + "\n");
}
void err(std::string_view line) {
  writeAll(2, std::string(line) + "\n");
}

// A machine line: the kind, then each argument after a tab, with newlines and
// tabs inside an argument written as "\n" and "\t", as the tool does.
void emit(std::string_view kind, std::initializer_list<std::string_view> args = {}) {
  std::string line(kind);
  for (auto arg : args) {
    line += '\t';
    for (char c : arg) {
      if (c == '\n') {
        line += "\\n";
      } else if (c == '\t') {
        line += "\\t";
      } else {
        line += c;
      }
    }
  }
  out(line);
}

[[noreturn]] void badScenario(std::string_view message) {
  err(fmt::format("brisval-standin-tool: scenario: {}", message));
  std::exit(exitBadScenario);
}

void sleepSeconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// ---------------------------------------------------------------------------
// The command line, by the tool's rules.

struct Call {
  std::string command;  // "auth list", "auth login" or "start"
  std::map<std::string, std::string, std::less<>> options;
  std::vector<std::string> jvmArgs;
  std::string version;
  std::vector<std::string> args;  // every argument as given

  std::string option(std::string_view name) const {
    auto it = options.find(name);
    return it == options.end() ? std::string() : it->second;
  }
  bool has(std::string_view name) const { return options.contains(name); }
};

// The tool's usage error: a reason, a usage line and advice on standard
// error, nothing on standard output, status 2.
[[noreturn]] void usageError(std::string_view reason, std::string_view usage = "portablemc [OPTIONS] <COMMAND>") {
  err(fmt::format("error: {}\n", reason));
  if (!usage.empty()) err(fmt::format("Usage: {}\n", usage));
  err("For more information, try '--help'.");
  std::exit(exitUsage);
}

struct OptionRule {
  std::string_view name;   // as the launcher writes it
  std::string_view alias;  // the other spelling, or empty
  bool takesValue;
  std::string_view scope;        // "" for global options, else the command they belong to
  std::string_view environment;  // the variable that gives a default, or empty
};

constexpr OptionRule optionRules[] = {
    {"--output", "", true, "", "PMC_OUTPUT"},
    {"--main-dir", "", true, "", "PMC_MAIN_DIR"},
    {"--msa-db-file", "", true, "", "PMC_MSA_DB_FILE"},
    {"--msa-azure-app-id", "", true, "", "PMC_MSA_AZURE_APP_ID"},
    {"-v", "", false, "", ""},
    {"--mc-dir", "", true, "start", "PMC_MC_DIR"},
    {"--bin-dir", "", true, "start", "PMC_BIN_DIR"},
    {"--join-server", "", true, "start", ""},
    {"--join-server-port", "", true, "start", ""},
    {"--jvm-policy", "", true, "start", ""},
    {"--jvm-arg", "", true, "start", ""},
    {"-u", "--username", true, "start", ""},
    {"-i", "--uuid", true, "start", ""},
    {"-a", "--auth", false, "start", ""},
    {"--dry", "", false, "start", ""},
    {"--no-browser", "", false, "auth login", ""},
};

const OptionRule* findRule(std::string_view name) {
  for (const auto& rule : optionRules) {
    if (name == rule.name || (!rule.alias.empty() && name == rule.alias)) return &rule;
  }
  return nullptr;
}

Call parseCall(int argc, char** argv) {
  Call call;
  std::vector<std::string> words;  // command words and the version, in order
  auto scope = [&] {
    if (words.empty()) return std::string();
    if (words[0] == "auth" && words.size() >= 2) return words[0] + " " + words[1];
    return words[0];
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    call.args.push_back(arg);
    if (!arg.starts_with("-") || arg == "-") {
      words.push_back(arg);
      continue;
    }
    std::string name = arg, value;
    bool inlineValue = false;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    const OptionRule* rule = findRule(name);
    std::string current = scope();
    if (rule == nullptr || (!rule->scope.empty() && rule->scope != current)) {
      usageError(fmt::format("unexpected argument '{}' found", name),
                 current.empty() ? "portablemc [OPTIONS] <COMMAND>" : fmt::format("portablemc {} [OPTIONS]", current));
    }
    if (rule->takesValue && !inlineValue) {
      if (i + 1 >= argc) usageError(fmt::format("a value is required for '{}' but none was supplied", name), "");
      value = argv[++i];
      call.args.push_back(value);
    }
    if (name == "--jvm-arg") {
      call.jvmArgs.push_back(value);
    } else {
      call.options[std::string(rule->name)] = value;
    }
  }
  for (const auto& rule : optionRules) {
    if (rule.environment.empty() || call.has(rule.name)) continue;
    if (auto value = env(std::string(rule.environment).c_str()); !value.empty())
      call.options[std::string(rule.name)] = value;
  }

  if (words.empty()) usageError("'portablemc' requires a subcommand but one was not provided");
  if (words[0] == "start") {
    if (words.size() > 2)
      usageError(fmt::format("unexpected argument '{}' found", words[2]), "portablemc start [OPTIONS] [VERSION]");
    call.command = "start";
    call.version = words.size() == 2 ? words[1] : "release";
  } else if (words[0] == "auth") {
    if (words.size() < 2) usageError("'portablemc auth' requires a subcommand but one was not provided");
    if (words[1] != "list" && words[1] != "login") usageError(fmt::format("unrecognized subcommand '{}'", words[1]));
    if (words.size() > 2) usageError(fmt::format("unexpected argument '{}' found", words[2]));
    call.command = "auth " + words[1];
  } else {
    usageError(fmt::format("unrecognized subcommand '{}'", words[0]));
  }
  std::string output = call.has("--output") ? call.option("--output") : "human";
  if (output != "human" && output != "machine") {
    usageError(fmt::format("invalid value '{}' for '--output <OUTPUT>'", output));
  }
  if (output != "machine") {
    err("brisval-standin-tool: this stand-in speaks only --output machine");
    std::exit(exitUsage);
  }
  return call;
}

// ---------------------------------------------------------------------------
// The one connection to the game server, as the game would open it.

// The game joins the server the call names, as the player of `-u` (the
// stand-in's own account name without one); a failed join is what the game
// would print (the tool hands on the game's output as log_raw lines) and
// the game stays open.
void joinServer(files::Fd& server, const Call& call) {
  std::string host = call.option("--join-server");
  std::string port = call.option("--join-server-port");
  if (port.empty()) port = "25565";
  std::string name = call.has("-u") ? call.option("-u") : std::string(defaultAccountName);
  auto joined = host.empty() ? Result<files::Fd>(makeError("no --join-server given"))
                             : standin::joinServer(host, port, name, call.option("-i"));
  if (joined) {
    server = std::move(*joined);
  } else {
    emit("log_raw", {fmt::format("[Render thread/ERROR]: Couldn't connect to server: {}", joined.error().message)});
  }
}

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
std::optional<std::vector<standin::Line>> scenarioSection(const std::string& command) {
  auto lines = standin::readScenario("BRISVAL_STANDIN_SCENARIO");
  if (!lines) badScenario(lines.error().message);
  return standin::section(*lines, command);
}

// The lines, then an empty line.
void appendLines(const std::string& file, std::vector<std::string> lines) {
  lines.emplace_back();
  if (auto written = standin::appendLines(file, lines); !written) badScenario(written.error().message);
}

int runScenario(const Call& call, const std::vector<standin::Line>& directives) {
  files::Fd server;
  for (const auto& [line, word, rest] : directives) {
    if (line.empty()) continue;
    if (word == "out") {
      out(unescape(rest));
    } else if (word == "err") {
      err(unescape(rest));
    } else if (word == "sleep" || word == "hold") {
      auto seconds = standin::seconds(rest);
      if (!seconds) badScenario("not a number of seconds: " + line);
      standin::stayOn(server, *seconds);
    } else if (word == "exit") {
      auto code = standin::exitStatus(rest);
      if (!code) badScenario("not an exit code: " + line);
      return *code;
    } else if (word == "signal") {
      int sig = standin::signalNamed(rest);
      if (sig == 0) badScenario("no such signal: " + line);
      // Our own end by that signal; a handler the runtime may have set up
      // (a sanitizer's, for one) must not turn it into an exit.
      ::signal(sig, SIG_DFL);
      ::raise(sig);
      err(fmt::format("brisval-standin-tool: signal {} did not end the process (blocked?)", rest));
      return 125;
    } else if (word == "args") {
      if (rest.empty()) badScenario("args needs a file");
      appendLines(rest, call.args);
    } else if (word == "env") {
      if (rest.empty()) badScenario("env needs a file");
      std::vector<std::string> entries;
      for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
      appendLines(rest, entries);
    } else if (word == "join") {
      joinServer(server, call);
    } else if (word == "file") {
      // "file PATH TEXT": TEXT and a line feed appended to PATH in the game
      // folder, as the game and its JVM write their logs and crash files.
      auto space = rest.find(' ');
      if (rest.empty() || space == 0 || call.option("--mc-dir").empty())
        badScenario("file needs --mc-dir and a path: " + line);
      fs::path path = fs::path(call.option("--mc-dir")) / rest.substr(0, space);
      std::error_code ec;
      fs::create_directories(path.parent_path(), ec);
      std::string text = space == std::string::npos ? std::string() : unescape(rest.substr(space + 1));
      if (auto written = standin::appendLines(path.string(), {text}); !written) badScenario(written.error().message);
    } else {
      badScenario("unknown directive: " + line);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Without a scenario: a plausible tool.

// The account store, in the tool's own format: {"accounts": [{"app_id",
// "refresh_token", "access_token", "uuid", "username", "xuid"}]}.
// The main folder: --main-dir, else the tool's default.
fs::path mainDirOf(const Call& call) {
  if (call.has("--main-dir")) return call.option("--main-dir");
  return fs::path(env("HOME")) / ".minecraft";
}

fs::path storePath(const Call& call) {
  if (call.has("--msa-db-file")) return call.option("--msa-db-file");
  return mainDirOf(call) / storeName;
}

// The stored accounts, or nothing when the store is not a valid one (an empty
// file included, as the tool has it). A missing store holds no account.
std::optional<nlohmann::json> readStore(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nlohmann::json::array();
  std::stringstream text;
  text << in.rdbuf();
  auto json = nlohmann::json::parse(text.str(), nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("accounts") || !json["accounts"].is_array()) {
    return std::nullopt;
  }
  for (const auto& account : json["accounts"]) {
    for (const char* key : {"app_id", "refresh_token", "access_token", "uuid", "username", "xuid"}) {
      if (!account.is_object() || !account.contains(key) || !account[key].is_string()) return std::nullopt;
    }
  }
  return json["accounts"];
}

// Rewrites the store in place with the default permissions, as the tool does.
bool writeStore(const fs::path& path, const nlohmann::json& accounts) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  writeAll(fd, nlohmann::json{{"accounts", accounts}}.dump());
  return ::close(fd) == 0;
}

int defaultAuthList(const Call& call) {
  fs::path store = storePath(call);
  auto accounts = readStore(store);
  if (!accounts) {
    emit("error_msa_database_corrupted", {store.string()});
    return exitFailure;
  }
  // The table's cells are written as they are, without escapes.
  out("row\tusername\tuuid");
  out("sep");
  for (const auto& account : *accounts) {
    out(fmt::format("row\t{}\t{}", account["username"].get<std::string>(), account["uuid"].get<std::string>()));
  }
  return 0;
}

int defaultAuthLogin(const Call& call) {
  emit("auth_request_device_code");
  if (env("BRISVAL_STANDIN_NETWORK") == "down") {
    emit("error_reqwest", {"url:https://login.microsoftonline.com/consumers/oauth2/v2.0/devicecode"});
    emit("error_unknown", {"client error (Connect)"});
    return exitFailure;
  }
  emit("auth_device_code", {fmt::format("https://{}/link", brisval::build::signInHost), defaultDeviceCode});
  emit("auth_wait");
  sleepSeconds(defaultLoginSeconds);
  fs::path store = storePath(call);
  auto accounts = readStore(store);
  if (!accounts) {
    emit("error_msa_database_corrupted", {store.string()});
    return exitFailure;
  }
  nlohmann::json account = {
      {"app_id", "standin"},        {"refresh_token", "standin-refresh"}, {"access_token", "standin-access"},
      {"uuid", defaultAccountUUID}, {"username", defaultAccountName},     {"xuid", "0"}};
  auto same =
      std::find_if(accounts->begin(), accounts->end(), [](const auto& a) { return a["uuid"] == defaultAccountUUID; });
  if (same != accounts->end()) {
    *same = account;
  } else {
    accounts->push_back(account);
  }
  if (!writeStore(store, *accounts)) {
    emit("error_msa_database_write_failed", {store.string()});
    return exitFailure;
  }
  emit("auth_account_authenticated", {defaultAccountUUID, defaultAccountName});
  return 0;
}

// One batch of downloads over `seconds`: the tool's progress lines, growing
// to the total.
void downloadBatch(std::uint64_t total, int files, double seconds) {
  for (int i = 1; i <= files; ++i) {
    sleepSeconds(seconds / files);
    double elapsed = seconds * i / files;
    std::uint64_t done = total * static_cast<std::uint64_t>(i) / static_cast<std::uint64_t>(files);
    emit("download", {fmt::format("{}/{}", i, files), fmt::format("{}/{}", done, total), fmt::format("{}", elapsed),
                      fmt::format("{}", static_cast<double>(done) / elapsed)});
  }
  emit("resources_downloaded");
}

int defaultStart(const Call& call) {
  const std::string version = call.version;
  const std::string loader = version.starts_with("neoforge::") ? version.substr(10) : std::string();
  const std::string versionId = loader.empty() ? version : "neoforge-" + loader;
  const fs::path mainDir = mainDirOf(call);
  const fs::path metadata = mainDir / "versions" / versionId / (versionId + ".json");

  if (call.has("-a")) {
    // A Microsoft start needs a stored account, refreshed before the game.
    std::string name = call.option("-u");
    if (name.empty()) {
      emit("error_missing_auth_uuid_or_username");
      return exitFailure;
    }
    fs::path store = storePath(call);
    auto accounts = readStore(store);
    if (!accounts) {
      emit("error_msa_database_corrupted", {store.string()});
      return exitFailure;
    }
    auto account =
        std::find_if(accounts->begin(), accounts->end(), [&](const auto& a) { return a["username"] == name; });
    if (account == accounts->end()) {
      emit("error_account_not_found", {name});
      return exitFailure;
    }
    std::string uuid = (*account)["uuid"];
    emit("auth_account_refresh_profile", {uuid, name});
    if (env("BRISVAL_STANDIN_NETWORK") == "down") {
      emit("error_reqwest", {"url:https://api.minecraftservices.com/minecraft/profile"});
      emit("error_unknown", {"client error (Connect)"});
      return exitFailure;
    }
    emit("auth_account_refreshed", {uuid, name});
  }
  emit("load_hierarchy", {versionId});
  emit("load_version", {versionId});
  if (!loader.empty() && !fs::exists(metadata)) {
    fs::path installDir = fs::temp_directory_path() / versionId;
    emit("neoforge_installing", {"missing_version_metadata"});
    emit("neoforge_install_dir", {installDir.string()});
    emit("neoforge_fetch_installer", {loader});
    if (env("BRISVAL_STANDIN_NETWORK") == "down") {
      std::string url = fmt::format(
          "https://maven.neoforged.net/releases/net/neoforged/neoforge/{0}/neoforge-{0}-installer.jar", loader);
      emit("error_download", {"1", "1"});
      emit("error_download_entry", {url, (installDir / "installer.jar").string(), "any"});
      emit("error_reqwest", {"url:" + url});
      emit("error_unknown", {"client error (Connect)"});
      return exitFailure;
    }
    emit("neoforge_fetched_installer", {loader});
    emit("neoforge_game_installing");
    emit("load_jvm", {"21"});
    downloadBatch(40ull << 20, 6, 3);
    emit("neoforge_installer_libraries_fetching");
    downloadBatch(8ull << 20, 3, 1.5);
    emit("neoforge_installer_libraries_fetched");
    for (std::string_view task : {"EXTRACT_FILES", "BUNDLER_EXTRACT", "PROCESS_MINECRAFT_JAR"}) {
      sleepSeconds(0.2);
      emit("neoforge_installer_processor", {"net.neoforged.installertools:installertools:2.1.2", task});
    }
    std::error_code ec;
    fs::create_directories(metadata.parent_path(), ec);
    std::ofstream(metadata) << "{\"id\": \"" << versionId << "\"}\n";
    emit("neoforge_installed");
    emit("load_hierarchy", {versionId});
    emit("load_version", {versionId});
  }
  emit("loaded_version", {versionId});
  emit("load_jvm", {"21"});
  emit("loaded_jvm", {"/standin/java/bin/java", "21.0.3"});
  emit("launching");
  emit("launched", {std::to_string(::getpid())});

  files::Fd server;
  joinServer(server, call);
  double play = defaultPlaySeconds;
  if (auto seconds = standin::seconds(env("BRISVAL_STANDIN_PLAY_SECONDS"))) play = *seconds;
  standin::stayOn(server, play);
  // The game's own end: the tool reports it and exits 0 whatever the code.
  std::string code = env("BRISVAL_STANDIN_GAME_EXIT");
  emit("terminated", {code.empty() ? "0" : code});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
    out(fmt::format(
        "brisval-standin-tool {}: a STAND-IN for the game tool, for development and tests only.\n"
        "It installs nothing and starts no game. A launcher built for a real server must carry the real tool.",
        brisval::build::launcherVersion));
    return 0;
  }
  // What it cannot do (a scenario file it cannot read, a folder it cannot
  // make) ends it like a scenario mistake, never like one of the real
  // tool's answers.
  try {
    Call call = parseCall(argc, argv);
    if (auto directives = scenarioSection(call.command)) return runScenario(call, *directives);
    if (call.command == "auth list") return defaultAuthList(call);
    if (call.command == "auth login") return defaultAuthLogin(call);
    return defaultStart(call);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brisval-standin-tool: %s\n", e.what());
    return exitBadScenario;
  }
}
