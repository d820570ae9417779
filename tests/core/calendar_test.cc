#include "core/calendar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tidecaster::calendar {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Every 64-bit instant has a text, and the text reads back to the same
// instant, down to the ends of the range.
TEST(Calendar, InstantTextsRoundTripToTheEndsOfTheRange) {
  struct Case {
    std::int64_t millis;
    const char* text;
  };
  const Case cases[] = {
      {kMin, "-292275055-05-16T16:47:04.192Z"},
      {kMin + 1, "-292275055-05-16T16:47:04.193Z"},
      {kMin + 7 * 3'600'000, "-292275055-05-16T23:47:04.192Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {0, "1970-01-01T00:00:00Z"},
      {kMax, "+292278994-08-17T07:12:55.807Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatInstant(c.millis), c.text) << c.millis;
    EXPECT_EQ(parseInstant(c.text), c.millis) << c.text;
  }
}

TEST(Calendar, InstantTextsJustBeyondTheRangeReadAsNothing) {
  for (const char* text : {"-292275055-05-16T16:47:04.191Z", "+292278994-08-17T07:12:55.808Z",
                           "-292275055-05-16T16:47:03Z", "+292278994-08-17T07:12:56Z"}) {
    EXPECT_EQ(parseInstant(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace tidecaster::calendar
