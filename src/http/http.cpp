#include "http/http.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>

#include "build_config.h"
#include "files/files.h"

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

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "scheme|host|port" of a URL: the key under which an idle connection can
// serve the next request.
std::string connectionKey(const std::string& text) {
  auto url = parseUrl(text);
  if (!url) return text;
  std::string port = url->port;
  if (port.empty() && url->scheme == "https") port = "443";
  if (port.empty() && url->scheme == "http") port = "80";
  return url->scheme + "|" + url->host + "|" + port + "|";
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

CURLcode addExtraCAs(CURL*, void* sslctx, void* user) {
  auto* certs = static_cast<std::vector<std::unique_ptr<X509, X509Deleter>>*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  for (auto& cert : *certs) X509_STORE_add_cert(store, cert.get());
  ERR_clear_error();  // "already in store" is no failure
  return CURLE_OK;
}

Result<std::vector<std::unique_ptr<X509, X509Deleter>>> loadCertificates(const std::string& file) {
  auto pem = files::readFile(file);
  if (!pem) return wrapError("дополнительный сертификат", pem.error());
  std::vector<std::unique_ptr<X509, X509Deleter>> certs;
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.emplace_back(cert);
  BIO_free(bio);
  ERR_clear_error();
  if (certs.empty()) return makeError("дополнительный сертификат: в " + file + " нет сертификатов");
  return certs;
}

}  // namespace

struct Client::Pool {
  ClientOptions options;
  std::vector<std::unique_ptr<X509, X509Deleter>> extraCAs;

  struct Idle {
    Easy easy;
    std::string key;
    Clock::time_point since;
  };
  std::mutex mu;  // guards `idle` only
  std::vector<Idle> idle;

  Easy acquire(const std::string& key) {
    std::lock_guard lock(mu);
    auto now = Clock::now();
    std::erase_if(idle, [&](const Idle& i) { return now - i.since > options.idleTimeout; });
    for (auto it = idle.begin(); it != idle.end(); ++it) {
      if (it->key == key) {
        Easy easy = std::move(it->easy);
        idle.erase(it);
        return easy;
      }
    }
    return Easy(curl_easy_init());
  }

  void release(Easy easy, const std::string& key) {
    std::lock_guard lock(mu);
    auto countFor = [&] {
      return std::count_if(idle.begin(), idle.end(), [&](const Idle& i) { return i.key == key; });
    };
    // Oldest first out, within the per-host and the overall limit.
    while (!idle.empty() && static_cast<size_t>(countFor()) >= options.maxIdlePerHost) {
      idle.erase(std::find_if(idle.begin(), idle.end(), [&](const Idle& i) { return i.key == key; }));
    }
    while (!idle.empty() && idle.size() >= options.maxIdleConnections) idle.erase(idle.begin());
    if (options.maxIdlePerHost > 0 && options.maxIdleConnections > 0) {
      idle.push_back({std::move(easy), key, Clock::now()});
    }
  }
};

std::string ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equalFold(h.name, name)) return h.value;
  }
  return {};
}

Client::Client(std::unique_ptr<Pool> pool) : pool_(std::move(pool)) {}
Client::~Client() = default;

Result<std::unique_ptr<Client>> makeClient(const ClientOptions& options) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto pool = std::make_unique<Client::Pool>();
  pool->options = options;
  if (!options.extraCAFile.empty()) {
    auto certs = loadCertificates(options.extraCAFile);
    if (!certs) return certs.error();
    pool->extraCAs = std::move(*certs);
  }
  return std::unique_ptr<Client>(new Client(std::move(pool)));
}

ClientOptions launcherClientOptions() {
  ClientOptions options;
  options.extraCAFile = std::string(build::extraCAFile);
  return options;
}

Result<ResponseHead> Client::get(const Request& request, const HeadHandler& onHead, const BodySink& sink) {
  const ClientOptions& o = pool_->options;
  std::string key = connectionKey(request.url);
  Easy easy = pool_->acquire(key);
  if (!easy) return makeError("HTTP: не удалось создать запрос");
  CURL* e = easy.get();
  curl_easy_reset(e);  // keeps the live connection for reuse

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
  curl_easy_setopt(e, CURLOPT_MAXCONNECTS, 1L);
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
  if (!pool_->extraCAs.empty()) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, addExtraCAs);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &pool_->extraCAs);
  }

  t.started = Clock::now();
  CURLcode rc = curl_easy_perform(e);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);

  if (rc == CURLE_OK || (t.stopped && (rc == CURLE_WRITE_ERROR))) {
    if (rc == CURLE_OK && !t.headDone && t.head.status != 0) deliverHead(t);
    pool_->release(std::move(easy), key);
    return t.head;
  }
  // A failed transfer's connection is not worth keeping.
  std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  std::string kind;
  if (t.headTimedOut) {
    detail = "нет ответа сервера за " + std::to_string(o.headerTimeout.count()) + " с";
    kind = "timeout";
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    kind = "timeout";
  } else if (rc == CURLE_PARTIAL_FILE) {
    detail = "unexpected EOF";
    kind = "eof";
  }
  return makeError("GET \"" + request.url + "\": " + detail, kind);
}

}  // namespace brisval::http
