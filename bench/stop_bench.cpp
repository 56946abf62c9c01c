// The launcher told to stop (SIGTERM) while the update server hangs
// mid-answer (the head and part of the body sent, then nothing): the time
// from the signal to the process's exit, for a hanging manifest, pack and
// mod, against the goal of 2 s (the transfer limits would take 300 s).
// Arguments: [launcher binary] [rounds] [only this case: manifest, pack, mod].
#include <httplib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "servers.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using brisval::testkit::HeadlessLauncher;
using brisval::testkit::TempDir;

constexpr auto goal = 2s;

}  // namespace

int main(int argc, char** argv) {
  const fs::path binary = argc > 1 ? fs::path(argv[1]) : brisval::testkit::launcherBinary();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string only = argc > 3 ? argv[3] : "";
  TempDir dir;
  // A release of one mod of 256 KiB and an override file as large.
  const std::string noise = brisval::testservers::noise(256 << 10, 54321);
  const fs::path root = brisval::testservers::publishRelease(
      dir.path(), BRISVAL_RELEASE_TOOL, fs::path(BRISVAL_BINARY_DIR) / "dev-keys/release.key", "stall-1",
      {{"stall-1.0.jar", noise}}, {{"noise.bin", noise}});
  struct Case {
    const char* what;
    const char* stallAt;
    int stalls;  // the manifest: the start-up's check for a newer launcher hangs too
  } cases[] = {{"manifest", "/latest.json", 2}, {"pack", "/packs/", 1}, {"mod", "/mods/", 1}};
  bool ok = true;
  for (const auto& c : cases) {
    if (!only.empty() && only != c.what) continue;
    double best = 1e100, worst = 0;
    for (int round = 0; round < rounds; ++round) {
      fs::path home = dir / "home";
      fs::remove_all(home);
      brisval::testservers::DevUpdateServer server(root, c.stallAt);
      HeadlessLauncher launcher(home, {}, binary);
      httplib::Client page("127.0.0.1", launcher.port());
      auto res = page.Post("/api/play", {{"X-Brisvalen-Token", launcher.token()}},
                           R"({"mode":"offline","nick":"Kestrel"})", "application/json");
      if (!res || res->status != 202 || !server.waitForStalls(c.stalls, 60s)) {
        std::fprintf(stderr, "stop_bench: the %s never stalled\n", c.what);
        return 1;
      }
      auto signalled = Clock::now();
      int status = launcher.stop(600s);
      double took = std::chrono::duration<double>(Clock::now() - signalled).count();
      if (status != 0) {
        std::fprintf(stderr, "stop_bench: the launcher ended with %d\n", status);
        return 1;
      }
      best = std::min(best, took);
      worst = std::max(worst, took);
    }
    bool passed = worst < std::chrono::duration<double>(goal).count();
    ok = ok && passed;
    std::printf("stop while the %-8s stalls (goal: < %lld s): SIGTERM to exit %.3f s at best, %.3f s at worst, "
                "%d rounds  %s\n",
                c.what, static_cast<long long>(goal.count()), best, worst, rounds, passed ? "ok" : "FAILED");
  }
  return ok ? 0 : 1;
}
