/*
 * Searches and edits header fields by linear scan, and reads query parameters and cookies out of a
 * request. Header names match without regard to ASCII case, query and cookie names exactly.
 * Cookies are parsed from the Cookie fields anew on each call; nothing is cached.
 */
#include "net/http_message.h"

#include <algorithm>

#include "core/text.h"

namespace tidecaster {

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  for (const auto& [field, value] : fields_) {
    if (equalsIgnoreAsciiCase(field, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> HttpHeaders::all(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [field, value] : fields_) {
    if (equalsIgnoreAsciiCase(field, name)) values.push_back(value);
  }
  return values;
}

// The first match keeps its place and its spelling, and later ones go: setting "a" to 3 in a=1,
// b=2, A=4 leaves a=3, b=2.
void HttpHeaders::set(std::string_view name, std::string value) {
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const auto& field) { return equalsIgnoreAsciiCase(field.first, name); });
  if (it == fields_.end()) {
    fields_.emplace_back(std::string(name), std::move(value));
    return;
  }
  it->second = std::move(value);
  fields_.erase(std::remove_if(std::next(it), fields_.end(),
                               [&](const auto& field) { return equalsIgnoreAsciiCase(field.first, name); }),
                fields_.end());
}

void HttpHeaders::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

std::optional<std::string> HttpRequest::queryParameter(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<std::string> HttpRequest::cookie(std::string_view name) const {
  std::vector<std::string> values = cookies(name);
  if (values.empty()) return std::nullopt;
  return std::move(values.front());
}

std::vector<std::string> HttpRequest::cookies(std::string_view name) const {
  std::vector<std::string> values;
  for (const std::string& header : headers.all("Cookie")) {
    std::string_view rest(header);
    while (!rest.empty()) {
      std::size_t semicolon = rest.find(';');
      std::string_view pair = trimControl(rest.substr(0, semicolon));
      std::size_t equals = pair.find('=');
      // A piece without "=" is skipped. Only the first "=" splits, so a=b=c gives the value b=c.
      if (equals != std::string_view::npos && trimControl(pair.substr(0, equals)) == name) {
        std::string_view value = trimControl(pair.substr(equals + 1));
        // The size check keeps a lone quote, which is both front and back, from being stripped as
        // a pair.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        values.emplace_back(value);
      }
      // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
      // never end.
      if (semicolon == std::string_view::npos) break;
      rest.remove_prefix(semicolon + 1);
    }
  }
  return values;
}

}  // namespace tidecaster
