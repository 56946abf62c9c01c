// What the open launcher costs beside the game: the real window (GTK and
// WebKitGTK on the virtual display that bench/window.sh gives it) against the
// demo stack, idle once the page shows the first status ping, and while the
// stand-in game is joined to the demo server; and, in the same run, the
// headless launcher under the page's once-a-second polls from a plain HTTP
// client, for reference. Each phase is measured over 30 s: processor time
// from /proc/PID/stat of the launcher and every process below it, their PSS
// and private memory (/proc/PID/smaps_rollup, the mean of readings every
// 3 s) and their thread counts at the end. The launcher and its web
// processes count "in all"; the game tool it runs is shown, not counted.
// Prints figures beside the goals, fails on none of them.
#include <httplib.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "testkit.h"
#include "windowkit.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using brisval::testkit::HeadlessLauncher;
using brisval::testkit::Process;
using brisval::testkit::TempDir;
namespace fs = std::filesystem;
namespace wk = brisval::windowkit;

constexpr auto span = 30s;    // one phase's measurement
constexpr auto settle = 10s;  // from the phase's start to its measurement
// WebKit lets go of buffers and caches now and then, so one reading of the
// memory can land on either side of that: it is read this often and averaged.
constexpr auto memoryEvery = 3s;
constexpr double cpuGoal = 1.0;
constexpr double pssGoalMB = 200.0;

// ---- One process, from /proc ----

struct Stat {
  pid_t parent = 0;
  unsigned long long ticks = 0;  // user and system time, in clock ticks
  int threads = 0;
};

// The fields after the parenthesised name, which may hold spaces itself.
std::optional<Stat> readStat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> field{"", "", ""};  // numbered as in proc(5): the 3rd is the state
  for (std::string f; fields >> f;) field.push_back(f);
  if (field.size() < 21) return std::nullopt;
  return Stat{static_cast<pid_t>(std::stol(field[4])), std::stoull(field[14]) + std::stoull(field[15]),
              std::stoi(field[20])};
}

// PSS, and the process's own pages alone (private, clean or dirty), in KiB.
struct Memory {
  long pss = 0;
  long own = 0;
};

Memory memoryKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Memory memory;
  for (std::string line; std::getline(in, line);) {
    auto value = [&] { return std::atol(line.c_str() + line.find(':') + 1); };
    if (line.starts_with("Pss:")) memory.pss = value();
    if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:")) memory.own += value();
  }
  return memory;
}

std::string programName(pid_t pid) {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? "?" : exe.filename().string();
}

// `root` and every process below it, the parents first.
std::vector<pid_t> processTree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      if (auto stat = readStat(pid)) children.emplace(stat->parent, pid);
    }
    closedir(proc);
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    auto [from, to] = children.equal_range(tree[i]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  return tree;
}

// ---- One phase ----

struct Figures {
  pid_t pid = 0;
  std::string name;
  double cpuPercent = 0;  // of one core
  double pssMB = 0;
  double privateMB = 0;  // pages of its own: what sharing with others does not make smaller
  int threads = 0;
};

struct Phase {
  std::string title;
  std::vector<Figures> counted;  // the launcher and its web processes
  std::vector<Figures> others;   // the game tool and what it started
  Figures all;                   // the counted ones summed
};

// The launcher's own processes: itself and WebKit's (web, network and, where
// it runs, GPU process).
bool launchers(const std::string& name, const std::string& launcher) {
  return name == launcher || name.starts_with("WebKit");
}

Phase measure(const std::string& title, pid_t root) {
  std::map<pid_t, unsigned long long> before;
  for (pid_t pid : processTree(root)) {
    if (auto stat = readStat(pid)) before[pid] = stat->ticks;
  }
  std::map<pid_t, Memory> memorySum;
  std::map<pid_t, int> memoryReadings;
  auto start = Clock::now();
  for (auto next = start + memoryEvery; next <= start + span; next += memoryEvery) {
    std::this_thread::sleep_until(next);
    for (pid_t pid : processTree(root)) {
      Memory now = memoryKiB(pid);
      memorySum[pid].pss += now.pss;
      memorySum[pid].own += now.own;
      ++memoryReadings[pid];
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));

  Phase phase{title, {}, {}, {0, "in all", 0, 0, 0, 0}};
  const std::string launcher = programName(root);
  for (pid_t pid : processTree(root)) {
    auto stat = readStat(pid);
    if (!stat) continue;
    // A process that started during the phase counts from zero.
    unsigned long long ticks = stat->ticks - (before.contains(pid) ? before[pid] : 0);
    const double readings = std::max(memoryReadings[pid], 1) * 1024.0;
    Figures f{pid,
              programName(pid),
              100.0 * ticks / ticksPerSecond / seconds,
              memorySum[pid].pss / readings,
              memorySum[pid].own / readings,
              stat->threads};
    if (launchers(f.name, launcher)) {
      phase.counted.push_back(f);
      phase.all.cpuPercent += f.cpuPercent;
      phase.all.pssMB += f.pssMB;
      phase.all.privateMB += f.privateMB;
      phase.all.threads += f.threads;
    } else {
      phase.others.push_back(f);
    }
  }
  return phase;
}

void printRow(const Figures& f, const char* note = "") {
  std::printf("  %-28s %8s %8.2f %9.1f %10.1f %8d%s\n", f.name.c_str(), f.pid != 0 ? std::to_string(f.pid).c_str() : "",
              f.cpuPercent, f.pssMB, f.privateMB, f.threads, note);
}

void print(const Phase& phase) {
  std::printf("\n%s, over %lld s:\n", phase.title.c_str(), static_cast<long long>(span.count()));
  std::printf("  %-28s %8s %8s %9s %10s %8s\n", "process", "pid", "cpu %", "PSS MB", "private MB", "threads");
  for (const Figures& f : phase.counted) printRow(f);
  for (const Figures& f : phase.others) printRow(f, "  (the game, not counted)");
  printRow(phase.all);
  std::printf("  goals: at most %.0f %% of a core in all (%s), at most %.0f MB PSS in all (%s)\n", cpuGoal,
              phase.all.cpuPercent <= cpuGoal ? "met" : "missed", pssGoalMB,
              phase.all.pssMB <= pssGoalMB ? "met" : "missed");
  std::fflush(stdout);
}

// ---- The road: the demo stack, a data folder, the stand-in game ----

bool runScript(std::vector<std::string> argv) {
  Process script(std::move(argv),
                 {{"BRISVAL_BUILD_DIR", BRISVAL_BINARY_DIR}, {"BRISVAL_RELEASE_TOOL", BRISVAL_RELEASE_TOOL}});
  return wk::exitCode(script.wait(120s)) == 0;
}

class DemoStack {
 public:
  explicit DemoStack(const fs::path& state) : state_(state.string()) {
    if (!runScript({script(), "start", state_})) throw std::runtime_error("the demo stack did not start");
  }
  ~DemoStack() { runScript({script(), "stop", state_}); }

 private:
  static std::string script() { return (fs::path(BRISVAL_SOURCE_DIR) / "scripts/demo-stack").string(); }
  std::string state_;
};

bool waitForFile(const fs::path& file, std::chrono::seconds limit) {
  for (auto deadline = Clock::now() + limit; !fs::exists(file); std::this_thread::sleep_for(100ms)) {
    if (Clock::now() > deadline) return false;
  }
  return true;
}

// A data folder with a saved nickname, and a stand-in game that leaves
// `joined` once it is on the server and stays there long enough for a
// phase.
struct Home {
  TempDir dir;
  fs::path joined = dir / "marker-game-joined";
  fs::path scenario = dir / "scenario";

  Home() {
    fs::create_directories(dir / "home");
    brisval::testkit::writeText(dir / "home/config.json",
                                "{\n  \"mode\": \"offline\",\n  \"nick\": \"Kestrel\",\n  \"memoryGB\": 4\n}");
    const auto hold = std::chrono::duration_cast<std::chrono::seconds>(settle + span + 10s).count();
    brisval::testkit::writeText(scenario, wk::playScenario(dir / "marker-tool-started", joined, 2, hold));
  }
  std::map<std::string, std::string> env() const {
    return {{"BRISVALEN_HOME", (dir / "home").string()}, {"BRISVAL_STANDIN_SCENARIO", scenario.string()}};
  }
};

// ---- The headless launcher, polled as the page polls it ----

std::vector<Phase> headless() {
  Home home;
  auto env = home.env();
  env.erase("BRISVALEN_HOME");
  HeadlessLauncher launcher(home.dir / "home", env);
  const pid_t pid = launcher.process().pid();
  httplib::Headers token{{"X-Brisvalen-Token", launcher.token()}};

  std::mutex mu;
  std::string lastState;
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    httplib::Client client("127.0.0.1", launcher.port());
    client.set_keep_alive(true);
    while (!stop) {
      if (auto res = client.Get("/api/state", token); res && res->status == 200) {
        std::lock_guard lock(mu);
        lastState = res->body;
      }
      std::this_thread::sleep_for(1s);
    }
  });
  auto stateHas = [&](const std::string& text) {
    std::lock_guard lock(mu);
    return lastState.find(text) != std::string::npos;
  };
  auto waitForState = [&](const std::string& text, std::chrono::seconds limit) {
    for (auto deadline = Clock::now() + limit; !stateHas(text); std::this_thread::sleep_for(100ms)) {
      if (Clock::now() > deadline) throw std::runtime_error("the launcher's state never had " + text);
    }
  };

  std::vector<Phase> phases;
  waitForState("\"serverOnline\":true", 30s);
  std::this_thread::sleep_for(settle);
  phases.push_back(measure("headless launcher, idle", pid));

  httplib::Client client("127.0.0.1", launcher.port());
  auto pressed = client.Post("/api/play", token, R"({"mode":"offline","nick":"Kestrel"})", "application/json");
  if (!pressed || pressed->status != 202) throw std::runtime_error("«Играть» was refused");
  if (!waitForFile(home.joined, 120s)) throw std::runtime_error("the stand-in game never joined the server");
  std::this_thread::sleep_for(settle);
  phases.push_back(measure("headless launcher, the game running", pid));
  waitForState("\"busy\":false", 60s);

  stop = true;
  poller.join();
  if (launcher.stop() != 0) throw std::runtime_error("the headless launcher did not end cleanly");
  return phases;
}

// ---- The real window ----

std::vector<Phase> windowed() {
  Home home;
  Process launcher({brisval::testkit::launcherBinary().string()}, home.env());
  std::string window = wk::xwin({"find", "Brisval Craft", "60"});
  if (window.empty()) throw std::runtime_error("no launcher window; stderr: " + launcher.drainStderr());
  // Away from the button, whose hover colour would hide its green.
  wk::pointer({"mousemove", "--window", window, "5", "5"});
  fs::path ppm = home.dir / "window.ppm";

  std::vector<Phase> phases;
  auto ready = wk::shotWhen(
      window, ppm, [](const wk::Picture& p) { return wk::buttonEnabled(p) && wk::serverOnline(p); }, 60s);
  if (!ready) throw std::runtime_error("the window never showed the server online");
  std::this_thread::sleep_for(settle);
  phases.push_back(measure("window, idle", launcher.pid()));

  wk::Box button = wk::playButton(*ready);
  int clicked = wk::pointer(
      {"mousemove", "--sync", "--window", window, std::to_string(button.left + button.width() / 2),
       std::to_string(button.top + button.height() / 2), "click", "1", "mousemove", "--window", window, "5", "5"});
  if (clicked != 0) throw std::runtime_error("xdotool could not press «Играть»");
  if (!waitForFile(home.joined, 120s)) {
    // The window as it was then tells why.
    fs::path kept = fs::path(BRISVAL_BINARY_DIR) / "test-artifacts/window-bench-stuck.ppm";
    fs::create_directories(kept.parent_path());
    wk::xwin({"shot", window, kept.string()});
    throw std::runtime_error("the stand-in game never joined the server (" + kept.string() +
                             "); stderr: " + launcher.drainStderr());
  }
  std::this_thread::sleep_for(settle);
  phases.push_back(measure("window, the game running", launcher.pid()));

  if (!wk::shotWhen(window, ppm, wk::buttonEnabled, 60s)) throw std::runtime_error("the game never closed");
  wk::xwin({"close", window});
  if (wk::exitCode(launcher.wait(30s)) != 0) throw std::runtime_error("the windowed launcher did not end cleanly");
  return phases;
}

}  // namespace

int main() {
  try {
    TempDir stackState;
    DemoStack stack(stackState / "stack");
    std::printf("The launcher beside the game: each phase starts %lld s after the page shows the first status "
                "ping, or after the stand-in game joined the server.\n",
                static_cast<long long>(settle.count()));
    std::vector<Phase> phases = headless();
    for (const Phase& phase : phases) print(phase);
    for (const Phase& phase : windowed()) {
      print(phase);
      phases.push_back(phase);
    }
    std::printf("\n%-40s %8s %9s %10s %8s\n", "in all", "cpu %", "PSS MB", "private MB", "threads");
    for (const Phase& phase : phases) {
      std::printf("%-40s %8.2f %9.1f %10.1f %8d\n", phase.title.c_str(), phase.all.cpuPercent, phase.all.pssMB,
                  phase.all.privateMB, phase.all.threads);
    }
    std::printf("%-40s %8.2f %9.1f\n", "goals (the window)", cpuGoal, pssGoalMB);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "window_bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}
