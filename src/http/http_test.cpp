/*
 * Checks the HTTP client end to end against real servers on loopback: one in-process TLS server
 * per test for the plain cases, and a proxy, a fault server, a silent listener and nginx for the
 * rest. A test registers its handlers, makes a client that trusts the development CA, and sends a
 * request through `fetch`, which blocks until the outcome and gathers what the handlers saw. The
 * returned result and the gathered heads and body are checked separately, because a transfer can
 * fail after part of its body was handed over. Server handlers and client handlers run on other
 * threads, so what they write is read only once the call has returned, a thread was joined or a
 * future was fulfilled.
 */
#include "http/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "servers.h"
#include "testkit.h"

namespace brisval::http {
namespace {

// Holds the server's certificate and key and the CA file that `trusting` names; the macro must
// expand to a string, since file names are appended to this value.
const std::string tls = BRISVAL_DEV_TLS_DIR;

// An HTTPS server on loopback with the development certificate, recording
// what it was asked.
class TlsServer {
 public:
  TlsServer() : server((tls + "/server.pem").c_str(), (tls + "/server.key").c_str()) {
    // Binding comes before the thread starts, so the port is known here and `url` works as soon as
    // the constructor ends. The system picks a free port, which lets tests run side by side.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~TlsServer() {
    // The order matters: `stop` makes `listen_after_bind` return, without which `join` would wait
    // forever. The join itself is needed because destroying a joinable std::thread terminates the
    // program.
    server.stop();
    thread.join();
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }

  httplib::SSLServer server;
  int port = 0;
  std::thread thread;
  // Taken by handlers that record something, as they run on the server's threads and not on the
  // test's.
  std::mutex mu;
  std::vector<httplib::Request> seen;
};

Request at(const std::string& url) {
  Request request;
  request.url = url;
  return request;
}

// Changes only the CA file, so a test that needs a short time limit adjusts the returned options
// and keeps the trust.
ClientOptions trusting() {
  ClientOptions options;
  options.extraCAFile = tls + "/ca.pem";
  return options;
}

struct Collected {
  ResponseHead head;
  // Counts calls of the head handler, so that the head of a redirect or a proxy tunnel slipping
  // through shows as 2, and a failure before any head as 0.
  int heads = 0;
  std::string body;
};

// The lambdas keep references to `out` and `acceptHead`, which is sound because `get` returns only
// after the transfer has ended. `out` keeps what was delivered even when the result is an error.
Result<ResponseHead> fetch(Client& client, const Request& request, Collected& out, bool acceptHead = true) {
  return client.get(
      request,
      [&](const ResponseHead& head) {
        out.head = head;
        ++out.heads;
        return acceptHead;
      },
      [&](std::string_view piece) {
        // A body may come in several pieces, so each is appended; the view is copied at once and
        // not kept.
        out.body.append(piece);
        return true;
      });
}

TEST(HttpClient, GetsOverTlsWithTheExtraCaAndSendsHeaders) {
  TlsServer s;
  s.server.Get("/hello", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(s.mu);
    s.seen.push_back(req);
    // Set in mixed case and looked up below as "x-reply", which checks that header names match
    // without regard to case.
    res.set_header("X-Reply", "yes");
    res.set_content("hello body", "text/plain");
  });
  auto client = makeClient(trusting());
  ASSERT_TRUE(client.ok()) << client.error().message;
  Collected got;
  // The handler always supplies the whole text; httplib cuts the range. "hello body" has 10 bytes,
  // so "bytes=3-" leaves the 7 bytes "lo body". The last braces are the deadline, left at zero.
  auto res = fetch(**client, {s.url("/hello"), {{"Accept-Encoding", "identity"}, {"Range", "bytes=3-"}}, {}}, got);
  ASSERT_TRUE(res.ok()) << res.error().message;
  EXPECT_EQ(res->status, 206);  // the server honoured the range
  EXPECT_EQ(got.body, "lo body");
  EXPECT_EQ(got.heads, 1);
  EXPECT_EQ(res->header("x-reply"), "yes");
  EXPECT_EQ(res->header("Missing"), "");
  ASSERT_EQ(s.seen.size(), 1u);
  EXPECT_EQ(s.seen[0].get_header_value("Accept-Encoding"), "identity");
  EXPECT_EQ(s.seen[0].get_header_value("Range"), "bytes=3-");
}

TEST(HttpClient, RefusesAServerTheSystemDoesNotTrust) {
  TlsServer s;
  s.server.Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  // Default options name no extra CA, so the development certificate has no trusted issuer and the
  // TLS handshake fails before any HTTP is exchanged. That is why no head may be reported.
  auto client = makeClient({});
  ASSERT_TRUE(client.ok());
  Collected got;
  auto res = fetch(**client, at(s.url("/x")), got);
  EXPECT_FALSE(res.ok());
  EXPECT_EQ(got.heads, 0);
}

TEST(HttpClient, MissingExtraCaFileIsAnError) {
  ClientOptions options;
  options.extraCAFile = "/nonexistent/ca.pem";
  // The CA file is read when the client is made, so a bad path shows here and not at the first
  // request.
  EXPECT_FALSE(makeClient(options).ok());
}

TEST(HttpClient, RefusedHeadSkipsTheBody) {
  TlsServer s;
  s.server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    // Larger than three pieces of the greatest size (3 x 65,536 = 196,608), so a body that was not
    // refused would be plainly visible in `got.body`.
    res.set_content(std::string(200000, 'x'), "text/plain");
  });
  auto client = makeClient(trusting());
  Collected got;
  auto res = fetch(**client, at(s.url("/big")), got, /*acceptHead=*/false);
  // Neither the 404 nor the refused body is a failure: the result is a success that carries the
  // head.
  ASSERT_TRUE(res.ok()) << res.error().message;
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(got.body, "");
}

TEST(HttpClient, FollowsRedirectsAndReportsOnlyTheFinalHead) {
  TlsServer s;
  s.server.Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
  s.server.Get("/new", [](const httplib::Request&, httplib::Response& res) { res.set_content("new", "text/plain"); });
  auto client = makeClient(trusting());
  Collected got;
  auto res = fetch(**client, at(s.url("/old")), got);
  ASSERT_TRUE(res.ok());
  // The server sends two heads, the redirect and then the 200; the handler must see just the
  // second.
  EXPECT_EQ(got.heads, 1);
  EXPECT_EQ(got.head.status, 200);
  EXPECT_EQ(got.body, "new");
}

// Behind an HTTPS proxy the tunnel's own "200 Connection established" must
// never pass for the server's answer.
TEST(HttpClient, ThroughAProxyOnlyTheServersHeadsCount) {
  TlsServer s;
  s.server.Get("/hello",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("hello body", "text/plain"); });
  s.server.Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
  testservers::ConnectProxy proxy;
  // Set up before the client, which takes its proxy from the environment, and destroyed after it,
  // as locals go in reverse order.
  testservers::ProxyEnvironment viaProxy(proxy);
  auto client = makeClient(trusting());
  ASSERT_TRUE(client.ok());
  // An empty `body` means the body is not compared. "/missing" has no handler, so the server
  // itself answers 404; "bytes=6-" of "hello body" leaves "body"; "/old" ends at "/hello" with
  // status 200.
  struct Case {
    std::string path;
    std::vector<Header> headers;
    long status;
    std::string body;
  } cases[] = {
      {"/missing", {}, 404, ""},
      {"/hello", {{"Range", "bytes=6-"}}, 206, "body"},
      {"/old", {}, 200, "hello body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Collected got;
    auto res = fetch(**client, {s.url(c.path), c.headers, {}}, got);
    ASSERT_TRUE(res.ok()) << res.error().message;
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(got.head.status, c.status);
    EXPECT_EQ(got.heads, 1);
    if (!c.body.empty()) {
      EXPECT_EQ(got.body, c.body);
    }
    EXPECT_EQ(res->header("Proxy-Agent"), "");
  }
  // The cases above would pass over a direct connection too, so this proves that they tested the
  // tunnel.
  EXPECT_FALSE(proxy.tunnels().empty()) << "the requests did not go through the proxy";
}

// https may redirect to https only; plain HTTP is never asked.
TEST(HttpClient, RedirectsAreFollowedOnlyToHttps) {
  httplib::Server plain;
  int plainPort = plain.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { plain.listen_after_bind(); });
  while (!plain.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Atomic because the plain server's threads raise it while the test's thread reads it.
  std::atomic<int> plainRequests = 0;
  plain.Get("/new", [&](const httplib::Request&, httplib::Response& res) {
    ++plainRequests;
    res.set_content("plain", "text/plain");
  });
  TlsServer s;
  std::string plainUrl = "http://127.0.0.1:" + std::to_string(plainPort) + "/new";
  s.server.Get("/to-plain", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plainUrl); });
  auto client = makeClient(trusting());
  Collected got;
  auto res = fetch(**client, at(s.url("/to-plain")), got);
  EXPECT_FALSE(res.ok());
  // The refused redirect is an error, and its own head is not passed off as the final one.
  EXPECT_EQ(got.heads, 0);
  EXPECT_EQ(got.body, "");
  EXPECT_EQ(plainRequests, 0);
  plain.stop();
  serving.join();
}

TEST(HttpClient, BodyCutShortIsAnEofError) {
  TlsServer s;
  s.server.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    // Announces 100 bytes. The first call, at offset 0, writes 50; the next comes with offset 50
    // and returns false, so the connection ends with half the body missing.
    res.set_content_provider(100, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // drop the connection
      sink.write(std::string(50, 'a').data(), 50);
      return true;
    });
  });
  auto client = makeClient(trusting());
  Collected got;
  auto res = fetch(**client, at(s.url("/cut")), got);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(hasKind(res.error(), errorkind::eof)) << res.error().message;
  EXPECT_EQ(got.heads, 1);
  // The bytes that came before the cut are still delivered, so a caller must judge a body by the
  // result and not by having received data.
  EXPECT_EQ(got.body.size(), 50u);
}

TEST(HttpClient, DeadlineAndHeaderTimeoutEndSlowExchanges) {
  TlsServer s;
  s.server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    // Longer than both limits tested below (700 ms and 1 s) but far shorter than the default
    // limits, so a limit that was ignored would show as a success.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    res.set_content("late", "text/plain");
  });
  {
    auto client = makeClient(trusting());
    Collected got;
    Request request = at(s.url("/slow"));
    request.deadline = std::chrono::milliseconds(700);
    auto res = fetch(**client, request, got);
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(hasKind(res.error(), errorkind::timeout)) << res.error().message;
  }
  {
    ClientOptions options = trusting();
    options.headerTimeout = std::chrono::seconds(1);
    auto client = makeClient(options);
    Collected got;
    auto res = fetch(**client, at(s.url("/slow")), got);
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(hasKind(res.error(), errorkind::timeout)) << res.error().message;
  }
}

// The stall limit: an answer whose body stops coming ends as timed out
// after the limit, with what came before handed over; an answer whose sink
// holds it back (the engine pauses it) is not stalled, however long the
// sink takes, as long as the server sends.
TEST(HttpClient, ASilentBodyStallsButOneHeldBackBySlowSinkDoesNot) {
  testservers::FaultServer server;
  const std::string body = testservers::noise(8 << 20, 3);
  server.serve("/stalls", body, {testservers::Answer::stallAfter(50000)});
  server.serve("/big", body);
  ClientOptions options = trusting();
  // Short enough that the sink's 2.5 s sleep below exceeds it; with the default of 30 s the second
  // half would prove nothing.
  options.stallTimeout = std::chrono::seconds(1);
  auto client = makeClient(options);
  {
    Collected got;
    auto res = fetch(**client, at(server.url("/stalls")), got);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, errorkind::timeout);
    EXPECT_EQ(res.error().message, "GET \"" + server.url("/stalls") + "\": сервер не передаёт данные 1 с");
    EXPECT_EQ(got.body, body.substr(0, 50000));
  }
  {
    // The sink takes 2.5 s over its first piece while the server has sent
    // what the socket holds: the engine pauses the transfer meanwhile.
    std::string received;
    bool first = true;
    auto res = (*client)->get(at(server.url("/big")), {}, [&](std::string_view piece) {
      // `exchange` returns the old value and clears the flag, so only the first piece sleeps.
      if (std::exchange(first, false)) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      received.append(piece);
      return true;
    });
    ASSERT_TRUE(res.ok()) << res.error().message;
    EXPECT_EQ(res->status, 200);
    // Compared inside EXPECT_TRUE so that a mismatch prints the received size and not two huge
    // bodies.
    EXPECT_TRUE(received == body) << received.size();
  }
}

TEST(HttpClient, ReusesAnIdleConnection) {
  TlsServer s;
  std::vector<int> ports;
  s.server.Get("/n", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(s.mu);
    // The client's port identifies its TCP connection as the server sees it: the same port in all
    // three requests means one connection was reused.
    ports.push_back(req.remote_port);
    res.set_content("n", "text/plain");
  });
  auto client = makeClient(trusting());
  for (int i = 0; i < 3; ++i) {
    Collected got;
    ASSERT_TRUE(fetch(**client, at(s.url("/n")), got).ok());
  }
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
}

// The fault server closes every connection after one answer, so each
// request here is a new connection (and a new transfer handle in the
// client); only the first needs a full handshake. (One after another:
// servers may take a TLS 1.3 ticket only once, as this one does.)
TEST(HttpClient, ANewConnectionToAKnownHostResumesItsTlsSession) {
  testservers::FaultServer server;
  server.serve("/a", "a");
  auto client = makeClient(trusting());
  for (int i = 0; i < 4; ++i) {
    Collected got;
    ASSERT_TRUE(fetch(**client, at(server.url("/a")), got).ok());
  }
  auto seen = server.requests("/a");
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_FALSE(seen[0].resumedTls);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_TRUE(seen[i].resumedTls) << i;
}

// nginx offers HTTP/2: many requests at once from many threads travel over
// one connection, which nginx's log tells by its serial number.
TEST(HttpClient, TransfersToAnHttp2ServerShareOneConnection) {
  testkit::TempDir site;
  constexpr int files = 12;
  // Each file is filled with its own letter, 'a' to 'l', so bytes of one transfer landing in
  // another's body would be noticed.
  for (int i = 0; i < files; ++i) testkit::writeText(site / ("f" + std::to_string(i)), std::string(100'000, 'a' + i));
  testservers::NginxServer nginx(site.path());
  auto client = makeClient(trusting());
  std::vector<std::thread> threads;
  // Sized before the threads start, so elements never move and each thread writes only its own.
  std::vector<Collected> got(files);
  std::vector<char> ok(files);  // not vector<bool>: its elements share bytes
  for (int i = 0; i < files; ++i) {
    // `i` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] { ok[i] = fetch(**client, at(nginx.url("/f" + std::to_string(i))), got[i]).ok(); });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < files; ++i) {
    EXPECT_TRUE(ok[i]) << i;
    EXPECT_EQ(got[i].body, std::string(100'000, 'a' + i));
  }
  auto log = nginx.accessLog();
  ASSERT_EQ(log.size(), static_cast<size_t>(files));
  std::set<std::string> connections;
  for (const auto& line : log) {
    EXPECT_EQ(line.protocol, "HTTP/2.0");
    connections.insert(line.connection);
  }
  EXPECT_EQ(connections.size(), 1u);
}

TEST(HttpClient, AHandlerThatAsksAgainIsRefused) {
  TlsServer s;
  s.server.Get("/n", [](const httplib::Request&, httplib::Response& res) { res.set_content("n", "text/plain"); });
  auto client = makeClient(trusting());
  // Starts as an error with another text, so the message check below also fails if the handler was
  // never called.
  Result<ResponseHead> inner = makeError("not asked");
  Collected got;
  auto outer = (*client)->get(at(s.url("/n")),
                              [&](const ResponseHead&) {
                                inner = fetch(**client, at(s.url("/n")), got);
                                return true;
                              },
                              {});
  EXPECT_TRUE(outer.ok());
  ASSERT_FALSE(inner.ok());
  EXPECT_EQ(inner.error().message, "HTTP: запрос из обработчика ответа");
}

TEST(HttpClient, ConnectionRefusedIsATransportError) {
  auto client = makeClient(trusting());
  Collected got;
  // Relies on nothing listening on port 1 of loopback. The message must name the address, so that
  // a log tells which request failed.
  auto res = fetch(**client, at("https://127.0.0.1:1/x"), got);
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.error().message.find("https://127.0.0.1:1/x"), std::string::npos);
}

// A server that takes the connection and never says a word would hold a
// request for the connect limit (15 s): cancelling its token ends it at
// once, and every later request with that token too; other requests go on.
TEST(HttpClient, ACancelledTokenEndsAWaitingTransferAndEveryLaterOne) {
  testkit::Listener silent;
  auto client = makeClient(trusting());
  CancelToken token;
  Result<ResponseHead> waiting = makeError("not asked");
  std::thread asker(
      [&] { waiting = (*client)->get(at("https://" + silent.address() + "/latest.json"), {}, {}, token); });
  // Returns once the client has connected, so the cancel below meets a running transfer and not
  // one still to start. Holding `taken` keeps the connection open; closing it would end the
  // transfer for another reason.
  files::Fd taken = silent.accept(std::chrono::seconds(30));
  ASSERT_TRUE(taken.valid());
  token.cancel();
  asker.join();
  ASSERT_FALSE(waiting.ok());
  EXPECT_EQ(waiting.error().message, "GET \"https://" + silent.address() + "/latest.json\": запрос отменён");
  EXPECT_TRUE(hasKind(waiting.error(), errorkind::cancelled));

  // The token stays cancelled, so this request ends as cancelled without a second `cancel` call.
  auto later = (*client)->get(at("https://" + silent.address() + "/again"), {}, {}, token);
  ASSERT_FALSE(later.ok());
  EXPECT_TRUE(hasKind(later.error(), errorkind::cancelled));

  TlsServer s;
  s.server.Get("/n", [](const httplib::Request&, httplib::Response& res) { res.set_content("n", "text/plain"); });
  Collected got;
  EXPECT_TRUE(fetch(**client, at(s.url("/n")), got).ok());
  EXPECT_EQ(got.body, "n");
}

// What waits for its time (a retry's pause, a pause of its own) holds no
// thread and ends at once when its token is cancelled, however far off its
// time is; one whose time has come goes.
TEST(HttpClient, WaitingTransfersAndPausesEndWithTheirToken) {
  TlsServer s;
  s.server.Get("/n", [](const httplib::Request&, httplib::Response& res) { res.set_content("n", "text/plain"); });
  auto client = makeClient(trusting());
  CancelToken token;
  std::promise<Result<ResponseHead>> transferEnded, pauseEnded, dueEnded;
  Transfer waiting{at(s.url("/n"))};
  // The transfer gets a copy of the token, and cancelling the original further down must reach it.
  waiting.cancel = token;
  waiting.notBefore = std::chrono::steady_clock::now() + std::chrono::hours(1);
  waiting.ended = [&](Result<ResponseHead> outcome) { transferEnded.set_value(std::move(outcome)); };
  (*client)->submit(std::move(waiting));
  (*client)->after(std::chrono::steady_clock::now() + std::chrono::hours(1), token,
                   [&](Result<ResponseHead> outcome) { pauseEnded.set_value(std::move(outcome)); });
  (*client)->after(std::chrono::steady_clock::now(), {},
                   [&](Result<ResponseHead> outcome) { dueEnded.set_value(std::move(outcome)); });
  // Waited for before the cancel, which shows that a pause already due is not held up by the two
  // that wait an hour. Its own token is a fresh one, so the cancel does not concern it.
  EXPECT_TRUE(dueEnded.get_future().get().ok());
  token.cancel();
  auto transfer = transferEnded.get_future().get();
  ASSERT_FALSE(transfer.ok());
  EXPECT_TRUE(hasKind(transfer.error(), errorkind::cancelled));
  auto pause = pauseEnded.get_future().get();
  ASSERT_FALSE(pause.ok());
  EXPECT_TRUE(hasKind(pause.error(), errorkind::cancelled));
}

}  // namespace
}  // namespace brisval::http
