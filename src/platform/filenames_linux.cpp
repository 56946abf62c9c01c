/*
 * Compares names byte for byte, so case and normalization both count.
 */
#include "platform/filenames.h"

namespace brisval::platform {

bool sameFileName(std::string_view a, std::string_view b) {
  return a == b;
}

}  // namespace brisval::platform
