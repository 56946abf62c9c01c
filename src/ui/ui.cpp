#include "ui/ui.h"

#include <array>
#include <string>
#include <string_view>

#include "build_config.h"
#include "core/embedded.h"

// The page template and the assets, carried by the executable (CMakeLists.txt).
extern "C" const char ui_page_begin[], ui_page_end[];
extern "C" const char ui_app_js_begin[], ui_app_js_end[];
extern "C" const char ui_style_css_begin[], ui_style_css_end[];
extern "C" const char ui_world_webp_begin[], ui_world_webp_end[];

namespace brisval::ui {
namespace {

std::array<StaticFile, 3> staticFiles() {
  return {{
      {"/ui/app.js", "text/javascript; charset=utf-8", embeddedBytes(ui_app_js_begin, ui_app_js_end)},
      {"/ui/style.css", "text/css; charset=utf-8", embeddedBytes(ui_style_css_begin, ui_style_css_end)},
      {"/ui/world.webp", "image/webp", embeddedBytes(ui_world_webp_begin, ui_world_webp_end)},
  }};
}

// Replaces the placeholders in one pass from left to right, so that a value
// that happens to contain a placeholder's text is never replaced again.
std::string fillTemplate(std::string_view text, std::string_view token) {
  const std::array<std::pair<std::string_view, std::string_view>, 4> values{{
      {"__TOKEN__", token},
      {"__VERSION__", build::launcherVersion},
      // The footer shows the direct host until the first state document;
      // the script falls back to the primary host when the launcher names
      // no network status.
      {"__DIRECT_HOST__", build::directHost},
      {"__PRIMARY_HOST__", build::primaryHost},
  }};
  std::string out;
  out.reserve(text.size() + 256);
  size_t at = 0;
  while (at < text.size()) {
    size_t next = text.find("__", at);
    if (next == std::string_view::npos) break;
    out.append(text.substr(at, next - at));
    bool replaced = false;
    for (const auto& [placeholder, value] : values) {
      if (text.substr(next).starts_with(placeholder)) {
        out.append(value);
        at = next + placeholder.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += '_';
      at = next + 1;
    }
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

}  // namespace

std::string page(std::string_view token) {
  return fillTemplate(embeddedBytes(ui_page_begin, ui_page_end), token);
}

std::optional<StaticFile> staticFile(std::string_view path) {
  for (const auto& file : staticFiles()) {
    if (file.path == path) return file;
  }
  return std::nullopt;
}

}  // namespace brisval::ui
