#include "http/http.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "build_config.h"
#include "files/files.h"
#include "text/text.h"

namespace brisval::http {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};

// "scheme|host|port" of a URL: the servers that HTTP/2 is known for.
std::string serverKey(std::string_view text) {
  auto url = parseUrl(text);
  if (!url) return std::string(text);
  std::string port = url->port;
  if (port.empty()) port = url->scheme == "https" ? "443" : "80";
  return url->scheme + "|" + hostKey(*url) + "|" + port;
}

bool isRedirect(const ResponseHead& head) {
  switch (head.status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      return !head.header("Location").empty();
    default:
      return false;
  }
}

struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using Store = std::unique_ptr<X509_STORE, StoreDeleter>;

// Loading the system's roots is most of what a new TLS connection costs on
// a fast link (the whole bundle is parsed), so the client does it once and
// hands the same store to every connection. libcurl itself is told to load
// nothing (no CA file or folder): this callback is where trust comes from.
CURLcode useSharedTrust(CURL*, void* sslctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

Result<std::vector<std::unique_ptr<X509, X509Deleter>>> loadCertificates(const std::string& file) {
  auto pem = files::readFile(file, files::Links::follow);
  if (!pem) return wrapError("дополнительный сертификат", pem.error());
  std::vector<std::unique_ptr<X509, X509Deleter>> certs;
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.emplace_back(cert);
  BIO_free(bio);
  ERR_clear_error();
  if (certs.empty()) return makeError("дополнительный сертификат: в " + file + " нет сертификатов");
  return certs;
}

// The roots libcurl would trust on its own (the CA file and folder it was
// built with, or OpenSSL's default places when it names none), plus the
// certificates of `extraCAFile`.
Result<Store> loadTrust(const std::string& extraCAFile) {
  Store store(X509_STORE_new());
  Easy probe(curl_easy_init());
  if (!store || !probe) return makeError("HTTP: не удалось создать хранилище сертификатов");
  char* file = nullptr;
  char* folder = nullptr;
  curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &file);
  curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &folder);
  bool named = false;
  if (file && *file) named = X509_STORE_load_file(store.get(), file) == 1 || named;
  if (folder && *folder) named = X509_STORE_load_path(store.get(), folder) == 1 || named;
  if (!named) X509_STORE_set_default_paths(store.get());
  if (!extraCAFile.empty()) {
    auto certs = loadCertificates(extraCAFile);
    if (!certs) return certs.error();
    for (auto& cert : *certs) X509_STORE_add_cert(store.get(), cert.get());
  }
  ERR_clear_error();  // a missing default place or "already in store" is no failure
  return store;
}

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ShareDeleter {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};

// Body bytes of one transfer handed to its sink thread and not yet taken:
// above the first figure the engine pauses the transfer (libcurl then reads
// no more of its connection), and it goes on once its sink has brought
// them below the second.
constexpr size_t pauseAbove = 1 << 20;
constexpr size_t resumeBelow = 256 << 10;

// Sink threads: each transfer's pieces go to one of them, in order. Two let
// hashing and writing of several mods run beside each other and beside the
// engine's own thread (which decrypts and reads HTTP/2 frames).
constexpr size_t sinkThreads = 2;

}  // namespace

// The limits of a group and its counts; read and written on the engine's
// thread only.
struct GroupState {
  Limits limits;
  size_t running = 0;
  std::map<std::string, size_t> runningPerServer;
  std::set<std::string> servers;  // every server it has sent to or will
};

Group makeGroup(const Limits& limits) {
  auto group = std::make_shared<GroupState>();
  group->limits = limits;
  return group;
}

namespace {

struct SinkThread;

// One transfer on its way through the engine: waiting for its limits or
// its time, running on the multi handle, then ended on its sink thread.
struct Job {
  Transfer t;
  std::string server;  // serverKey of the URL
  Client::Engine* engine = nullptr;
  SinkThread* sinkThread = nullptr;
  Easy easy;
  Slist headers;
  char errbuf[CURL_ERROR_SIZE] = {};
  Clock::time_point started{};
  bool timer = false;  // no request: only waits for its time

  // Written on the engine's thread only.
  ResponseHead head;      // the response being received
  bool anyHead = false;   // some status line arrived
  bool headDone = false;  // the final head was handed to onHead
  bool refused = false;   // onHead refused the body
  bool headTimedOut = false;
  bool running = false;            // on the multi handle
  Clock::time_point lastReceived;  // the last head or body bytes, or the last turn it was paused
  Result<ResponseHead> outcome = ResponseHead{};

  // Shared with the sink thread and the cancel token's watch.
  std::atomic<size_t> waiting{0};  // body bytes handed over, not yet taken
  std::atomic<bool> paused{false};
  std::atomic<bool> sinkStopped{false};
  std::atomic<bool> cancelRequested{false};
  CancelToken::Watch watch;  // last member: goes first, before what it touches
};

// A sink thread: takes the pieces of its transfers in order, then each
// transfer's end, which tells its owner the outcome and frees the transfer.
struct SinkThread {
  struct Item {
    Job* job = nullptr;
    std::string piece;
    std::unique_ptr<Job> ended;  // set for a transfer's last item
  };

  std::function<void()> wakeEngine;
  std::mutex mu;
  std::condition_variable arrived;
  std::deque<Item> items;
  bool stopping = false;
  std::thread thread;

  void post(Item item) {
    {
      std::lock_guard lock(mu);
      items.push_back(std::move(item));
    }
    arrived.notify_one();
  }

  // Until stopped with nothing left to take.
  void run() {
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mu);
        arrived.wait(lock, [this] { return stopping || !items.empty(); });
        if (items.empty()) return;
        item = std::move(items.front());
        items.pop_front();
      }
      if (item.ended) {
        std::unique_ptr<Job> job = std::move(item.ended);
        if (job->t.ended) job->t.ended(std::move(job->outcome));
        continue;
      }
      Job& job = *item.job;
      if (!job.sinkStopped && !job.cancelRequested && !job.t.sink(item.piece)) {
        job.sinkStopped = true;
        wakeEngine();
      }
      size_t left = job.waiting -= item.piece.size();
      if (job.paused && left < resumeBelow) wakeEngine();
    }
  }
};

}  // namespace

// Every transfer of the client runs on one libcurl multi handle, driven by
// one thread that the client owns: so the whole client has one connection
// cache, transfers to a host that speaks HTTP/2 share one connection, and
// the trust store and TLS sessions are shared by every connection. The
// engine's thread only moves bytes: head handlers judge heads there, and
// body pieces go to the sink threads.
struct Client::Engine {
  ClientOptions options;
  Store trust;
  // libcurl locks the shared TLS sessions through these, one per kind of
  // shared data; they outlive the share and the multi handle.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;
  std::unique_ptr<CURLSH, ShareDeleter> share;
  std::unique_ptr<CURLM, MultiDeleter> multi;

  std::mutex mu;  // guards `arriving` and `stopping`
  std::vector<std::unique_ptr<Job>> arriving;
  bool stopping = false;
  std::thread worker;
  std::vector<std::unique_ptr<SinkThread>> sinks;
  std::atomic<size_t> nextSink{0};

  // The engine thread's own.
  std::deque<std::unique_ptr<Job>> waiting;  // submitted, not started, in order
  std::vector<std::unique_ptr<Job>> running;
  std::set<std::string> multiplexed;  // servers whose last answer came over HTTP/2

  ~Engine() {
    if (worker.joinable()) {
      {
        std::lock_guard lock(mu);
        stopping = true;
      }
      wake();
      worker.join();
    }
    // Every transfer has been ended by now; the sink threads tell their
    // owners and go.
    for (auto& sink : sinks) {
      {
        std::lock_guard lock(sink->mu);
        sink->stopping = true;
      }
      sink->arrived.notify_one();
      if (sink->thread.joinable()) sink->thread.join();
    }
  }

  void wake() { curl_multi_wakeup(multi.get()); }

  bool ownThread() const {
    auto self = std::this_thread::get_id();
    if (self == worker.get_id()) return true;
    return std::any_of(sinks.begin(), sinks.end(), [&](const auto& s) { return s->thread.get_id() == self; });
  }

  void startThreads() {
    for (size_t i = 0; i < sinkThreads; ++i) {
      auto sink = std::make_unique<SinkThread>();
      sink->wakeEngine = [this] { wake(); };
      sinks.push_back(std::move(sink));
    }
    for (auto& sink : sinks) sink->thread = std::thread([s = sink.get()] { s->run(); });
    worker = std::thread([this] { run(); });
  }

  void submit(std::unique_ptr<Job> job) {
    job->engine = this;
    job->sinkThread = sinks[nextSink++ % sinks.size()].get();
    Job* raw = job.get();
    bool going = false;
    {
      std::lock_guard lock(mu);
      going = stopping;
      if (!going) {
        raw->watch = raw->t.cancel.watch([this, raw] {
          raw->cancelRequested = true;
          wake();
        });
        arriving.push_back(std::move(job));
      }
    }
    if (going) {
      // The client is going: the transfer ends before it starts, told here,
      // as the sink threads may have gone.
      if (raw->t.ended) raw->t.ended(cancelledError(*raw));
      return;
    }
    wake();
  }

  static Error cancelledError(const Job& job) {
    return makeError("GET \"" + job.t.request.url + "\": запрос отменён", errorkind::cancelled);
  }

  // Records whether the server's answer came over HTTP/2, which widens its
  // limits from then on.
  void noteVersion(Job& job) {
    long version = 0;
    curl_easy_getinfo(job.easy.get(), CURLINFO_HTTP_VERSION, &version);
    if (version == CURL_HTTP_VERSION_2_0) {
      multiplexed.insert(job.server);
    } else {
      multiplexed.erase(job.server);
    }
  }

  // Whether the job's group has room for it now.
  bool admits(const Job& job) const {
    const GroupState* group = job.t.group.get();
    if (group == nullptr) return true;
    const Limits& l = group->limits;
    bool anyMultiplexed = std::any_of(group->servers.begin(), group->servers.end(),
                                      [&](const std::string& s) { return multiplexed.contains(s); });
    size_t total = anyMultiplexed ? l.totalMultiplexed : l.total;
    size_t perHost = multiplexed.contains(job.server) ? l.perMultiplexedHost : l.perHost;
    auto counted = group->runningPerServer.find(job.server);
    size_t toServer = counted == group->runningPerServer.end() ? 0 : counted->second;
    return (total == 0 || group->running < total) && (perHost == 0 || toServer < perHost);
  }

  void count(Job& job, int step) {
    if (!job.t.group) return;
    GroupState& group = *job.t.group;
    group.running = static_cast<size_t>(static_cast<long>(group.running) + step);
    size_t& toServer = group.runningPerServer[job.server];
    toServer = static_cast<size_t>(static_cast<long>(toServer) + step);
  }

  // Hands an ended job to its sink thread, which takes its last pieces,
  // then tells its owner the outcome.
  void end(std::unique_ptr<Job> job) {
    if (job->running) {
      curl_multi_remove_handle(multi.get(), job->easy.get());
      count(*job, -1);
      job->running = false;
    }
    SinkThread* sink = job->sinkThread;
    sink->post({nullptr, {}, std::move(job)});
  }

  void endRunning(Job* job, Result<ResponseHead> outcome) {
    job->outcome = std::move(outcome);
    auto at = std::find_if(running.begin(), running.end(), [&](const auto& j) { return j.get() == job; });
    std::unique_ptr<Job> owned = std::move(*at);
    running.erase(at);
    end(std::move(owned));
  }

  void finished(Job* job, CURLcode rc) {
    if (job->anyHead) noteVersion(*job);
    endRunning(job, outcomeOf(*job, rc));
  }

  Result<ResponseHead> outcomeOf(Job& job, CURLcode rc);

  // Starts what waits, in order, as far as times and limits allow; ends the
  // cancelled ones and the timers that are due. Returns when the next
  // waiting one may start by its time.
  Clock::time_point startWaiting() {
    auto now = Clock::now();
    auto next = Clock::time_point::max();
    for (auto it = waiting.begin(); it != waiting.end();) {
      Job& job = **it;
      if (!job.cancelRequested && job.t.notBefore > now) {
        next = std::min(next, job.t.notBefore);
        ++it;
        continue;
      }
      if (!job.cancelRequested && !job.timer && !admits(job)) {
        ++it;
        continue;
      }
      std::unique_ptr<Job> owned = std::move(*it);
      it = waiting.erase(it);
      if (owned->cancelRequested || (owned->t.starting && !owned->t.starting())) {
        owned->outcome = cancelledError(*owned);
        end(std::move(owned));
      } else if (owned->timer) {
        owned->outcome = ResponseHead{};
        end(std::move(owned));
      } else {
        start(std::move(owned));
      }
    }
    return next;
  }

  void start(std::unique_ptr<Job> job) {
    curl_easy_setopt(job->easy.get(), CURLOPT_PRIVATE, job.get());
    job->started = Clock::now();
    job->lastReceived = job->started;
    if (curl_multi_add_handle(multi.get(), job->easy.get()) != CURLM_OK) {
      job->outcome = makeError("HTTP: не удалось создать запрос");
      end(std::move(job));
      return;
    }
    job->running = true;
    count(*job, +1);
    running.push_back(std::move(job));
  }

  // Ends cancelled transfers, those whose sink stopped and those that
  // stalled; lets paused ones go on once their sink has caught up.
  void tendRunning() {
    auto now = Clock::now();
    for (Job* job : runningJobs()) {
      // A transfer held back by its own sink waits on us, not on the
      // server: its stall clock starts again when it goes on.
      if (job->paused) job->lastReceived = now;
      if (job->cancelRequested) {
        endRunning(job, cancelledError(*job));
      } else if (job->sinkStopped) {
        endRunning(job, job->head);
      } else if (job->paused && job->waiting < resumeBelow) {
        job->paused = false;
        curl_easy_pause(job->easy.get(), CURLPAUSE_CONT);
      } else if (stalled(*job, now)) {
        endRunning(job, stalledError(*job));
      }
    }
  }

  // Before the head the connect and header limits apply; from its first
  // line on, silence for the stall limit ends the transfer.
  bool stalled(const Job& job, Clock::time_point now) const {
    return options.stallTimeout.count() > 0 && job.anyHead && now - job.lastReceived >= options.stallTimeout;
  }

  Error stalledError(const Job& job) const {
    return makeError("GET \"" + job.t.request.url + "\": сервер не передаёт данные " +
                         std::to_string(options.stallTimeout.count()) + " с",
                     errorkind::timeout);
  }

  std::vector<Job*> runningJobs() const {
    std::vector<Job*> jobs;
    for (const auto& job : running) jobs.push_back(job.get());
    return jobs;
  }

  void run() {
    for (;;) {
      {
        std::lock_guard lock(mu);
        for (auto& job : arriving) {
          if (job->t.group) job->t.group->servers.insert(job->server);
          if (job->t.ahead) {
            waiting.push_front(std::move(job));
          } else {
            waiting.push_back(std::move(job));
          }
        }
        arriving.clear();
        if (stopping) break;
      }
      tendRunning();
      auto next = startWaiting();
      int stillRunning = 0;
      curl_multi_perform(multi.get(), &stillRunning);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Job* job = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &job);
        finished(job, msg->data.result);
      }
      tendRunning();
      // At most a second between turns, so that each transfer's progress
      // callback (the header time limit) runs even on a silent connection;
      // less when a waiting transfer may start sooner.
      auto wait = std::chrono::milliseconds(1000);
      if (next != Clock::time_point::max()) {
        auto untilNext = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
        wait = std::clamp(untilNext, std::chrono::milliseconds(0), wait);
      }
      curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    // The client goes: every transfer ends, waiting or running.
    for (Job* job : runningJobs()) endRunning(job, cancelledError(*job));
    while (!waiting.empty()) {
      std::unique_ptr<Job> job = std::move(waiting.front());
      waiting.pop_front();
      job->outcome = cancelledError(*job);
      end(std::move(job));
    }
  }
};

namespace {

// Hands the final head over once; false when the handler refused it.
bool deliverHead(Job& job) {
  if (job.headDone) return true;
  job.headDone = true;
  job.engine->noteVersion(job);
  if (job.t.onHead && !job.t.onHead(job.head)) {
    job.refused = true;
    return false;
  }
  return true;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& job = *static_cast<Job*>(user);
  size_t n = size * count;
  job.lastReceived = Clock::now();
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    job.head = ResponseHead{};
    job.anyHead = true;
    auto space = line.find(' ');
    if (space != std::string_view::npos)
      job.head.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    return n;
  }
  if (line.empty()) {
    // End of one response head: interim (1xx) and followed redirects are not
    // the answer the caller asked about.
    if (job.head.status >= 200 && !isRedirect(job.head)) {
      if (!deliverHead(job)) return 0;
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    job.head.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return n;
}

// A piece of the body goes to the transfer's sink thread; while that one
// holds too much of it, the transfer is paused and libcurl keeps the piece.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& job = *static_cast<Job*>(user);
  size_t n = size * count;
  if (!deliverHead(job) || job.sinkStopped) return 0;
  job.lastReceived = Clock::now();
  if (!job.t.sink) return n;
  if (job.waiting >= pauseAbove) {
    job.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  job.waiting += n;
  job.sinkThread->post({&job, std::string(data, n), nullptr});
  return n;
}

// curl has no limit for the wait between sending a request and the answer's
// head, so it is kept here: abort when no status line came in time.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& job = *static_cast<Job*>(user);
  if (job.anyHead) return 0;
  curl_off_t pretransferMicros = 0;
  curl_easy_getinfo(job.easy.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransferMicros);
  if (pretransferMicros <= 0) return 0;
  auto sent = job.started + std::chrono::microseconds(pretransferMicros);
  if (Clock::now() - sent > job.engine->options.headerTimeout) {
    job.headTimedOut = true;
    return 1;
  }
  return 0;
}

// The request as libcurl is to send it: the options every transfer of the
// client shares, and this one's address, headers and time limit.
Status configure(Job& job, const Client::Engine& engine) {
  const ClientOptions& o = engine.options;
  job.easy.reset(curl_easy_init());
  if (!job.easy) return makeError("HTTP: не удалось создать запрос");
  CURL* e = job.easy.get();
  const Request& request = job.t.request;
  for (const auto& h : request.headers) {
    std::string line = h.name + ": " + h.value;
    curl_slist* next = curl_slist_append(job.headers.get(), line.c_str());
    if (!next) return makeError("HTTP: не удалось создать запрос");
    (void)job.headers.release();
    job.headers.reset(next);
  }
  auto overall = std::chrono::duration_cast<std::chrono::milliseconds>(o.overallTimeout);
  if (request.deadline.count() > 0) overall = std::min(overall, request.deadline);

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may only lead to https: one to plain HTTP would let anyone on
  // the way answer in the server's place.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  // Behind a proxy, its "200 Connection established" is not the server's
  // answer: only the heads of the server reach onHeaderLine.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(o.connectTimeout).count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(overall.count()));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(o.idleTimeout.count()));
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, job.headers.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &job);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &job);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &job);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job.errbuf);
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, useSharedTrust);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, engine.trust.get());
  curl_easy_setopt(e, CURLOPT_SHARE, engine.share.get());
  // HTTP/2 when the server offers it in the TLS handshake, HTTP/1.1
  // otherwise; a transfer waits for a connection being set up to its host
  // rather than open a second one that HTTP/2 would not need.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
  return {};
}

}  // namespace

// How a finished transfer went: its head, or the transport's failure named
// as the player reads it.
Result<ResponseHead> Client::Engine::outcomeOf(Job& job, CURLcode rc) {
  if (rc == CURLE_OK || ((job.refused || job.sinkStopped) && rc == CURLE_WRITE_ERROR)) {
    if (rc == CURLE_OK && !job.headDone && job.head.status != 0) deliverHead(job);
    return job.head;
  }
  std::string detail = job.errbuf[0] ? job.errbuf : curl_easy_strerror(rc);
  ErrorKind kind;
  if (job.headTimedOut) {
    detail = "нет ответа сервера за " + std::to_string(options.headerTimeout.count()) + " с";
    kind = errorkind::timeout;
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    kind = errorkind::timeout;
  } else if (rc == CURLE_PARTIAL_FILE) {
    detail = "unexpected EOF";
    kind = errorkind::eof;
  }
  return makeError("GET \"" + job.t.request.url + "\": " + detail, kind);
}

std::string ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (text::equalIgnoringASCIICase(h.name, name)) return h.value;
  }
  return {};
}

Client::Client(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
Client::~Client() = default;

Result<std::unique_ptr<Client>> makeClient(const ClientOptions& options) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto engine = std::make_unique<Client::Engine>();
  engine->options = options;
  auto trust = loadTrust(options.extraCAFile);
  if (!trust) return trust.error();
  engine->trust = std::move(*trust);
  engine->share.reset(curl_share_init());
  engine->multi.reset(curl_multi_init());
  if (!engine->share || !engine->multi) return makeError("HTTP: не удалось создать клиент");
  CURLSH* share = engine->share.get();
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share, CURLSHOPT_USERDATA, &engine->shareLocks);
  curl_share_setopt(
      share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* locks) {
        (*static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(locks))[data].lock();
      });
  curl_share_setopt(
      share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* locks) {
        (*static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(locks))[data].unlock();
      });
  CURLM* multi = engine->multi.get();
  // The connection cache: idle connections kept, in all. New transfers to a
  // host wait for a connection being set up there to learn whether it
  // carries many at once (HTTP/2) instead of each opening its own.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(options.maxIdleConnections));
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  engine->startThreads();
  return std::unique_ptr<Client>(new Client(std::move(engine)));
}

ClientOptions launcherClientOptions() {
  ClientOptions options;
  options.extraCAFile = std::string(build::extraCAFile);
  return options;
}

void Client::submit(Transfer transfer) {
  auto job = std::make_unique<Job>();
  job->t = std::move(transfer);
  job->server = serverKey(job->t.request.url);
  if (auto made = configure(*job, *engine_); !made) {
    if (job->t.ended) job->t.ended(made.error());
    return;
  }
  engine_->submit(std::move(job));
}

void Client::after(std::chrono::steady_clock::time_point time, const CancelToken& cancel,
                   std::function<void(Result<ResponseHead>)> ended) {
  auto job = std::make_unique<Job>();
  job->timer = true;
  job->t.cancel = cancel;
  job->t.notBefore = time;
  job->t.ended = std::move(ended);
  engine_->submit(std::move(job));
}

Result<ResponseHead> Client::get(const Request& request, const HeadHandler& onHead, const BodySink& sink,
                                 const CancelToken& cancel) {
  // A handler that asked again would wait for its own thread.
  if (engine_->ownThread()) return makeError("HTTP: запрос из обработчика ответа");
  std::promise<Result<ResponseHead>> done;
  auto outcome = done.get_future();
  Transfer transfer{request};
  if (onHead) transfer.onHead = [&onHead](const ResponseHead& head) { return onHead(head); };
  if (sink) transfer.sink = [&sink](std::string_view piece) { return sink(piece); };
  transfer.cancel = cancel;
  transfer.ended = [&done](Result<ResponseHead> ended) { done.set_value(std::move(ended)); };
  submit(std::move(transfer));
  return outcome.get();
}

}  // namespace brisval::http
