#include "icons/html_head_scanner.h"

#include <algorithm>
#include <cstdint>

#include "core/text.h"
#include "icons/unicode_chars.h"

namespace tidecaster {
namespace {

constexpr std::string_view kRawTextElements[] = {"script", "style", "template", "textarea", "title", "noscript"};

bool isKept(std::string_view name) { return name == "link" || name == "meta" || name == "base"; }

bool isRawText(std::string_view name) {
  return std::find(std::begin(kRawTextElements), std::end(kRawTextElements), name) != std::end(kRawTextElements);
}

std::size_t skipWhitespace(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    CodePoint c = decodeUtf8(text, i);
    if (!isWideSpace(c.value)) break;
    i += c.length;
  }
  return i;
}

// The end of an attribute name or an unquoted value: the first whitespace or
// one of stops.
std::size_t tokenEnd(std::string_view text, std::size_t i, std::string_view stops) {
  while (i < text.size()) {
    CodePoint c = decodeUtf8(text, i);
    if (isWideSpace(c.value) || (c.value < 0x80 && stops.find(static_cast<char>(c.value)) != std::string_view::npos)) {
      break;
    }
    i += c.length;
  }
  return i;
}

// Reads the attributes; map may be null for a tag that is not kept.
std::size_t scanAttributes(std::string_view text, std::size_t i, std::map<std::string, std::string>* map) {
  const std::size_t n = text.size();
  while (i < n) {
    CodePoint c = decodeUtf8(text, i);
    if (c.value == '>') return i + 1;
    if (c.value == '/' || isWideSpace(c.value)) {
      i += c.length;
      continue;
    }
    std::size_t start = i;
    i = tokenEnd(text, i, "=>/");
    std::string_view name = text.substr(start, i - start);
    i = skipWhitespace(text, i);
    std::string_view value;
    if (i < n && text[i] == '=') {
      i = skipWhitespace(text, i + 1);
      if (i < n && (text[i] == '"' || text[i] == '\'')) {
        std::size_t close = text.find(text[i], i + 1);
        if (close == std::string_view::npos) close = n;
        value = text.substr(i + 1, close - i - 1);
        i = std::min(close + 1, n);
      } else {
        std::size_t valueStart = i;
        i = tokenEnd(text, i, ">");
        value = text.substr(valueStart, i - valueStart);
      }
    }
    if (map != nullptr && !name.empty()) {
      std::string key = unicode::lower(name);
      if (!map->contains(key)) map->emplace(std::move(key), HtmlHeadScanner::decodeEntities(value));
    }
  }
  return n;
}

}  // namespace

const std::string* HtmlHeadScanner::Tag::attribute(const std::string& attributeName) const {
  auto found = attributes.find(attributeName);
  return found == attributes.end() ? nullptr : &found->second;
}

std::vector<HtmlHeadScanner::Tag> HtmlHeadScanner::headTags(std::string_view text) {
  std::vector<Tag> tags;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t s = text.find('<', i);
    if (s == std::string_view::npos || s + 1 == n) break;
    if (text.substr(s, 4) == "<!--") {
      std::size_t close = text.find("-->", s + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    if (text[s + 1] == '/') {
      std::size_t end = nameEnd(text, s + 2);
      if (unicode::equalsIgnoringCase(text.substr(s + 2, end - s - 2), "head")) break;
      i = end;
      continue;
    }
    if (!unicode::isLetter(decodeUtf8(text, s + 1).value)) {
      std::size_t close = text.find('>', s + 1);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    std::size_t e = nameEnd(text, s + 1);
    std::string name = unicode::lower(text.substr(s + 1, e - s - 1));
    if (name == "body") break;
    if (isKept(name)) {
      Tag tag{name, {}};
      i = scanAttributes(text, e, &tag.attributes);
      tags.push_back(std::move(tag));
      continue;
    }
    std::size_t end = scanAttributes(text, e, nullptr);
    if (isRawText(name)) {
      std::size_t close = indexOfIgnoreCase(text, "</" + name, end);
      if (close == std::string_view::npos) break;
      i = close;
    } else {
      i = end;
    }
  }
  return tags;
}

std::size_t HtmlHeadScanner::attributes(std::string_view text, std::size_t position,
                                        std::map<std::string, std::string>& map) {
  return scanAttributes(text, position, &map);
}

std::size_t HtmlHeadScanner::nameEnd(std::string_view text, std::size_t position) {
  return tokenEnd(text, position, ">/");
}

std::string HtmlHeadScanner::decodeEntities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    // A reference name has at most 9 characters; every name that decodes is
    // ASCII, so counting bytes gives the same results.
    std::size_t semi = text.substr(i, 11).find(';');
    if (semi != std::string_view::npos) {
      std::string_view name = text.substr(i + 1, semi - 1);
      std::string lowered = unicode::lower(name);
      std::optional<char32_t> decoded;
      if (lowered == "amp") {
        decoded = '&';
      } else if (lowered == "lt") {
        decoded = '<';
      } else if (lowered == "gt") {
        decoded = '>';
      } else if (lowered == "quot") {
        decoded = '"';
      } else if (lowered == "apos") {
        decoded = '\'';
      } else {
        decoded = numericEntity(name);
      }
      if (decoded) {
        appendUtf8(out, *decoded);
        i += semi + 1;
        continue;
      }
    }
    out.push_back('&');
    ++i;
  }
  return out;
}

std::optional<char32_t> HtmlHeadScanner::numericEntity(std::string_view name) {
  std::optional<std::int64_t> value;
  if (name.starts_with("#x") || name.starts_with("#X")) {
    value = parseInt32(name.substr(2), 16);
  } else if (name.starts_with("#")) {
    value = parseInt32(name.substr(1), 10);
  }
  if (!value || *value < 0 || *value > 0x10FFFF) return std::nullopt;
  // A surrogate cannot stand alone in UTF-8: it becomes U+FFFD.
  if (*value >= 0xD800 && *value <= 0xDFFF) return U'\uFFFD';
  return static_cast<char32_t>(*value);
}

std::size_t HtmlHeadScanner::indexOfIgnoreCase(std::string_view text, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i < text.size();) {
    std::size_t k = i;
    bool match = true;
    for (char expected : needle) {
      if (k >= text.size()) return std::string_view::npos;
      CodePoint c = decodeUtf8(text, k);
      if (!unicode::sameIgnoringCase(c.value, static_cast<unsigned char>(expected))) {
        match = false;
        break;
      }
      k += c.length;
    }
    if (match) return i;
    i += decodeUtf8(text, i).length;
  }
  return needle.empty() && from <= text.size() ? from : std::string_view::npos;
}

}  // namespace tidecaster
