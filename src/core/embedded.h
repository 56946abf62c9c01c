// Files carried inside the executable. brisval_embed (cmake/Embed.cmake)
// defines the symbols <name>_begin and <name>_end around each file's bytes;
// code declares them as extern "C" const char arrays and reads them here.
#pragma once

#include <cstddef>
#include <string_view>

namespace brisval {

inline std::string_view embeddedBytes(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace brisval
