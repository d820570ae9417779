/*
 * Converts between milliseconds since 1970 and UTC instant text, by way of a count of days.
 * Parsing reads the fields through a cursor, checks their ranges and turns the date into days;
 * formatting splits off the days with a floored division and turns them into a date. Both date
 * conversions count years from March in eras of 400 years, or 146,097 days, which puts the leap
 * day at the end of a year.
 */
#include "core/calendar.h"

namespace tidecaster::calendar {
namespace {

bool readDigits(std::string_view text, std::size_t pos, std::size_t count, std::int64_t& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// A cursor over an instant text; every read either consumes or fails.
class InstantCursor {
 public:
  explicit InstantCursor(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ == text_.size(); }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  // c, or its lower-case form for a letter.
  bool expect(char c) {
    // Setting bit 0x20 turns T into t and Z into z; the characters '-', ':' and '.' already have
    // it and stay themselves.
    if (pos_ >= text_.size() || (text_[pos_] != c && text_[pos_] != (c | 0x20))) return false;
    ++pos_;
    return true;
  }
  bool field(std::int64_t& value) {
    if (!readDigits(text_, pos_, 2, value)) return false;
    pos_ += 2;
    return true;
  }
  // Four digits, or a sign and four to nine digits.
  bool year(std::int64_t& value) {
    if (!peek('+') && !peek('-')) {
      if (!readDigits(text_, pos_, 4, value)) return false;
      pos_ += 4;
      return true;
    }
    bool negative = peek('-');
    // Counting first means the read below cannot fail, and the cap of nine digits keeps the later
    // day arithmetic within 64 bits.
    std::size_t digits = countDigits(pos_ + 1);
    if (digits < 4 || digits > 9) return false;
    readDigits(text_, pos_ + 1, digits, value);
    if (negative) value = -value;
    pos_ += 1 + digits;
    return true;
  }
  // One to nine digits of a fraction of a second, as milliseconds.
  bool fraction(std::int64_t& millis) {
    std::size_t digits = countDigits(pos_);
    if (digits < 1 || digits > 9) return false;
    millis = 0;
    // Pads or cuts to three digits without rounding: "5" gives 500 and "1239" gives 123.
    for (std::size_t i = 0; i < 3; ++i) millis = millis * 10 + (i < digits ? text_[pos_ + i] - '0' : 0);
    pos_ += digits;
    return true;
  }

 private:
  std::size_t countDigits(std::size_t from) const {
    std::size_t n = 0;
    while (from + n < text_.size() && text_[from + n] >= '0' && text_[from + n] <= '9') ++n;
    return n;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Writes value (not negative) in at least width digits; returns the end.
char* putDigits(char* out, std::int64_t value, int width) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) *out++ = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

}  // namespace

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division rounds toward zero, so -1 / 400 gives 0 and is corrected to -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool isLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, as it indexes the table.
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

std::int64_t daysFromCivil(std::int64_t year, int month, std::int64_t day) {
  // January and February belong to the March-based year before.
  year -= month <= 2;
  const std::int64_t era = floorDiv(year, 400);
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t shiftedMonth = (month + 9) % 12;  // March is 0
  // The fraction gives the days before a month counted from March: 0 for March, 31 for April, 61
  // for May.
  const std::int64_t dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // Moves day 0 from 1 March of year 0 to 1 January 1970, which has era 4 and day 135,080 of it:
  // 584,388 + 135,080 - 719,468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

CivilDate civilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = floorDiv(days, 146097);
  const std::int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing by 365. The last day of an era, 146,096, becomes
  // 145,999 and gives year 399; undivided by these terms it would give 400.
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverts the month formula: day 30 gives March and day 31 gives April.
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2), month, day};
}

std::string formatInstant(std::int64_t epochMillis) {
  // Flooring puts -1 ms on day -1, so it prints as 1969-12-31T23:59:59.999Z.
  const std::int64_t days = floorDiv(epochMillis, kMillisPerDay);
  // From the remainder: days * kMillisPerDay leaves the 64-bit range on the
  // first day of it.
  std::int64_t millisOfDay = epochMillis % kMillisPerDay;
  if (millisOfDay < 0) millisOfDay += kMillisPerDay;
  const CivilDate date = civilFromDays(days);
  char text[48];
  char* p = text;
  // The parser reads more than four year digits only after a sign.
  if (date.year > 9999) *p++ = '+';
  if (date.year < 0) *p++ = '-';
  p = putDigits(p, date.year < 0 ? -date.year : date.year, 4);
  *p++ = '-';
  p = putDigits(p, date.month, 2);
  *p++ = '-';
  p = putDigits(p, date.day, 2);
  *p++ = 'T';
  p = putDigits(p, millisOfDay / 3'600'000, 2);
  *p++ = ':';
  p = putDigits(p, millisOfDay / 60'000 % 60, 2);
  *p++ = ':';
  p = putDigits(p, millisOfDay / 1000 % 60, 2);
  if (millisOfDay % 1000 != 0) {
    *p++ = '.';
    p = putDigits(p, millisOfDay % 1000, 3);
  }
  *p++ = 'Z';
  return std::string(text, p);
}

std::optional<std::int64_t> parseInstant(std::string_view text) {
  InstantCursor in(text);
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
  if (!in.year(year) || !in.expect('-') || !in.field(month) || !in.expect('-') || !in.field(day) ||
      !in.expect('T') || !in.field(hour) || !in.expect(':') || !in.field(minute)) {
    return std::nullopt;
  }
  if (in.expect(':')) {
    if (!in.field(second)) return std::nullopt;
    if (in.expect('.') && !in.fraction(millis)) return std::nullopt;
  }
  if (!in.expect('Z') || !in.atEnd()) return std::nullopt;
  // The month is checked before daysInMonth() uses it. Hour 24 and second 60 are refused.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, static_cast<int>(month)) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  // Before the epoch the day's start alone may lie beyond the range while the
  // instant does not: count from the end of the day instead.
  const std::int64_t days = daysFromCivil(year, static_cast<int>(month), day);
  const bool before = days < 0;
  std::int64_t result = 0;
  // For the last millisecond of 1969, days is -1: the product is 0, and adding 86,399,999 -
  // 86,400,000 gives -1.
  if (__builtin_mul_overflow(days + before, kMillisPerDay, &result) ||
      __builtin_add_overflow(result, ((hour * 60 + minute) * 60 + second) * 1000 + millis - before * kMillisPerDay,
                             &result)) {
    return std::nullopt;
  }
  return result;
}

}  // namespace tidecaster::calendar
