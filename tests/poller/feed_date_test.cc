/*
 * Runs the feed date parser over tables of texts and compares each result as formatted text. A
 * parsed value is a count of milliseconds since 1970 in UTC, and the calendar formatter turns it
 * back into text, so a failing row can come from either side. The last test feeds the formatter
 * plain numbers, which tells the two apart.
 */
#include "poller/feed_date.h"

#include <gtest/gtest.h>

#include "core/calendar.h"

namespace tidecaster {
namespace {

// Maps a text without a date to "null", so a failed parse shows up as a mismatch in the table
// instead of reading an empty optional.
std::string readAndFormat(std::string_view text) {
  const auto millis = FeedDate::parse(text);
  return millis ? calendar::formatInstant(*millis) : "null";
}

// Missing months and days count as 1, and a date without a time is midnight UTC. The offset is
// subtracted: 00:30 at -0530 gives 06:00. Fractions are cut to milliseconds, so .123456 becomes
// .123. Overflow carries upwards: 24:00:60 on 31 December is midnight of 1 January plus 60
// seconds, 00:01:00.
TEST(FeedDate, ReadsW3cForms) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"2024", "2024-01-01T00:00:00Z"},
      {"2024-05", "2024-05-01T00:00:00Z"},
      {"2024-05-07", "2024-05-07T00:00:00Z"},
      {"2024-05-07T12:30Z", "2024-05-07T12:30:00Z"},
      {"2024-05-07t12:30:45z", "2024-05-07T12:30:45Z"},
      {"2024-05-07T12:30:45.250Z", "2024-05-07T12:30:45.250Z"},
      {"2024-05-07T12:30:45.5Z", "2024-05-07T12:30:45.500Z"},
      {"2024-05-07T12:30:45.123456+00:00", "2024-05-07T12:30:45.123Z"},
      {"2024-05-07T12:30:45+02:00", "2024-05-07T10:30:45Z"},
      {"2024-05-07T00:30:00-0530", "2024-05-07T06:00:00Z"},
      {"2024-05-07T12:30:45GMT", "2024-05-07T12:30:45Z"},
      {"2024-05-07T12:30:45EST", "2024-05-07T17:30:45Z"},
      {"  2024-05-07T12:30:45Z \n", "2024-05-07T12:30:45Z"},
      // Fields out of range roll over.
      {"2024-13-01", "2025-01-01T00:00:00Z"},
      {"2023-02-29", "2023-03-01T00:00:00Z"},
      {"2024-02-29", "2024-02-29T00:00:00Z"},
      {"2024-05-00", "2024-04-30T00:00:00Z"},
      {"2024-12-31T24:00:60Z", "2025-01-01T00:01:00Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(readAndFormat(c.input), c.expected) << c.input;
}

// Weekday and seconds may be left out, and two-digit years land in either century: 03 is 2003, 99
// is 1999. Rolling over also works here: 2020 has 29 days in February, so 31 Feb is 2 March, and
// hour 25 moves it to 01:00 on 3 March.
TEST(FeedDate, ReadsRfc822Forms) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"Tue, 10 Jun 2003 04:00:00 GMT", "2003-06-10T04:00:00Z"},
      {"Tue, 10 Jun 2003 04:00 GMT", "2003-06-10T04:00:00Z"},
      {"10 Jun 2003 04:00:00 GMT", "2003-06-10T04:00:00Z"},
      {"10 Jun 2003 04:00 +0000", "2003-06-10T04:00:00Z"},
      {"Tue, 10 Jun 03 04:00:00 UT", "2003-06-10T04:00:00Z"},
      {"Sat, 1 Jan 99 00:00:00 Z", "1999-01-01T00:00:00Z"},
      {"Wed, 02 Oct 2002 08:00:00 EST", "2002-10-02T13:00:00Z"},
      {"Wed, 02 Oct 2002 15:00:00 +0200", "2002-10-02T13:00:00Z"},
      {"Wed, 02 Oct 2002 15:00:00 -07:00", "2002-10-02T22:00:00Z"},
      {"Wed, 02 Oct 2002 08:00:00 PDT", "2002-10-02T15:00:00Z"},
      {"Wed, 02 Oct 2002 08:00:00 GMT+01:00", "2002-10-02T07:00:00Z"},
      {"wednesday,02 october 2002 08:00:00 gmt", "2002-10-02T08:00:00Z"},
      {"Mon, 31 Feb 2020  25:00:00 GMT", "2020-03-03T01:00:00Z"},
      // The weekday is not checked against the date.
      {"Fri, 10 Jun 2003 04:00:00 GMT", "2003-06-10T04:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(readAndFormat(c.input), c.expected) << c.input;
}

// One part that does not fit rejects the whole text; nothing is read up to the bad spot. Only
// surrounding whitespace is forgiven, as the W3C table shows.
TEST(FeedDate, UnreadableTextsGiveNoDate) {
  const char* inputs[] = {
      "",
      "   ",
      "yesterday",
      "2024-05-07T12:30:45",   // a time needs a zone
      "2024-05-07 12:30:45Z",  // a space is no "T"
      "2024-5-7",
      "24-05-07",
      "2024-05-07T12:30:45Zjunk",
      "2024-05-07T12:30:45.Z",
      "2024-05-07T12:30:45+2",
      "2024-05-07T12:30:45 XYZ",
      "Tue, 10 Jun 2003 04:00:00",     // no zone
      "Tue 10 Jun 2003 04:00:00 GMT",  // no comma after the weekday
      "Tue, 10 Jun 203 04:00:00 GMT",
      "Tue, 10 Foo 2003 04:00:00 GMT",
      "Xyz, 10 Jun 2003 04:00:00 GMT",
      "10 Jun 2003 GMT",
      "2003-06-10T04:00:00Z\x01x",
  };
  for (const char* input : inputs) EXPECT_EQ(FeedDate::parse(input), std::nullopt) << input;
}

// Times before 1970 must round down, not towards zero: -1 is the last millisecond of 1969. Zero
// milliseconds are not printed, and years beyond 9999 or below 0 get a sign.
TEST(FeedDate, FormatsMillisecondsAndYearsOutsideFourDigits) {
  struct Case {
    std::int64_t millis;
    const char* expected;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1, "1970-01-01T00:00:00.001Z"},
      {1'714'564'800'250, "2024-05-01T12:00:00.250Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {253'402'300'800'000, "+10000-01-01T00:00:00Z"},
      {-62'198'755'200'000, "-0001-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(calendar::formatInstant(c.millis), c.expected) << c.millis;
}

}  // namespace
}  // namespace tidecaster
