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

void ClientRequest::setHeader(std::string_view name, std::string_view value) {
  std::erase_if(headers, [&](const HttpHeader& h) { return equalsIgnoreAsciiCase(h.first, name); });
  headers.emplace_back(name, value);
}

}  // namespace tidecaster
