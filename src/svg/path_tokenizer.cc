/*
 * Cuts path text into tokens with one cursor, position_. Each read first skips separators, and a
 * number then runs as far as its grammar allows, so neighbours need no space between them. A read
 * that finds no token leaves the cursor in front of the text, while a number that is scanned but
 * refused has already been passed.
 */
#include "svg/path_tokenizer.h"

#include <cmath>

#include "svg/number_text.h"
#include "svg/text.h"

namespace tidecaster::svg {
namespace {

constexpr std::string_view kCommands = "MmLlHhVvCcSsQqTtAaZz";

}  // namespace

void PathTokenizer::skip() {
  while (position_ < text_.size()) {
    if (text_[position_] == ',') {
      ++position_;
      continue;
    }
    CodePoint c = decodeUtf8(text_, position_);
    if (!isWideSpace(c.value)) return;
    position_ += c.length;
  }
}

bool PathTokenizer::hasMore() {
  skip();
  return position_ < text_.size();
}

bool PathTokenizer::atCommand() {
  skip();
  return position_ < text_.size() && kCommands.find(text_[position_]) != std::string_view::npos;
}

char PathTokenizer::command() {
  skip();
  return position_ < text_.size() ? text_[position_++] : '\0';
}

std::optional<bool> PathTokenizer::flag() {
  skip();
  // One character only, so "0110" reads as the flags 0 and 1 and the number 10.
  if (position_ < text_.size() && (text_[position_] == '0' || text_[position_] == '1')) {
    return text_[position_++] == '1';
  }
  return fail("Invalid arc flag");
}

// Digits of any script count as digits; `foreign` records one outside ASCII,
// which the conversion then refuses.
size_t PathTokenizer::skipDigits(size_t pos, bool& foreign) const {
  while (pos < text_.size()) {
    CodePoint c = decodeUtf8(text_, pos);
    if (!isUnicodeDigit(c.value)) break;
    foreign = foreign || c.value >= 0x80;
    pos += c.length;
  }
  return pos;
}

// "1.5.5-2" yields 1.5, .5 and -2, as a second point or a sign ends a number.
std::optional<double> PathTokenizer::number() {
  skip();
  size_t start = position_;
  size_t pos = start;
  bool foreign = false;
  if (pos < text_.size() && (text_[pos] == '+' || text_[pos] == '-')) ++pos;
  size_t whole = pos;
  pos = skipDigits(pos, foreign);
  bool digits = pos > whole;
  if (pos < text_.size() && text_[pos] == '.') {
    size_t fraction = pos + 1;
    pos = skipDigits(fraction, foreign);
    digits = digits || pos > fraction;
  }
  if (!digits) return fail("Expected a number");
  if (pos < text_.size() && (text_[pos] == 'e' || text_[pos] == 'E')) {
    size_t exponent = pos + 1;
    if (exponent < text_.size() && (text_[exponent] == '+' || text_[exponent] == '-')) ++exponent;
    size_t end = skipDigits(exponent, foreign);
    // An e without digits is left alone: "2e" reads as 2.
    if (end > exponent) pos = end;
  }
  position_ = pos;
  std::string_view literal = text_.substr(start, pos - start);
  if (foreign || !isDecimalLiteral(literal)) return fail("Invalid number");
  double value = decimalValue(literal);
  // A literal such as 1e999 converts to infinity and is refused here.
  if (!std::isfinite(value)) return fail("Invalid number");
  return value;
}

// nullopt_t converts to any optional, so flag and number share this.
std::nullopt_t PathTokenizer::fail(const char* message) {
  error_ = message;
  return std::nullopt;
}

}  // namespace tidecaster::svg
