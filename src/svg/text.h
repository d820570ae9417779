// Character classes of SVG attribute texts, beside the shared helpers of
// core/text.h. All are locale-independent and work on UTF-8 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/text.h"

namespace tidecaster::svg {

// The white space of regular expressions: space, tab, line feed, vertical tab,
// form feed and carriage return.
bool isAsciiSpace(char c);

// The wide white space of path data: the ASCII set above, U+001C to U+001F and
// every Unicode space, line or paragraph separator except the no-break spaces.
bool isWideSpace(char32_t c);

// A decimal digit of any script (ASCII 0-9 included).
bool isUnicodeDigit(char32_t c);

// Decodes the code point at text[pos] and stores its byte length in length.
// A byte that does not start a valid UTF-8 sequence decodes as U+FFFD, length 1.
char32_t decodeUtf8(std::string_view text, size_t pos, size_t& length);

// True when the text is empty or holds wide white space only.
bool isBlank(std::string_view text);

}  // namespace tidecaster::svg
