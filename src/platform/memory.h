// Hints to the system's memory manager. Linux: madvise; macOS: none.
#pragma once

#include <cstddef>

namespace brisval::platform {

// Asks for huge pages behind the part of [data, data + size) that whole
// huge pages cover: a large buffer filled in one go then costs thousands
// fewer page faults. Only a hint; nothing happens where there is none.
void adviseHugePages(char* data, std::size_t size);

}  // namespace brisval::platform
