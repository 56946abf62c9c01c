/*
 * Holds the rules a control request passes on its way to a handler. matchRoute picks the row of
 * the table, then dispatch checks token and method and either calls the handler or writes a
 * refusal. The lookup helpers return views into the request, so the request must outlive them.
 */
#include "control/control.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "text/text.h"

namespace brisval::control {
namespace {

constexpr size_t maxCommandBody = 4096;

}  // namespace

// Compares as unsigned bytes, so bytes from 0x80 up sort after ASCII whether or not char is
// signed.
bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(text::lowerASCII(x)) < static_cast<unsigned char>(text::lowerASCII(y));
  });
}

std::string_view headerValue(const Request& req, std::string_view name) {
  auto [first, last] = req.headers.equal_range(name);
  return first == last ? std::string_view() : std::string_view(first->second);
}

std::string_view queryValue(const Request& req, std::string_view name) {
  for (const auto& [key, value] : req.query) {
    if (key == name) return value;
  }
  return {};
}

void setContent(Response& res, std::string body, std::string_view contentType) {
  res.body = std::move(body);
  // Headers is a multimap: without the erase, a second call would add another Content-Type line.
  res.headers.erase("Content-Type");
  res.headers.emplace("Content-Type", contentType);
}

// An empty expected token matches nothing; otherwise a request without a token would pass while
// none is set.
bool tokenMatches(std::string_view expected, std::string_view given) {
  // Same length first (the length is no secret: it is always 48), then a
  // comparison whose time does not depend on where the texts differ.
  if (expected.empty() || given.size() != expected.size()) return false;
  return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

std::optional<Refusal> tokenRefusal(const App& app, const Route& route, const Request& req) {
  if (route.token == TokenIn::query) {
    if (tokenMatches(app.token, queryValue(req, "token"))) return std::nullopt;
    return Refusal{404, notFound};
  }
  if (tokenMatches(app.token, headerValue(req, "X-Brisvalen-Token"))) return std::nullopt;
  return Refusal{403, forbidden};
}

std::optional<Refusal> methodRefusal(const Route& route, const Request& req) {
  if (route.methods == Methods::postOnly && req.method != "POST") return Refusal{403, forbidden};
  return std::nullopt;
}

void dispatch(const App& app, const Route& route, const Request& req, Response& res) {
  auto refusal = tokenRefusal(app, route, req);
  if (!refusal) refusal = methodRefusal(route, req);
  if (refusal) return refuse(res, refusal->status, refusal->message);
  route.handler(req, res);
}

void refuse(Response& res, int status, std::string_view message) {
  res.status = status;
  res.headers.emplace("X-Content-Type-Options", "nosniff");
  std::string body(message);
  body += '\n';
  setContent(res, std::move(body), "text/plain; charset=utf-8");
}

// Cuts instead of refusing: a value complete within the limit decodes whatever follows it, a
// longer one reaches the decoder truncated.
Result<jsonio::Json> decodeCommandBody(std::string_view body) {
  return jsonio::decodeFirstValue(body.substr(0, std::min(body.size(), maxCommandBody)));
}

// The first match wins, so order matters. The table must not be empty, its first row must be the
// page, and it must outlive the returned reference.
const Route& matchRoute(const std::vector<Route>& routes, std::string_view path) {
  for (const auto& route : routes) {
    if (route.prefix ? path.starts_with(route.path) : path == route.path) return route;
  }
  return routes.front();  // the page answers every other path (with 404)
}

}  // namespace brisval::control
