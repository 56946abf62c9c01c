#include "http/http.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <future>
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

// Everything one transfer needs in its callbacks.
struct Transfer {
  const HeadHandler* onHead = nullptr;
  const BodySink* sink = nullptr;
  std::chrono::seconds headerTimeout{};
  Clock::time_point started{};
  CURL* easy = nullptr;

  ResponseHead head;      // the response being received
  bool anyHead = false;   // some status line arrived
  bool headDone = false;  // the final head was handed to onHead
  bool stopped = false;   // onHead or the sink asked to stop
  bool headTimedOut = false;
};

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

// Hands the final head over once; false when the handler refused it.
bool deliverHead(Transfer& t) {
  if (t.headDone) return true;
  t.headDone = true;
  if (t.onHead && *t.onHead && !(*t.onHead)(t.head)) {
    t.stopped = true;
    return false;
  }
  return true;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t.head = ResponseHead{};
    t.anyHead = true;
    auto space = line.find(' ');
    if (space != std::string_view::npos)
      t.head.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    return n;
  }
  if (line.empty()) {
    // End of one response head: interim (1xx) and followed redirects are not
    // the answer the caller asked about.
    if (t.head.status >= 200 && !isRedirect(t.head)) {
      if (!deliverHead(t)) return 0;
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t.head.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!deliverHead(t)) return 0;
  if (t.sink && *t.sink && !(*t.sink)(std::string_view(data, n))) {
    t.stopped = true;
    return 0;
  }
  return n;
}

// curl has no limit for the wait between sending a request and the answer's
// head, so it is kept here: abort when no status line came in time.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.anyHead) return 0;
  curl_off_t pretransferMicros = 0;
  curl_easy_getinfo(t.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransferMicros);
  if (pretransferMicros <= 0) return 0;
  auto sent = t.started + std::chrono::microseconds(pretransferMicros);
  if (Clock::now() - sent > t.headerTimeout) {
    t.headTimedOut = true;
    return 1;
  }
  return 0;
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

// One request on its way through the engine: the caller waits for `done`.
struct Job {
  CURL* easy = nullptr;
  std::promise<CURLcode> done;
};

}  // namespace

// Every transfer of the client runs on one libcurl multi handle, driven by
// one thread that the client owns: so the whole client has one connection
// cache, transfers to a host that speaks HTTP/2 share one connection, and
// the trust store and TLS sessions are shared by every connection. Callers
// block in `get` while their transfer runs; their head handler and body sink
// are called on the engine's thread.
struct Client::Engine {
  ClientOptions options;
  Store trust;
  // libcurl locks the shared TLS sessions through these, one per kind of
  // shared data; they outlive the share and the multi handle.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;
  std::unique_ptr<CURLSH, ShareDeleter> share;
  std::unique_ptr<CURLM, MultiDeleter> multi;

  std::mutex mu;  // guards `arriving`, `stopping`, `cancelled` and `multiplexed`
  std::vector<Job*> arriving;
  bool stopping = false;
  bool cancelled = false;
  std::set<std::string> multiplexed;  // servers whose last answer came over HTTP/2
  std::thread worker;

  ~Engine() {
    if (worker.joinable()) {
      {
        std::lock_guard lock(mu);
        stopping = true;
      }
      curl_multi_wakeup(multi.get());
      worker.join();
    }
  }

  void submit(Job* job) {
    {
      std::lock_guard lock(mu);
      arriving.push_back(job);
    }
    curl_multi_wakeup(multi.get());
  }

  void cancel() {
    {
      std::lock_guard lock(mu);
      cancelled = true;
    }
    curl_multi_wakeup(multi.get());
  }

  void run() {
    std::vector<Job*> running;
    auto finish = [&](Job* job, CURLcode rc) {
      curl_multi_remove_handle(multi.get(), job->easy);
      std::erase(running, job);
      job->done.set_value(rc);
    };
    for (;;) {
      std::vector<Job*> arrived;
      {
        std::lock_guard lock(mu);
        arrived.swap(arriving);
        if (stopping || cancelled) {
          // The client goes, or was told to end every transfer: end those
          // that wait or run.
          for (Job* job : arrived) job->done.set_value(CURLE_ABORTED_BY_CALLBACK);
          for (Job* job : std::vector<Job*>(running)) finish(job, CURLE_ABORTED_BY_CALLBACK);
          if (stopping) return;
          arrived.clear();
        }
      }
      for (Job* job : arrived) {
        if (curl_multi_add_handle(multi.get(), job->easy) != CURLM_OK) {
          job->done.set_value(CURLE_FAILED_INIT);
          continue;
        }
        running.push_back(job);
      }
      int stillRunning = 0;
      curl_multi_perform(multi.get(), &stillRunning);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode rc = msg->data.result;
        Job* job = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &job);
        finish(job, rc);
      }
      // At most a second between turns, so that each transfer's progress
      // callback (the header time limit) runs even on a silent connection.
      curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
  }
};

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
  engine->worker = std::thread([e = engine.get()] { e->run(); });
  return std::unique_ptr<Client>(new Client(std::move(engine)));
}

bool Client::multiplexes(std::string_view url) const {
  std::lock_guard lock(engine_->mu);
  return engine_->multiplexed.contains(serverKey(url));
}

void Client::cancelAll() {
  engine_->cancel();
}

ClientOptions launcherClientOptions() {
  ClientOptions options;
  options.extraCAFile = std::string(build::extraCAFile);
  return options;
}

Result<ResponseHead> Client::get(const Request& request, const HeadHandler& onHead, const BodySink& sink) {
  const ClientOptions& o = engine_->options;
  // A handler that asked again would wait for its own thread.
  if (std::this_thread::get_id() == engine_->worker.get_id()) {
    return makeError("HTTP: запрос из обработчика ответа");
  }
  Easy easy(curl_easy_init());
  if (!easy) return makeError("HTTP: не удалось создать запрос");
  CURL* e = easy.get();

  Transfer t;
  t.onHead = &onHead;
  t.sink = &sink;
  t.headerTimeout = o.headerTimeout;
  t.easy = e;

  Slist headers;
  for (const auto& h : request.headers) {
    std::string line = h.name + ": " + h.value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return makeError("HTTP: не удалось создать запрос");
    (void)headers.release();
    headers.reset(next);
  }

  auto overall = std::chrono::duration_cast<std::chrono::milliseconds>(o.overallTimeout);
  if (request.deadline.count() > 0) overall = std::min(overall, request.deadline);
  char errbuf[CURL_ERROR_SIZE] = {};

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
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, useSharedTrust);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, engine_->trust.get());
  curl_easy_setopt(e, CURLOPT_SHARE, engine_->share.get());
  // HTTP/2 when the server offers it in the TLS handshake, HTTP/1.1
  // otherwise; a transfer waits for a connection being set up to its host
  // rather than open a second one that HTTP/2 would not need.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);

  {
    std::lock_guard lock(engine_->mu);
    if (engine_->cancelled) return makeError("GET \"" + request.url + "\": запрос отменён", errorkind::cancelled);
  }
  Job job;
  job.easy = e;
  curl_easy_setopt(e, CURLOPT_PRIVATE, &job);
  auto finished = job.done.get_future();
  t.started = Clock::now();
  engine_->submit(&job);
  CURLcode rc = finished.get();
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);

  if (t.anyHead) {
    long version = 0;
    curl_easy_getinfo(e, CURLINFO_HTTP_VERSION, &version);
    std::string server = serverKey(request.url);
    std::lock_guard lock(engine_->mu);
    if (version == CURL_HTTP_VERSION_2_0) {
      engine_->multiplexed.insert(server);
    } else {
      engine_->multiplexed.erase(server);
    }
  }
  if (rc == CURLE_OK || (t.stopped && (rc == CURLE_WRITE_ERROR))) {
    if (rc == CURLE_OK && !t.headDone && t.head.status != 0) deliverHead(t);
    return t.head;
  }
  // A failed transfer's connection is not worth keeping.
  std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  ErrorKind kind;
  bool cancelled = false;
  {
    std::lock_guard lock(engine_->mu);
    cancelled = engine_->cancelled;
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK && cancelled) {
    detail = "запрос отменён";
    kind = errorkind::cancelled;
  } else if (t.headTimedOut) {
    detail = "нет ответа сервера за " + std::to_string(o.headerTimeout.count()) + " с";
    kind = errorkind::timeout;
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    kind = errorkind::timeout;
  } else if (rc == CURLE_PARTIAL_FILE) {
    detail = "unexpected EOF";
    kind = errorkind::eof;
  }
  return makeError("GET \"" + request.url + "\": " + detail, kind);
}

}  // namespace brisval::http
