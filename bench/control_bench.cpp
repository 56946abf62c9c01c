// The control server under attack by a local program that has no token:
// each attack runs for a fixed time against the real headless launcher while
// the state route is polled as the page polls it (one kept-alive connection,
// a new one when it is lost), and, for comparison, on a fresh connection
// each time. Prints, per attack, the slowest and the median answer of each
// and the launcher's peak memory, and fails when a page poll took 1 s or
// more or failed, or the peak memory reached 100 MB.
#include <httplib.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "testkit.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using brisval::testkit::HeadlessLauncher;
using brisval::testkit::RawConnection;

constexpr auto pollEvery = 100ms;
constexpr auto slowestAllowed = 1s;
constexpr long rssAllowedKiB = 100 * 1000;  // 100 MB

// A field of /proc/PID/status in KiB ("VmRSS", "VmHWM").
long statusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  }
  return 0;
}

// A connection whose sends give up after a second, so that an attack
// thread never hangs on a server that stopped reading.
std::unique_ptr<RawConnection> connectTo(int port) {
  auto conn = std::make_unique<RawConnection>(port);
  timeval limit{1, 0};
  setsockopt(conn->fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return conn;
}

std::string headStart(int port, const std::string& requestLine) {
  return requestLine + "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

// 1 GiB of zeros, gzip-compressed (about 1 MB).
std::string gzipBomb() {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string zeros(1 << 20, '\0'), out;
  char buffer[1 << 16];
  for (int i = 0; i < 1024; ++i) {
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    int flush = i == 1023 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

struct Attack {
  std::string name;
  std::chrono::seconds duration;
  // Runs until `stop`; reconnects whenever the server closes.
  std::function<void(int port, const std::atomic<bool>& stop)> run;
};

// A 400 MiB chunked body, sent as fast as the server takes it.
void chunkedBody(int port, const std::atomic<bool>& stop) {
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  while (!stop) {
    auto conn = connectTo(port);
    if (!conn->send(headStart(port, "POST /api/settings HTTP/1.1") + "Transfer-Encoding: chunked\r\n\r\n")) continue;
    for (int i = 0; i < 6400 && !stop; ++i) {
      if (!conn->send(chunk)) break;
    }
  }
}

void gzipBody(int port, const std::atomic<bool>& stop) {
  static const std::string bomb = gzipBomb();
  while (!stop) {
    auto conn = connectTo(port);
    conn->send(headStart(port, "POST /api/settings HTTP/1.1") + "Content-Encoding: gzip\r\nContent-Length: " +
               std::to_string(bomb.size()) + "\r\nContent-Type: application/json\r\n\r\n" + bomb);
    conn->receive(200ms);
  }
}

// Header lines without end, as fast as the server takes them.
void headerFlood(int port, const std::atomic<bool>& stop) {
  std::string lines;
  for (int i = 0; i < 64; ++i) lines += "X-Flood: " + std::string(1000, 'a') + "\r\n";
  while (!stop) {
    auto conn = connectTo(port);
    if (!conn->send(headStart(port, "GET /api/state HTTP/1.1"))) continue;
    while (!stop && conn->send(lines)) {
    }
  }
}

// Many connections, each sending one more header line every 3 s.
void slowHeads(int port, const std::atomic<bool>& stop) {
  constexpr int count = 200;
  std::vector<std::unique_ptr<RawConnection>> conns;
  auto last = Clock::now() - 1h;
  while (!stop) {
    if (Clock::now() - last >= 3s) {
      last = Clock::now();
      for (auto& conn : conns) {
        if (!conn->send("X-Slow: 1\r\n")) conn.reset();
      }
      std::erase(conns, nullptr);
      while (conns.size() < count) {
        conns.push_back(connectTo(port));
        conns.back()->send(headStart(port, "GET /api/state HTTP/1.1"));
      }
    }
    std::this_thread::sleep_for(50ms);
  }
}

// Connections opened and closed as fast as they go: a third send nothing, a
// third the start of a request, a third leave with a reset instead of a
// close, so the server meets every way a connection can end before it is
// a request. Counts the connections made.
std::atomic<long> churned = 0;
void connectionChurn(int port, const std::atomic<bool>& stop) {
  const std::string partial = headStart(port, "GET /api/state HTTP/1.1");
  for (long i = 0; !stop; ++i) {
    RawConnection conn(port);
    if (!conn.connected()) continue;
    ++churned;
    if (i % 3 == 1) conn.send(partial);
    if (i % 3 == 2) {
      linger reset{1, 0};
      setsockopt(conn.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
  }
}

struct Polls {
  std::vector<double> latencies;  // seconds
  int failures = 0;

  void poll(httplib::Client& client, const std::string& token) {
    auto started = Clock::now();
    auto res = client.Get("/api/state", {{"X-Brisvalen-Token", token}});
    std::chrono::duration<double> took = Clock::now() - started;
    if (!res || res->status != 200) ++failures;
    latencies.push_back(took.count());
  }
  double slowest() { return latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end()); }
  double median() {
    if (latencies.empty()) return 0;
    std::sort(latencies.begin(), latencies.end());
    return latencies[latencies.size() / 2];
  }
};

struct Figures {
  Polls page;   // one kept-alive connection, as the page
  Polls fresh;  // a new connection for every poll
  long peakRssKiB = 0;
};

void limitWaits(httplib::Client& client) {
  client.set_connection_timeout(5s);
  client.set_read_timeout(5s);
}

Figures measure(HeadlessLauncher& launcher, const Attack& attack) {
  std::atomic<bool> stop = false;
  std::vector<std::thread> attackers;
  int threads = attack.name == "slow heads" ? 1 : 4;
  churned = 0;
  for (int i = 0; i < threads; ++i) attackers.emplace_back(attack.run, launcher.port(), std::cref(stop));
  Figures f;
  httplib::Client page("127.0.0.1", launcher.port());
  page.set_keep_alive(true);
  limitWaits(page);
  auto end = Clock::now() + attack.duration;
  while (Clock::now() < end) {
    f.page.poll(page, launcher.token());
    httplib::Client fresh("127.0.0.1", launcher.port());
    limitWaits(fresh);
    f.fresh.poll(fresh, launcher.token());
    f.peakRssKiB = std::max(f.peakRssKiB, statusKiB(launcher.process().pid(), "VmRSS"));
    std::this_thread::sleep_for(pollEvery);
  }
  stop = true;
  for (auto& t : attackers) t.join();
  return f;
}

}  // namespace

int main() {
  const Attack attacks[] = {
      {"chunked body", 10s, chunkedBody},         {"gzip body", 10s, gzipBody},
      {"header flood", 10s, headerFlood},         {"slow heads", 15s, slowHeads},
      {"connection churn", 10s, connectionChurn},
  };
  brisval::testkit::TempDir home;
  HeadlessLauncher launcher(home.path());
  std::printf("control server under attack (no token), /api/state polled every %lld ms\n",
              static_cast<long long>(pollEvery.count()));
  std::printf("idle launcher: RSS %.1f MB\n", statusKiB(launcher.process().pid(), "VmRSS") / 1000.0);
  bool ok = true;
  for (const auto& attack : attacks) {
    Figures f = measure(launcher, attack);
    bool passed = f.page.failures == 0 && f.page.slowest() < std::chrono::duration<double>(slowestAllowed).count() &&
                  f.peakRssKiB < rssAllowedKiB;
    ok = ok && passed;
    std::printf("%-16s %3llds: page poll slowest %6.1f ms, median %5.1f ms, %zu answers, %d failed; "
                "fresh connection slowest %6.1f ms, median %5.1f ms, %d of %zu failed; RSS up to %.1f MB  %s\n",
                attack.name.c_str(), static_cast<long long>(attack.duration.count()), f.page.slowest() * 1000,
                f.page.median() * 1000, f.page.latencies.size(), f.page.failures, f.fresh.slowest() * 1000,
                f.fresh.median() * 1000, f.fresh.failures, f.fresh.latencies.size(), f.peakRssKiB / 1000.0,
                passed ? "ok" : "FAILED");
    if (churned > 0) {
      std::printf("%-16s %3llds: %ld connections opened and closed, %.0f a second\n", attack.name.c_str(),
                  static_cast<long long>(attack.duration.count()), churned.load(),
                  static_cast<double>(churned.load()) / static_cast<double>(attack.duration.count()));
    }
  }
  long peak = statusKiB(launcher.process().pid(), "VmHWM");
  ok = ok && peak < rssAllowedKiB;
  std::printf("peak RSS of the whole run (VmHWM): %.1f MB\n", peak / 1000.0);
  launcher.stop();
  std::printf("%s\n", ok ? "all attacks within limits (answers < 1 s, peak RSS < 100 MB)" : "LIMITS EXCEEDED");
  return ok ? 0 : 1;
}
