/*
 * Checks how a Retry-After header becomes an absolute time in epoch milliseconds. Delays in
 * seconds and dates both end up between now and one day later. A value that cannot be read yields
 * now and one line on the error console, so each test captures that output along with the result.
 * The current time is passed in as a constant, which keeps the date cases independent of the real
 * clock.
 */
#include "net/retry_after.h"

#include <gtest/gtest.h>

#include "core/console.h"

namespace tidecaster {
namespace {

// 2015-10-21T07:28:00Z, a Wednesday.
constexpr std::int64_t kNow = 1445412480000;
// The upper bound of a result: 100000 seconds are 100,000,000 ms, more than this, and so come out
// as kNow + kDay.
constexpr std::int64_t kDay = 86'400'000;

ClientResponse withRetryAfter(std::vector<std::string> values) {
  ClientResponse response;
  response.status = 429;
  // An empty list leaves the response without the header, which is a different case from one empty
  // value.
  for (auto& value : values) response.headers.emplace_back("Retry-After", std::move(value));
  return response;
}

TEST(RetryAfter, ReadsDelaysAndDates) {
  struct Case {
    std::string value;
    std::int64_t expected;
  };
  // The largest 64-bit delay must be capped, not overflow when turned into milliseconds. Offsets
  // are subtracted: 08:38 at +0100 is 07:38 GMT, ten minutes ahead.
  const std::vector<Case> cases = {
      {"120", kNow + 120'000},
      {"0", kNow},
      {"-5", kNow},
      {"+7", kNow + 7'000},
      {"100000", kNow + kDay},
      {" \t60\r ", kNow + 60'000},
      {"9223372036854775807", kNow + kDay},
      {"-9223372036854775808", kNow},
      // Dates: ten minutes ahead, in the past, two days ahead.
      {"Wed, 21 Oct 2015 07:38:00 GMT", kNow + 600'000},
      {"Wed, 21 Oct 2015 07:18:00 GMT", kNow},
      {"Fri, 23 Oct 2015 07:28:00 GMT", kNow + kDay},
      // The lenient forms.
      {"wed, 21 oct 2015 07:38:00 gmt", kNow + 600'000},
      {"21 Oct 2015 07:38:00 GMT", kNow + 600'000},
      {"Thu, 22 Oct 2015 07:28 GMT", kNow + kDay},
      {"Thu, 1 Jan 1970 00:00:00 GMT", kNow},
      {"21 Oct 2015 08:38:00 +0100", kNow + 600'000},
      {"21 Oct 2015 06:38:00 -0100", kNow + 600'000},
      {"21 Oct 2015 07:29 GMT", kNow + 60'000},
  };
  for (const auto& c : cases) {
    console::Capture capture;
    EXPECT_EQ(retryAfter(withRetryAfter({c.value}), kNow), c.expected) << c.value;
    EXPECT_EQ(capture.errText(), "") << c.value;
  }
}

TEST(RetryAfter, IgnoresInvalidValuesAloud) {
  // One past either 64-bit limit is refused, not capped. Blanks around a number are accepted, but
  // one before a date is not.
  const std::vector<std::string> invalid = {
      "soon", "", "9223372036854775808", "-9223372036854775809", "1.5", "12 s", "+", "0x10",
      // A day name that does not match, impossible fields, other layouts.
      "Thu, 21 Oct 2015 07:38:00 GMT", "31 Apr 2015 07:38:00 GMT", "29 Feb 2015 07:38:00 GMT",
      "21 Oct 2015 24:00:00 GMT", "21 Oct 15 07:38:00 GMT", "021 Oct 2015 07:38:00 GMT",
      "21 Oct 2015 07:38:00 UTC", "21 Oct 2015 07:38:00", "21 Oct 2015 07:38:00 GMT x",
      "Wed,21 Oct 2015 07:38:00 GMT", " Wed, 21 Oct 2015 07:38:00 GMT", "21 Oct 2015 7:38:00 GMT",
      "Wednesday, 21-Oct-15 07:38:00 GMT", "Wed Oct 21 07:38:00 2015"};
  for (const auto& value : invalid) {
    console::Capture capture;
    EXPECT_EQ(retryAfter(withRetryAfter({value}), kNow), kNow) << value;
    // The result kNow is also what a valid "0" gives, so only this message shows that the value
    // was refused.
    EXPECT_EQ(capture.errText(), "Ignoring invalid Retry-After header: " + value + "\n");
  }
}

TEST(RetryAfter, ReadsOnlyTheFirstHeader) {
  console::Capture capture;
  EXPECT_EQ(retryAfter(withRetryAfter({"30", "soon"}), kNow), kNow + 30'000);
  // No header at all gives now in silence, whereas an empty value is reported.
  EXPECT_EQ(retryAfter(withRetryAfter({}), kNow), kNow);
  ClientResponse lowerCase;
  lowerCase.headers = {{"retry-after", "5"}};
  EXPECT_EQ(retryAfter(lowerCase, kNow), kNow + 5'000);
  EXPECT_EQ(capture.errText(), "");
}

TEST(RetryAfter, LeapDaysAndOffsetsAcrossMidnight) {
  constexpr std::int64_t kLeapNoon = 1709208000000;  // 2024-02-29T12:00:00Z, a Thursday
  console::Capture capture;
  EXPECT_EQ(retryAfter(withRetryAfter({"Thu, 29 Feb 2024 13:00:00 GMT"}), kLeapNoon),
            kLeapNoon + 3'600'000);
  // Half past midnight on 1 March at +1200 is 12:30 GMT on 29 February, 30 minutes after
  // kLeapNoon; the conversion has to step back over the month's end into the leap day.
  EXPECT_EQ(retryAfter(withRetryAfter({"Fri, 01 Mar 2024 00:30:00 +1200"}), kLeapNoon),
            kLeapNoon + 1'800'000);
  EXPECT_EQ(capture.errText(), "");
}

}  // namespace
}  // namespace tidecaster
