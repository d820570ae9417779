// Text of a downloaded page: bytes in a character set named by a
// Content-Type charset parameter, decoded to UTF-8 through glibc's iconv.
// Malformed input becomes U+FFFD; nothing is guessed from the content.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tidecaster::charset {

// Whether name is a legal character-set name that iconv knows (by canonical
// name or alias).
bool isKnown(std::string_view name);

// The character set of a Content-Type value: the last valid "charset"
// parameter naming a known set, else absent.
std::optional<std::string> fromContentType(std::string_view contentType);

// The bytes decoded from a known character set to UTF-8. UTF-16 and UTF-32
// without a byte order mark are big-endian; their mark is consumed, while a
// UTF-8 mark stays in the text as U+FEFF.
std::string toUtf8(std::string_view bytes, std::string_view name);

}  // namespace tidecaster::charset
