/*
 * Reads numbers, number lists, lengths and fractions from attribute texts. Bad input does not
 * throw: the scalar readers return the caller's fallback or none, and a list keeps what came
 * before the bad part. Absolute lengths are built on the general length reader, and fractions on
 * the plain number reader.
 */
#include "svg/values.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "svg/number_text.h"
#include "svg/path_tokenizer.h"
#include "svg/text.h"

namespace tidecaster::svg {
namespace {

// RE2's \s lacks the vertical tab, so the class is written out.
const RE2& lengthPattern() {
  // The groups capture the number and the unit; the unit may be any letters or percent signs, and
  // is checked by the caller.
  static const RE2 pattern(
      R"(^[\t\n\v\f\r ]*([+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?))"
      R"([\t\n\v\f\r ]*([a-zA-Z%]*)[\t\n\v\f\r ]*$)");
  return pattern;
}

}  // namespace

double number(OptionalText text, double fallback) {
  if (!text) return fallback;
  std::optional<double> value = parseNumberLiteral(trimControl(*text));
  return value && std::isfinite(*value) ? *value : fallback;
}

std::vector<double> numbers(OptionalText text) {
  std::vector<double> values;
  if (!text || isBlank(*text)) return values;
  PathTokenizer tokens(*text);
  while (tokens.hasMore()) {
    std::optional<double> value = tokens.number();
    // Values read before the malformed part are kept.
    if (!value) break;
    values.push_back(*value);
  }
  return values;
}

double length(OptionalText text, double reference, double fallback) {
  if (!text) return fallback;
  re2::StringPiece numberText, unitText;
  if (!RE2::FullMatch(re2::StringPiece(text->data(), text->size()), lengthPattern(), &numberText,
                      &unitText)) {
    return fallback;
  }
  double n = decimalValue(std::string_view(numberText.data(), numberText.size()));
  std::string unit = asciiLower(std::string_view(unitText.data(), unitText.size()));
  double value;
  if (unit.empty() || unit == "px") {
    value = n;
  } else if (unit == "pt") {
    // Units convert at 96 pixels to the inch and 72 points to the inch, so 12pt is 16.
    value = n * 4 / 3;
  } else if (unit == "pc") {
    value = n * 16;
  } else if (unit == "mm") {
    value = n * 96 / 25.4;
  } else if (unit == "cm") {
    value = n * 96 / 2.54;
  } else if (unit == "in") {
    value = n * 96;
  } else if (unit == "em" || unit == "rem") {
    // Font-relative units use a fixed size of 16, whatever font size is in force.
    value = n * 16;
  } else if (unit == "ex") {
    value = n * 8;
  } else if (unit == "%") {
    value = reference * n / 100;
  } else {
    return fallback;
  }
  // A number too large for a double ends in the fallback too.
  return std::isfinite(value) ? value : fallback;
}

std::optional<double> absoluteLength(OptionalText text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trimControl(*text);
  // Percentages must be turned away first, since against the reference 0 below they would pass as
  // a length of 0.
  if (!trimmed.empty() && trimmed.back() == '%') return std::nullopt;
  // The length reader returns finite values or its fallback, so NaN can only mean failure.
  double value = length(text, 0, std::numeric_limits<double>::quiet_NaN());
  if (std::isnan(value)) return std::nullopt;
  return value;
}

double fraction(std::string_view text, double fallback) {
  std::string_view t = trimControl(text);
  double value = !t.empty() && t.back() == '%'
                     ? number(t.substr(0, t.size() - 1), fallback * 100) / 100
                     : number(t, fallback);
  return std::max(0.0, std::min(1.0, value));
}

}  // namespace tidecaster::svg
