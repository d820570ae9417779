// Character classes and splitting of SVG attribute texts, beside the shared
// helpers of core/text.h (isAsciiSpace, isWideSpace, decodeUtf8, isBlank). All
// are locale-independent and work on UTF-8 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace tidecaster::svg {

// A decimal digit of any script (ASCII 0-9 included).
bool isUnicodeDigit(char32_t c);

// The pieces of text between runs of separator characters, as a regular-
// expression split cuts them: a run at the start leaves an empty first piece,
// a run at the end an empty last one, and an empty text is one empty piece.
std::vector<std::string_view> splitAtRuns(std::string_view text, bool (*isSeparator)(char));

}  // namespace tidecaster::svg
