// The status ping against our own misbehaving servers on loopback: garbage,
// half answers, huge lengths and silence must each end in an error within
// the limit, never in a hang or a crash.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "serverstatus/serverstatus.h"
#include "state/state.h"
#include "testkit.h"

namespace brisval::serverstatus {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string varInt(std::int32_t value) {
  std::string out;
  appendVarInt(out, value);
  return out;
}

// The length prefix counts the body only, not itself.
std::string framed(std::string_view body) {
  return varInt(static_cast<std::int32_t>(body.size())) + std::string(body);
}

// Two lengths are nested here: the outer one covers the packet id, the text length and the text,
// the inner one the text alone. For "{}" the body is 00 02 7b 7d, so the packet is 04 00 02 7b 7d.
// Both count bytes, not characters.
std::string answer(std::string_view json) {
  return framed(varInt(0) + varInt(static_cast<std::int32_t>(json.size())) + std::string(json));
}

// One loopback server that plays a script for every connection: it waits
// for the client's first bytes, sends `reply`, then (when `echoPing`) sends
// back the next ten bytes it gets, and then either closes the connection or
// keeps it open without a word until the server goes away.
class ScriptedServer {
 public:
  // The defaults describe a server that sends nothing and hangs up after the first request.
  struct Script {
    std::string reply;
    bool echoPing = false;
    bool close = true;
  };

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    // The thread starts in the constructor's body, when the script, the listener and the stop flag
    // it uses are already built.
    thread_ = std::thread([this] { serve(); });
  }
  // The flag must be set before the join, or the serving loop would not end. The join must finish
  // before the members are destroyed, since the thread still reads them.
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
  }
  std::string address() const { return listener_.address(); }

 private:
  bool readable(int fd) {
    while (!stop_) {
      // The short poll lets the loop notice the stop flag about every 20 ms. A hang-up by the
      // client also counts as readable; the recv that follows then returns 0.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  // Clients are served one at a time. A script that closes goes back to accept, so one server can
  // answer repeated pings.
  void serve() {
    while (!stop_) {
      files::Fd client = listener_.accept(20ms);
      if (!client.valid()) continue;
      char buffer[4096];
      // One recv is enough to trigger the reply. The ping packet cannot be mixed into it, because
      // the client sends that only after reading the status answer.
      if (readable(client.get()) && ::recv(client.get(), buffer, sizeof buffer, 0) > 0) {
        (void)::send(client.get(), script_.reply.data(), script_.reply.size(), MSG_NOSIGNAL);
        if (script_.echoPing && readable(client.get())) {
          // The ping packet is ten bytes: one of length, one of id and eight of payload.
          // MSG_WAITALL gathers them even if they arrive split, and sending them back unchanged
          // gives the pong that ping() expects.
          ssize_t got = ::recv(client.get(), buffer, 10, MSG_WAITALL);
          if (got > 0) (void)::send(client.get(), buffer, static_cast<size_t>(got), MSG_NOSIGNAL);
        }
      }
      // Staying in this loop keeps the client socket in scope and therefore open; leaving the
      // iteration is what ends the connection.
      if (!script_.close) {
        while (!stop_) std::this_thread::sleep_for(10ms);
      }
    }
  }

  Script script_;
  testkit::Listener listener_{0, 4};
  // Atomic because the test's thread sets it while the serving thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The section signs start formatting codes, which the expected text "Brisval Craft" no longer has.
const std::string goodJson = R"({"version":{"name":"1.21.1","protocol":767},"players":{"online":3,"max":20},)"
                             R"("description":{"text":"§6Brisval §rCraft"}})";

TEST(Ping, ReadsAWellFormedAnswerAndMeasuresThePong) {
  ScriptedServer server({answer(goodJson), true, true});
  auto status = ping(server.address(), 2s);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->online, 3);
  EXPECT_EQ(status->max, 20);
  EXPECT_EQ(status->motd, "Brisval Craft");
  EXPECT_LT(status->ping, 2000ms);
  // Finding the text at position 0 is a prefix check; the rest of the line is left open.
  EXPECT_EQ(statusLine(status).rfind("Сервер онлайн · 3 из 20 · ", 0), 0u) << statusLine(status);
}

// The rows cover both ways to fail: a closed connection ends the read early, while silence has to
// run into the deadline. The HTTP answer starts with 'H', which reads as a length of 72, but only
// 46 bytes follow before the end. The wrong pong is sent together with the status answer, so it
// also covers bytes left in the buffer for the second read.
TEST(Ping, EveryBrokenServerEndsInAnErrorWithinTheLimit) {
  const auto limit = 1500ms;
  // Five bytes with the high bit set each announce another one, so the number runs on into a sixth
  // byte.
  const std::string sixByteVarInt("\xff\xff\xff\xff\xff\x01", 6);
  struct Case {
    const char* what;
    ScriptedServer::Script script;
  } cases[] = {
      {"an HTTP answer", {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", false, true}},
      {"random bytes, then silence", {std::string("\x13\x37\xde\xad\xbe\xef", 6), false, false}},
      {"a length VarInt of six bytes", {sixByteVarInt, false, false}},
      {"the largest length, then silence", {varInt(2147483647) + std::string(1, '\0'), false, false}},
      {"a negative length", {varInt(-1), false, false}},
      {"a length just over the bound", {varInt(maxPacket + 1) + std::string(64, 'x'), false, false}},
      {"half an answer, then the end", {answer(goodJson).substr(0, 40), false, true}},
      {"half an answer, then silence", {answer(goodJson).substr(0, 40), false, false}},
      {"a text length beyond its packet", {framed(varInt(0) + varInt(9999) + "{}"), false, true}},
      {"another packet id", {framed(varInt(5) + varInt(2) + "{}"), false, true}},
      {"JSON that is not an object", {answer("[1,2,3]"), false, true}},
      {"an answer but no pong", {answer(goodJson), false, true}},
      {"an answer, then silence instead of a pong", {answer(goodJson), false, false}},
      {"a pong with another payload", {answer(goodJson) + framed("\x01" + std::string(8, '\x42')), false, false}},
      {"nothing at all", {"", false, false}},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.script);
    auto started = Clock::now();
    auto status = ping(server.address(), limit);
    auto took = Clock::now() - started;
    EXPECT_FALSE(status) << c.what;
    // The extra second allows for thread scheduling, so a ping that uses its whole limit still
    // passes.
    EXPECT_LT(took, limit + 1s) << c.what;
    EXPECT_EQ(statusLine(status), "Сервер не отвечает") << c.what;
  }
}

TEST(Ping, RefusedAndInvalidAddressesFailAtOnce) {
  // The temporary server is joined and destroyed at the end of this statement; the address
  // outlives it as a copied string.
  auto refused = ScriptedServer({}).address();  // the server is gone again: nothing listens there
  for (const std::string& address : {refused, std::string("not an address"), std::string("[::1]:25565")}) {
    auto started = Clock::now();
    EXPECT_FALSE(ping(address, 3s)) << address;
    // The bound is below the 3 s limit, so an attempt that merely ran into its deadline would fail
    // the test.
    EXPECT_LT(Clock::now() - started, 2s) << address;
  }
}

TEST(Watcher, PingsTheRememberedAddressWhileThePagePollsAndNoTaskRuns) {
  testkit::TempDir dir;
  App app;
  app.root = dir.path();
  ScriptedServer server({answer(goodJson), true, true});
  std::filesystem::create_directories(dir / "network");
  // The space and the newline check that the remembered address is trimmed before use.
  testkit::writeText(dir / "network" / "server-address", " " + server.address() + "\n");

  auto line = [&] {
    std::lock_guard lock(app.mu);
    return app.serverStatus;
  };
  auto waitForLine = [&](auto check) {
    for (auto deadline = Clock::now() + 10s; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      if (check(line())) return true;
    }
    return false;
  };
  // Plays the page: the time of its latest poll is what the watcher goes by.
  auto poll = [&] {
    std::lock_guard lock(app.mu);
    app.pagePolled = Clock::now();
  };

  WatchTiming timing{200ms, 1s, 1s};
  // Declared after the app and the server, so it is destroyed first, while both still exist.
  Watcher watcher(app, "127.0.0.1:1", timing);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(line(), "") << "no page, no ping";

  poll();
  ASSERT_TRUE(waitForLine([](const std::string& s) { return s.starts_with("Сервер онлайн · 3 из 20"); })) << line();
  {
    // The inner scope releases the mutex, which line() and poll() lock again further down.
    std::lock_guard lock(app.mu);
    EXPECT_EQ(app.serverMotd, "Brisval Craft");
    EXPECT_TRUE(app.serverOnline);
  }

  // A task holds the slot: the line stays as it was even as the page polls
  // and the remembered address goes silent.
  ASSERT_TRUE(app.begin(TaskKind::play));
  // A ping made now would change the line, so an unchanged line shows that none took effect.
  testkit::writeText(dir / "network" / "server-address", "127.0.0.1:1");
  for (int i = 0; i < 10; ++i, std::this_thread::sleep_for(100ms)) poll();
  EXPECT_TRUE(line().starts_with("Сервер онлайн")) << line();

  app.finish();
  poll();
  EXPECT_TRUE(waitForLine([](const std::string& s) { return s == "Сервер не отвечает"; })) << line();
  // This lock is declared last and so released before the watcher is destroyed.
  std::lock_guard lock(app.mu);
  EXPECT_FALSE(app.serverOnline);
}

// The voice server is pinged with the game server, at the remembered voice
// address, and like it never while a task holds the slot.
TEST(Watcher, PingsTheVoiceServerBesideTheGameServerOnlyWithoutATask) {
  testkit::TempDir dir;
  App app;
  app.root = dir.path();
  testkit::VoiceServer voiceServer(testkit::VoiceServer::Behaviour::echo);
  std::filesystem::create_directories(dir / "network");
  testkit::writeText(dir / "network" / "server-address", "127.0.0.1:1");
  testkit::writeText(dir / "network" / "voice-address", voiceServer.address());
  auto poll = [&] {
    std::lock_guard lock(app.mu);
    app.pagePolled = Clock::now();
    // Both values are copied under one lock, so they belong to the same moment.
    return std::pair{app.voiceStatus, app.voiceAddress};
  };

  // The task starts before the watcher exists, leaving no gap in which a first ping could slip
  // out.
  ASSERT_TRUE(app.begin(TaskKind::play));
  Watcher watcher(app, "127.0.0.1:1", WatchTiming{200ms, 1s, 1s});
  for (int i = 0; i < 10; ++i, std::this_thread::sleep_for(100ms)) poll();
  EXPECT_EQ(voiceServer.received().size(), 0u) << "no ping while a task runs";
  EXPECT_EQ(poll().first, "");

  app.finish();
  std::pair<std::string, std::string> seen;
  for (auto deadline = Clock::now() + 10s; Clock::now() < deadline && seen.first.empty();
       std::this_thread::sleep_for(20ms)) {
    // Each pass also renews the page's poll time, so the watcher keeps seeing an open page while
    // the test waits.
    seen = poll();
  }
  EXPECT_TRUE(seen.first.starts_with("Голосовой чат · ")) << seen.first;
  EXPECT_EQ(seen.second, voiceServer.address());
  // A lower bound, because more than one ping may have gone out by now.
  EXPECT_GE(voiceServer.requests(), 1);
}

}  // namespace
}  // namespace brisval::serverstatus
