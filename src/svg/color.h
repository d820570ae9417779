// SVG colour values as 32-bit 0xAARRGGBB integers, not premultiplied: hex forms,
// rgb()/rgba(), hsl()/hsla(), "transparent" and a table of 76 named colours.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tidecaster::svg {

// The colour of a text, or none for an unknown name or a malformed notation.
// There is no currentColor here; the paint resolves it.
std::optional<uint32_t> color(std::string_view text);

// The named colour table (lower-case name to opaque ARGB); none for other names.
std::optional<uint32_t> namedColor(std::string_view lowerName);

// One rgb() component in 0 … 1: a percentage, or a number out of 255.
double channel(std::string_view text);

// One channel of the HSL-to-RGB conversion.
double hue(double p, double q, double t);

}  // namespace tidecaster::svg
