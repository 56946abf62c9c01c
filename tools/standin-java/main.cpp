// brisval-standin-java: the `java` of the Java runtime in the local mirror of
// the game's download servers. The real game tool runs it three ways, and it
// answers each as far as the tool looks:
//   java -version                 a Java 21 version banner on standard error
//   java -cp JAR CLASS ARGS...    with the mirror's client-patcher class: the
//                                 NeoForge installer step that writes the
//                                 patched client (--output: the bytes of
//                                 --input followed by those of --patches)
//   java JVM-ARGS CLASS GAME-ARGS the game: a few game-like log lines, the
//                                 game's login to the server named by the
//                                 game arguments (handshake and an offline
//                                 login start), a stay reading what the
//                                 server sends, and the scripted end
// What the game does comes from the scenario file named by
// BRISVAL_STANDIN_JAVA_SCENARIO, one setting a line ("play 2", "exit 1",
// "signal KILL", "args FILE", "trace FILE", "patch 1"); see
// tools/standin-java/README.md.
// Its only network traffic is that one connection.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "join.h"
#include "scenario.h"

namespace {

namespace standin = brisval::standin;
namespace fs = std::filesystem;

// The processor class of the mirror's NeoForge installer (scripts/make-mirror).
constexpr std::string_view patcherClass = "net.brisval.mirror.ClientPatcher";
constexpr double defaultPlaySeconds = 10;
constexpr int exitBadScenario = 2;  // a mistake in the scenario: loud, never a game's end

[[noreturn]] void fail(int code, std::string_view message) {
  std::cerr << "brisval-standin-java: " << message << std::endl;
  std::exit(code);
}

// How the game ends, as the scenario says.
struct Scenario {
  double playSeconds = defaultPlaySeconds;
  double patchSeconds = 0;  // how long the installer step takes
  int exitCode = 0;
  int endSignal = 0;      // non-zero: end by this signal instead of exiting
  std::string argsFile;   // every argument appended here, one a line
  std::string traceFile;  // what the game did ("joined HOST:PORT") appended here
  std::string death;      // how the game dies before its end: "out-of-memory", "mod", "jvm"; empty: it does not
};

Scenario readScenario() {
  Scenario scenario;
  if (const char* seconds = std::getenv("BRISVAL_STANDIN_JAVA_PLAY_SECONDS")) {
    auto value = standin::seconds(seconds);
    if (!value) fail(exitBadScenario, "BRISVAL_STANDIN_JAVA_PLAY_SECONDS is not a number of seconds");
    scenario.playSeconds = *value;
  }
  auto lines = standin::readScenario("BRISVAL_STANDIN_JAVA_SCENARIO");
  if (!lines) fail(exitBadScenario, lines.error().message);
  for (const auto& [text, key, value] : *lines) {
    if (text.empty() || text.starts_with('#')) continue;
    if (key == "play") {
      auto seconds = standin::seconds(value);
      if (!seconds) fail(exitBadScenario, "play: not a number of seconds: " + value);
      scenario.playSeconds = *seconds;
    } else if (key == "patch") {
      auto seconds = standin::seconds(value);
      if (!seconds) fail(exitBadScenario, "patch: not a number of seconds: " + value);
      scenario.patchSeconds = *seconds;
    } else if (key == "exit") {
      auto code = standin::exitStatus(value);
      if (!code) fail(exitBadScenario, "exit: not a status: " + value);
      scenario.exitCode = *code;
    } else if (key == "signal") {
      scenario.endSignal = standin::signalNamed(value);
      if (scenario.endSignal == 0) fail(exitBadScenario, "signal: unknown signal " + value);
    } else if (key == "args") {
      scenario.argsFile = value;
    } else if (key == "trace") {
      scenario.traceFile = value;
    } else if (key == "die") {
      if (value != "out-of-memory" && value != "mod" && value != "jvm")
        fail(exitBadScenario, "die: unknown way " + value);
      scenario.death = value;
    } else {
      fail(exitBadScenario, "unknown setting: " + key);
    }
  }
  return scenario;
}

void appendLines(const std::string& file, const std::vector<std::string>& lines) {
  if (file.empty()) return;
  if (auto written = standin::appendLines(file, lines); !written) fail(exitBadScenario, written.error().message);
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(1, "cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The value after `name` in `args`, empty when absent.
std::string valueOf(const std::vector<std::string>& args, std::string_view name) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return {};
}

int versionBanner() {
  std::cerr << "openjdk version \"21.0.5\" 2024-10-15 LTS\n"
               "OpenJDK Runtime Environment (brisval stand-in) (build 21.0.5+11-LTS)\n"
               "OpenJDK 64-Bit Server VM (brisval stand-in) (build 21.0.5+11-LTS, mixed mode)"
            << std::endl;
  return 0;
}

int patchClient(const std::vector<std::string>& args) {
  std::string input = valueOf(args, "--input"), patches = valueOf(args, "--patches"),
              output = valueOf(args, "--output");
  if (input.empty() || patches.empty() || output.empty())
    fail(1, "ClientPatcher: --input, --patches and --output are needed");
  std::this_thread::sleep_for(std::chrono::duration<double>(readScenario().patchSeconds));
  std::string bytes = readWhole(input) + readWhole(patches);
  std::error_code ec;
  fs::create_directories(fs::path(output).parent_path(), ec);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) fail(1, "ClientPatcher: cannot write " + output);
  std::cout << "Patched client written to " << output << std::endl;
  return 0;
}

void log(std::string_view thread, std::string_view level, std::string_view text) {
  std::time_t now = std::time(nullptr);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", std::localtime(&now));
  std::cout << fmt::format("[{}] [{}/{}]: {}", clock, thread, level, text) << std::endl;
}

// The server the game arguments name: "--quickPlayMultiplayer HOST:PORT", or
// "--server HOST --port PORT" where the version has no quick play.
std::pair<std::string, std::string> serverOf(const std::vector<std::string>& args) {
  std::string quickPlay = valueOf(args, "--quickPlayMultiplayer");
  if (auto colon = quickPlay.rfind(':'); colon != std::string::npos) {
    return {quickPlay.substr(0, colon), quickPlay.substr(colon + 1)};
  }
  return {valueOf(args, "--server"), valueOf(args, "--port")};
}

void writeFile(const fs::path& path, std::string_view text) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) fail(1, "cannot write " + path.string());
}

// What a dying game leaves behind, written into the working folder, which the
// game tool sets to the game folder: the texts follow the public layout of a
// game log, a game crash report and a JVM fatal error log, with made-up
// content.
void die(const std::string& way) {
  if (way == "out-of-memory") {
    log("Render thread", "ERROR", "Exception in thread \"Render thread\" java.lang.OutOfMemoryError: Java heap space");
    writeFile("logs/latest.log",
              "[12:00:00] [main/INFO]: Stand-in Java: loading\n"
              "[12:00:09] [Render thread/ERROR]: Exception in thread \"Render thread\" java.lang.OutOfMemoryError: "
              "Java heap space\n"
              "\tat net.minecraft.client.renderer.texture.TextureAtlas.upload(TextureAtlas.java:1)\n");
    std::cerr << "java.lang.OutOfMemoryError: Java heap space" << std::endl;
  } else if (way == "mod") {
    std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H.%M.%S", std::localtime(&now));
    writeFile(fs::path("crash-reports") / fmt::format("crash-{}-client.txt", stamp),
              "---- Minecraft Crash Report ----\n"
              "// Stand-in Java: this is not a real game.\n"
              "\n"
              "Time: 2026-12-17 12:00:05\n"
              "Description: Mod loading failures have occurred; consult the issue messages for more details\n"
              "\n"
              "net.neoforged.neoforge.logging.CrashReportExtender$ModLoadingCrashException: Mod loading has failed\n"
              "\n"
              "-- Mod loading issue for: standinmod --\n"
              "Details:\n"
              "\tMod file: " +
                  (fs::current_path() / "mods" / "standinmod-1.0.jar").string() +
                  "\n"
                  "\tFailure message: Stand-in Mod (standinmod) has failed to load correctly\n"
                  "\tMod version: 1.0\n");
  } else if (way == "jvm") {
    writeFile(fmt::format("hs_err_pid{}.log", ::getpid()),
              fmt::format("#\n"
                          "# A fatal error has been detected by the Java Runtime Environment:\n"
                          "#\n"
                          "#  SIGSEGV (0xb) at pc=0x00007f0000001234, pid={}, tid={}\n"
                          "#\n"
                          "# JRE version: OpenJDK Runtime Environment (21.0.5+11) (brisval stand-in)\n"
                          "# Problematic frame:\n"
                          "# C  [libstandin.so+0x1234]\n"
                          "#\n",
                          ::getpid(), ::getpid() + 1));
  }
}

int playGame(const std::vector<std::string>& all, const std::vector<std::string>& gameArgs) {
  Scenario scenario = readScenario();
  appendLines(scenario.argsFile, all);
  appendLines(scenario.argsFile, {""});

  log("main", "INFO",
      fmt::format("Stand-in Java: Minecraft {} with NeoForge {}", valueOf(gameArgs, "--fml.mcVersion"),
                  valueOf(gameArgs, "--fml.neoForgeVersion")));
  log("Render thread", "INFO", "Setting user: " + valueOf(gameArgs, "--username"));
  log("Render thread", "INFO", "Backend library: LWJGL version 3.3.3 (stand-in)");

  auto [host, port] = serverOf(gameArgs);
  auto joined = standin::joinServer(host, port, valueOf(gameArgs, "--username"), valueOf(gameArgs, "--uuid"));
  brisval::files::Fd server;
  if (joined) {
    server = std::move(*joined);
    log("Render thread", "INFO", fmt::format("Connecting to {}, {}", host, port));
    appendLines(scenario.traceFile, {fmt::format("joined {}:{}", host, port)});
  } else {
    log("Render thread", "ERROR", fmt::format("Couldn't connect to server {}:{}", host, port));
    appendLines(scenario.traceFile, {fmt::format("no connection to {}:{}", host, port)});
  }
  standin::stayOn(server, scenario.playSeconds);

  die(scenario.death);
  if (scenario.endSignal != 0) {
    log("Render thread", "FATAL",
        fmt::format("Stand-in Java ends by signal {}", standin::signalName(scenario.endSignal)));
    ::signal(scenario.endSignal, SIG_DFL);
    ::raise(scenario.endSignal);
  }
  log("Render thread", scenario.exitCode == 0 ? "INFO" : "ERROR",
      fmt::format("Stopping! (exit code {})", scenario.exitCode));
  return scenario.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> all(argv + 1, argv + argc);
  // The JVM options come first; "-cp" and "-classpath" take the next word.
  // The first word that is not an option is the main class.
  size_t at = 0;
  for (; at < all.size(); ++at) {
    const std::string& arg = all[at];
    if (arg == "-version" || arg == "--version") return versionBanner();
    if (arg == "-cp" || arg == "-classpath" || arg == "--class-path") {
      ++at;
    } else if (!arg.starts_with('-')) {
      break;
    }
  }
  if (at >= all.size()) fail(1, "no main class given");
  std::vector<std::string> programArgs(all.begin() + static_cast<long>(at) + 1, all.end());
  if (all[at] == patcherClass) return patchClient(programArgs);
  return playGame(all, programArgs);
}
