/*
 * Checks and converts number text in two grammars: plain decimals, and literals that may also be
 * NaN, Infinity, hexadecimal or carry a type suffix. Magnitudes are converted unsigned by
 * std::from_chars, whatever the locale, and the sign is put back afterwards, so -0 stays a
 * negative zero. convert() ignores where from_chars stopped, so the syntax must be checked first:
 * decimalValue() relies on its caller having used isDecimalLiteral().
 */
#include "svg/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tidecaster::svg {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

size_t skipWhile(std::string_view text, size_t pos, bool (*accept)(char)) {
  while (pos < text.size() && accept(text[pos])) ++pos;
  return pos;
}

// Reads a signed decimal exponent, saturating far beyond any double's range.
int64_t exponentValue(std::string_view text) {
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  int64_t value = 0;
  for (; pos < text.size(); ++pos) {
    // Clamping at every step keeps the product within int64_t however many digits follow: it never
    // passes 10'000'000'009.
    value = std::min<int64_t>(value * 10 + (text[pos] - '0'), 1'000'000'000);
  }
  return negative ? -value : value;
}

// Scale of a significand: the number of significant integer digits, or minus
// the number of zeros that open the fraction when the integer part is zero.
// Multiplied by digitBits and added to the exponent it tells overflow from underflow.
int64_t significandOrder(std::string_view significand, int64_t digitBits) {
  size_t point = significand.find('.');
  std::string_view whole = significand.substr(0, point);
  // Leading zeros do not count: "00120.5" has order 3 with one unit per digit, and "0.004" has
  // order -2.
  size_t firstNonZero = whole.find_first_not_of('0');
  if (firstNonZero != std::string_view::npos) {
    return static_cast<int64_t>(whole.size() - firstNonZero) * digitBits;
  }
  if (point == std::string_view::npos) return 0;
  std::string_view fraction = significand.substr(point + 1);
  // An empty or all-zero fraction makes the search return npos, which the min turns into the
  // fraction's length.
  size_t zeros = std::min(fraction.find_first_not_of('0'), fraction.size());
  return -static_cast<int64_t>(zeros) * digitBits;
}

// Converts an unsigned significand with its exponent part; on a range error
// the order of magnitude decides between zero and infinity.
double convert(std::string_view unsignedText, size_t exponentMark, std::chars_format format,
               int64_t digitBits) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(unsignedText.data(), unsignedText.data() + unsignedText.size(),
                                   value, format);
  if (ec == std::errc()) return value;
  // A range error does not tell which end of the range was passed, so the order is estimated:
  // "1e999" gives 1 + 999 = 1000 and infinity, "0.01e-400" gives -1 - 400 = -401 and zero. Being a
  // digit off does no harm, as range errors lie hundreds of orders away from 0.
  if (ec != std::errc::result_out_of_range) return std::numeric_limits<double>::quiet_NaN();
  std::string_view significand = unsignedText.substr(0, exponentMark);
  int64_t exponent = exponentMark < unsignedText.size()
                         ? exponentValue(unsignedText.substr(exponentMark + 1))
                         : 0;
  int64_t order = significandOrder(significand, digitBits) + exponent;
  return order < 0 ? 0.0 : std::numeric_limits<double>::infinity();
}

double withSign(bool negative, double value) { return negative ? -value : value; }

std::optional<double> parseHexLiteral(std::string_view body, bool negative) {
  size_t pos = skipWhile(body, 0, isHexDigit);
  size_t hexDigits = pos;
  if (pos < body.size() && body[pos] == '.') {
    size_t fraction = pos + 1;
    pos = skipWhile(body, fraction, isHexDigit);
    hexDigits += pos - fraction;
  }
  // The p exponent is required: "1.8p1" is 1.5 · 2 = 3, but "1.8" alone is refused. The caller has
  // already removed the 0x, which from_chars does not accept.
  if (hexDigits == 0 || pos >= body.size() || (body[pos] != 'p' && body[pos] != 'P')) {
    return std::nullopt;
  }
  size_t mark = pos++;
  if (pos < body.size() && (body[pos] == '+' || body[pos] == '-')) ++pos;
  size_t exponentDigits = pos;
  pos = skipWhile(body, pos, isDigit);
  if (pos == exponentDigits) return std::nullopt;
  size_t end = pos;
  // An f or d can only be a suffix here, since the exponent's digits are decimal. It stays out of
  // the text that is converted.
  if (pos < body.size() && std::string_view("fFdD").find(body[pos]) != std::string_view::npos) {
    ++pos;
  }
  if (pos != body.size()) return std::nullopt;
  return withSign(negative, convert(body.substr(0, end), mark, std::chars_format::hex, 4));
}

}  // namespace

bool isDecimalLiteral(std::string_view text) {
  size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  size_t start = pos;
  pos = skipWhile(text, pos, isDigit);
  size_t digits = pos - start;
  if (pos < text.size() && text[pos] == '.') {
    size_t fraction = pos + 1;
    pos = skipWhile(text, fraction, isDigit);
    digits += pos - fraction;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass and "." fails.
  if (digits == 0) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    size_t exponent = pos;
    pos = skipWhile(text, pos, isDigit);
    if (pos == exponent) return false;
  }
  return pos == text.size();
}

double decimalValue(std::string_view literal) {
  bool negative = !literal.empty() && literal[0] == '-';
  if (!literal.empty() && (literal[0] == '+' || literal[0] == '-')) literal.remove_prefix(1);
  size_t mark = literal.find_first_of("eE");
  // A mark at the end of the text tells convert() that there is no exponent.
  if (mark == std::string_view::npos) mark = literal.size();
  return withSign(negative, convert(literal, mark, std::chars_format::general, 1));
}

std::optional<double> parseNumberLiteral(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (body == "Infinity") return withSign(negative, std::numeric_limits<double>::infinity());
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    return parseHexLiteral(body.substr(2), negative);
  }
  // Removes one suffix letter at most, so "1.5f" reads as 1.5 and "1ff" fails. The value is still
  // converted as a double, not rounded to a float.
  if (!body.empty() && std::string_view("fFdD").find(body.back()) != std::string_view::npos) {
    body.remove_suffix(1);
  }
  // isDecimalLiteral() accepts a sign of its own, so a second sign, as in "+-5", has to be refused
  // here.
  if (body.empty() || body[0] == '+' || body[0] == '-' || !isDecimalLiteral(body)) {
    return std::nullopt;
  }
  return withSign(negative, decimalValue(body));
}

}  // namespace tidecaster::svg
