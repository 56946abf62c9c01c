/*
 * Decides whether a launcher named by a manifest is worth offering. The version text is split into
 * numbers and compared with the build's own, the address is checked against the two allowed hosts,
 * and noticeFor gives a filled Notice only when both pass. Nothing is stored between calls.
 */
#include "update/update.h"

#include <charconv>
#include <vector>

#include "build_config.h"
#include "http/http.h"

namespace brisval::update {
namespace {

// The numbers of a dotted version, or nothing when it is not one.
std::optional<std::vector<std::uint32_t>> versionNumbers(std::string_view text) {
  std::vector<std::uint32_t> numbers;
  while (true) {
    size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    std::uint32_t value = 0;
    // Nine digits reach at most 999999999, which fits 32 bits. The empty check turns away "",
    // "1..2" and "1.2.".
    if (part.empty() || part.size() > 9) return std::nullopt;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first non-digit, so "0-beta" parses as 0 but ends early and is
    // refused.
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    numbers.push_back(value);
    if (dot == std::string_view::npos) return numbers;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

bool newerVersion(std::string_view offered, std::string_view ours) {
  auto theirs = versionNumbers(offered);
  auto mine = versionNumbers(ours);
  if (!theirs || !mine) return false;
  for (size_t i = 0; i < std::max(theirs->size(), mine->size()); ++i) {
    std::uint32_t a = i < theirs->size() ? (*theirs)[i] : 0;
    std::uint32_t b = i < mine->size() ? (*mine)[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

std::optional<http::OpenableAddress> checkedDownloadAddress(std::string_view address) {
  // hosts below views the string inside updateHost, so this must live until the call returns. If
  // the base URL does not parse, the primary host fills both places.
  auto updateHost = http::parseUrl(build::updateBaseURL);
  const std::string_view hosts[] = {updateHost ? std::string_view(updateHost->host) : build::primaryHost,
                                    build::primaryHost};
  return http::openableAddress(address, hosts);
}

bool downloadAddressAccepted(std::string_view address) {
  return checkedDownloadAddress(address).has_value();
}

Notice noticeFor(std::string_view launcherVersion, std::string_view launcherURL) {
  auto address = checkedDownloadAddress(launcherURL);
  if (!address || !newerVersion(launcherVersion, build::launcherVersion)) return {};
  return Notice{std::string(launcherVersion), address->text()};
}

}  // namespace brisval::update
