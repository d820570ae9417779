// Character classes of SVG attribute texts, beside the shared helpers of
// core/text.h (isAsciiSpace, isWideSpace, decodeUtf8, isBlank). All are
// locale-independent and work on UTF-8 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/text.h"

namespace tidecaster::svg {

// A decimal digit of any script (ASCII 0-9 included).
bool isUnicodeDigit(char32_t c);

}  // namespace tidecaster::svg
