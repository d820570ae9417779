/*
 * Handles text without regard to locale: ASCII case, strict integer parsing and UTF-8. The
 * functions keep no state and report a number they cannot accept as an empty optional. The repair
 * and blank loops advance by the length that decodeUtf8 reports, at least 1, so they end on
 * malformed input too. Cutting inspects the bytes itself, since it must tell an unfinished
 * character from a malformed one.
 */
#include "core/text.h"

#include <charconv>

namespace tidecaster {
namespace {

// Whether bytes are the first bytes of a well-formed character, not all of it.
bool isCutCharacter(std::string_view bytes) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  unsigned char lead = at(0);
  std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
  // A complete character and a byte that cannot lead one are both kept by the caller; only an
  // unfinished character counts as cut.
  if (length == 0 || bytes.size() >= length) return false;
  if (bytes.size() >= 2) {
    // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (at(1) < low || at(1) > high) return false;
  }
  for (std::size_t k = 2; k < bytes.size(); ++k) {
    if ((at(k) & 0xC0) != 0x80) return false;
  }
  return true;
}

}  // namespace

std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

bool startsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::string_view trimControl(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  return text.substr(begin, end - begin);
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Rejects empty text and a lone sign.
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Accumulate negatively so that the most negative value fits.
  std::int64_t value = 0;
  for (char c : text) {
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value)) {
      return std::nullopt;
    }
  }
  if (negative) return value;
  // "9223372036854775808" without a minus reaches INT64_MIN, whose negation does not fit.
  if (value == INT64_MIN) return std::nullopt;
  return -value;
}

std::optional<std::uint64_t> parseDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value)) {
      return std::nullopt;
    }
  }
  return value;
}

std::optional<std::int32_t> parseInt32(std::string_view text, int base) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    // 99 exceeds either base, so a character that is no digit is refused below, as is 'a' in base
    // 10.
    int digit = 99;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    // Lets 2147483648 pass for now, since a minus sign makes it valid; stopping here also keeps
    // the 64-bit value from overflowing on long input.
    if (value > std::int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

CodePoint decodeUtf8Sequence(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  // Sequence length, payload bits of the lead byte, smallest value allowed.
  struct Form {
    std::size_t length;
    unsigned char mask;
    char32_t minimum;
  };
  Form form{};
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only values past U+10FFFF,
  // so they fall to the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    form = {2, 0x1F, 0x80};
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    form = {3, 0x0F, 0x800};
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    form = {4, 0x07, 0x10000};
  } else {
    return {kReplacementCharacter, 1};
  }
  // With pos inside the text the subtraction cannot wrap, and a sequence cut short is refused
  // before its missing bytes are read.
  if (form.length > text.size() - pos) return {kReplacementCharacter, 1};
  char32_t value = lead & form.mask;
  for (std::size_t k = 1; k < form.length; ++k) {
    unsigned char next = byte(pos + k);
    if ((next & 0xC0) != 0x80) return {kReplacementCharacter, 1};
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC, the euro
    // sign.
    value = value << 6 | (next & 0x3F);
  }
  // E0 80 80 decodes to 0, below 0x800, and is refused as overlong; ED A0 80 gives the surrogate
  // 0xD800.
  if (value < form.minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {kReplacementCharacter, 1};
  }
  return {value, form.length};
}

void appendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementCharacter;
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

std::string toValidUtf8(std::string_view bytes) {
  std::string out;
  // A replacement writes three bytes for one, so the result can outgrow this reservation.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    CodePoint c = decodeUtf8(bytes, i);
    if (isWellFormed(c)) {
      out.append(bytes.substr(i, c.length));
    } else {
      appendUtf8(out, kReplacementCharacter);
    }
    i += c.length;
  }
  return out;
}

std::string_view cutAtCharacterBoundary(std::string_view text, std::size_t maxBytes) {
  text = text.substr(0, maxBytes);
  // A cut character is at most three bytes long: find its lead byte.
  std::size_t lead = text.size();
  // Steps back over at most three bytes and stops at the first that is no continuation byte.
  while (lead > 0 && text.size() - lead < 3) {
    --lead;
    if ((static_cast<unsigned char>(text[lead]) & 0xC0) != 0x80) break;
  }
  // With "a€" cut to 3 bytes, the lead E2 is found at index 1 and E2 82 is unfinished, which
  // leaves "a". Malformed bytes stay as they are.
  return lead < text.size() && isCutCharacter(text.substr(lead)) ? text.substr(0, lead) : text;
}

bool isWideSpace(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  // Answers early for most Latin text; U+0085 and U+00A0 fall in this range and do not count as
  // white space.
  if (c < 0x1680) return false;
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A && c != 0x2007) || c == 0x2028 || c == 0x2029 ||
         c == 0x205F || c == 0x3000;
}

bool isBlank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    CodePoint c = decodeUtf8(text, i);
    // A malformed byte decodes as U+FFFD, which is no white space, so it makes the text non-blank.
    if (!isWideSpace(c.value)) return false;
    i += c.length;
  }
  return true;
}

}  // namespace tidecaster
