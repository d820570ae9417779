#include "net/if_match.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace tidecaster {
namespace {

constexpr std::string_view kCurrent = "\"v2\"";

std::optional<IfMatch> conditionOf(const std::vector<std::string>& fields) {
  HttpHeaders headers;
  for (const std::string& field : fields) headers.add("if-match", field);
  return IfMatch::of(headers);
}

TEST(IfMatch, OnlyAStrongTagEqualToTheCurrentOneMatches) {
  struct Case {
    std::vector<std::string> fields;
    bool matches;
  };
  const Case cases[] = {
      {{"\"v2\""}, true},
      {{"*"}, true},
      {{" \t* "}, true},
      {{"\"v1\""}, false},
      {{"\"v1\", \"v2\""}, true},
      {{"\"v1\",\"v3\""}, false},
      // Several fields form one list; empty elements are allowed.
      {{"\"v1\"", "\"v2\""}, true},
      {{" , \"v2\" ,, "}, true},
      // A weak tag never matches, not even with the current opaque part.
      {{"W/\"v2\""}, false},
      {{"W/\"v2\", \"v2\""}, true},
      // Comparison is byte for byte, without case folding.
      {{"\"V2\""}, false},
      {{"\"\""}, false},
      {{"\"\xE9t\xE9\""}, false},
  };
  for (const Case& c : cases) {
    std::optional<IfMatch> condition = conditionOf(c.fields);
    ASSERT_TRUE(condition.has_value()) << c.fields.front();
    EXPECT_EQ(condition->matches(kCurrent), c.matches) << c.fields.front();
  }
  EXPECT_FALSE(conditionOf({}).has_value());
}

// A condition that cannot be read is refused rather than dropped: ignoring it
// would turn a conditional save into one that replaces whatever is stored.
TEST(IfMatch, RefusesWhatIsNoListOfEntityTags) {
  const std::vector<std::vector<std::string>> malformed = {
      {""},         {" , "},          {"v2"},           {"\"v2"},          {"\"v2\"x"},
      {"\"v2\" \"v3\""}, {"*, \"v2\""}, {"\"v2\", *"},    {"*", "\"v2\""},   {"*", "*"},
      {"w/\"v2\""}, {"W/ \"v2\""},    {"W/v2"},         {"\"v\x01\""},     {"\"v\"2\""},
      {"'v2'"},     {"\"v2 \""},
  };
  for (const auto& fields : malformed) {
    try {
      conditionOf(fields);
      ADD_FAILURE() << "accepted: " << fields.front();
    } catch (const ArgumentError& e) {
      EXPECT_EQ(*e.message(), IfMatch::kMalformedMessage);
    }
  }
}

}  // namespace
}  // namespace tidecaster
