// The launcher page and its three static files: the page with this run's
// values filled in, and the script, the style sheet and the picture it loads
// from "/ui/<file>". All four files are carried in the executable; the
// control server's page and asset routes serve them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brisval::ui {

// The page with the token, the launcher version and the server host names
// filled in.
std::string page(std::string_view token);

// One of the page's files as it is served.
struct StaticFile {
  std::string_view path;  // the request path, "/ui/app.js"
  std::string_view contentType;
  std::string_view bytes;
};

// "/ui/app.js", "/ui/style.css" or "/ui/world.webp"; nothing for any other
// path.
std::optional<StaticFile> staticFile(std::string_view path);

}  // namespace brisval::ui
