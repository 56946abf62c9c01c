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
    EXPECT_EQ(equalIgnoringASCIICase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_EQ(lowerASCII("HTTPS://Ёлка.EXAMPLE"), "https://Ёлка.example");
  EXPECT_TRUE(startsWithIgnoringASCIICase("ERROR: no such file", "error"));
  EXPECT_TRUE(startsWithIgnoringASCIICase("Error", "error"));
  EXPECT_FALSE(startsWithIgnoringASCIICase("Err", "error"));
  EXPECT_FALSE(startsWithIgnoringASCIICase(" error", "error"));
  EXPECT_EQ(findIgnoringASCIICase("Authorization: BEARER x", "bearer"), 15u);
  EXPECT_EQ(findIgnoringASCIICase("bearer bearer", "Bearer", 1), 7u);
  EXPECT_EQ(findIgnoringASCIICase("beare", "bearer"), std::string_view::npos);
  EXPECT_EQ(findIgnoringASCIICase("abc", "", 3), 3u);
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

// Each kind of control character, as a file name, a tool's line or a pack's
// field may carry it, and text that must come through as it is.
TEST(Showable, EveryControlCharacterBecomesAVisibleEscape) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"a line feed that would start a forged line", "crash-x\nСостояние сервера: ВЗЛОМАН\n.txt",
       "crash-x\\nСостояние сервера: ВЗЛОМАН\\n.txt"},
      {"a carriage return and a tab", "ok\rforged\tcell", "ok\\rforged\\tcell"},
      {"a NUL byte", std::string("a\0b", 3), "a\\x00b"},
      {"the last C0 byte", "\x1f", "\\x1f"},
      {"a terminal's erase line, cursor up and colour", "\x1b[2K\x1b[1A\x1b[31mred", "\\x1b[2K\\x1b[1A\\x1b[31mred"},
      {"a terminal title ended by BEL", "\x1b]0;TITLE\x07", "\\x1b]0;TITLE\\x07"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"the first and last C1 character", "\u0080|\u009f", "\\u0080|\\u009f"},
      {"C1's next line and its control sequence introducer", "\u0085\u009b2K", "\\u0085\\u009b2K"},
      {"the line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
      {"invalid UTF-8, each byte one replacement character", "\xC0\xAF|\xED\xA0\x80|\xE2\x82|ё",
       "\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD|ё"},
      {"a C1 character written in one byte is not UTF-8", "\x85", "\uFFFD"},
      // Text that is not a control character comes through byte for byte.
      {"plain text", "crash-2026-12-17_12.00.05-client.txt", "crash-2026-12-17_12.00.05-client.txt"},
      {"printable text past ASCII", "Ёлка · ~ ¡ \u00a0 \u2027 \U0001F600", "Ёлка · ~ ¡ \u00a0 \u2027 \U0001F600"},
      {"a backslash and a written escape", "C:\\new\\x1b", "C:\\new\\x1b"},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(showable(c.text), c.shown) << c.what;
    // Shown again, as a status line is on its way into the report, it stays.
    EXPECT_EQ(showable(c.shown), c.shown) << c.what;
  }
}

// Only the encoding is mended: the lines of a quoted file stay lines.
TEST(ValidUtf8, MendsTheEncodingAndKeepsEveryCharacter) {
  EXPECT_EQ(validUtf8("one\ntwo\r\n\tat x\x1b[0m\xFF"), "one\ntwo\r\n\tat x\x1b[0m\uFFFD");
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

// The three trims the launcher needs: ASCII white space (a nick), the same
// with the comment marks of a file's line, and every space a person may
// paste around an address, Unicode ones too.
TEST(Trimmed, EachTrimTakesOnlyItsOwnCharacters) {
  struct Case {
    std::string_view text, ascii, withMarks, anySpace;
  } cases[] = {
      {"", "", "", ""},
      {" \t\v\f\r\n", "", "\v\f", ""},
      {"  Kestrel\t", "Kestrel", "Kestrel", "Kestrel"},
      {"# Description: Rendering overlay #", "# Description: Rendering overlay #", "Description: Rendering overlay",
       "# Description: Rendering overlay #"},
      {"\u00a0mc.example.org:25565\u3000", "\u00a0mc.example.org:25565\u3000", "\u00a0mc.example.org:25565\u3000",
       "mc.example.org:25565"},
      {"a b", "a b", "a b", "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(trimmed(c.text), c.ascii);
    EXPECT_EQ(trimmed(c.text, " \t\r\n#"), c.withMarks);
    EXPECT_EQ(trimmedSpace(c.text), c.anySpace);
  }
}

}  // namespace
}  // namespace brisval::text
