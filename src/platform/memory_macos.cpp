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

// macOS has no hint for huge pages behind memory already allocated (its
// superpages are chosen only when anonymous memory is mapped), so none.
void adviseHugePages(char*, std::size_t) {}

// macOS reads ahead on sequential reads by default (F_RDAHEAD only switches
// that on or off), so there is nothing to ask for.
void adviseSequentialRead(int) {}

}  // namespace brisval::platform
