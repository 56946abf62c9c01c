// Opens an address in the user's default browser. Linux: xdg-open; macOS:
// open.
#pragma once

#include <string_view>

namespace brisval::platform {

// Starts the system's opener with `url` as its only argument and returns at
// once: whether it could start is not reported. The opener is reaped in the
// background so that no zombie is left.
void openExternalURL(std::string_view url);

}  // namespace brisval::platform
