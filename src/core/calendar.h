// The proleptic Gregorian calendar and instants in UTC: days since the epoch
// and back, and the ISO-8601 instant text that payloads carry (written by
// formatInstant, read back by parseInstant). Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidecaster::calendar {

inline constexpr std::int64_t kMillisPerDay = 86'400'000;

// Rounds the quotient towards negative infinity (b > 0).
std::int64_t floorDiv(std::int64_t a, std::int64_t b);

bool isLeapYear(std::int64_t year);
// Days in month 1 to 12 of year.
int daysInMonth(std::int64_t year, int month);

// Days since 1970-01-01 of year-month-day, month 1 to 12; a day outside the
// month counts on from its first day.
std::int64_t daysFromCivil(std::int64_t year, int month, std::int64_t day);

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};
CivilDate civilFromDays(std::int64_t days);

// "2024-05-01T12:00:00Z", or "2024-05-01T12:00:00.250Z" when the milliseconds
// are not zero; years past 9999 get a "+", years before 0 a "-".
std::string formatInstant(std::int64_t epochMillis);

// An instant text in UTC as formatInstant writes it, also with a year of up to
// nine digits, without seconds, with one to nine fraction digits or with a
// lower-case "t" or "z"; fields must lie in range. Absent for anything else
// or an instant beyond the 64-bit range of epoch milliseconds.
std::optional<std::int64_t> parseInstant(std::string_view text);

}  // namespace tidecaster::calendar
