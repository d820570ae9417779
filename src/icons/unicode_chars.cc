#include "icons/unicode_chars.h"

#include <re2/re2.h>

namespace tidecaster::unicode {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

char32_t upper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  if (c == 0x0131) return 'I';  // dotless i
  if (c == 0x017F) return 'S';  // long s
  return c;
}

}  // namespace

CodePoint at(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  // Sequence length, payload bits of the lead byte, smallest value allowed.
  struct Form {
    std::size_t length;
    unsigned char mask;
    char32_t minimum;
  };
  Form form;
  if (lead >= 0xC2 && lead <= 0xDF) {
    form = {2, 0x1F, 0x80};
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    form = {3, 0x0F, 0x800};
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    form = {4, 0x07, 0x10000};
  } else {
    return {kReplacement, 1};
  }
  const std::size_t length = form.length;
  char32_t value = lead & form.mask;
  if (i + length > text.size()) return {kReplacement, 1};
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) return {kReplacement, 1};
    value = value << 6 | (next & 0x3F);
  }
  if (value < form.minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {kReplacement, 1};
  return {value, length};
}

void appendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool isWhitespace(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  if (c < 0x1680) return false;
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A && c != 0x2007) || c == 0x2028 || c == 0x2029 ||
         c == 0x205F || c == 0x3000;
}

bool isLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  static const RE2 letter("\\pL");
  std::string utf8;
  appendUtf8(utf8, c);
  return RE2::FullMatch(utf8, letter);
}

bool isBlank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    CodePoint c = at(text, i);
    if (!isWhitespace(c.value)) return false;
    i += c.length;
  }
  return true;
}

char32_t lower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  if (c == 0x0130) return 'i';  // capital I with dot above
  if (c == 0x212A) return 'k';  // Kelvin sign
  return c;
}

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    CodePoint c = at(text, i);
    char32_t mapped = lower(c.value);
    if (mapped == c.value) {
      out.append(text.substr(i, c.length));  // invalid bytes stay as they are
    } else {
      appendUtf8(out, mapped);
    }
    i += c.length;
  }
  return out;
}

bool sameIgnoringCase(char32_t a, char32_t b) {
  if (a == b) return true;
  char32_t ua = upper(a);
  char32_t ub = upper(b);
  return ua == ub || lower(ua) == lower(ub);
}

bool equalsIgnoringCase(std::string_view text, std::string_view asciiName) {
  std::size_t i = 0;
  for (char expected : asciiName) {
    if (i >= text.size()) return false;
    CodePoint c = at(text, i);
    if (!sameIgnoringCase(c.value, static_cast<unsigned char>(expected))) return false;
    i += c.length;
  }
  return i == text.size();
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    CodePoint c = at(text, i);
    units += c.value >= 0x10000 ? 2 : 1;
    i += c.length;
  }
  return units;
}

}  // namespace tidecaster::unicode
