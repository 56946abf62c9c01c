// A source that stalls (the head and part of the body sent, then nothing):
// the time until the file is delivered, for a mod whose first source stalls
// on every try (the next source delivers it) and for the pack whose answer
// stalls once (the next attempt resumes from its part file). With the
// client's stall limit (30 s) and without it, as before (the mod held for
// the client's 300 s limit on every try; the pack for its attempt's 45 s).
// Arguments: [mod|pack] [--before-mod: also measure the mod without the
// limit, about 6 minutes; otherwise its figure is computed by the same
// rule of tries and pauses]. The fault server gives up a stalled answer
// after 120 s (it closes the connection), so the measured figure without
// the limit is three tries of 120 s; a server that stays silent holds each
// try for the client's whole 300 s, as the computed figure has it.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "http/http.h"
#include "pack/pack.h"
#include "servers.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using brisval::http::Client;
using brisval::testservers::Answer;
using brisval::testservers::FaultServer;
namespace pack = brisval::pack;

std::unique_ptr<Client> client(std::chrono::seconds stallTimeout) {
  auto options = brisval::http::launcherClientOptions();
  options.stallTimeout = stallTimeout;
  auto made = brisval::http::makeClient(options);
  if (!made) throw std::runtime_error(made.error().message);
  return std::move(*made);
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// A mod of 1 MiB whose first source stalls after 100,000 bytes on every
// try, with the launcher's retries.
double modSeconds(std::chrono::seconds stallTimeout) {
  FaultServer server;
  brisval::testkit::TempDir dir;
  const std::string jar = brisval::testservers::noise(1 << 20, 7);
  server.serve("/stalls/a.jar", jar, std::vector<Answer>(pack::modAttemptsPerSource, Answer::stallAfter(100000)));
  server.serve("/a.jar", jar);
  pack::PackFile file{
      "mods/a.jar", {{"sha512", pack::sha512Hex(jar)}}, {server.url("/stalls/a.jar"), server.url("/a.jar")}, 0};
  auto c = client(stallTimeout);
  auto started = Clock::now();
  auto st = pack::fetchMod(*c, file, dir / "a.jar", pack::ModRetry{}, pack::FetchContext{});
  if (!st) throw std::runtime_error(st.error().message);
  return seconds(Clock::now() - started);
}

// A pack of 4 MiB whose first answer stalls after 1 MiB, with the
// launcher's attempt deadline.
double packSeconds(std::chrono::seconds stallTimeout) {
  FaultServer server;
  brisval::testkit::TempDir dir;
  const std::string body = brisval::testservers::noise(4 << 20, 8);
  server.serve("/packs/p.zip", body, {Answer::stallAfter(1 << 20)});
  auto c = client(stallTimeout);
  auto started = Clock::now();
  auto got = pack::fetchPackStream(*c, server.url("/packs/p.zip"), dir / "p.zip",
                                   static_cast<std::int64_t>(body.size()), pack::sha256Hex(body), {}, pack::Timing{});
  if (!got) throw std::runtime_error(got.error().message);
  return seconds(Clock::now() - started);
}

}  // namespace

namespace {

int run(int argc, char** argv) {
  const std::string only = argc > 1 && argv[1][0] != '-' ? argv[1] : "";
  bool beforeMod = false;
  for (int i = 1; i < argc; ++i) beforeMod = beforeMod || std::string(argv[i]) == "--before-mod";
  const auto limit = brisval::http::launcherClientOptions().stallTimeout;
  const brisval::http::ClientOptions defaults;
  if (only.empty() || only == "mod") {
    double now = modSeconds(limit);
    // Before: every try ran to the client's whole-request limit, with the
    // pauses of k times the retry step between them.
    double pauses = 0;
    for (int k = 1; k <= pack::modAttemptsPerSource; ++k) pauses += k * seconds(pack::ModRetry{}.pauseStep);
    double before = beforeMod
                        ? modSeconds(0s)
                        : pack::modAttemptsPerSource * static_cast<double>(defaults.overallTimeout.count()) + pauses;
    std::printf("mod, first source stalls on all %d tries: delivered by the next source after %.1f s with the %lld s "
                "stall limit; %.1f s without it (%s): %.1f x faster\n",
                pack::modAttemptsPerSource, now, static_cast<long long>(limit.count()), before,
                beforeMod ? "measured: the fault server closes a stalled answer after 120 s"
                          : "computed: tries x the 300 s limit + pauses",
                before / now);
  }
  if (only.empty() || only == "pack") {
    double now = packSeconds(limit);
    double before = packSeconds(0s);
    std::printf("pack, one answer stalls after 1 MiB: resumed and delivered after %.1f s with the %lld s stall limit; "
                "%.1f s without it (measured, the attempt's 45 s deadline): %.1f x faster\n",
                now, static_cast<long long>(limit.count()), before, before / now);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stall_bench: %s\n", e.what());
    return 1;
  }
}
