/*
 * Turns the date text of a feed into epoch milliseconds. The trimmed text goes to the W3C reader
 * first and to the RFC 822 reader when that gives nothing; both walk a Scanner over the text and
 * fill a Fields value, which epochMillis combines into one instant. A reader succeeds only when it
 * has consumed the whole text, so trailing characters make it fail. Ranges are not checked while
 * reading, because the arithmetic afterwards carries an excess into the next unit.
 */
#include "poller/feed_date.h"

#include <array>

#include "core/calendar.h"
#include "core/text.h"

namespace tidecaster::FeedDate {
namespace {

// Field values as read; anything out of range rolls over when combined.
struct Fields {
  // The defaults complete a shortened date: "2024" alone becomes 1 January 2024, 00:00 UTC.
  std::int64_t year = 1970;
  std::int64_t month = 1;
  std::int64_t day = 1;
  std::int64_t hour = 0;
  std::int64_t minute = 0;
  std::int64_t second = 0;
  std::int64_t millis = 0;
  std::int64_t offsetMinutes = 0;
};

std::int64_t epochMillis(const Fields& f) {
  using calendar::floorDiv;
  // Counting months from zero lets floor division give the carry into the year: month 13 has index
  // 12, so one year more and month 1; month 0 has index -1, so one year less and month 12.
  // Division that truncates towards zero would leave month 0 as it is.
  const std::int64_t monthIndex = f.month - 1;
  const std::int64_t year = f.year + floorDiv(monthIndex, 12);
  const auto month = static_cast<int>(monthIndex - floorDiv(monthIndex, 12) * 12 + 1);
  const std::int64_t days = calendar::daysFromCivil(year, month, f.day);
  // The offset counts east of UTC and is therefore subtracted: 10:00 at +02:00 is 600 - 120 = 480
  // minutes, or 08:00 UTC. A negative result moves the instant into the day before.
  const std::int64_t minutes = f.hour * 60 + f.minute - f.offsetMinutes;
  return days * calendar::kMillisPerDay + (minutes * 60 + f.second) * 1000 + f.millis;
}

// Dates separate their fields by spaces or tabs only.
bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// A cursor over the date text; every read either consumes or leaves the cursor.
class Scanner {
 public:
  // Only a view is held, and letters() returns views into the same characters, so the text has to
  // outlive both.
  explicit Scanner(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ == text_.size(); }
  bool take(char c) {
    if (atEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // Between min and max decimal digits (max at most 9).
  std::optional<std::int64_t> digits(std::size_t min, std::size_t max,
                                     std::size_t* count = nullptr) {
    // Looks ahead without moving the cursor, so a run shorter than min consumes nothing. It stops
    // at max even if more digits follow: digits(4, 4) on "20240" gives 2024 and leaves "0" for the
    // next read to reject.
    std::size_t n = 0;
    std::int64_t value = 0;
    while (n < max && pos_ + n < text_.size() && text_[pos_ + n] >= '0' && text_[pos_ + n] <= '9') {
      value = value * 10 + (text_[pos_ + n] - '0');
      ++n;
    }
    if (n < min) return std::nullopt;
    pos_ += n;
    if (count) *count = n;
    return value;
  }
  // May return an empty view: rfc822 takes that as a date without a day name.
  std::string_view letters() {
    const std::size_t start = pos_;
    while (!atEnd() && ((text_[pos_] >= 'a' && text_[pos_] <= 'z') ||
                        (text_[pos_] >= 'A' && text_[pos_] <= 'Z'))) {
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }
  // Skips blanks; false when there were fewer than min.
  bool blanks(std::size_t min) {
    std::size_t n = 0;
    while (!atEnd() && isSpaceOrTab(text_[pos_])) ++pos_, ++n;
    return n >= min;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct NamedOffset {
  std::string_view name;
  int minutes;
};

// Minutes east of UTC. The array size has to match the list: a larger one would add entries with
// an empty name and offset 0, and a date without a zone could then match them as UTC.
constexpr std::array<NamedOffset, 29> kZones = {{
    {"Z", 0},       {"UT", 0},      {"UTC", 0},    {"GMT", 0},    {"EST", -300}, {"EDT", -240},
    {"CST", -360},  {"CDT", -300},  {"MST", -420}, {"MDT", -360}, {"PST", -480}, {"PDT", -420},
    {"AKST", -540}, {"AKDT", -480}, {"HST", -600}, {"WET", 0},    {"WEST", 60},  {"CET", 60},
    {"CEST", 120},  {"MET", 60},    {"MEST", 120}, {"EET", 120},  {"EEST", 180}, {"MSK", 180},
    {"JST", 540},   {"AEST", 600},  {"AEDT", 660}, {"NZST", 720}, {"NZDT", 780},
}};

// The order carries the meaning, since position plus one is the month number. For kDays only the
// presence of a name matters.
constexpr std::array<std::string_view, 12> kMonths = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

constexpr std::array<std::string_view, 7> kDays = {"monday", "tuesday",  "wednesday", "thursday",
                                                   "friday", "saturday", "sunday"};

// An English name, whole or its first three letters, ignoring case; 1-based.
template <std::size_t N>
std::optional<int> englishName(std::string_view word,
                               const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    // "Sep" and "September" match, but "Sept" does not.
    if (equalsIgnoreAsciiCase(word, names[i]) ||
        equalsIgnoreAsciiCase(word, names[i].substr(0, 3))) {
      return static_cast<int>(i + 1);
    }
  }
  return std::nullopt;
}

// "+hh:mm", "+hhmm" (or "-"), after the sign; minutes east of UTC.
std::optional<std::int64_t> numericOffset(Scanner& in, bool negative) {
  const auto hours = in.digits(2, 2);
  if (!hours) return std::nullopt;
  // The colon is optional, so the result of take is not needed: "05:30" and "0530" both give 5 *
  // 60 + 30 = 330.
  in.take(':');
  const auto minutes = in.digits(2, 2);
  if (!minutes) return std::nullopt;
  const std::int64_t offset = *hours * 60 + *minutes;
  return negative ? -offset : offset;
}

// A zone name ("GMT", "EST", ..., also "GMT+01:00") or a signed numeric offset.
std::optional<std::int64_t> zone(Scanner& in) {
  if (in.take('+')) return numericOffset(in, false);
  if (in.take('-')) return numericOffset(in, true);
  const std::string_view name = in.letters();
  for (const NamedOffset& z : kZones) {
    if (!equalsIgnoreAsciiCase(name, z.name)) continue;
    // Names at offset 0, such as "GMT", may carry a numeric offset, which then replaces the zero.
    // "Z" and the other zones return at once, and a sign left behind them fails the caller's atEnd
    // test.
    if (z.minutes == 0 && name.size() > 1) {
      if (in.take('+')) return numericOffset(in, false);
      if (in.take('-')) return numericOffset(in, true);
    }
    return z.minutes;
  }
  // An unknown or missing name rejects the whole date instead of passing as UTC.
  return std::nullopt;
}

// A year, year and month, full date, or full date with time and zone.
std::optional<Fields> w3c(std::string_view text) {
  Scanner in(text);
  Fields f;
  const auto year = in.digits(4, 4);
  if (!year) return std::nullopt;
  f.year = *year;
  if (in.atEnd()) return f;
  const auto month = in.take('-') ? in.digits(2, 2) : std::nullopt;
  if (!month) return std::nullopt;
  f.month = *month;
  if (in.atEnd()) return f;
  const auto day = in.take('-') ? in.digits(2, 2) : std::nullopt;
  if (!day) return std::nullopt;
  f.day = *day;
  if (in.atEnd()) return f;
  if (!in.take('T') && !in.take('t')) return std::nullopt;
  const auto hour = in.digits(2, 2);
  const auto minute = hour && in.take(':') ? in.digits(2, 2) : std::nullopt;
  if (!minute) return std::nullopt;
  f.hour = *hour;
  f.minute = *minute;
  if (in.take(':')) {
    const auto second = in.digits(2, 2);
    if (!second) return std::nullopt;
    f.second = *second;
    if (in.take('.')) {
      std::size_t count = 0;
      auto fraction = in.digits(1, 9, &count);
      if (!fraction) return std::nullopt;
      // Scales the fraction to three digits: ".5" goes from 5 to 500, and ".123456" is cut, not
      // rounded, to 123.
      for (; count > 3; --count) *fraction /= 10;
      for (; count < 3; ++count) *fraction *= 10;
      f.millis = *fraction;
    }
  }
  // Once there is a time the zone is required, so "2024-05-01T10:00" is refused while "2024-05-01"
  // is accepted.
  const auto offset = zone(in);
  if (!offset || !in.atEnd()) return std::nullopt;
  f.offsetMinutes = *offset;
  return f;
}

// "[EEE, ]dd MMM yy HH:mm[:ss] z" with two- or four-digit years.
std::optional<Fields> rfc822(std::string_view text) {
  Scanner in(text);
  Fields f;
  const std::string_view dayName = in.letters();
  if (!dayName.empty()) {
    // The day name has to exist and be followed by a comma, but it is not compared with the date
    // that follows.
    if (!englishName(dayName, kDays) || !in.take(',')) return std::nullopt;
    in.blanks(0);
  }
  const auto day = in.digits(1, 2);
  if (!day || !in.blanks(1)) return std::nullopt;
  const auto month = englishName(in.letters(), kMonths);
  if (!month || !in.blanks(1)) return std::nullopt;
  // The digit count separates texts of equal value: "24" means 2024, while "0024" stays the year
  // 24.
  std::size_t yearDigits = 0;
  const auto year = in.digits(2, 4, &yearDigits);
  if (!year || yearDigits == 3 || !in.blanks(1)) return std::nullopt;
  // Two-digit years: 50 to 99 are 1950 to 1999, the rest 2000 to 2049.
  f.year = yearDigits == 4 ? *year : (*year < 50 ? 2000 + *year : 1900 + *year);
  f.month = *month;
  f.day = *day;
  const auto hour = in.digits(1, 2);
  const auto minute = hour && in.take(':') ? in.digits(1, 2) : std::nullopt;
  if (!minute) return std::nullopt;
  f.hour = *hour;
  f.minute = *minute;
  if (in.take(':')) {
    const auto second = in.digits(1, 2);
    if (!second) return std::nullopt;
    f.second = *second;
  }
  if (!in.blanks(1)) return std::nullopt;
  const auto offset = zone(in);
  if (!offset || !in.atEnd()) return std::nullopt;
  f.offsetMinutes = *offset;
  return f;
}

}  // namespace

std::optional<std::int64_t> parse(std::string_view text) {
  text = trimControl(text);
  // No text fits both forms: this one needs four leading digits, the other allows two at most
  // before a blank.
  if (auto fields = w3c(text)) return epochMillis(*fields);
  if (auto fields = rfc822(text)) return epochMillis(*fields);
  return std::nullopt;
}

}  // namespace tidecaster::FeedDate
