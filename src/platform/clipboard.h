// Puts text on the system clipboard. On Linux the window's toolkit owns the
// clipboard, so this must run on the window's thread. macOS: the pbcopy
// command, from any thread; it fails when pbcopy cannot start or fails.
#pragma once

#include <string_view>

#include "core/result.h"

namespace brisval::platform {

Status copyToClipboard(std::string_view text);

}  // namespace brisval::platform
