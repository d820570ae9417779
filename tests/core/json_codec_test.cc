/*
 * Checks the JSON reader and writer against exact texts and messages. Most codec cases go through
 * one of two helpers: roundTrip parses a text and writes it again, and parseError turns a refusal
 * into its message so that tables can compare it. Further tests hold the limits on nesting, number
 * length and tree memory. The JsonValue tests then work on the Json tree itself: number kinds,
 * member order, copies, equality and access by the wrong type.
 */
#include "core/json_codec.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/error.h"
#include "core/limits.h"

namespace tidecaster {
namespace {

std::string roundTrip(std::string_view text) { return JsonCodec::toText(JsonCodec::parse(text)); }

// Gives the message of the IoError that parsing throws, or "(parsed)" when it throws nothing, so
// one string comparison covers both outcomes. An exception of another type is not caught and fails
// the test.
std::string parseError(std::string_view text) {
  try {
    JsonCodec::parse(text);
  } catch (const IoError& e) {
    return *e.message();
  }
  return "(parsed)";
}

TEST(JsonCodec, LaysOutEveryKindOfValue) {
  struct Case {
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      {"{}", "{ }"},
      {"[]", "[ ]"},
      {"null", "null"},
      {" true ", "true"},
      {"[1,2,3]", "[ 1, 2, 3 ]"},
      {"{\"a\":1}", "{\n  \"a\" : 1\n}"},
      {"{\"a\":{\"b\":[]},\"c\":{}}", "{\n  \"a\" : {\n    \"b\" : [ ]\n  },\n  \"c\" : { }\n}"},
      {"[{\"a\":[{\"b\":1}]}]", "[ {\n  \"a\" : [ {\n    \"b\" : 1\n  } ]\n} ]"},
      {"-12.50e+3", "-12.50e+3"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-0", "-0"},
      {"9223372036854775807", "9223372036854775807"},
      {"\"\\u0001\\u001f\\b\\t\\n\\f\\r\\\"\\\\\\/\"", "\"\\u0001\\u001F\\b\\t\\n\\f\\r\\\"\\\\/\""},
      {"\"caf\xc3\xa9 \\u00e9 \\ud83d\\ude00\"", "\"caf\xc3\xa9 \xc3\xa9 \xf0\x9f\x98\x80\""},
      {"\xef\xbb\xbf{\"a\":true}", "{\n  \"a\" : true\n}"},
  };
  for (const Case& c : cases) EXPECT_EQ(roundTrip(c.input), c.output) << c.input;
}

TEST(JsonCodec, WritesTheConfigurationLayout) {
  const char* text =
      "{\n"
      "  \"feeds\" : [ {\n"
      "    \"url\" : \"\",\n"
      "    \"name\" : \"\",\n"
      "    \"intervalSeconds\" : 900,\n"
      "    \"enabled\" : true\n"
      "  } ],\n"
      "  \"webhooks\" : [ {\n"
      "    \"url\" : \"\",\n"
      "    \"enabled\" : true,\n"
      "    \"feedUrls\" : [ \"\" ]\n"
      "  } ]\n"
      "}";
  EXPECT_EQ(roundTrip(text), text);
}

TEST(JsonCodec, ReadsWideEncodings) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, which would otherwise end the text early. The split before
  // 1 stops \x00 from taking that digit into its escape. The bytes 00 5B 00 31 00 5D are [1], high
  // byte first.
  EXPECT_EQ(roundTrip("\x00[\x00""1\x00]"s), "[ 1 ]");                  // UTF-16BE
  EXPECT_EQ(roundTrip("[\x00""1\x00]\x00"s), "[ 1 ]");                  // UTF-16LE
  EXPECT_EQ(roundTrip("\xff\xfe\"\x00\xe9\x00\"\x00"s), "\"\xc3\xa9\"");  // UTF-16LE with BOM
  EXPECT_EQ(roundTrip("\x00\x00\x00[\x00\x00\x00]"s), "[ ]");           // UTF-32BE
}

TEST(JsonCodec, RefusesNonStandardTextWithLineAndColumn) {
  struct Case {
    const char* input;
    const char* message;
  };
  // Columns count characters from 1, not bytes: after the two-byte letter C3 A9 in quotes, the x
  // is the sixth byte but stands at column 5. A duplicate member is reported at the opening quote
  // of its second name.
  const Case cases[] = {
      {"", "No JSON value at line 1, column 1"},
      {"  \n ", "No JSON value at line 2, column 2"},
      {"{\"a\":1,\n \"a\":2}", "Duplicate member \"a\" at line 2, column 2"},
      {"{} x", "Unexpected text after the root value at line 1, column 4"},
      {"[1,]", "Unexpected ']', expected a JSON value at line 1, column 4"},
      {"{'a':1}", "Unexpected ''', expected a member name at line 1, column 2"},
      {"{a:1}", "Unexpected 'a', expected a member name at line 1, column 2"},
      {"// c\n1", "Unexpected '/', expected a JSON value at line 1, column 1"},
      {"01", "Leading zeros are not allowed in numbers at line 1, column 1"},
      {"NaN", "Unexpected 'N', expected a JSON value at line 1, column 1"},
      {"-Infinity", "Invalid number at line 1, column 2"},
      {"1.", "Invalid number: a digit must follow the decimal point at line 1, column 3"},
      {"\"a\tb\"", "Unescaped control character in a string at line 1, column 3"},
      {"\"\\x\"", "Invalid escape sequence at line 1, column 3"},
      {"\"\\ud800\"", "Unpaired surrogate in a \\u escape at line 1, column 2"},
      {"\"\xc3\"", "Invalid UTF-8 in a string at line 1, column 2"},
      {"\"\xc0\xaf\"", "Invalid UTF-8 in a string at line 1, column 2"},
      {"\"\xed\xa0\x80\"", "Invalid UTF-8 in a string at line 1, column 2"},
      {"\"\xe0\x80\xaf\"", "Invalid UTF-8 in a string at line 1, column 2"},
      {"\"\xc3\xa9\" x", "Unexpected text after the root value at line 1, column 5"},
      {"[1 2]", "Unexpected '2', expected ',' or ']' at line 1, column 4"},
      {"tru", "Unrecognised token, expected true at line 1, column 1"},
      {"\"abc", "Unexpected end of input in a string at line 1, column 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseError(c.input), c.message) << c.input;
}

// Text that is not UTF-8 (a header byte taken as it came, a cut message) is
// written with each invalid sequence as U+FFFD, so the reader takes it back.
TEST(JsonCodec, WritesInvalidUtf8AsReplacementCharacters) {
  struct Case {
    std::string text;
    std::string written;  // between the quotes
  };
  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  // Each invalid byte here becomes its own U+FFFD: E0 80 AF gives three, and the cut character E2
  // 82 gives two. The explicit length 4 keeps the zero byte as part of the text.
  const Case cases[] = {
      {"caf\xe9", "caf" + r},                     // one ISO-8859-1 byte
      {"\xe2\x82", r + r},                         // a character cut short
      {"\xe2\x82" "x", r + r + "x"},
      {"\xc0\xaf", r + r},                         // overlong "/"
      {"\xe0\x80\xaf", r + r + r},                 // overlong, three bytes
      {"\xed\xa0\x80" "x", r + r + r + "x"},       // an encoded lone surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},          // beyond U+10FFFF
      {"\xff\xfe", r + r},
      {"\x80", r},
      {std::string("a\rb\0", 4), "a\\rb\\u0000"},                 // valid: only escaped
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"},  // valid: unchanged
  };
  for (const Case& c : cases) {
    Json object = Json::object();
    object.append(c.text, c.text);
    const std::string text = JsonCodec::toText(object);
    const std::string quoted = "\"" + c.written + "\"";
    EXPECT_EQ(text, "{\n  " + quoted + " : " + quoted + "\n}") << c.text;
    // The reader refuses invalid UTF-8, so this fails if a raw bad byte got through.
    EXPECT_EQ(parseError(text), "(parsed)") << c.text;
  }
}

TEST(JsonCodec, CapsNesting) {
  std::string deep(JsonCodec::kMaxDepth, '[');
  deep += std::string(JsonCodec::kMaxDepth, ']');
  EXPECT_NO_THROW(JsonCodec::parse(deep));
  std::string tooDeep = "[" + deep + "]";
  const std::string message = "Nesting deeper than " + std::to_string(JsonCodec::kMaxDepth) +
                              " levels at line 1, column " + std::to_string(JsonCodec::kMaxDepth + 1);
  EXPECT_EQ(parseError(tooDeep), message);
  // A million open brackets give the same message, as the reader stops at the first one too deep
  // and does not get to the missing ends.
  EXPECT_EQ(parseError(std::string(1000000, '[')), message);
}

TEST(JsonCodec, CapsNumberLength) {
  const std::string longest(limits::kMaxJsonNumberChars, '7');
  EXPECT_EQ(JsonCodec::toText(JsonCodec::parse("[" + longest + "]")), "[ " + longest + " ]");
  // One digit over the limit; the column is that of the number's first digit, just after the
  // bracket, not of the digit too many.
  EXPECT_EQ(parseError("[" + longest + "7]"), "Number is too long at line 1, column 2");
}

// The tree a text makes may take at most kMaxTreeBytesPerInputByte bytes per
// byte of text, plus an allowance: a text of empty objects goes over, the
// program's own documents stay far below.
TEST(JsonCodec, BoundsTheMemoryATextMakes) {
  // item repeated in an array until the text has about bytes bytes.
  auto array = [](std::string_view item, std::size_t bytes) {
    // Each item is followed by a comma, and the last comma becomes the closing bracket. With []
    // and 5 bytes the text grows to 4, then 7 characters and ends as [[],[]].
    std::string text = "[";
    while (text.size() < bytes) text.append(item).append(",");
    text.back() = ']';
    return text;
  };
  // A delivery state's "seen" object: 64-digit keys with instants.
  auto seen = [](std::size_t count) {
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
      // Padding on the left brings each key to 64 characters, and the index at its end keeps the
      // keys apart, which matters because the reader refuses duplicate members.
      std::string key = std::to_string(i);
      text += "\n    \"" + std::string(64 - key.size(), 'a') + key + "\" : 1700000000000,";
    }
    text.back() = '}';
    return text;
  };
  const std::string bound = "JSON text needs more than " + std::to_string(JsonCodec::kMaxTreeBytesPerInputByte) +
                            " bytes of memory per byte";
  struct Case {
    std::string name;
    std::string text;
    bool parses;
  };
  // The first two cases repeat the same item and differ only in length: the fixed allowance
  // carries the short text, while the megabyte one goes over the bound.
  const Case cases[] = {
      {"empty objects", array("{}", 1 << 20), false},
      {"empty objects within the allowance", array("{}", JsonCodec::kTreeAllowanceBytes / 64), true},
      {"objects of one member", array("{\"a\":1}", 1 << 20), true},
      {"empty arrays", array("[]", 1 << 20), true},
      {"texts", array("\"a fairly ordinary title\"", 1 << 20), true},
      {"seen keys", seen(20'000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error = parseError(c.text);
    if (c.parses) {
      EXPECT_EQ(error, "(parsed)");
    } else {
      EXPECT_TRUE(error.starts_with(bound + " at line 1, column ")) << error;
    }
  }
}

TEST(JsonValue, TellsIntegersFromOtherNumbers) {
  struct Case {
    const char* input;
    bool integer;
  };
  // The spelling counts as well as the value: 900.0 and 9e2 are whole but not integers. The range
  // is that of a signed 64-bit integer, so 9223372036854775808 is one too many while its negative
  // still fits.
  const Case cases[] = {{"900", true},         {"-5", true},   {"900.0", false},
                        {"9e2", false},        {"1E0", false}, {"9223372036854775808", false},
                        {"-9223372036854775808", true}, {"-0", true}};
  for (const Case& c : cases) EXPECT_EQ(JsonCodec::parse(c.input).isInteger(), c.integer) << c.input;
  // -0 is the integer 0, and is still written back as read.
  EXPECT_EQ(JsonCodec::parse("-0").asInt(), 0);
  EXPECT_EQ(JsonCodec::parse("1e400").asDouble(), HUGE_VAL);
  EXPECT_EQ(JsonCodec::parse("1e-400").asDouble(), 0.0);
}

TEST(JsonValue, ObjectsKeepOrderAndFindMembersAtAnySize) {
  Json object = Json::object();
  // Member k(999 - i) gets the value i, so names run against insertion order: k999 is first with
  // 0, and k0 last with 999.
  for (int i = 0; i < 1000; ++i) object.set("k" + std::to_string(999 - i), i);
  ASSERT_EQ(object.size(), 1000u);
  EXPECT_EQ(object.members().front().name, "k999");
  EXPECT_EQ(object.member("k0").asInt(), 999);
  object.set("k500", "replaced");
  // k500 went in at i = 499, so its place shows that set on an existing name replaces the value
  // without moving the member.
  EXPECT_EQ(object.members()[499].value.asString(), "replaced");
  EXPECT_TRUE(object.erase("k998"));
  EXPECT_FALSE(object.erase("k998"));
  EXPECT_EQ(object.find("k998"), nullptr);
  EXPECT_EQ(object.member("k997").asInt(), 2);
  EXPECT_EQ(object.members()[1].name, "k997");
}

TEST(JsonValue, CopiesDeeplyAndComparesByContent) {
  Json original = JsonCodec::parse(R"({"a":[1,{"b":"x"}],"c":2.5})");
  Json copy = original;
  EXPECT_EQ(copy, original);
  // Changes an object nested inside the array, which a shallow copy would share with the original.
  copy.member("a").items()[1].set("b", "y");
  EXPECT_EQ(original.member("a").items()[1].member("b").asString(), "x");
  EXPECT_FALSE(copy == original);
  EXPECT_EQ(JsonCodec::parse(R"({"x":1,"y":2})"), JsonCodec::parse(R"({"y":2,"x":1})"));
  EXPECT_FALSE(JsonCodec::parse("1") == JsonCodec::parse("\"1\""));
}

TEST(JsonValue, AccessorsRefuseOtherTypes) {
  Json text("x");
  EXPECT_THROW(text.asInt(), ArgumentError);
  EXPECT_THROW(text.items(), ArgumentError);
  EXPECT_THROW(text.set("a", 1), ArgumentError);
  EXPECT_EQ(text.find("a"), nullptr);
  // JSON has no spelling for NaN, so it becomes null.
  EXPECT_TRUE(Json(std::nan("")).isNull());
}

}  // namespace
}  // namespace tidecaster
