#include "net/if_match.h"

#include <algorithm>

#include "core/error.h"

namespace tidecaster {
namespace {

bool isOptionalSpace(char c) { return c == ' ' || c == '\t'; }

// etagc: any visible character but the quotation mark, and obs-text.
bool isTagCharacter(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte == 0x21 || (byte >= 0x23 && byte <= 0x7E) || byte >= 0x80;
}

std::string_view trimOptionalSpace(std::string_view text) {
  while (!text.empty() && isOptionalSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isOptionalSpace(text.back())) text.remove_suffix(1);
  return text;
}

[[noreturn]] void malformed() { throw ArgumentError(std::string(IfMatch::kMalformedMessage)); }

// One entity tag at the start of text, taken off it: W/ for a weak one, then
// the quoted opaque part. Answers the tag (quotes included) and whether it is weak.
std::pair<std::string_view, bool> takeEntityTag(std::string_view& text) {
  bool weak = text.starts_with("W/");
  if (weak) text.remove_prefix(2);
  if (text.empty() || text.front() != '"') malformed();
  std::size_t end = 1;
  while (end < text.size() && isTagCharacter(text[end])) ++end;
  if (end == text.size() || text[end] != '"') malformed();
  std::string_view tag = text.substr(0, end + 1);
  text.remove_prefix(end + 1);
  return {tag, weak};
}

}  // namespace

std::optional<IfMatch> IfMatch::of(const HttpHeaders& headers) {
  std::vector<std::string> fields = headers.all("If-Match");
  if (fields.empty()) return std::nullopt;
  IfMatch condition;
  if (fields.size() == 1 && trimOptionalSpace(fields.front()) == "*") {
    condition.any_ = true;
    return condition;
  }
  bool listed = false;
  for (const std::string& field : fields) {
    std::string_view rest(field);
    // Elements separated by commas, with optional space around them; empty
    // elements are allowed by the list rule.
    for (;;) {
      rest = trimOptionalSpace(rest);
      if (rest.empty()) break;
      if (rest.front() == ',') {
        rest.remove_prefix(1);
        continue;
      }
      auto [tag, weak] = takeEntityTag(rest);
      listed = true;
      if (!weak) condition.strongTags_.emplace_back(tag);
      rest = trimOptionalSpace(rest);
      if (!rest.empty() && rest.front() != ',') malformed();
    }
  }
  if (!listed) malformed();
  return condition;
}

bool IfMatch::matches(std::string_view currentTag) const {
  return any_ || std::find(strongTags_.begin(), strongTags_.end(), currentTag) != strongTags_.end();
}

std::string strongEntityTag(std::string_view opaque) { return "\"" + std::string(opaque) + "\""; }

}  // namespace tidecaster
