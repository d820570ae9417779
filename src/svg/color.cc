/*
 * Parses a colour text into a packed ARGB integer. color() trims and lower-cases the text once,
 * then picks the hex, functional or named path by its shape; the helpers below rely on that
 * lower-casing and do not repeat it. Functional colours are computed as fractions and rounded to
 * bytes only when packed.
 */
#include "svg/color.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "svg/text.h"
#include "svg/values.h"

namespace tidecaster::svg {
namespace {

// Names and six-digit values alternate, separated by exactly one space. buildNamedTable() pairs
// words by position, so a doubled space would add an empty word and shift every pair after it.
constexpr std::string_view kNamedColors =
    "black 000000 white ffffff red ff0000 green 008000 blue 0000ff yellow ffff00 "
    "cyan 00ffff aqua 00ffff magenta ff00ff fuchsia ff00ff gray 808080 grey 808080 "
    "silver c0c0c0 maroon 800000 olive 808000 lime 00ff00 teal 008080 navy 000080 "
    "purple 800080 orange ffa500 pink ffc0cb brown a52a2a gold ffd700 darkgray a9a9a9 "
    "darkgrey a9a9a9 lightgray d3d3d3 lightgrey d3d3d3 darkred 8b0000 darkgreen 006400 "
    "darkblue 00008b darkorange ff8c00 orangered ff4500 crimson dc143c tomato ff6347 "
    "coral ff7f50 salmon fa8072 indigo 4b0082 violet ee82ee turquoise 40e0d0 "
    "skyblue 87ceeb steelblue 4682b4 royalblue 4169e1 dodgerblue 1e90ff "
    "deepskyblue 00bfff slategray 708090 slategrey 708090 dimgray 696969 dimgrey 696969 "
    "whitesmoke f5f5f5 gainsboro dcdcdc lightblue add8e6 lightgreen 90ee90 "
    "limegreen 32cd32 forestgreen 228b22 seagreen 2e8b57 darkslategray 2f4f4f "
    "darkslategrey 2f4f4f midnightblue 191970 hotpink ff69b4 deeppink ff1493 "
    "firebrick b22222 chocolate d2691e tan d2b48c beige f5f5dc ivory fffff0 khaki f0e68c "
    "goldenrod daa520 plum dda0dd orchid da70d6 lavender e6e6fa mediumpurple 9370db "
    "cornflowerblue 6495ed cadetblue 5f9ea0 aquamarine 7fffd4 mintcream f5fffa snow fffafa";

bool isLowerHex(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

// Expects lower-case hex digits, at most eight of them to fit 32 bits: "ff" gives 15 · 16 + 15 =
// 255.
uint32_t hexValue(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  return value;
}

std::unordered_map<std::string, uint32_t> buildNamedTable() {
  std::vector<std::string_view> words;
  for (size_t pos = 0; pos < kNamedColors.size();) {
    // After the last word find() returns npos; the clamp to the size makes that word end at the
    // end of the text, and pos then passes it and stops the loop.
    size_t end = std::min(kNamedColors.find(' ', pos), kNamedColors.size());
    words.push_back(kNamedColors.substr(pos, end - pos));
    pos = end + 1;
  }
  std::unordered_map<std::string, uint32_t> table;
  for (size_t i = 0; i + 1 < words.size(); i += 2) {
    table.emplace(std::string(words[i]), 0xFF000000u | hexValue(words[i + 1]));
  }
  return table;
}

// Short forms are widened by doubling each digit, so "f80" becomes "ff8800" and yields 0xFFFF8800.
// Lengths other than 3, 4, 6 and 8 yield none.
std::optional<uint32_t> hexColor(std::string_view hex) {
  if (!isLowerHex(hex)) return std::nullopt;
  std::string digits(hex);
  if (digits.size() == 3 || digits.size() == 4) {
    std::string doubled;
    for (char c : digits) doubled.append(2, c);
    digits = doubled;
  }
  if (digits.size() == 8) {
    uint32_t v = hexValue(digits);
    // The text has alpha last and the result has it first, so the low byte moves to the top:
    // "11223344" becomes 0x44112233.
    return (v >> 8) | ((v & 0xFF) << 24);
  }
  if (digits.size() == 6) return 0xFF000000u | hexValue(digits);
  return std::nullopt;
}

bool isArgumentSeparator(char c) { return isAsciiSpace(c) || c == ',' || c == '/'; }

// Splits at runs of white space, commas and slashes. Like a regular-expression
// split, a separator at the start leaves an empty first piece and empty
// pieces at the end are dropped.
std::vector<std::string_view> splitArguments(std::string_view text) {
  std::vector<std::string_view> pieces = splitAtRuns(text, isArgumentSeparator);
  while (pieces.size() > 1 && pieces.back().empty()) pieces.pop_back();
  return pieces;
}

// Expects 0 … 1 and rounds halves up: 0.5 gives 127.5 and so 128. A value above 1 would run into
// the neighbouring channel's bits once shifted.
uint32_t roundByte(double value) { return static_cast<uint32_t>(std::floor(value * 255 + 0.5)); }

std::string withoutDeg(std::string_view text) {
  std::string result;
  for (size_t pos = 0; pos < text.size();) {
    if (text.substr(pos, 3) == "deg") {
      pos += 3;
    } else {
      result += text[pos++];
    }
  }
  return result;
}

// The caller has made sure that a "(" follows at least one character and that the text ends in
// ")". The length minus 2 drops both parentheses: "rgb(1, 2, 3)" has 12 characters with the "(" at
// 3, which leaves the 7 of "1, 2, 3".
std::optional<uint32_t> functionalColor(std::string_view t) {
  size_t open = t.find('(');
  std::string_view name = trimControl(t.substr(0, open));
  std::vector<std::string_view> args = splitArguments(trimControl(t.substr(open + 1, t.size() - open - 2)));
  if (args.size() < 3) return std::nullopt;
  // Because a slash separates like a comma, "rgb(1 2 3 / 50%)" and "rgba(1,2,3,50%)" give the same
  // four pieces. Pieces after the fourth are ignored.
  double alpha = args.size() >= 4 ? fraction(args[3], 1) : 1;
  double r, g, b;
  if (name == "rgb" || name == "rgba") {
    r = channel(args[0]);
    g = channel(args[1]);
    b = channel(args[2]);
  } else if (name == "hsl" || name == "hsla") {
    double h = number(withoutDeg(args[0]), 0);
    // The inner fmod keeps the sign, so a turn is added and the outer one wraps again: -30 becomes
    // 330 and 450 becomes 90. The division then scales the angle to a fraction of a turn.
    h = std::fmod(std::fmod(h, 360) + 360, 360) / 360;
    double s = fraction(args[1], 0);
    double l = fraction(args[2], 0);
    // For hue 0, saturation 1 and lightness 0.5, q is 1 and p is 0; red then comes out as 1, green
    // and blue as 0.
    double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    double p = 2 * l - q;
    r = hue(p, q, h + 1.0 / 3);
    g = hue(p, q, h);
    b = hue(p, q, h - 1.0 / 3);
  } else {
    return std::nullopt;
  }
  return (roundByte(alpha) << 24) | (roundByte(r) << 16) | (roundByte(g) << 8) | roundByte(b);
}

}  // namespace

// The table is built on the first call and kept. Lookup is exact, so a name with upper-case
// letters is not found.
std::optional<uint32_t> namedColor(std::string_view lowerName) {
  static const std::unordered_map<std::string, uint32_t> table = buildNamedTable();
  auto found = table.find(std::string(lowerName));
  if (found == table.end()) return std::nullopt;
  return found->second;
}

std::optional<uint32_t> color(std::string_view text) {
  std::string t = asciiLower(trimControl(text));
  if (t == "transparent") return 0u;
  if (!t.empty() && t[0] == '#') return hexColor(std::string_view(t).substr(1));
  size_t open = t.find('(');
  // Requiring a character before the "(" sends a nameless "(1,2,3)" to the name lookup, which
  // finds nothing.
  if (open != std::string::npos && open >= 1 && t.back() == ')') return functionalColor(t);
  return namedColor(t);
}

// "50%" gives 0.5 and "51" gives 0.2; "300" is capped at 1.
double channel(std::string_view text) {
  double value = !text.empty() && text.back() == '%'
                     ? number(text.substr(0, text.size() - 1), 0) / 100
                     : number(text, 0) / 255;
  return std::max(0.0, std::min(1.0, value));
}

// Callers pass a hue shifted by up to a third of a turn, so one step of 1 brings t back into
// range. The value climbs from p to q over the first sixth, holds q up to one half, and falls back
// to p at two thirds; t = 1/12 lies halfway up.
double hue(double p, double q, double t) {
  if (t < 0) {
    t += 1;
  } else if (t > 1) {
    t -= 1;
  }
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 1.0 / 2) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

}  // namespace tidecaster::svg
