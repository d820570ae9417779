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
  for (char c : bytes) appendUtf8(text, static_cast<unsigned char>(c));
  return text;
}

std::optional<std::string> headerBytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Only the characters up to U+00FF have a byte of their own.
    CodePoint c = decodeUtf8(text, i);
    if (!isWellFormed(c) || c.value > 0xFF || c.value == '\r' || c.value == '\n' || c.value == 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<char>(c.value));
    i += c.length;
  }
  return bytes;
}

void ClientRequest::setHeader(std::string_view name, std::string_view value) {
  std::erase_if(headers, [&](const HttpHeader& h) { return equalsIgnoreAsciiCase(h.first, name); });
  headers.emplace_back(name, value);
}

}  // namespace tidecaster
