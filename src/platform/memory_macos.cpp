#include <sys/sysctl.h>
#include <sys/types.h>

#include "platform/memory.h"

namespace brisval::platform {

std::optional<std::uint64_t> physicalMemoryBytes() {
  std::uint64_t bytes = 0;
  std::size_t size = sizeof bytes;
  if (::sysctlbyname("hw.memsize", &bytes, &size, nullptr, 0) != 0 || size != sizeof bytes || bytes == 0) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace brisval::platform
