/*
 * Checks the caseless form directly and through the word search built on it, including input that
 * is not valid UTF-8.
 */
#include "text/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace brisval::text {
namespace {

// Each text is searched for "token". U+01F9 matches because it decomposes into "n" and U+0300,
// which leaves the whole word in front of the mark. The byte FF inside the word becomes U+FFFD and
// so breaks the match.
TEST(MentionsIgnoringCase, FindsAWordInEveryLetterCase) {
  struct Case {
    std::string what;
    std::string text;
    bool mentions;
  } cases[] = {
      {"the word itself", "refresh_token", true},
      {"capitals", "Refresh Token: M.R3", true},
      {"mixed case", "ToKeN", true},
      // U+212A lowers into "k": a filter that folds ASCII alone lets it through.
      {"the Kelvin sign for K", "TO\u212AEN", true},
      {"the Kelvin sign, small letters around it", "refresh_to\u212Aen", true},
      {"a letter that decomposes into n and a mark", "toke\u01F9", true},
      {"Cyrillic look-alikes are other letters", "t\u043Eken", false},
      {"a byte that is not UTF-8 inside the word", "to\xFFken", false},
      {"bytes that are not UTF-8 around the word", "\xE2TOKEN\xC3", true},
      {"a cut-off sequence before the word", "\xE2\x84TOKEN", true},
      {"a part of the word", "oken", false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mentionsIgnoringCase(c.text, "token"), c.mentions) << c.what;
}

// The expected strings are decomposed as well as folded: "Ё" comes out as two code points, the
// letter U+0435 and the mark U+0308.
TEST(Caseless, FoldsDecomposesAndKeepsEveryByte) {
  struct Case {
    std::string what;
    std::string text;
    std::u32string caseless;
  } cases[] = {
      {"ASCII", "Options.TXT", U"options.txt"},
      {"Cyrillic", "ЁЛКА", U"е\u0308лка"},
      {"full folding: ß is ss", "Straße", U"strasse"},
      {"the fi ligature", "\uFB01le", U"file"},
      {"the Kelvin sign", "\u212A", U"k"},
      {"each stray byte is one replacement character", "a\x80\xFF", U"a\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(caseless(c.text), c.caseless) << c.what;
}

}  // namespace
}  // namespace brisval::text
