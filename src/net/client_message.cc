/*
 * Finds and replaces header fields by name, ignoring ASCII case, and converts header values
 * between wire bytes and UTF-8 text. headerText() accepts every byte, and headerBytes() turns its
 * result back into the same bytes unless they contain CR, LF or NUL.
 */
#include "net/client_message.h"

#include <algorithm>

#include "core/text.h"

namespace tidecaster {

std::optional<std::string> firstHeader(const std::vector<HttpHeader>& headers,
                                       std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreAsciiCase(key, name)) return value;
  }
  return std::nullopt;
}

std::string headerText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text.push_back(c);
    } else {
      // The shift binds tighter than the OR: byte 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
      // 0xA9.
      text.push_back(static_cast<char>(0xC0 | byte >> 6));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

std::optional<std::string> headerBytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead == '\r' || lead == '\n' || lead == '\0') return std::nullopt;
    if (lead < 0x80) {
      bytes.push_back(text[i]);
      continue;
    }
    // Only the two-byte forms of U+0080 to U+00FF have a byte of their own.
    if ((lead != 0xC2 && lead != 0xC3) || i + 1 == text.size()) return std::nullopt;
    auto trail = static_cast<unsigned char>(text[++i]);
    if ((trail & 0xC0) != 0x80) return std::nullopt;
    // The reverse step: 0xC3 0xA9 gives 3 << 6 | 0x29 = 0xE9.
    bytes.push_back(static_cast<char>((lead & 0x03) << 6 | (trail & 0x3F)));
  }
  return bytes;
}

void ClientRequest::setHeader(std::string_view name, std::string_view value) {
  // The arguments must not be views into headers, because this erases entries before they are
  // copied.
  std::erase_if(headers, [&](const HttpHeader& h) { return equalsIgnoreAsciiCase(h.first, name); });
  headers.emplace_back(name, value);
}

}  // namespace tidecaster
