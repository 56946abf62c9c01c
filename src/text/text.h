// Small rules about text that many parts of the launcher share: ASCII letter
// case, as protocols and file formats compare names, the reading of UTF-8,
// the one rule for outside text shown on one line, and lower-case hex, as
// digests, key ids and the per-run token are written. The Unicode-aware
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

// Where `word` first stands in `text` at `from` or later, in any ASCII letter
// case; npos when nowhere (an empty `word` is found at `from`).
std::size_t findIgnoringASCIICase(std::string_view text, std::string_view word, std::size_t from = 0);

// The code point at `pos` (moved past it), or none where the bytes there are
// not UTF-8: a stray or missing continuation byte, an overlong form, a
// surrogate or a value past U+10FFFF.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& pos);

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD
// and nothing else changed: for a text of many lines quoted whole, such as
// the head of a crash report.
std::string validUtf8(std::string_view text);

// Outside text (a file name, a line of a file or a tool, a name or address
// from a pack or a manifest) as it may stand on one line of a status line, a
// report, a heading or a terminal: valid UTF-8 as validUtf8 makes it, and
// every control character written as a visible escape, so none can start a
// line, move the cursor, clear a line or retitle a terminal:
//   line feed, carriage return, tab       \n  \r  \t
//   the rest of C0 (below 0x20) and DEL   \xHH, e.g. \x1b, \x7f
//   C1 (U+0080..U+009F) and U+2028/2029   \uHHHH, e.g. \u0085, \u2028
// (hex digits in lower case). A backslash stays as it is: the escapes only
// have to be seen, never read back, and so the rule can be applied again to
// its own output without changing it, as a value shown on a status line
// passes it again on its way into the support report.
std::string showable(std::string_view text);

// Two lower-case hex digits for each byte.
std::string lowerHex(std::span<const unsigned char> bytes);

// True when every byte of `text` is a digit or one of "abcdef" (an empty text
// too); the form of a digest or a key id as this launcher writes them.
bool isLowerHex(std::string_view text);

// `text` without the bytes of `characters` at either end.
inline constexpr std::string_view asciiSpace = " \t\n\v\f\r";
std::string_view trimmed(std::string_view text, std::string_view characters = asciiSpace);

// `text` without white space at either end, the Unicode spaces (U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000)
// included, as a person may paste them around an address.
std::string_view trimmedSpace(std::string_view text);

}  // namespace brisval::text
