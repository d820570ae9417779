/*
 * Compares UTF-8 text with ASCII names without regard to case and measures it in UTF-16 units. The
 * text functions walk one code point at a time through decodeUtf8() and advance by the length it
 * reports, so they share its treatment of invalid bytes. The two mappings handle ASCII letters
 * plus the few other characters whose other case is ASCII.
 */
#include "icons/unicode_chars.h"

#include <re2/re2.h>

namespace tidecaster::unicode {
namespace {

char32_t upper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  if (c == 0x0131) return 'I';  // dotless i
  if (c == 0x017F) return 'S';  // long s
  return c;
}

}  // namespace

bool isLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  static const RE2 letter("\\pL");
  std::string utf8;
  appendUtf8(utf8, c);
  return RE2::FullMatch(utf8, letter);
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
    CodePoint c = decodeUtf8(text, i);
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
  // The second comparison catches the Kelvin sign: against 'k' the upper cases are U+212A and 'K',
  // which differ, but both lower to 'k'.
  return ua == ub || lower(ua) == lower(ub);
}

bool equalsIgnoringCase(std::string_view text, std::string_view asciiName) {
  std::size_t i = 0;
  for (char expected : asciiName) {
    if (i >= text.size()) return false;
    CodePoint c = decodeUtf8(text, i);
    if (!sameIgnoringCase(c.value, static_cast<unsigned char>(expected))) return false;
    i += c.length;
  }
  // Text left over after the name is a mismatch: "svgz" does not equal "svg".
  return i == text.size();
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    CodePoint c = decodeUtf8(text, i);
    units += c.value >= 0x10000 ? 2 : 1;
    i += c.length;
  }
  return units;
}

}  // namespace tidecaster::unicode
