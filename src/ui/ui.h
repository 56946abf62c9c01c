// The launcher page and its three static files, as the two handlers of the
// control server's table: "/" gives the page, "/ui/<file>" the script, the
// style sheet and the picture. All four files are carried in the executable.
#pragma once

#include "control/control.h"
#include "state/state.h"

namespace brisval::ui {

// "/" with the right query token: the page with the token, the launcher
// version and the server host names filled in; Cache-Control "no-store".
// Every other path, and a wrong or missing token, gets 404.
void page(const App& app, const control::Request& request, control::Response& response);

// "/ui/app.js", "/ui/style.css" and "/ui/world.webp" with the right query
// token, Cache-Control "private, max-age=3600". Byte ranges and HEAD are
// answered by the HTTP server from the full content. Anything else gets 404.
void asset(const App& app, const control::Request& request, control::Response& response);

}  // namespace brisval::ui
