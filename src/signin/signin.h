// Microsoft sign-in through the game tool's device-code flow: the tool asks
// Microsoft for a one-time code, the launcher checks the sign-in address,
// shows the code on its page and opens the page in the browser, and when the
// tool reports the account's Minecraft name it becomes the player's nick in
// Microsoft mode. The tool keeps the account in its own store.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "control/control.h"
#include "core/result.h"
#include "http/http.h"
#include "state/state.h"

namespace brisval::signin {

using UrlOpener = control::UrlOpener;
UrlOpener systemOpener();

// POST /api/login: claims the task slot and starts the sign-in task.
control::Handler loginHandler(App& app, UrlOpener opener = systemOpener());
// POST /api/open-microsoft: opens the pending sign-in page again.
control::Handler openMicrosoftHandler(App& app, UrlOpener opener = systemOpener());

// The sign-in task body; it releases the task slot on every way out.
void signInTask(App& app, const UrlOpener& opener);

// Runs "auth login" and gives the signed-in account's Minecraft name. The
// code and address are published in `app` while the tool waits for the
// player, and cleared on every way out.
Result<std::string> runMicrosoftLogin(App& app, const UrlOpener& opener);

// The sign-in address as it is shown and opened: an address the browser
// may open (see http::openableAddress) on one of the sign-in hosts.
std::optional<http::OpenableAddress> checkedSignInAddress(std::string_view address);
bool signInAddressAccepted(std::string_view address);

}  // namespace brisval::signin
