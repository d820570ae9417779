// The character rules of icon discovery over UTF-8 text, beside the decoder
// and the white space of core/text.h: letters, and the case mappings that
// matter when text is compared with the ASCII names of tags, attributes and
// types.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/text.h"

namespace tidecaster::unicode {

// Unicode categories Lu, Ll, Lt, Lm and Lo.
bool isLetter(char32_t c);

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
