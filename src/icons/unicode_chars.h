// The character rules of icon discovery over UTF-8 text: stepping by code
// point, the HTML whitespace set, letters, and the case mappings that matter
// when text is compared with the ASCII names of tags, attributes and types.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tidecaster::unicode {

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes taken from the text, at least 1
};

// The code point starting at byte i (i < text.size()); an invalid or cut
// sequence is one byte read as U+FFFD.
CodePoint at(std::string_view text, std::size_t i);

void appendUtf8(std::string& out, char32_t c);

// Tab, line feed, vertical tab, form feed, carriage return, U+001C..U+001F and
// the Unicode space, line and paragraph separators except the no-break spaces
// U+00A0, U+2007 and U+202F.
bool isWhitespace(char32_t c);
// Unicode categories Lu, Ll, Lt, Lm and Lo.
bool isLetter(char32_t c);
// Whether text holds nothing but whitespace (also when it is empty).
bool isBlank(std::string_view text);

// Simple lower-case mapping for the letters whose lower case is ASCII
// (A..Z, U+0130 and the Kelvin sign); every other character is kept. Every
// lower-cased text is compared with ASCII names only, so no other mapping can
// change a result.
char32_t lower(char32_t c);
std::string lower(std::string_view text);
// Character comparison without regard to case (equal, equal upper case, or
// equal lower case of the upper case); exact whenever b is ASCII.
bool sameIgnoringCase(char32_t a, char32_t b);
// Whether text, code point by code point, equals the ASCII name ignoring case.
bool equalsIgnoringCase(std::string_view text, std::string_view asciiName);

// The length of the text in UTF-16 code units.
std::size_t utf16Length(std::string_view text);

}  // namespace tidecaster::unicode
