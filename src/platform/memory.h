// Hints to the system's memory manager and page cache. Linux: madvise,
// posix_fadvise; macOS: none (it reads ahead by itself).
#pragma once

#include <cstddef>

namespace brisval::platform {

// Asks for huge pages behind the part of [data, data + size) that whole
// huge pages cover: a large buffer filled in one go then costs thousands
// fewer page faults. Only a hint; nothing happens where there is none.
void adviseHugePages(char* data, std::size_t size);

// Tells the system that the open file `fd` will be read once from start to
// end, so that it reads ahead generously. Only a hint.
void adviseSequentialRead(int fd);

}  // namespace brisval::platform
