#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/memory.h"

namespace brisval::platform {

std::optional<std::uint64_t> physicalMemoryBytes() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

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
