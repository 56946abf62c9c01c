#include <sys/mman.h>

#include <cstdint>

#include "platform/memory.h"

namespace brisval::platform {

void adviseHugePages(char* data, std::size_t size) {
  const auto huge = static_cast<std::uintptr_t>(2 << 20);
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge - 1);
  if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace brisval::platform
