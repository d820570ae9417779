/*
 * Classifies decimal digits by a search in a sorted table of runs, and cuts text at runs of
 * separators chosen by the caller. The pieces are views into the given text, which must outlive
 * them.
 */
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

bool isUnicodeDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  // Finds the last run starting at or before c, which needs the table in ascending order. U+0665
  // lands on the run at 0x660 with offset 5, so it is a digit; U+066A has offset 10 and is not.
  const char32_t* next = std::upper_bound(std::begin(kDigitRuns), std::end(kDigitRuns), c);
  if (next == std::begin(kDigitRuns)) return false;
  char32_t start = *(next - 1);
  return c - start < (start == 0x1D7CE ? 50u : 10u);
}

std::vector<std::string_view> splitAtRuns(std::string_view text, bool (*isSeparator)(char)) {
  std::vector<std::string_view> pieces;
  size_t pos = 0;
  while (true) {
    size_t end = pos;
    while (end < text.size() && !isSeparator(text[end])) ++end;
    pieces.push_back(text.substr(pos, end - pos));
    // The end is tested before separators are skipped, so "a," goes round once more and adds an
    // empty last piece, while ",a,,b" gives "", "a" and "b".
    if (end == text.size()) break;
    while (end < text.size() && isSeparator(text[end])) ++end;
    pos = end;
  }
  return pieces;
}

}  // namespace tidecaster::svg
