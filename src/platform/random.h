// Random bytes for secrets, such as the launcher's per-run token. Linux:
// getrandom; macOS: arc4random_buf.
#pragma once

#include <span>

#include "core/result.h"

namespace brisval::platform {

// Fills `bytes` from the system's random source.
Status randomBytes(std::span<unsigned char> bytes);

}  // namespace brisval::platform
