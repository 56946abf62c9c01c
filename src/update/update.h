// The rules of the launcher-update notice: the release manifest may name a
// newer launcher and the page it is downloaded from. When that version is
// newer than this one and the address is one the launcher trusts, the page
// offers a link. Pure rules over texts, shared by the launcher
// (updatenotice, which applies them to its state) and the release tool,
// which refuses to publish what the launcher would not offer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"

namespace brisval::update {

// True when `offered` is a newer version than `ours`: both dotted runs of
// decimal numbers (1 to 9 digits each), compared number by number, a
// missing number counting as 0. Anything else is never newer.
bool newerVersion(std::string_view offered, std::string_view ours);

// The launcher's download page as the browser may open it (see
// http::openableAddress): on the update server's host or the primary host.
std::optional<http::OpenableAddress> checkedDownloadAddress(std::string_view address);
bool downloadAddressAccepted(std::string_view address);

// What the page offers for a manifest's "launcher": its version and the
// address as checked, rebuilt; both empty when there is nothing to offer
// (not newer than this launcher, or an address the launcher does not trust).
struct Notice {
  std::string version;
  std::string url;
  bool operator==(const Notice&) const = default;
};
Notice noticeFor(std::string_view launcherVersion, std::string_view launcherURL);

}  // namespace brisval::update
