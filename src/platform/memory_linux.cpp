#include <fcntl.h>
#include <sys/mman.h>

#include <cstdint>

#include "platform/memory.h"

namespace brisval::platform {

void adviseHugePages(char* data, std::size_t size) {
  // Only the whole huge pages inside the buffer: from its first 2 MiB
  // boundary to its last.
  constexpr std::size_t huge = std::size_t{2} << 20;
  std::size_t skip = (huge - reinterpret_cast<std::uintptr_t>(data) % huge) % huge;
  if (size <= skip) return;
  std::size_t length = (size - skip) / huge * huge;
  if (length > 0) ::madvise(data + skip, length, MADV_HUGEPAGE);
}

void adviseSequentialRead(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace brisval::platform
