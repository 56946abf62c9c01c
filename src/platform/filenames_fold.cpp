// The file-name rule of macOS volumes, built on every platform: macOS's
// sameFileName is this rule, and elsewhere tests force it.
//
// APFS, case-insensitive as macOS formats it by default, takes two names for
// one when their canonical caseless forms (the Unicode Standard's D145) are
// equal: canonical decomposition with canonical ordering of combining marks,
// then full case folding, then canonical decomposition again. So "É", "é",
// "e" + U+0301 and "E" + U+0301 are one name, and "Straße" is "STRASSE"
// (full folding, as the kernel's tables carry folds to several code points).
// A name that is not valid UTF-8 cannot exist there (APFS refuses it), so
// such names are compared byte for byte, as is a name with more than 30
// combining marks in a row once decomposed, past the stream-safe limit APFS
// also refuses.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>

#include "platform/filenames.h"

namespace brisval::platform {
namespace {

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

#include "platform/filenames_unicode.inc"

// Hangul syllables decompose by arithmetic (the Unicode Standard, 3.12).
constexpr char32_t kHangulFirst = 0xAC00, kHangulLast = 0xD7A3;
constexpr char32_t kLeadingJamo = 0x1100, kVowelJamo = 0x1161, kTrailingJamo = 0x11A7;
constexpr char32_t kVowelCount = 21, kTrailingCount = 28;

// Combining marks APFS accepts in a row (the stream-safe text format).
constexpr std::size_t kMaxMarksInARow = 30;

// The entry of a table sorted by `from` for `c`, or null.
template <typename Entry>
const Entry* find(std::span<const Entry> table, char32_t c) {
  auto it = std::lower_bound(table.begin(), table.end(), c, [](const Entry& e, char32_t x) { return e.from < x; });
  return it != table.end() && it->from == c ? &*it : nullptr;
}

std::uint8_t combiningClass(char32_t c) {
  std::span<const CombiningRun> runs = kCombiningRuns;
  auto it =
      std::upper_bound(runs.begin(), runs.end(), c, [](char32_t x, const CombiningRun& r) { return x < r.first; });
  if (it == runs.begin()) return 0;
  --it;
  return c <= it->last ? it->combiningClass : 0;
}

// The code point at `pos` (moved past it), or none where the bytes there are
// not UTF-8: a stray or missing continuation byte, an overlong form, a
// surrogate or a value past U+10FFFF.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& pos) {
  constexpr std::array<char32_t, 5> kLeast = {0, 0, 0x80, 0x800, 0x10000};  // by length: shorter forms are overlong
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  if (lead < 0xC0 || lead >= 0xF8) return std::nullopt;
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (text.size() - pos < length) return std::nullopt;
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte & 0x3F);
  }
  if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  pos += length;
  return c;
}

void appendDecomposition(char32_t c, std::u32string& out) {
  if (c >= kHangulFirst && c <= kHangulLast) {
    const char32_t s = c - kHangulFirst;
    out.push_back(kLeadingJamo + s / (kVowelCount * kTrailingCount));
    out.push_back(kVowelJamo + s % (kVowelCount * kTrailingCount) / kTrailingCount);
    if (s % kTrailingCount != 0) out.push_back(kTrailingJamo + s % kTrailingCount);
  } else if (const Decomposition* d = find<Decomposition>(kDecompositions, c)) {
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
      if (to != 0) out.push_back(to);
    }
  } else {
    out.push_back(c);
  }
}

// Canonical ordering: each run of combining marks sorted by class, marks of
// one class keeping their order. False for a run longer than APFS accepts.
bool orderMarks(std::u32string& text) {
  struct Mark {
    std::uint8_t combiningClass;
    std::uint8_t index;  // sorting by it too keeps the order within a class
    char32_t c;
  };
  std::array<Mark, kMaxMarksInARow> run{};
  std::size_t count = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const std::uint8_t k = i < text.size() ? combiningClass(text[i]) : 0;
    if (k != 0) {
      if (count == run.size()) return false;
      run[count] = {k, static_cast<std::uint8_t>(count), text[i]};
      ++count;
      continue;
    }
    if (count > 1) {
      std::sort(run.begin(), run.begin() + count, [](const Mark& x, const Mark& y) {
        return std::tie(x.combiningClass, x.index) < std::tie(y.combiningClass, y.index);
      });
      for (std::size_t j = 0; j < count; ++j) text[i - count + j] = run[j].c;
    }
    count = 0;
  }
  return true;
}

// The canonical caseless form of a name, or none where APFS would not hold
// the name at all.
std::optional<std::u32string> caselessForm(std::string_view name) {
  std::u32string decomposed;
  decomposed.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    auto c = nextCodePoint(name, pos);
    if (!c) return std::nullopt;
    appendDecomposition(*c, decomposed);
  }
  if (!orderMarks(decomposed)) return std::nullopt;
  std::u32string folded;
  folded.reserve(decomposed.size());
  for (char32_t c : decomposed) appendCaseFold(c, folded);
  // Folding turns no mark into more marks (U+0345 alone changes class, to a
  // letter), so the runs only shrink and the limit holds.
  orderMarks(folded);
  return folded;
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool sameFileNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Most names are ASCII, where the rule is ASCII letter case alone.
  if (isAscii(a) && isAscii(b)) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
  }
  auto formA = caselessForm(a);
  if (!formA) return false;  // compared byte for byte, and the bytes differ
  auto formB = caselessForm(b);
  return formB && *formA == *formB;
}

}  // namespace brisval::platform
