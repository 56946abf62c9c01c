// The Unicode facts of caseless text, read from tables that
// scripts/make-unicode-tables writes from Python's unicodedata.
#include "text/unicode.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "text/text.h"

namespace brisval::text {
namespace {

// Both ends are inclusive. The lookup needs runs sorted by first and not overlapping.
struct CombiningRun {
  char32_t first;
  char32_t last;
  std::uint8_t combiningClass;
};
struct Decomposition {
  char32_t from;
  char32_t first;
  char32_t second;  // 0 where the mapping is one code point
};
struct CaseFold {
  char32_t from;
  char32_t to;
};
struct LongCaseFold {
  char32_t from;
  std::array<char32_t, 3> to;  // unused places 0
};

#include "text/unicode_tables.inc"

// Hangul syllables decompose by arithmetic (the Unicode Standard, 3.12).
constexpr char32_t kHangulFirst = 0xAC00, kHangulLast = 0xD7A3;
// kTrailingJamo is one below the first trailing consonant, since index 0 means the syllable has
// none.
constexpr char32_t kLeadingJamo = 0x1100, kVowelJamo = 0x1161, kTrailingJamo = 0x11A7;
constexpr char32_t kVowelCount = 21, kTrailingCount = 28;

// The entry of a table sorted by `from` for `c`, or null.
template <typename Entry>
const Entry* find(std::span<const Entry> table, char32_t c) {
  auto it = std::lower_bound(table.begin(), table.end(), c, [](const Entry& e, char32_t x) { return e.from < x; });
  return it != table.end() && it->from == c ? &*it : nullptr;
}

}  // namespace

std::uint8_t combiningClass(char32_t c) {
  std::span<const CombiningRun> runs = kCombiningRuns;
  // Finds the first run that starts after c, so only the run before it can contain c.
  auto it =
      std::upper_bound(runs.begin(), runs.end(), c, [](char32_t x, const CombiningRun& r) { return x < r.first; });
  if (it == runs.begin()) return 0;
  --it;
  return c <= it->last ? it->combiningClass : 0;
}

void appendDecomposition(char32_t c, std::u32string& out) {
  if (c >= kHangulFirst && c <= kHangulLast) {
    const char32_t s = c - kHangulFirst;
    // For U+D55C, s is 10588: 10588 / 588 = 18 gives U+1112, the remainder 4 / 28 = 0 gives
    // U+1161, and 4 % 28 = 4 gives U+11AB.
    out.push_back(kLeadingJamo + s / (kVowelCount * kTrailingCount));
    out.push_back(kVowelJamo + s % (kVowelCount * kTrailingCount) / kTrailingCount);
    if (s % kTrailingCount != 0) out.push_back(kTrailingJamo + s % kTrailingCount);
  } else if (const Decomposition* d = find<Decomposition>(kDecompositions, c)) {
    // The parts may decompose further: U+1EBF gives U+00EA and U+0301, and U+00EA then gives "e"
    // and U+0302.
    appendDecomposition(d->first, out);
    if (d->second != 0) appendDecomposition(d->second, out);
  } else {
    out.push_back(c);
  }
}

void appendCaseFold(char32_t c, std::u32string& out) {
  if (const CaseFold* fold = find<CaseFold>(kCaseFolds, c)) {
    out.push_back(fold->to);
  } else if (const LongCaseFold* longFold = find<LongCaseFold>(kLongCaseFolds, c)) {
    for (char32_t to : longFold->to) {
      // Zeros are padding: "ß" fills two of the three places.
      if (to != 0) out.push_back(to);
    }
  } else {
    out.push_back(c);
  }
}

std::u32string caseless(std::string_view text) {
  std::u32string decomposed;
  // Only a first guess, as decomposition can yield more code points than the text has bytes.
  decomposed.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (auto c = nextCodePoint(text, pos)) {
      appendDecomposition(*c, decomposed);
    } else {
      decomposed.push_back(U'\uFFFD');
      // nextCodePoint leaves pos alone on failure, so without this step the loop would never end.
      ++pos;
    }
  }
  std::u32string folded;
  folded.reserve(decomposed.size());
  // Folding comes second because it expects decomposed input: the Kelvin sign is first "K", then
  // "k".
  for (char32_t c : decomposed) appendCaseFold(c, folded);
  return folded;
}

bool mentionsIgnoringCase(std::string_view text, std::string_view word) {
  // Matches anywhere, even inside a longer word, and "e" is found in "é" because the mark is
  // separate by then. An empty word is always found.
  return caseless(text).find(caseless(word)) != std::u32string::npos;
}

bool mentionsToken(std::string_view line) {
  return mentionsIgnoringCase(line, "token");
}

}  // namespace brisval::text
