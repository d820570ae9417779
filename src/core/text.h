// Small locale-independent text helpers shared by every layer.
#pragma once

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

// An optional sign and at least one digit of base 10 or 16 (either letter
// case), within the signed 32-bit range; nothing else.
std::optional<std::int32_t> parseInt32(std::string_view text, int base);

}  // namespace tidecaster
