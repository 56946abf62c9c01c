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
#include <string>
#include <tuple>

#include "platform/filenames.h"
#include "text/text.h"
#include "text/unicode.h"

namespace brisval::platform {
namespace {

using text::appendCaseFold;
using text::appendDecomposition;
using text::combiningClass;
using text::nextCodePoint;

// Combining marks APFS accepts in a row (the stream-safe text format).
constexpr std::size_t kMaxMarksInARow = 30;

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

}  // namespace

bool sameFileNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Most names are ASCII, where the rule is ASCII letter case alone.
  if (text::isASCII(a) && text::isASCII(b)) return text::equalIgnoringASCIICase(a, b);
  auto formA = caselessForm(a);
  if (!formA) return false;  // compared byte for byte, and the bytes differ
  auto formB = caselessForm(b);
  return formB && *formA == *formB;
}

}  // namespace brisval::platform
