// The launcher-update notice: the release manifest may name a newer launcher
// and the page it is downloaded from. When that version is newer than this
// one and the address is one the launcher trusts, the page offers a link,
// and the launcher opens the address it checked in the player's browser.
// Checked with every play and once at start-up, best effort: any failure
// simply leaves the notice as it was.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "control/control.h"
#include "http/http.h"
#include "state/state.h"

namespace brisval::pack {
struct Release;
}

namespace brisval::update {

// True when `offered` is a newer version than `ours`: both dotted runs of
// decimal numbers (1 to 9 digits each), compared number by number, a
// missing number counting as 0. Anything else is never newer.
bool newerVersion(std::string_view offered, std::string_view ours);

// The launcher's download page as the browser may open it (see
// http::openableAddress): on the update server's host or the primary host.
std::optional<http::OpenableAddress> checkedDownloadAddress(std::string_view address);
bool downloadAddressAccepted(std::string_view address);

// Publishes the manifest's launcher in App when it is newer than this
// launcher and its address is accepted; clears the notice otherwise.
void noteRelease(App& app, const pack::Release& release);

// Fetches the manifest and notes it; failures are silent.
void checkOnce(App& app);

// POST /api/open-update: opens the noted download page in the browser.
using UrlOpener = control::UrlOpener;
control::Handler openUpdateHandler(App& app, UrlOpener opener);

}  // namespace brisval::update
