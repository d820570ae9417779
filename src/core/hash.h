// SHA-256 as lowercase hexadecimal: the one identifier function for entry
// keys, record ids, delivery ids and icon file names.
#pragma once

#include <string>
#include <string_view>

namespace tidecaster {

// 64 lowercase hex digits of the SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);

// Whether text is exactly 64 lowercase hex digits.
bool isSha256Hex(std::string_view text);

}  // namespace tidecaster
