// Fuzzes the URL parser with addresses as packs, manifests and the sign-in
// tool give them: what it writes reads back to the same parts and the same
// text, and an aliased URL is on the alias with the port kept.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/http.h"

using namespace brisval;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  auto url = http::parseUrl(text);
  if (!url) return 0;
  const std::string written = http::formatUrl(*url);
  auto again = http::parseUrl(written);
  if (!again || http::formatUrl(*again) != written) std::abort();
  if (again->scheme != url->scheme || again->userinfo != url->userinfo || again->host != url->host ||
      again->port != url->port || again->path != url->path || again->query != url->query ||
      again->fragment != url->fragment) {
    std::abort();
  }

  const std::string key = http::hostKey(*url);
  const std::array<http::HostAlias, 1> aliases{{{key, "direct.example.org"}}};
  auto aliased = http::aliasedURL(text, aliases);
  if (!aliased) std::abort();
  auto direct = http::parseUrl(*aliased);
  if (!direct || direct->host != "direct.example.org" || direct->port != url->port || direct->scheme != url->scheme) {
    std::abort();
  }
  return 0;
}
