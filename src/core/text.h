// Small locale-independent text helpers shared by every layer: ASCII case,
// trimming, integers, and the one UTF-8 decoder with the character classes
// and repairs built on it. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidecaster {

// Lower-cases ASCII letters only, whatever the locale.
std::string asciiLower(std::string_view text);
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);
bool startsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix);

// Removes every leading and trailing character at or below U+0020.
std::string_view trimControl(std::string_view text);

// A decimal integer with an optional sign that fits 64 bits, nothing else
// (no blanks, no "0x", no trailing text).
std::optional<std::int64_t> parseInteger(std::string_view text);

// Decimal digits only (no sign, no blanks) that fit 64 bits unsigned.
std::optional<std::uint64_t> parseDigits(std::string_view text);

// An optional sign and at least one digit of base 10 or 16 (either letter
// case), within the signed 32-bit range; nothing else.
std::optional<std::int32_t> parseInt32(std::string_view text, int base);

// Space, tab, line feed, vertical tab, form feed and carriage return (the
// white space of regular expressions and of SVG attribute lists).
bool isAsciiSpace(char c);

// One code point of UTF-8 text and the bytes it took.
struct CodePoint {
  char32_t value;
  std::size_t length;  // at least 1
};

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// decodeUtf8 for a byte at or above 0x80, out of line.
CodePoint decodeUtf8Sequence(std::string_view text, std::size_t pos);

// The code point starting at text[pos] (pos < text.size()). A byte that does
// not start a well-formed sequence (a stray continuation byte, an overlong
// form, an encoded surrogate, a value past U+10FFFF, a sequence cut short)
// decodes as U+FFFD with length 1, so the next byte is read on its own.
inline CodePoint decodeUtf8(std::string_view text, std::size_t pos) {
  auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1};
  return decodeUtf8Sequence(text, pos);
}

// Whether decodeUtf8 found a well-formed character (not a replacement) there.
inline bool isWellFormed(const CodePoint& c) { return c.length > 1 || c.value < 0x80; }

// Appends c as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
void appendUtf8(std::string& out, char32_t c);

// The text with each byte that decodeUtf8 replaces written as U+FFFD.
std::string toValidUtf8(std::string_view bytes);

// At most maxBytes of text, never ending inside a character: a character
// that the limit (or whoever cut the text before) would split is dropped.
std::string_view cutAtCharacterBoundary(std::string_view text, std::size_t maxBytes = std::string_view::npos);

// The wide white space of feed ids and SVG path data: tab to carriage return,
// U+001C to U+0020 and the Unicode space, line and paragraph separators except
// the no-break spaces U+00A0, U+2007 and U+202F.
bool isWideSpace(char32_t c);
// Whether text holds nothing but wide white space (also when it is empty).
bool isBlank(std::string_view text);

}  // namespace tidecaster
