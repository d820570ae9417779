/*
 * Checks the readers that turn attribute text into numbers, lengths, fractions, colours, matrices
 * and viewBox fits. Most tests run a table of texts against expected values, with std::nullopt
 * standing for an absent attribute where a reader accepts one. Results are compared exactly where
 * the arithmetic allows it and with a tolerance of 1e-12 where unit factors or trigonometry round.
 * Fallbacks matter as much as successes: bad text must give the caller's default, an empty result
 * or the identity, depending on the reader.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "svg/color.h"
#include "svg/matrix.h"
#include "svg/transform.h"
#include "svg/values.h"

namespace tidecaster::svg {
namespace {

// None of the cases parses to -7, so seeing it proves that the fallback was used.
constexpr double kDefault = -7;

TEST(SvgNumber, ReadsTheWideLiteralGrammarOnly) {
  struct Case {
    std::optional<std::string> text;
    double expected;
  };
  // A trailing f or d is accepted as a type suffix. Hexadecimal needs both digits and a complete p
  // exponent: 0x1.8p1 is 1.5 · 2 = 3, while 0x1p and 0x.p1 fail. Control characters are trimmed
  // like blanks. Overflow falls back to the default, as do all spellings of infinity and NaN.
  const Case cases[] = {
      {"  12.5 ", 12.5},     {"\t3\x01", 3},      {"+7", 7},           {".5", 0.5},
      {"5.", 5},             {"1.5f", 1.5},       {"2D", 2},           {"1e3", 1000},
      {"0x1.8p1", 3},        {"-0X1P-2", -0.25},  {"0x1p", kDefault},  {"0x.p1", kDefault},
      {"NaN", kDefault},     {"Infinity", kDefault}, {"-Infinity", kDefault},
      {"inf", kDefault},     {"nan", kDefault},   {"1e999", kDefault}, {"0x1p1024", kDefault},
      {"1e", kDefault},      {"1,5", kDefault},   {"1e5x", kDefault},  {"", kDefault},
      {"--1", kDefault},     {"+-1", kDefault},   {"\xd9\xa3", kDefault}, {std::nullopt, kDefault},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> text;
    // The view borrows the string in the table, which outlives the call. Leaving it unset keeps an
    // absent attribute apart from an empty one.
    if (c.text) text = *c.text;
    EXPECT_EQ(number(text, kDefault), c.expected) << (c.text ? *c.text : "(absent)");
  }
}

TEST(SvgNumber, UnderflowReadsAsZeroWithItsSign) {
  EXPECT_EQ(number("1e-400", kDefault), 0.0);
  double negative = number("-1e-400", kDefault);
  EXPECT_EQ(negative, 0.0);
  // -0.0 compares equal to 0.0, so the sign has to be tested separately.
  EXPECT_TRUE(std::signbit(negative));
  EXPECT_EQ(number("0x1p-1080", kDefault), 0.0);
  // The exponent alone is in range; the leading zeros of the digits push the value below the
  // smallest double.
  EXPECT_EQ(number("0.000000000000000000000000000001e-300", kDefault), 0.0);
  EXPECT_EQ(number("4.9e-324", kDefault), std::numeric_limits<double>::denorm_min());
  // These exponents do not fit in a 64-bit integer, yet their sign still has to decide between
  // zero and overflow.
  EXPECT_EQ(number("1e-99999999999999999999", kDefault), 0.0);
  EXPECT_EQ(number("1e99999999999999999999", kDefault), kDefault);
}

TEST(SvgNumbers, StopAtTheFirstThingThatIsNotANumber) {
  struct Case {
    std::optional<std::string> text;
    std::vector<double> expected;
  };
  // Numbers may touch when a sign or a second point starts the next one: "1.5.5" is 1.5 and 0.5. A
  // foreign digit right after the 1 becomes part of that token and spoils it, so not even 1 is
  // kept; after a space it only ends the list. Overflow ends the list too. Some literals are split
  // in two because a hex escape would otherwise swallow the digit 2 that follows it.
  const Case cases[] = {
      {"10 20,30 x 40", {10, 20, 30}},
      {std::nullopt, {}},
      {" \t ", {}},
      {"1,,2", {1, 2}},
      {"1-2", {1, -2}},
      {"1.5.5", {1.5, 0.5}},
      {"-.5-.5", {-0.5, -0.5}},
      {"5.e2", {500}},
      {"3 1e", {3, 1}},
      {"1e999 2", {}},
      {"1 \xd9\xa3", {1}},                 // Arabic-Indic three: a digit the conversion refuses
      {"1\xd9\xa3 2", {}},
      {"1\xe3\x80\x80" "2", {1, 2}},       // ideographic space separates
      {"1\xc2\xa0" "2", {1}},              // no-break space does not
      {"1\xe2\x80\x87" "2", {1}},          // nor figure space
      {"1\xe2\x80\xa8" "2", {1, 2}},       // a line separator does
      {"1\xe2\x80\x8b 2", {1}},            // zero-width space is no separator
      {"1\xef\xbc\x90 2", {}},             // fullwidth zero: a foreign digit
      {"1\xf0\x9d\x9f\xbf 2", {}},        // last mathematical digit
      {"1\xf0\x9d\xa0\x80 2", {1}},       // the character after it is none
      {"1\xff 2", {1}},                      // malformed UTF-8
      {"M 1", {}},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> text;
    if (c.text) text = *c.text;
    EXPECT_EQ(numbers(text), c.expected) << (c.text ? *c.text : "(absent)");
  }
}

TEST(SvgLength, ConvertsUnitsAndPercentages) {
  struct Case {
    std::optional<std::string> text;
    double expected;
  };
  // Percentages are taken of the 200 passed below, so 50% is 100. An em or rem is 16 units and an
  // ex is 8; a point is 96 / 72, so 3pt is 4. Units ignore case and may follow a blank. Unlike
  // number, length takes no hexadecimal.
  const Case cases[] = {
      {"12", 12},        {"1in", 96},        {"50%", 100},       {"3em", 48},
      {"1rem", 16},      {"2ex", 16},        {"1pc", 16},        {"3pt", 4},
      {" 5 px ", 5},     {"12PX", 12},       {"1e3", 1000},      {"1em", 16},
      {"-5", -5},        {"+.5", 0.5},       {"5.", 5},          {"5\v", 5},
      {"10furlong", kDefault}, {".", kDefault}, {"", kDefault},  {"1e", kDefault},
      {"1e400", kDefault}, {"1e-400", 0},    {"inf", kDefault},  {"0x10", kDefault},
      {"5 5", kDefault}, {std::nullopt, kDefault},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> text;
    if (c.text) text = *c.text;
    EXPECT_EQ(length(text, 200, kDefault), c.expected) << (c.text ? *c.text : "(absent)");
  }
  EXPECT_NEAR(length("2.54cm", 0, kDefault), 96, 1e-12);
  EXPECT_NEAR(length("25.4mm", 0, kDefault), 96, 1e-12);
  // The text itself is a finite number. The overflow comes from scaling it by the base of 1e10, so
  // the result must be checked as well as the input.
  EXPECT_EQ(length("1e308%", 1e10, kDefault), kDefault);  // overflows to infinity
}

TEST(SvgLength, AbsoluteLengthRefusesPercentagesAndWords) {
  EXPECT_EQ(absoluteLength(std::nullopt), std::nullopt);
  // With no base to take a percentage of, the answer is nullopt and not a guess.
  EXPECT_EQ(absoluteLength("100%"), std::nullopt);
  EXPECT_EQ(absoluteLength(" 50 % "), std::nullopt);
  EXPECT_EQ(absoluteLength("wide"), std::nullopt);
  EXPECT_EQ(absoluteLength("1e999"), std::nullopt);
  EXPECT_EQ(absoluteLength("-5"), -5);
  EXPECT_EQ(absoluteLength("2in"), 192);
}

TEST(SvgFraction, ClampsNumbersAndPercentages) {
  EXPECT_EQ(fraction("50%", 1), 0.5);
  EXPECT_EQ(fraction(" 25% ", 1), 0.25);
  EXPECT_EQ(fraction("1.5", 0), 1);
  EXPECT_EQ(fraction("-3", 1), 0);
  EXPECT_EQ(fraction("word", 0.4), 0.4);
  // The default goes through the same clamp, so 2 comes back as 1.
  EXPECT_EQ(fraction("word", 2), 1);
  EXPECT_EQ(fraction("x%", 0.3), 0.3);
}

TEST(SvgColor, ReadsEveryNotation) {
  struct Case {
    std::string text;
    std::optional<uint32_t> expected;
  };
  // Expected values hold alpha in the top byte, although the text gives it last: #abcd becomes DD,
  // AA, BB, CC. Fractions round to the nearest byte: alpha 0.25 is 63.75, so 0x40, and 50% is
  // 127.5, so 0x80. Unreadable channels count as 0, but fewer than three arguments or a missing
  // parenthesis refuse the colour. Hues wrap: 480 is 120, green, and -120 is 240, blue.
  const Case cases[] = {
      {"#ABC", 0xFFAABBCC},
      {"#abcd", 0xDDAABBCC},
      {"#11223380", 0x80112233},
      {"#FFFFFFFF", 0xFFFFFFFF},
      {"#a0b1c2", 0xFFA0B1C2},
      {"#12345", std::nullopt},
      {"#1234567", std::nullopt},
      {"#ggg", std::nullopt},
      {"#", std::nullopt},
      {"#+abc", std::nullopt},
      {"RGB(255, 0, 0)", 0xFFFF0000},
      {"rgb(0 0 255 / 50%)", 0x800000FF},
      {"rgba(255,0,0,0.25)", 0x40FF0000},
      {"rgb(128,0,0)", 0xFF800000},
      {"rgb(50%, 100%, 300)", 0xFF80FFFF},
      {"rgb(-5, word, 0)", 0xFF000000},
      {"rgb(, 1, 2)", 0xFF000102},  // a leading separator leaves an empty first argument
      {"rgba(0,0,0,2)", 0xFF000000},
      {"rgb(1,2)", std::nullopt},
      {"rgb(1,2,)", std::nullopt},
      {"rgb()", std::nullopt},
      {"rgb(1,2,3", std::nullopt},
      {"(1,2,3)", std::nullopt},
      {"foo(1,2,3)", std::nullopt},
      {"hsl(120deg 100% 50%)", 0xFF00FF00},
      {"hsl(-120, 100%, 50%)", 0xFF0000FF},
      {"hsla(0, 0%, 50%, 0.5)", 0x80808080},
      {"hsl(480, 100%, 25%)", 0xFF008000},
      {"Transparent", 0},
      {"  Red ", 0xFFFF0000},
      {"cornflowerblue", 0xFF6495ED},
      {"snow", 0xFFFFFAFA},
      {"grey", 0xFF808080},
      {"rebeccapurple", std::nullopt},
      {"currentColor", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(color(c.text), c.expected) << c.text;
}

TEST(SvgColor, ChannelsAndHue) {
  EXPECT_EQ(channel("255"), 1);
  EXPECT_EQ(channel("100%"), 1);
  // The channel stays an unrounded fraction; rounding to a byte happens later.
  EXPECT_EQ(channel("128"), 128.0 / 255);
  EXPECT_EQ(channel("300"), 1);
  EXPECT_EQ(channel("-5"), 0);
  EXPECT_EQ(channel("word"), 0);
  EXPECT_EQ(hue(0, 1, -0.25), 0);  // wraps to 0.75
  EXPECT_EQ(hue(0, 1, 1.25), 1);   // wraps to 0.25
  // On the rising sixth the result is 6 · 0.1, and the odd last digit is the rounding of that
  // product in doubles.
  EXPECT_EQ(hue(0, 1, 0.1), 0.6000000000000001);
  EXPECT_EQ(hue(0, 1, 0.9), 0);
}

TEST(SvgMatrix, ProductInverseAndDeterminant) {
  Matrix m(2, 0, 0, 4, 6, 8);
  // The inverse undoes the scale and the shift: 1/2 and 1/4, then -6/2 = -3 and -8/4 = -2.
  EXPECT_EQ(m.inverse(), Matrix(0.5, 0, 0, 0.25, -3, -2));
  // A determinant of 1e-13 is not zero but already counts as singular.
  EXPECT_EQ(Matrix(1e-13, 0, 0, 1, 0, 0).inverse(), std::nullopt);
  EXPECT_EQ(Matrix(1e200, 0, 0, 1e200, 0, 0).inverse(), std::nullopt);  // infinite determinant
  EXPECT_EQ(Matrix(std::nan(""), 0, 0, 1, 0, 0).inverse(), std::nullopt);
  // times applies its argument first.
  Matrix scale(2, 0, 0, 2, 0, 0);
  // (1, 1) is scaled to (2, 2) and then moved to (12, 2). The other order would give (22, 2).
  Point p = Matrix::translate(10, 0).times(scale).apply(1, 1);
  EXPECT_EQ(p.x, 12);
  EXPECT_EQ(p.y, 2);
  // The arguments run column by column: the first entry is 1 · 7 + 3 · 8 = 31 and the fifth is 1 ·
  // 11 + 3 · 12 + 5 = 52.
  EXPECT_EQ(Matrix(1, 2, 3, 4, 5, 6).times(Matrix(7, 8, 9, 10, 11, 12)),
            Matrix(31, 46, 39, 58, 52, 76));
}

TEST(SvgTransform, ReadsTransformLists) {
  struct Case {
    std::optional<std::string> text;
    Point in;
    Point out;
  };
  // The rightmost entry acts on the point first, so the first case gives (2, 2) and then (12, 2).
  // An unknown name is skipped and the rest still applies. Too few numbers, a wrong case, a
  // missing parenthesis or an overflowing number leave the identity. The six-number matrix maps
  // (1, 1) to (1 + 3 + 5, 2 + 4 + 6) = (9, 12).
  const Case cases[] = {
      {"translate(10) scale(2)", {1, 1}, {12, 2}},
      {"translate(5,6) bogus(1) scale(2)", {1, 1}, {7, 8}},
      {"scale(2,3)", {1, 1}, {2, 3}},
      {"translate (3)", {1, 1}, {4, 1}},
      {"matrix(1 0 0 1)", {1, 1}, {1, 1}},
      {"scale()", {1, 1}, {1, 1}},
      {"Translate(5)", {1, 1}, {1, 1}},
      {"translate(1 2", {1, 1}, {1, 1}},
      {"translate(1e999)", {1, 1}, {1, 1}},
      {"matrix(1,2,3,4,5,6)", {1, 1}, {9, 12}},
      {std::nullopt, {3, 4}, {3, 4}},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> text;
    if (c.text) text = *c.text;
    Point p = transform(text).apply(c.in.x, c.in.y);
    EXPECT_EQ(p.x, c.out.x) << (c.text ? *c.text : "(absent)");
    EXPECT_EQ(p.y, c.out.y) << (c.text ? *c.text : "(absent)");
  }
}

TEST(SvgTransform, RotationsAndSkews) {
  struct Case {
    std::string text;
    Point in;
    Point out;
  };
  // Relative to the centre (10, 10) the first point is (10, 0); a quarter turn makes it (0, 10),
  // hence (10, 20). Positive angles turn the x axis towards the y axis.
  const Case cases[] = {
      {"rotate(90 10 10)", {20, 10}, {10, 20}},
      {"rotate(90, 5)", {1, 0}, {0, 1}},  // two numbers: no centre
      {"skewX(45)", {0, 1}, {1, 1}},
      {"skewY(45)", {1, 0}, {1, 1}},
  };
  for (const Case& c : cases) {
    Point p = transform(c.text).apply(c.in.x, c.in.y);
    EXPECT_NEAR(p.x, c.out.x, 1e-12) << c.text;
    EXPECT_NEAR(p.y, c.out.y, 1e-12) << c.text;
  }
}

TEST(SvgViewBox, FitsIntoTheViewport) {
  struct Case {
    std::optional<std::string> par;
    ViewBox box;
    Matrix expected;
  };
  const ViewBox tall{0, 0, 10, 20};
  // In a 128 by 128 viewport the 10 by 20 box could scale by 12.8 across or 6.4 down. Without
  // slice the smaller is used: the box becomes 64 wide, and half of the 64 left over gives the
  // shift of 32. With slice the larger makes it 256 high, and centring shifts it by -64. The box
  // origin is subtracted after scaling: x 5 at 6.4 gives -32. Unknown alignments fall back to
  // centring.
  const Case cases[] = {
      {std::nullopt, tall, Matrix(6.4, 0, 0, 6.4, 32, 0)},
      {"bogus", tall, Matrix(6.4, 0, 0, 6.4, 32, 0)},
      {"xMinYMin slice", tall, Matrix(12.8, 0, 0, 12.8, 0, 0)},
      {" xMidYMid  slice ", tall, Matrix(12.8, 0, 0, 12.8, 0, -64)},
      {"none", tall, Matrix(12.8, 0, 0, 6.4, 0, 0)},
      {"defer xMaxYMax", tall, Matrix(6.4, 0, 0, 6.4, 64, 0)},
      {"xmaxYMax", tall, Matrix(6.4, 0, 0, 6.4, 32, 0)},  // case-sensitive: centres
      {"xMinYMax", {5, 0, 10, 20}, Matrix(6.4, 0, 0, 6.4, -32, 0)},
      {"none", {5, 10, 10, 20}, Matrix(12.8, 0, 0, 6.4, -64, -64)},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> par;
    if (c.par) par = *c.par;
    EXPECT_EQ(viewBoxTransform(c.box, par, 128, 128), c.expected) << (c.par ? *c.par : "(absent)");
  }
}

}  // namespace
}  // namespace tidecaster::svg
