// Benchmarks of the pack code, each printed as a ratio against a reference
// measured side by side in the same run:
//   verify    verifyFile over 200 files / 400 MB against sha512sum
//   warm      installPack over 200 present mods (verified on every core)
//             against the faster of sha512sum and openssl
//   cold      installPack of 100 mods / 100 MB over a shaped link against
//             curl --parallel and against fetching one at a time
//   download  fetchPackStream of a 20 MiB pack from nginx against curl, and
//             a resumed download that transfers only the missing bytes
//   memory    peak memory of installing a 20 MiB pack with 100 mods from a
//             warm cache, against the pack size
//   manifest  the release check of a signed launcher (latest.json and its
//             signature, verified) from nginx, against an unsigned one
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "http/http.h"
#include "pack/pack.h"
#include "servers.h"
#include "testkit.h"

extern char** environ;

namespace brisval::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr double MB = 1e6;
constexpr int rounds = 9;

// Runs a program with its output discarded; true on exit status 0.
bool run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best timings, in seconds, of `ours` and `reference`, run in turns so
// that both see the same load on the machine.
std::pair<double, double> sideBySide(const std::function<void()>& ours, const std::function<void()>& reference) {
  double a = 1e100, b = 1e100;
  for (int i = 0; i < rounds; ++i) {
    a = std::min(a, seconds(ours));
    b = std::min(b, seconds(reference));
  }
  return {a, b};
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "pack_bench: %s\n", what.c_str());
  std::exit(1);
}

// The warm start's check of the mods already in place: installPack over 200
// present mods (400 MB), which verifies them on every core, against the
// faster of sha512sum and openssl over the same files.
int warm() {
  constexpr int files = 200;
  constexpr size_t fileSize = 2'000'000;
  testkit::TempDir dir;
  const fs::path root = dir / "data";
  fs::create_directories(root / "game/mods");
  std::vector<packtest::Mod> mods;
  std::vector<std::string> paths;
  for (int i = 0; i < files; ++i) {
    std::string name = "mod-" + std::to_string(i) + ".jar";
    std::string content = packtest::randomBytes(fileSize, static_cast<unsigned>(i));
    paths.push_back((root / "game/mods" / name).string());
    testkit::writeText(paths.back(), content);
    mods.push_back({"mods/" + name,
                    "",
                    {"https://127.0.0.1:9/mods/" + name},
                    static_cast<std::int64_t>(fileSize),
                    pack::sha512Hex(content)});
  }
  const std::string archive = testservers::zipArchive({{"modrinth.index.json", packtest::indexJson(mods)}});
  const pack::Release release{"1", "/packs/p.zip", static_cast<std::int64_t>(archive.size()), pack::sha256Hex(archive),
                              ""};
  auto client = packtest::launcherClient();
  std::vector<std::string> sha512sum = {"sha512sum"}, openssl = {"openssl", "dgst", "-sha512"};
  sha512sum.insert(sha512sum.end(), paths.begin(), paths.end());
  openssl.insert(openssl.end(), paths.begin(), paths.end());
  run(sha512sum);  // every side reads from the page cache from here on

  auto install = [&] {
    if (auto st = pack::installPack(*client, root, release, archive, {}); !st) fail(st.error().message);
  };
  auto [ours, viaSum] = sideBySide(install, [&] {
    if (!run(sha512sum)) fail("sha512sum failed");
  });
  auto [again, viaOpenssl] = sideBySide(install, [&] {
    if (!run(openssl)) fail("openssl failed");
  });
  ours = std::min(ours, again);
  double reference = std::min(viaSum, viaOpenssl);
  double total = files * static_cast<double>(fileSize);
  std::printf("warm: installPack verifies %.0f MB/s on %u cores; sha512sum %.0f MB/s, openssl %.0f MB/s over %d files "
              "/ %.0f MB: ratio %.2f against the faster (goal >= 1.6 on 2 cores)\n",
              total / ours / MB, std::thread::hardware_concurrency(), total / viaSum / MB, total / viaOpenssl / MB,
              files, total / MB, reference / ours);
  return 0;
}

// The roots both sides trust: the system's and the development CA, as the
// launcher's client does, so that curl pays for the same trust store.
fs::path trustedRoots(const testkit::TempDir& dir) {
  const fs::path roots = dir / "roots.pem";
  testkit::writeText(roots, testkit::readText("/etc/ssl/certs/ca-certificates.crt") +
                                testkit::readText(std::string(BRISVAL_DEV_TLS_DIR) + "/ca.pem"));
  return roots;
}

// A first start: 100 mods / 100 MB from a mod host behind a real link (40 ms
// before each answer, 10 MB/s per connection, 80 MB/s in all, mods spread
// over two host names), installed by installPack and by curl --parallel
// with eight transfers, against the link's own limit, on three kinds of
// server: HTTP/1.1 with one answer per connection, HTTP/1.1 kept alive, and
// HTTP/2. On the first, also one mod at a time.
int cold() {
  constexpr int files = 100;
  constexpr size_t fileSize = 1'000'000;
  const testservers::Link link{std::chrono::milliseconds(40), 10'000'000, 80'000'000};
  testkit::TempDir dir;
  const fs::path roots = trustedRoots(dir);
  const fs::path site = dir / "site";
  fs::create_directories(site / "mods");
  std::vector<std::string> contents;
  for (int i = 0; i < files; ++i) {
    contents.push_back(packtest::randomBytes(fileSize, static_cast<unsigned>(500 + i)));
    testkit::writeText(site / "mods" / ("mod-" + std::to_string(i) + ".jar"), contents.back());
  }
  const double total = files * static_cast<double>(fileSize);
  const double limit =
      total / static_cast<double>(link.totalRate) + std::chrono::duration<double>(link.firstByteDelay).count();
  auto client = packtest::launcherClient();

  // Installs from the server at `port` with a client of its own (a first
  // start) and with curl; prints the figures.
  auto measure = [&](const std::string& shape, int port, const std::vector<std::string>& curlOptions,
                     const std::function<int()>& connections, bool oneAtATime) {
    std::vector<packtest::Mod> mods;
    std::vector<std::string> curlArgs = {"curl", "-sSf",     "--parallel",  "--parallel-max",
                                         "8",    "--cacert", roots.string()};
    curlArgs.insert(curlArgs.end(), curlOptions.begin(), curlOptions.end());
    const std::string hosts[] = {"127.0.0.1", "localhost"};
    for (int i = 0; i < files; ++i) {
      std::string name = "mod-" + std::to_string(i) + ".jar";
      std::string url = "https://" + hosts[i % 2] + ":" + std::to_string(port) + "/mods/" + name;
      mods.push_back({"mods/" + name, "", {url}, static_cast<std::int64_t>(fileSize), pack::sha512Hex(contents[i])});
      curlArgs.insert(curlArgs.end(), {"-o", (dir / "curl" / name).string(), url});
    }
    const std::string archive = testservers::zipArchive({{"modrinth.index.json", packtest::indexJson(mods)}});
    const pack::Release release{"1", "/packs/p.zip", static_cast<std::int64_t>(archive.size()),
                                pack::sha256Hex(archive), ""};
    const fs::path root = dir / "data";
    auto ours = [&] {
      fs::remove_all(root);
      auto firstStart = packtest::launcherClient();
      int before = connections();
      auto start = Clock::now();
      if (auto st = pack::installPack(*firstStart, root, release, archive, {}); !st) fail(st.error().message);
      double took = std::chrono::duration<double>(Clock::now() - start).count();
      if (int opened = connections() - before; opened > 0) {
        std::printf("cold, %s: installPack opened %d connections to 2 host names\n", shape.c_str(), opened);
      }
      return took;
    };
    auto curl = [&] {
      fs::remove_all(dir / "curl");
      fs::create_directories(dir / "curl");
      if (!run(curlArgs)) fail("curl --parallel failed");
    };
    double best = 1e100, theirs = 1e100;
    for (int i = 0; i < 3; ++i) {
      best = std::min(best, ours());
      theirs = std::min(theirs, seconds(curl));
    }
    std::printf("cold, %s: %d mods / %.0f MB over a 40 ms, 10 MB/s per connection, 80 MB/s link (limit %.2f s): "
                "installPack %.2f s (%.2f x the limit), curl --parallel-max 8 %.2f s (%.2f x); ours against curl: "
                "ratio %.2f\n",
                shape.c_str(), files, total / MB, limit, best, best / limit, theirs, theirs / limit, theirs / best);
    if (oneAtATime) {
      double sequential = seconds([&] {
        fs::remove_all(root);
        fs::create_directories(root / "game/mods");
        for (const auto& mod : mods) {
          pack::PackFile file{mod.path, {{"sha512", mod.sha512}}, mod.downloads, mod.fileSize};
          if (auto st = pack::fetchMod(*client, file, root / "game" / mod.path); !st) fail(st.error().message);
        }
      });
      std::printf("cold, %s, one mod at a time: %.2f s (%.2f x the limit)\n", shape.c_str(), sequential,
                  sequential / limit);
    }
  };

  for (auto connections : {testservers::Connections::onePerAnswer, testservers::Connections::keptAlive}) {
    testservers::FaultServer server(connections);
    server.setLink(link);
    for (int i = 0; i < files; ++i) server.serve("/mods/mod-" + std::to_string(i) + ".jar", contents[i]);
    bool once = connections == testservers::Connections::onePerAnswer;
    measure(
        once ? "HTTP/1.1, one answer per connection (goal: ratio >= 1.0)"
             : "HTTP/1.1 kept alive (goal: <= 1.5 x the limit)",
        server.port(), {"--http1.1"}, [] { return 0; }, once);
  }
  testservers::Http2Server h2(site, link);
  measure(
      "HTTP/2 (goal: <= 1.2 x the limit, ratio >= 1.0, one or two connections per host)", h2.port(), {"--http2"},
      [&] { return h2.connections(); }, false);
  return 0;
}

int verify() {
  constexpr int files = 200;
  constexpr size_t fileSize = 2'000'000;
  testkit::TempDir dir;
  std::vector<std::string> paths, digests;
  for (int i = 0; i < files; ++i) {
    std::string content = packtest::randomBytes(fileSize, static_cast<unsigned>(i));
    paths.push_back((dir / ("mod-" + std::to_string(i) + ".jar")).string());
    digests.push_back(pack::sha512Hex(content));
    testkit::writeText(paths.back(), content);
  }
  std::vector<std::string> reference = {"sha512sum"};
  reference.insert(reference.end(), paths.begin(), paths.end());
  run(reference);  // both sides read from the page cache from here on

  auto [ours, theirs] = sideBySide(
      [&] {
        for (int i = 0; i < files; ++i) {
          if (!pack::verifyFile(paths[i], digests[i])) fail("verifyFile refused " + paths[i]);
        }
      },
      [&] {
        if (!run(reference)) fail("sha512sum failed");
      });
  double total = files * static_cast<double>(fileSize);
  std::printf("verify: verifyFile %.0f MB/s, sha512sum %.0f MB/s over %d files / %.0f MB: ratio %.2f (goal >= 0.95)\n",
              total / ours / MB, total / theirs / MB, files, total / MB, theirs / ours);
  return 0;
}

int download() {
  testkit::TempDir dir;
  const fs::path site = dir / "site";
  fs::create_directories(site / "packs");
  const std::string packBytes = packtest::randomBytes(pack::maxPackSize, 5);
  const std::string digest = pack::sha256Hex(packBytes);
  const auto size = static_cast<std::int64_t>(packBytes.size());
  testkit::writeText(site / "packs/pack.zip", packBytes);
  testservers::NginxServer nginx(site);
  const std::string url = nginx.url("/packs/pack.zip");
  const fs::path cache = dir / "cache";
  fs::create_directories(cache);
  const fs::path path = cache / "pack.zip";
  const fs::path part = cache / ("pack.zip." + digest + ".part");

  auto curlWith = [&](const fs::path& roots) {
    return [&, roots] {
      if (!run({"curl", "-sSf", "--cacert", roots.string(), "-H", "Accept-Encoding: identity", "-o",
                (dir / "curl.zip").string(), url})) {
        fail("curl failed");
      }
    };
  };
  auto fetchWith = [&](http::Client& client) {
    fs::remove(path);
    auto got = pack::fetchPackStream(client, url, path, size, digest, {});
    if (!got) fail(got.error().message);
  };

  // Both sides trust the same roots and make one connection per download,
  // as one launcher start or one curl command does.
  const fs::path roots = trustedRoots(dir);
  auto [ours, theirs] = sideBySide([&] { fetchWith(*packtest::launcherClient()); }, curlWith(roots));
  std::printf("download: fetchPackStream %.0f MB/s, curl %.0f MB/s for a %.1f MiB pack, trust store loaded on both "
              "sides: ratio %.2f (goal >= 0.9)\n",
              size / ours / MB, size / theirs / MB, size / 1048576.0, theirs / ours);

  // A partial file holding 60 %: only the rest crosses the wire.
  fs::remove(path);
  const std::int64_t held = size * 6 / 10;
  testkit::writeText(part, std::string_view(packBytes).substr(0, static_cast<size_t>(held)));
  auto client = packtest::launcherClient();
  auto start = Clock::now();
  auto got = pack::fetchPackStream(*client, url, path, size, digest, {});
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!got || *got != packBytes) fail("the resumed download failed");
  auto last = nginx.accessLog().back();
  std::printf(
      "resume: %.1f of %.1f MiB held, server sent %lld bytes for %lld missing (ratio %.3f, range \"%s\", "
      "%.0f ms)\n",
      held / 1048576.0, size / 1048576.0, static_cast<long long>(last.bytesSent), static_cast<long long>(size - held),
      static_cast<double>(last.bytesSent) / static_cast<double>(size - held), last.range.c_str(), seconds * 1000);
  return 0;
}

int manifest() {
  testkit::TempDir dir;
  const fs::path site = dir / "site";
  fs::create_directories(site);
  auto keys = pack::generateKeyPair();
  if (!keys) fail(keys.error().message);
  const std::string manifest =
      pack::encodeRelease({"7.1", "/packs/p.zip", 1234, std::string(64, 'a'), "", "2026-03-01T18:30:00Z"});
  auto signature = pack::sign(keys->privatePem, manifest);
  if (!signature) fail(signature.error().message);
  testkit::writeText(site / "latest.json", manifest);
  testkit::writeText(site / "latest.json.sig", pack::encodeSignature(*signature));
  testservers::NginxServer nginx(site);
  const std::string_view builtIn[] = {keys->publicKey};

  // One launcher start checks the release once, on the client it made at
  // start-up (trust store read, no connection yet): the play command's
  // check costs new connections for the manifest and its signature. The
  // client's own making is not counted.
  constexpr int checks = 20;
  auto checkWith = [&](const pack::ReleaseTrust& trust) {
    double took = 0;
    for (int i = 0; i < checks; ++i) {
      auto client = packtest::launcherClient();
      auto start = Clock::now();
      auto release = pack::fetchRelease(*client, nginx.url(""), trust);
      took += std::chrono::duration<double>(Clock::now() - start).count();
      if (!release) fail(release.error().message);
    }
    return took / checks;
  };
  double signedCheck = 1e100, unsignedCheck = 1e100;
  for (int i = 0; i < 3; ++i) {
    signedCheck = std::min(signedCheck, checkWith({builtIn, dir / "release-published"}));
    unsignedCheck = std::min(unsignedCheck, checkWith({}));
  }
  std::printf("manifest: signed release check %.1f ms (goal <= 30 ms), unsigned %.1f ms per launcher start: ratio "
              "%.2f\n",
              signedCheck * 1000, unsignedCheck * 1000, signedCheck / unsignedCheck);
  return 0;
}

// Peak resident memory of this process image, in bytes. (getrusage's
// figure would carry the parent's peak over the exec.)
long peakRss() {
  std::string status = testkit::readText("/proc/self/status");
  auto at = status.find("VmHWM:");
  if (at == std::string::npos) fail("no VmHWM in /proc/self/status");
  return std::stol(status.substr(at + 6)) * 1024L;
}

// memory-child ROOT VERSION SIZE DIGEST: one warm-cache start of the
// launcher's pack steps; prints the peak memory.
int memoryChild(const fs::path& root, const pack::Release& release, bool install) {
  auto client = packtest::launcherClient();
  if (install) {
    auto bytes = pack::downloadPack(*client, "https://127.0.0.1:9", root / "cache", release, {});
    if (!bytes) fail(bytes.error().message);
    auto st = pack::installPack(*client, root, release, *bytes, {});
    if (!st) fail(st.error().message);
  }
  std::printf("%ld\n", peakRss());
  return 0;
}

long childPeak(const std::string& self, const fs::path& root, const pack::Release& release, bool install) {
  testkit::Process child({self, install ? "memory-child" : "memory-baseline", root.string(), release.File,
                          std::to_string(release.Size), release.SHA256});
  auto line = child.readLine(std::chrono::minutes(5));
  if (!line) fail("the memory child printed nothing: " + child.drainStderr());
  return std::stol(*line);
}

int memory(const std::string& self) {
  testkit::TempDir dir;
  const fs::path root = dir / "data";
  // 100 mods of 1 MB in the game folder already; 9.9 MB of overrides make a
  // pack of 20 MiB. Mods are not inside the pack: their index entries are.
  std::vector<packtest::Mod> mods;
  for (int i = 0; i < 100; ++i) {
    std::string name = "mod-" + std::to_string(i) + ".jar";
    std::string content = packtest::randomBytes(1'000'000, static_cast<unsigned>(1000 + i));
    fs::create_directories(root / "game/mods");
    testkit::writeText(root / "game/mods" / name, content);
    mods.push_back({"mods/" + name, "", {"https://127.0.0.1:9/mods/" + name}, 1'000'000, pack::sha512Hex(content)});
  }
  std::vector<testservers::ZipEntry> entries = {{"modrinth.index.json", packtest::indexJson(mods)}};
  const size_t overrideSize = 2 << 20;
  for (int i = 0; i < 9; ++i) {
    entries.push_back({"overrides/config/data-" + std::to_string(i) + ".bin",
                       packtest::randomBytes(overrideSize, static_cast<unsigned>(i)), testservers::ZipEntry::Kind::file,
                       true});
  }
  std::string probe = testservers::zipArchive(entries);
  entries.push_back({"overrides/config/rest.bin",
                     packtest::randomBytes(static_cast<size_t>(pack::maxPackSize) - probe.size() - 200, 77),
                     testservers::ZipEntry::Kind::file, true});
  const std::string packBytes = testservers::zipArchive(entries);
  if (packBytes.size() > static_cast<size_t>(pack::maxPackSize)) fail("the pack came out too large");
  pack::Release release{"1", "/packs/pack.zip", static_cast<std::int64_t>(packBytes.size()), pack::sha256Hex(packBytes),
                        ""};
  fs::create_directories(root / "cache");
  testkit::writeText(root / "cache/pack.zip", packBytes);

  long baseline = childPeak(self, root, release, false);
  long peak = 0;
  for (int i = 0; i < 3; ++i) peak = std::max(peak, childPeak(self, root, release, true));
  double packMiB = packBytes.size() / 1048576.0;
  std::printf("memory: warm-cache install of a %.1f MiB pack with 100 mods: peak %.1f MiB (process at rest %.1f MiB), "
              "%.2f x the pack size in all, %.2f x above rest\n",
              packMiB, peak / 1048576.0, baseline / 1048576.0, peak / 1048576.0 / packMiB,
              (peak - baseline) / 1048576.0 / packMiB);
  return 0;
}

}  // namespace
}  // namespace brisval::bench

int main(int argc, char** argv) {
  using namespace brisval::bench;
  std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "memory-child" || mode == "memory-baseline") && argc == 6) {
    brisval::pack::Release release{"1", argv[3], std::stoll(argv[4]), argv[5], ""};
    return memoryChild(argv[2], release, mode == "memory-child");
  }
  if (mode == "verify") return verify();
  if (mode == "warm") return warm();
  if (mode == "cold") return cold();
  if (mode == "download") return download();
  if (mode == "memory") return memory(argv[0]);
  if (mode == "manifest") return manifest();
  std::fprintf(stderr, "usage: pack_bench verify|warm|cold|download|memory|manifest\n");
  return 2;
}
