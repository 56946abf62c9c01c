/*
 * Table-driven checks of the ASCII folding, the UTF-8 reader and the hex helpers, with most rows
 * placed at the edges of the accepted ranges. Expected values are written out by hand rather than
 * computed with the functions under test.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace brisval::text {
namespace {

TEST(IgnoringASCIICase, OnlyASCIILettersFold) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Content-Type", "content-type", true},
      {"ACCESS_TOKEN", "access_token", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"a-b", "a_b", false},
      // '@' and '`' sit one below 'A' and 'a'; '[' and '{' one past 'Z' and 'z'.
      {"@[", "`{", false},
      // Bytes past ASCII are compared as they are, whatever the locale.
      {"Ё", "ё", false},
      {"\xC0", "\xE0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalIgnoringASCIICase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // Compared in both orders, since the result must not depend on which side holds the capitals.
    EXPECT_EQ(equalIgnoringASCIICase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  // The Cyrillic capital stays as it is while the ASCII letters on both sides of it are lowered.
  EXPECT_EQ(lowerASCII("HTTPS://Ёлка.EXAMPLE"), "https://Ёлка.example");
  EXPECT_TRUE(startsWithIgnoringASCIICase("ERROR: no such file", "error"));
  EXPECT_TRUE(startsWithIgnoringASCIICase("Error", "error"));
  // A text shorter than the prefix is no match, even though all it has agrees.
  EXPECT_FALSE(startsWithIgnoringASCIICase("Err", "error"));
  EXPECT_FALSE(startsWithIgnoringASCIICase(" error", "error"));
  EXPECT_TRUE(isASCII("plain text\t~"));
  EXPECT_FALSE(isASCII("ascii and ё"));
}

TEST(NextCodePoint, ReadsUTF8AndNothingElse) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<char32_t> got;
    // The rows without a code point have 0 here: a failed read must leave the position where it
    // was, which callers rely on to skip bytes themselves.
    size_t length;  // how far the position moves when a code point is read
  } cases[] = {
      {"ASCII", "A", U'A', 1},
      {"two bytes", "ё", U'ё', 2},
      {"three bytes", "\u212A", U'\u212A', 3},
      {"four bytes", "\U0001F600", U'\U0001F600', 4},
      {"the last code point", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"a stray continuation byte", "\x80", std::nullopt, 0},
      {"a cut-off sequence", "\xE2\x84", std::nullopt, 0},
      {"a lead byte without its continuation",
       "\xC3"
       "A",
       std::nullopt, 0},
      {"an overlong slash", "\xC0\xAF", std::nullopt, 0},
      {"an overlong three-byte form", "\xE0\x80\xAF", std::nullopt, 0},
      {"a surrogate", "\xED\xA0\x80", std::nullopt, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt, 0},
      {"a five-byte lead", "\xF8\x88\x80\x80\x80", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    size_t pos = 0;
    EXPECT_EQ(nextCodePoint(c.text, pos), c.got) << c.what;
    EXPECT_EQ(pos, c.length) << c.what;
  }
}

TEST(LowerHex, WritesAndChecksTheOneForm) {
  // 0x00 and 0x0f show that a leading zero digit is kept, and 0x10 that the high half is written
  // first.
  const std::array<unsigned char, 5> bytes{0x00, 0x0f, 0x10, 0xab, 0xff};
  EXPECT_EQ(lowerHex(bytes), "000f10abff");
  EXPECT_EQ(lowerHex({}), "");

  struct Case {
    std::string_view text;
    bool lowerHex;
  } cases[] = {
      {"0123456789abcdef", true}, {"", true},      {"ABCDEF", false}, {"abcdeg", false},
      {"12 34", false},           {"0x12", false}, {"/:`g", false},
  };
  // The row "/:`g" holds the direct neighbours of the accepted ranges: '/' and ':' around the
  // digits, '`' and 'g' around a to f.
  for (const auto& c : cases) EXPECT_EQ(isLowerHex(c.text), c.lowerHex) << c.text;
}

}  // namespace
}  // namespace brisval::text
