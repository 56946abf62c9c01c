// The launcher's entry point: start-up in its fixed order, the window or the
// headless mode, and the shutdown that waits for a running game.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "control/control.h"
#include "core/result.h"
#include "platform/browser.h"
#include "platform/folders.h"
#include "state/state.h"
#include "tasks/tasks.h"

namespace brisval::launcher {

// The data folder, from the environment as `env` reads it: BRISVALEN_HOME
// when set and not empty (made absolute and cleaned), otherwise "Brisvalen
// Transport" in the system's per-user configuration folder
// (platform::userConfigFolder). Not created here.
Result<std::filesystem::path> dataDir(const platform::Environment& env);

// 24 bytes from the system's random source as 48 lower-case hex digits.
Result<std::string> makeToken();

// The device code rule of the window function: 4 to 16 bytes of A-Z, 0-9, "-".
bool validDeviceCode(std::string_view code);

// The window function: checks the code, then puts it on the clipboard.
Status copyDeviceCode(std::string_view code);

// The handlers that the page, play and sign-in subsystems add to the route
// table (routes.cpp); the play and sign-in tasks run on `tasks`, and pages
// open through `browser`.
control::ExternalHandlers externalHandlers(App& app, tasks::Tasks& tasks, platform::Browser& browser);

// The whole route table: the control server's ten routes, then the routes
// added since (the support report, opening the launcher's download page).
std::vector<control::Route> routeTable(App& app, tasks::Tasks& tasks, platform::Browser& browser);

// The window function behind "Скопировать отчёт": puts the launcher's own
// support report on the clipboard; the page's argument is not used, so the
// page can never place other text there through it.
Status copySupportReport(const App& app);

// The whole program; returns the process exit status.
int run(int argc, char** argv);

}  // namespace brisval::launcher
