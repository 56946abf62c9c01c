#include "serveraddr/serveraddr.h"

#include <algorithm>

#include "build_config.h"
#include "text/text.h"

namespace brisval::serveraddr {
namespace {

bool isAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool validLabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) { return isAsciiLetterOrDigit(c) || c == '-'; });
}

// Decimal 1..65535 written without sign or leading zero.
bool validPort(std::string_view port) {
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 65535;
}

}  // namespace

std::string defaultAddress() {
  return std::string(build::directHost) + ":25565";
}

std::optional<HostPort> splitHostPort(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  if (!address.empty() && address.front() == '[') {
    size_t close = address.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
    host = address.substr(1, close - 1);
  } else {
    host = address.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  // No other bracket anywhere: only the pair around the host is allowed.
  bool bracketed = !address.empty() && address.front() == '[';
  std::string_view rest = bracketed ? address.substr(1) : address;
  size_t opens = std::count(rest.begin(), rest.end(), '[');
  size_t closes = std::count(rest.begin(), rest.end(), ']');
  if (opens != 0 || closes != (bracketed ? 1u : 0u)) return std::nullopt;
  return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

bool validHostname(std::string_view host) {
  if (host.size() > 253 || host.find('.') == std::string_view::npos) return false;
  for (size_t start = 0;;) {
    size_t dot = host.find('.', start);
    if (!validLabel(host.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool Valid(std::string_view address) {
  auto parts = splitHostPort(address);
  if (!parts || parts->host.empty() || !validPort(parts->port)) return false;
  // A dotted-decimal IPv4 address already obeys the host-name rules, and
  // every IPv6 literal holds a colon, which no host name may: so the
  // host-name rules alone admit IPv4 and refuse IPv6.
  return validHostname(parts->host);
}

std::vector<std::string> Candidates(std::string_view manifest, std::string_view remembered, std::string_view fallback) {
  std::vector<std::string> list;
  auto add = [&](std::string_view raw, bool trusted) {
    std::string_view address = text::trimmedSpace(raw);
    if (!trusted && !Valid(address)) return;
    if (std::find(list.begin(), list.end(), address) != list.end()) return;
    list.emplace_back(address);
  };
  add(manifest, false);
  add(remembered, false);
  add(fallback, true);
  return list;
}

std::string VoiceAddress(std::string_view named, std::string_view gameAddress) {
  if (std::string_view trimmed = text::trimmedSpace(named); Valid(trimmed)) return std::string(trimmed);
  auto game = splitHostPort(text::trimmedSpace(gameAddress));
  if (!game || game->host.empty()) return {};
  // A host that is an IPv6 literal keeps its brackets.
  bool literal = game->host.find(':') != std::string::npos;
  return (literal ? "[" + game->host + "]" : game->host) + ":" + std::string(defaultVoicePort);
}

Error UnreachableError::error() const {
  Error error = wrapError("сервер " + Address + " недоступен", Err);
  error.kind = errorkind::unreachable;
  return error;
}

Result<std::string> Choose(std::string_view manifest, std::string_view remembered, const Dial& dial,
                           std::string_view fallback) {
  std::vector<std::string> list = Candidates(manifest, remembered, fallback);
  Error last;
  for (const std::string& address : list) {
    Status attempt = dial(address);
    if (attempt) return address;
    last = attempt.error();
  }
  return UnreachableError{list.front(), last}.error();
}

}  // namespace brisval::serveraddr
