#include "platform/filenames.h"

namespace brisval::platform {

// The data folder lies on the start-up volume, APFS as macOS formats it:
// case- and normalization-insensitive (filenames_fold.cpp). A player who moved
// it to a case-sensitive volume is rare enough that the rule does not ask
// the volume.
bool sameFileName(std::string_view a, std::string_view b) {
  return sameFileNameIgnoringCase(a, b);
}

}  // namespace brisval::platform
