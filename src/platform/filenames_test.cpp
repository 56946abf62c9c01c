// The macOS file-name rule, forced on this platform: which names APFS takes
// for one file, and which it keeps apart.
#include <gtest/gtest.h>

#include <string>

#include "platform/filenames.h"

namespace brisval::platform {
namespace {

// Joins `times` copies of `text`; a count of zero or less gives an empty string. The count is of
// copies, not bytes: 30 copies of U+0301, two bytes each in UTF-8, are 60 bytes but 30 marks, and
// marks are what the limit counts.
std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The cases leave sameFileNameIgnoringCase by different ways. Equal bytes return true at once,
// which is how "\xC3.jar" matches itself though it is not valid UTF-8. Two ASCII names compare by
// ASCII letter case. The rest compare by caseless form, and a name that has none equals only its
// own bytes: 30 acutes fill the run in orderMarks and still match across case, the 31st makes it
// fail.
TEST(SameFileNameIgnoringCase, TakesNamesForOneFileAsAPFSDoes) {
  // The dots above and below have combining classes 230 and 220, so "q" with them in either order
  // is sorted to U+0323, U+0307. The acute has class 230 too.
  const std::string acute = "\u0301", dotAbove = "\u0307", dotBelow = "\u0323";
  struct Case {
    const char* what;
    std::string a;
    std::string b;
    // True where the caseless forms agree. U+1FB4 decomposes to U+03B1 U+0301 U+0345; U+03B1
    // U+0345 U+0301 is sorted to the same, and folding then turns U+0345 into U+03B9. With U+03B9
    // written before the acute nothing is reordered, so that name stays different.
    bool same;
  } cases[] = {
      {"ASCII letter case", "options.txt", "Options.TXT", true},
      {"ASCII letter case in a path", "mods/Foo.jar", "MODS/foo.JAR", true},
      {"Latin-1 letter case", "É.jar", "é.jar", true},
      {"Cyrillic letter case", "Ёлка.jar", "ёлка.jar", true},
      {"Cyrillic, every letter", "ЁЛКА", "ёлка", true},
      {"Й as one code point and as И with a breve", "Й.jar", "И\u0306.jar", true},
      {"й as one code point and as И with a breve", "й.jar", "И\u0306.jar", true},
      {"é as one code point and as e with an acute", "é.jar", "e" + acute + ".jar", true},
      {"É as one code point and as E with an acute, other case", "É.jar", "e" + acute + ".JAR", true},
      {"decomposed, in both cases", "E" + acute + ".JAR", "e" + acute + ".jar", true},
      {"É in a path of another case", "mods/é.jar", "MODS/E" + acute + ".JAR", true},
      {"two marks of other classes in either order", "q" + dotAbove + dotBelow, "q" + dotBelow + dotAbove, true},
      {"a letter with both marks, and its parts out of order", "ṩ", "s" + dotAbove + dotBelow, true},
      {"ḍ with a dot above, ḋ with a dot below", "ḍ" + dotAbove, "ḋ" + dotBelow, true},
      {"two marks of one class keep their order", "a\u0301\u0300", "a\u0300\u0301", false},
      {"ß folds to ss (full case folding)", "Straße.jar", "STRASSE.jar", true},
      {"capital ẞ and small ß", "ẞ", "ß", true},
      {"the fi ligature folds to fi", "\uFB01le.jar", "FILE.jar", true},
      {"Kelvin sign is K", "\u212A.jar", "k.jar", true},
      {"Ångström sign is Å", "\u212B", "a\u030A", true},
      {"final sigma folds to sigma", "ΟΔΟΣ", "οδος", true},
      {"ypogegrammeni folds to iota after ordering", "\u1FB4", "\u03B1\u0345\u0301", true},
      {"the iota from ypogegrammeni stays after the acute", "\u1FB4", "\u03B1\u03B9\u0301", false},
      {"Hangul syllable and its jamo", "한글.jar", "\u1112\u1161\u11AB\u1100\u1173\u11AF.jar", true},
      {"Hangul syllable without a final jamo", "가", "\u1100\u1161", true},
      {"Deseret letter case (outside the BMP)", "\U00010400", "\U00010428", true},
      {"CJK compatibility ideograph (outside the BMP)", "\U0002F800", "\u4E3D", true},
      {"dotted capital I is i with a dot above", "İ", "i" + dotAbove, true},
      {"dotted capital I is not i", "İ", "i", false},
      {"dotless i is not i", "ı", "I", false},
      {"é is not e", "é.jar", "e.jar", false},
      {"Ё is not Е", "Ёлка", "Елка", false},
      {"a trailing space", "a.jar", "a.jar ", false},
      {"a trailing mark", "a.jar", "a.jar" + acute, false},
      {"compatibility forms stay apart", "\u2460.jar", "1.jar", false},
      {"superscript two", "x\u00B2", "x2", false},
      {"other names", "mods/a.jar", "mods/b.jar", false},
      {"a backslash is no separator", "mods/a.jar", "mods\\a.jar", false},
      {"paths are compared whole, not resolved", "mods/a.jar", "mods//a.jar", false},
      {"two empty names", "", "", true},
      {"an empty name and a mark", "", acute, false},
      {"an empty name and a name", "", "a", false},
      {"invalid UTF-8, the same bytes", "\xC3.jar", "\xC3.jar", true},
      {"invalid UTF-8 differing in ASCII case only", "A\xFF.jar", "a\xFF.jar", false},
      {"Latin-1 É and é", "\xC9.jar", "\xE9.jar", false},
      {"Latin-1 é and UTF-8 é", "\xE9.jar", "é.jar", false},
      {"a lone continuation byte", "\xA9", "\xC3\xA9", false},
      {"an overlong A", "\xC1\x81", "a", false},
      {"an overlong slash", "mods\xC0\xAFx.jar", "mods/x.jar", false},
      {"a surrogate", "\xED\xA0\x80", "\xED\xA0\x81", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xF4\x90\x80\x81", false},
      {"a truncated sequence", "a\xE2\x82", "A\xE2\x82", false},
      {"30 marks in a row", "a" + repeated(acute, 30), "A" + repeated(acute, 30), true},
      {"31 marks in a row (APFS holds no such name)", "a" + repeated(acute, 31), "A" + repeated(acute, 31), false},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ lets the loop go on after a failure, so the label is what tells which case failed.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sameFileNameIgnoringCase(c.a, c.b), c.same);
    // Swapped because the two sides take different paths: a missing form of the first name returns
    // before the second is decoded, a missing form of the second shows only in the last test.
    EXPECT_EQ(sameFileNameIgnoringCase(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace brisval::platform
