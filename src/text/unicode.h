// Caseless text: the search for a word in any letter case that keeps secrets
// out of what the player sees and sends, and the Unicode facts, one code
// point at a time, that it and the macOS file-name rule
// (platform/filenames_fold.cpp) are built from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brisval::text {

// The canonical combining class of `c`; 0 for every code point that is not a
// combining mark.
std::uint8_t combiningClass(char32_t c);

// Appends the full canonical decomposition of `c` to `out`, marks in the order
// the mappings give them ("é" is "e" and U+0301; the Kelvin sign is "K").
void appendDecomposition(char32_t c, std::u32string& out);

// Appends the full case folding of `c` (a code point that canonical
// decomposition leaves alone), itself decomposed: "K" is "k", "ß" is "ss".
void appendCaseFold(char32_t c, std::u32string& out);

// `text` canonically decomposed and fully case folded, so that every letter
// case variant of a word reads the same: "TOKEN", "token" and "TO" with the
// Kelvin sign (U+212A) and "EN" all give "token". Bytes that are not UTF-8
// each become U+FFFD, so no byte is lost and none turns into a letter.
std::u32string caseless(std::string_view text);

// True when `text` contains `word` in any letter case, Unicode case variants
// included: caseless(text) contains caseless(word).
bool mentionsIgnoringCase(std::string_view text, std::string_view word);

// True when `line` names a token in any letter case, Unicode case variants
// too (the Kelvin sign makes "TO\u212AEN"): such a line may quote a secret,
// so neither the status line nor the support report shows it.
bool mentionsToken(std::string_view line);

}  // namespace brisval::text
