// How the file system of the data folder compares file names. Linux file
// systems compare them byte for byte. macOS ones (APFS as macOS formats it)
// ignore letter case and Unicode normalization, so there "mods/Foo.jar" and
// "MODS/foo.JAR" are one file, and so are "é.jar" written as one code point
// and as "e" followed by a combining acute accent.
#pragma once

#include <string_view>

namespace brisval::platform {

// True when the two names (or relative paths) name the same file here.
bool sameFileName(std::string_view a, std::string_view b);

// The macOS rule, on every platform: there it is sameFileName, elsewhere it
// is for tests of that rule. Two UTF-8 names are one when their canonical
// caseless forms are equal: canonical decomposition with canonical ordering
// of combining marks, full Unicode case folding ("ß" is "ss"), decomposition
// again. "/" is a character like any other: paths are compared whole. A name
// that is not valid UTF-8, or that has more than 30 combining marks in a row
// (APFS holds neither), equals only the same bytes.
bool sameFileNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace brisval::platform
