/*
 * Checks the text helpers for digits, UTF-8 decoding, blank text and cutting by bytes, mostly
 * through tables of input and expected result. The last test turns to libxml2: a message longer
 * than the capture's limit must be kept as whole characters.
 */
#include "core/text.h"

#include <gtest/gtest.h>
#include <libxml/xmlerror.h>

#include <optional>
#include <string>
#include <utility>

#include "core/limits.h"
#include "core/xml_error_capture.h"

namespace tidecaster {
namespace {

const std::string kEuro = "\xe2\x82\xac";

std::string repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(Text, ParsesDigitsUpTo64BitsUnsigned) {
  // The largest unsigned 64-bit value passes, and one more gives no value instead of wrapping
  // round. Leading zeros are fine; signs, spaces and empty text are not.
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"007", 7},
      {"9223372036854775808", 9223372036854775808u},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1a", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parseDigits(text), value) << text;
}

TEST(Utf8, StepsByCodePointAndClassifiesWideSpace) {
  struct Step {
    const char* text;
    char32_t value;
    std::size_t length;
  };
  // Overlong forms, encoded surrogates, cut sequences and values past U+10FFFF decode to U+FFFD
  // with length 1, so a caller steps one byte and can go on.
  const Step steps[] = {{"a", 'a', 1},          {"\xC3\xA9", 0xE9, 2},        {"\xE2\x80\x83", 0x2003, 3},
                        {"\xF0\x9F\x98\x80", 0x1F600, 4}, {"\xC0\x80", 0xFFFD, 1},     {"\xED\xA0\x80", 0xFFFD, 1},
                        {"\xE2\x80", 0xFFFD, 1},    {"\xF4\x90\x80\x80", 0xFFFD, 1}, {"\x80", 0xFFFD, 1}};
  for (const Step& s : steps) {
    CodePoint c = decodeUtf8(s.text, 0);
    EXPECT_EQ(c.value, s.value) << s.text;
    EXPECT_EQ(c.length, s.length) << s.text;
  }
  for (char32_t c : {0x09, 0x0B, 0x0C, 0x1C, 0x1F, 0x20, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x205F, 0x3000}) {
    EXPECT_TRUE(isWideSpace(c)) << static_cast<std::uint32_t>(c);
  }
  // The no-break spaces A0, 2007 and 202F do not count as wide space, so a text of U+00A0 alone is
  // not blank.
  for (char32_t c : {0x08, 0x21, 0x85, 0xA0, 0x2007, 0x202F, 0x200B, 0xFEFF}) EXPECT_FALSE(isWideSpace(c)) << static_cast<std::uint32_t>(c);
  EXPECT_TRUE(isBlank(" \t\xE3\x80\x80"));
  EXPECT_TRUE(isBlank(""));
  EXPECT_FALSE(isBlank("\xC2\xA0"));
}

TEST(Utf8, CutsOnlyAtCharacterBoundaries) {
  struct Case {
    std::string text;
    std::size_t maxBytes;
    std::string kept;
  };
  // The euro sign takes 3 bytes: a limit of 3 has room for a and only two of them, so the whole
  // sign goes. With npos there is no limit to meet, and only an unfinished character at the end is
  // dropped.
  const Case cases[] = {
      {"abc", 2, "ab"},
      {"a" + kEuro + "b", 3, "a"},                 // the cut would split the euro sign
      {"a" + kEuro + "b", 4, "a" + kEuro},
      {"a\xe2\x82", std::string::npos, "a"},        // a message someone else cut
      {"a\xf0\x9f\x98", std::string::npos, "a"},
      {"a\xc3", std::string::npos, "a"},
      {"a\xff", std::string::npos, "a\xff"},        // not a cut: the writer replaces it
      {"a\x80", std::string::npos, "a\x80"},
      {"\xe2\x82\xac", std::string::npos, kEuro},
  };
  for (const Case& c : cases) EXPECT_EQ(cutAtCharacterBoundary(c.text, c.maxBytes), c.kept) << c.text;
}

// The library's own messages of this thread are kept in a bounded buffer;
// a long one is cut before a character, never inside it.
TEST(XmlErrorCapture, KeepsWholeCharacters) {
  XmlErrorCapture capture;
  // This many euro signs take three times the limit in bytes, so the message must be cut.
  xmlGenericError(xmlGenericErrorContext, "%s\n", repeat(kEuro, limits::kMaxXmlMessageBytes).c_str());
  const std::string line = capture.firstLine();
  ASSERT_FALSE(line.empty());
  EXPECT_LE(line.size(), limits::kMaxXmlMessageBytes);
  EXPECT_EQ(line, repeat(kEuro, line.size() / 3));
}

}  // namespace
}  // namespace tidecaster
