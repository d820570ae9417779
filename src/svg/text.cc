#include "svg/text.h"

#include <algorithm>
#include <iterator>

namespace tidecaster::svg {
namespace {

// First code points of the runs of decimal digits outside ASCII; each run holds
// ten digits except the mathematical digits at U+1D7CE (fifty).
constexpr char32_t kDigitRuns[] = {
    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,   0xC66,
    0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,  0x1810,
    0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,
    0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0,
    0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950,
    0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1E140, 0x1E2F0, 0x1E950,
    0x1FBF0,
};

}  // namespace

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isWideSpace(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  if (c == 0x1680 || c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000) return true;
  return c >= 0x2000 && c <= 0x200A && c != 0x2007;
}

bool isUnicodeDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  const char32_t* next = std::upper_bound(std::begin(kDigitRuns), std::end(kDigitRuns), c);
  if (next == std::begin(kDigitRuns)) return false;
  char32_t start = *(next - 1);
  return c - start < (start == 0x1D7CE ? 50u : 10u);
}

char32_t decodeUtf8(std::string_view text, size_t pos, size_t& length) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned lead = byte(pos);
  length = 1;
  if (lead < 0x80) return lead;
  size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (extra == 0 || lead > 0xF4 || pos + extra >= text.size()) return 0xFFFD;
  char32_t c = lead & (0x3F >> extra);
  for (size_t i = 1; i <= extra; ++i) {
    unsigned b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  length = extra + 1;
  return c;
}

bool isBlank(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t length;
    if (!isWideSpace(decodeUtf8(text, pos, length))) return false;
    pos += length;
  }
  return true;
}

}  // namespace tidecaster::svg
