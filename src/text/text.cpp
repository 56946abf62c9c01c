#include "text/text.h"

#include <algorithm>
#include <array>

namespace brisval::text {

bool isASCII(std::string_view text) {
  // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
  // the cast.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerASCII(c);
  return out;
}

// Needs pos < text.size(), since the lead byte is read without a check.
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
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For D1 91
  // that is 0x11, then 0x11 << 6 | 0x11 = U+0451.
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

bool equalIgnoringASCIICase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
}

bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalIgnoringASCIICase(text.substr(0, prefix.size()), prefix);
}

std::size_t findIgnoringASCIICase(std::string_view text, std::string_view word, std::size_t from) {
  for (std::size_t at = from; at <= text.size() && text.size() - at >= word.size(); ++at) {
    if (equalIgnoringASCIICase(text.substr(at, word.size()), word)) return at;
  }
  return std::string_view::npos;
}

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

bool isControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// The visible escape of a control character, as showable documents it.
std::string escaped(char32_t c) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
  }
  const unsigned char bytes[] = {static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c & 0xFF)};
  if (c <= 0x7F) return "\\x" + lowerHex(std::span(bytes).subspan(1));
  return "\\u" + lowerHex(bytes);
}

// `text` made valid UTF-8, and with control characters escaped when `escape`.
std::string rewrite(std::string_view text, bool escape) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (auto c = nextCodePoint(text, pos); !c) {
      out += replacementCharacter;
      pos = start + 1;
    } else if (escape && isControl(*c)) {
      out += escaped(*c);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace

std::string validUtf8(std::string_view text) {
  return rewrite(text, false);
}

std::string showable(std::string_view text) {
  return rewrite(text, true);
}

std::string lowerHex(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

bool isLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string_view trimmed(std::string_view text, std::string_view characters) {
  auto first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

namespace {

// Byte length of the white-space character that starts at `text[i]`, or 0.
// The set: ASCII tab, line feed, vertical tab, form feed, carriage return and
// space, plus the Unicode spaces (U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000) in UTF-8.
size_t spaceAt(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
  unsigned b0 = byte(0), b1 = byte(1), b2 = byte(2);
  if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) return 1;
  if (b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0)) return 2;
  if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;
  if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
  if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;
  if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;
  return 0;
}

}  // namespace

std::string_view trimmedSpace(std::string_view text) {
  size_t begin = 0;
  while (size_t n = spaceAt(text, begin)) begin += n;
  // Walk forward to find where the last non-space character ends, so that
  // multi-byte spaces at the end are recognised the same way as at the start.
  size_t end = begin;
  for (size_t i = begin; i < text.size();) {
    if (size_t n = spaceAt(text, i)) {
      i += n;
    } else {
      end = ++i;
    }
  }
  return text.substr(begin, end - begin);
}

}  // namespace brisval::text
