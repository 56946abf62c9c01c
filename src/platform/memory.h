// The computer's memory and hints to the system's memory manager and page
// cache. Linux: sysconf, madvise, posix_fadvise. macOS: sysctl; no hints (it
// reads ahead by itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace brisval::platform {

// This computer's physical memory in bytes; nothing when the system does
// not say.
std::optional<std::uint64_t> physicalMemoryBytes();

// Asks for huge pages behind the part of [data, data + size) that whole
// huge pages cover: a large buffer filled in one go then costs thousands
// fewer page faults. Only a hint; nothing happens where there is none.
void adviseHugePages(char* data, std::size_t size);

// Tells the system that the open file `fd` will be read once from start to
// end, so that it reads ahead generously. Only a hint.
void adviseSequentialRead(int fd);

}  // namespace brisval::platform
