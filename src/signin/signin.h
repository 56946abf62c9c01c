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

#include "core/result.h"
#include "http/http.h"
#include "platform/browser.h"
#include "state/state.h"
#include "tasks/tasks.h"

namespace brisval {

namespace errorkind {
// The player or Microsoft refused the sign-in (the tool named why).
inline constexpr ErrorKind signInRefused{"sign-in-refused"};
}  // namespace errorkind

namespace signin {

// How an address is shown to the player: the browser in the launcher, a
// recorder in tests. Only a checked address gets there.
using UrlOpener = std::function<void(const http::OpenableAddress& address)>;
// Opens through the launcher's `browser`.
UrlOpener systemOpener(platform::Browser& browser);

// Starts the sign-in task on `tasks`; false when a task runs already.
bool startSignIn(App& app, tasks::Tasks& tasks, UrlOpener opener);

// The sign-in task's body: the sign-in, then the account list and the
// signed-in account chosen for this run and saved in the settings. Gives the
// task's final status line.
Result<std::string> signInTask(App& app, const UrlOpener& opener, tasks::Tasks& tasks);

// Runs "auth login" and gives the signed-in account's Minecraft name. The
// code and address are published in `app` while the tool waits for the
// player, and cleared on every way out. While the tool runs, `tasks` knows
// how to end it.
Result<std::string> runMicrosoftLogin(App& app, const UrlOpener& opener, tasks::Tasks& tasks);

// The sign-in address as it is shown and opened: an address the browser
// may open (see http::openableAddress) on one of the sign-in hosts.
std::optional<http::OpenableAddress> checkedSignInAddress(std::string_view address);
bool signInAddressAccepted(std::string_view address);

}  // namespace signin
}  // namespace brisval
