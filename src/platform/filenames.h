// How the file system of the data folder compares file names. Linux file
// systems compare them byte for byte; macOS ones, by default, without regard
// to letter case, so there "mods/Foo.jar" and "mods/foo.jar" are one file.
#pragma once

#include <string_view>

namespace brisval::platform {

// True when the two names (or relative paths) name the same file here.
bool sameFileName(std::string_view a, std::string_view b);

// The comparison of a file system that ignores letter case (ASCII letters),
// for tests of that rule on a platform whose own rule differs.
bool sameFileNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace brisval::platform
