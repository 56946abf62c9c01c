// Small rules about text that many parts of the launcher share: ASCII letter
// case, as protocols and file formats compare names, the reading of UTF-8,
// and lower-case hex, as digests, key ids and the per-run token are written. The Unicode-aware
// search for words in any letter case is in unicode.h.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brisval::text {

// True when every byte of `text` is ASCII (below 0x80).
bool isASCII(std::string_view text);

// `c` with an ASCII capital letter made small; every other byte as it is,
// whatever locale the process runs in.
char lowerASCII(char c);
std::string lowerASCII(std::string_view text);

// Equal but for the letter case of ASCII letters (header names, JSON keys,
// URL schemes); bytes past ASCII must be equal.
bool equalIgnoringASCIICase(std::string_view a, std::string_view b);
bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix);

// The code point at `pos` (moved past it), or none where the bytes there are
// not UTF-8: a stray or missing continuation byte, an overlong form, a
// surrogate or a value past U+10FFFF.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& pos);

// Two lower-case hex digits for each byte.
std::string lowerHex(std::span<const unsigned char> bytes);

// True when every byte of `text` is a digit or one of "abcdef" (an empty text
// too); the form of a digest or a key id as this launcher writes them.
bool isLowerHex(std::string_view text);

}  // namespace brisval::text
