// The URL parser: libcurl reads the scheme and the authority, so a host
// judged here is the host the client connects to; what follows the
// authority is kept as written.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "http/http.h"
#include "text/text.h"

namespace brisval::http {
namespace {

struct CurlUrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlCleanup>;

// Any scheme parses; the path is kept as written (no dot-segment removal).
constexpr unsigned parseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::optional<Url> parseUrl(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find('\0') != std::string_view::npos) return std::nullopt;
  CurlUrl handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(text).c_str(), parseFlags) != CURLUE_OK) {
    return std::nullopt;
  }
  Url url;
  url.scheme = text::lowerASCII(part(handle.get(), CURLUPART_SCHEME).value_or(""));
  auto host = part(handle.get(), CURLUPART_HOST);
  if (url.scheme.empty() || !host || host->empty()) return std::nullopt;
  url.host = std::move(*host);
  // A host libcurl decoded from percent escapes is read once more as it
  // would be written: "%33" decodes to "3", which the next reading takes for
  // the address 0.0.0.3. A host that does not read back the same is refused,
  // so a host judged here is the one every later reading finds.
  if (!url.host.starts_with('[') && text.find('%') != std::string_view::npos) {
    CurlUrl reread(curl_url());
    Url hostOnly;
    hostOnly.scheme = url.scheme;
    hostOnly.host = url.host;
    std::string written = formatUrl(hostOnly);
    if (!reread || curl_url_set(reread.get(), CURLUPART_URL, written.c_str(), parseFlags) != CURLUE_OK ||
        part(reread.get(), CURLUPART_HOST) != url.host) {
      return std::nullopt;
    }
  }
  if (auto zone = part(handle.get(), CURLUPART_ZONEID); zone && url.host.ends_with(']')) {
    url.host.insert(url.host.size() - 1, "%25" + *zone);
  }
  url.port = part(handle.get(), CURLUPART_PORT).value_or("");
  auto user = part(handle.get(), CURLUPART_USER);
  auto password = part(handle.get(), CURLUPART_PASSWORD);
  if (user || password) url.userinfo = user.value_or("") + (password ? ":" + *password : "");

  // The authority follows the one to three slashes libcurl takes after the
  // scheme and ends at the first "/", "?" or "#", for libcurl as for
  // browsers; the rest is split the same way, fragment first.
  std::string_view rest = text.substr(colon + 1);
  rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
  rest.remove_prefix(std::min(rest.find_first_of("/?#"), rest.size()));
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  url.path = std::string(rest);
  return url;
}

std::string formatUrl(const Url& url) {
  std::string out = url.scheme + "://";
  if (url.userinfo) out += *url.userinfo + "@";
  // libcurl decodes percent escapes in a host name, so a percent sign it
  // read there is written escaped to read back the same. An IPv6 literal's
  // zone already stands escaped.
  if (url.host.starts_with('[')) {
    out += url.host;
  } else {
    for (char c : url.host) out += c == '%' ? std::string("%25") : std::string(1, c);
  }
  if (!url.port.empty()) out += ":" + url.port;
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

std::string hostKey(const Url& url) {
  return text::lowerASCII(url.host);
}

bool isHttpsURL(std::string_view text) {
  return text.starts_with("https://");
}

std::optional<OpenableAddress> openableAddress(std::string_view address, std::span<const std::string_view> hosts) {
  auto url = parseUrl(address);
  if (!url || url->scheme != "https" || url->userinfo) return std::nullopt;
  if (std::find(hosts.begin(), hosts.end(), url->host) == hosts.end()) return std::nullopt;
  std::string rebuilt = formatUrl(*url);
  // Only an address that reads back exactly as written (the scheme's letter
  // case apart) is opened: anything the parser had to normalise, such as an
  // empty port, may be read otherwise by the browser.
  constexpr size_t schemeLength = std::string_view("https").size();
  if (std::string_view(rebuilt).substr(schemeLength) != address.substr(schemeLength)) return std::nullopt;
  // Past the scheme, only the characters of a URL that every parser reads
  // alike, and percent signs only before two hex digits.
  constexpr std::string_view allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/?#%";
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string_view rest = std::string_view(rebuilt).substr(schemeLength);
  for (size_t i = 0; i < rest.size(); ++i) {
    if (allowed.find(rest[i]) == std::string_view::npos) return std::nullopt;
    if (rest[i] == '%' && (i + 2 >= rest.size() || !hex(rest[i + 1]) || !hex(rest[i + 2]))) return std::nullopt;
  }
  return OpenableAddress(std::move(rebuilt));
}

std::optional<std::string> aliasedURL(std::string_view text, std::span<const HostAlias> aliases) {
  auto url = parseUrl(text);
  if (!url) return std::nullopt;
  std::string key = hostKey(*url);
  auto alias = std::find_if(aliases.begin(), aliases.end(), [&](const HostAlias& a) { return a.host == key; });
  if (alias == aliases.end()) return std::nullopt;
  // Written out in the standard form: a path of at least "/", and no empty
  // query or fragment.
  url->host = alias->alias;
  if (url->path.empty()) url->path = "/";
  if (url->query && url->query->empty()) url->query.reset();
  if (url->fragment && url->fragment->empty()) url->fragment.reset();
  return formatUrl(*url);
}

}  // namespace brisval::http
