#include "net/client_message.h"

#include <algorithm>

namespace tidecaster {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<std::string> firstHeader(const std::vector<HttpHeader>& headers,
                                       std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

void ClientRequest::setHeader(std::string_view name, std::string_view value) {
  std::erase_if(headers, [&](const HttpHeader& h) { return sameName(h.first, name); });
  headers.emplace_back(name, value);
}

}  // namespace tidecaster
