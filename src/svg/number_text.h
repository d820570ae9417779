// Conversion of floating-point literals to 64-bit values. Every function checks
// the grammar itself before converting, so no word such as "inf" or "nan" and
// no other stray text reaches the conversion.
#pragma once

#include <optional>
#include <string_view>

namespace tidecaster::svg {

// True when text is exactly [+-]?(D+(.D*)?|.D+)([eE][+-]?D+)? with ASCII digits D.
bool isDecimalLiteral(std::string_view text);

// The nearest double of a text that isDecimalLiteral accepts. A value too small
// for a double reads as zero (keeping its sign); one too large reads as infinity.
double decimalValue(std::string_view literal);

// A plain number in its widest form: the decimal literal above, a hexadecimal
// significand with a binary exponent ("0x1.8p1"), either followed by an optional
// type letter f, F, d or D, or the words NaN and Infinity, each with an optional
// sign. None when the text is not such a literal; the value may be non-finite.
std::optional<double> parseNumberLiteral(std::string_view text);

}  // namespace tidecaster::svg
