#include <algorithm>
#include <cctype>

#include "platform/filenames.h"

namespace brisval::platform {

bool sameFileName(std::string_view a, std::string_view b) {
  return a == b;
}

bool sameFileNameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace brisval::platform
