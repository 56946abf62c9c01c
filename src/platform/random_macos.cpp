#include <stdlib.h>

#include "platform/random.h"

namespace brisval::platform {

Status randomBytes(std::span<unsigned char> bytes) {
  // Drawn from the kernel's generator; arc4random_buf has no way to fail.
  ::arc4random_buf(bytes.data(), bytes.size());
  return {};
}

}  // namespace brisval::platform
