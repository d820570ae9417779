/*
 * Turns the value of a "Retry-After" header into an instant that is neither before now nor past
 * the cap. A whole number of seconds is tried first; any other value goes to the date parser,
 * which drives one cursor from left to right and gives up at the first mismatch. Both results are
 * clamped, so a reply with a past or far-off time cannot move the instant out of that range. A
 * value that is neither is logged and counts as no delay.
 */
#include "net/retry_after.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "core/calendar.h"
#include "core/console.h"
#include "core/text.h"
#include "net/limits.h"

namespace tidecaster {
namespace {

constexpr std::int64_t kMaxDelayMillis = limits::kMaxRetryAfterSeconds * 1000;
constexpr std::array<std::string_view, 7> kDays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

// The room left is found by subtraction, because adding first could itself overflow. This needs
// millis to be zero or more, which the clamped delay and the constant cap both are.
std::int64_t saturatingAdd(std::int64_t now, std::int64_t millis) {
  if (now > std::numeric_limits<std::int64_t>::max() - millis) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return now + millis;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the date text left to right; every step fails on a mismatch.
class DateCursor {
 public:
  explicit DateCursor(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ == text_.size(); }
  bool startsWithLetter() const {
    // Setting bit 0x20 folds an ASCII capital to its small letter ("M", 0x4D, becomes "m", 0x6D)
    // and leaves digits outside the range.
    return pos_ < text_.size() && ((text_[pos_] | 0x20) >= 'a' && (text_[pos_] | 0x20) <= 'z');
  }

  bool literal(std::string_view expected) {
    // The cursor moves only on a match, so the caller may try an optional part such as ":ss" and
    // go on from the same place. Near the end substr yields a shorter text, which compares
    // unequal.
    if (text_.substr(pos_, expected.size()) != expected) return false;
    pos_ += expected.size();
    return true;
  }

  // The index of the three-letter name found here, letter case ignored.
  template <std::size_t N>
  std::optional<int> name(const std::array<std::string_view, N>& names) {
    if (text_.size() - pos_ < 3) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) {
      bool same = true;
      for (std::size_t k = 0; k < 3; ++k) {
        // Only the text is folded, so the names in the table must be lower case.
        same = same && (text_[pos_ + k] | 0x20) == names[i][k];
      }
      if (same) {
        pos_ += 3;
        return static_cast<int>(i);
      }
    }
    return std::nullopt;
  }

  // From minDigits to maxDigits decimal digits, as many as there are.
  std::optional<int> number(std::size_t minDigits, std::size_t maxDigits) {
    // With at most four digits asked for, value cannot overflow an int.
    std::size_t count = 0;
    int value = 0;
    while (count < maxDigits && pos_ < text_.size() && isDigit(text_[pos_])) {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
      ++count;
    }
    if (count < minDigits) return std::nullopt;
    return value;
  }

  std::optional<char> sign() {
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) return text_[pos_++];
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// "[Day, ]d Mon yyyy hh:mm[:ss] zone" with zone "GMT" or +hhmm/-hhmm, letters
// in any case, as epoch milliseconds.
std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  DateCursor in(text);
  std::optional<int> weekday;
  if (in.startsWithLetter()) {
    weekday = in.name(kDays);
    if (!weekday || !in.literal(", ")) return std::nullopt;
  }
  auto day = in.number(1, 2);
  if (!day || !in.literal(" ")) return std::nullopt;
  auto month = in.name(kMonths);
  if (!month || !in.literal(" ")) return std::nullopt;
  auto year = in.number(4, 4);
  if (!year || !in.literal(" ")) return std::nullopt;
  auto hour = in.number(2, 2);
  if (!hour || !in.literal(":")) return std::nullopt;
  auto minute = in.number(2, 2);
  if (!minute) return std::nullopt;
  // Without ":ss" the seconds stay 0; a colon without two digits after it empties the optional,
  // and the next check refuses the date.
  std::optional<int> second = 0;
  if (in.literal(":")) second = in.number(2, 2);
  if (!second || !in.literal(" ")) return std::nullopt;
  int offsetMinutes = 0;
  if (auto sign = in.sign()) {
    auto hours = in.number(2, 2);
    auto minutes = in.number(2, 2);
    if (!hours || !minutes || *hours > 18 || *minutes > 59) return std::nullopt;
    // The sign covers hours and minutes alike: "-0530" gives -330.
    offsetMinutes = (*sign == '-' ? -1 : 1) * (*hours * 60 + *minutes);
  } else if (!in.name(std::array<std::string_view, 1>{"gmt"})) {
    return std::nullopt;
  }
  if (!in.atEnd()) return std::nullopt;

  int monthNumber = *month + 1;
  if (*day < 1 || *day > calendar::daysInMonth(*year, monthNumber) || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  // Days before 1970 are negative, hence the added 7 in the weekday check: day -1 gives (-1 + 7 +
  // 3) % 7 = 2, a Wednesday.
  std::int64_t days = calendar::daysFromCivil(*year, monthNumber, *day);
  // 1970-01-01 was a Thursday (index 3 from Monday).
  if (weekday && ((days % 7 + 7 + 3) % 7) != *weekday) return std::nullopt;
  std::int64_t seconds = days * 86'400 + *hour * 3'600 + *minute * 60 + *second;
  // The offset is subtracted to reach UTC: 12:00 +0200 is 10:00 GMT.
  return (seconds - std::int64_t{offsetMinutes} * 60) * 1000;
}

}  // namespace

std::int64_t retryAfter(const ClientResponse& response, std::int64_t now) {
  auto value = response.header("Retry-After");
  if (!value) return now;
  if (auto seconds = parseInteger(trimControl(*value))) {
    // Clamped before the multiplication, so a huge number cannot overflow and a negative one means
    // now.
    std::int64_t delay = std::clamp<std::int64_t>(*seconds, 0, limits::kMaxRetryAfterSeconds);
    return saturatingAdd(now, delay * 1000);
  }
  if (auto date = parseHttpDate(*value)) {
    return std::clamp(*date, now, saturatingAdd(now, kMaxDelayMillis));
  }
  console::err("Ignoring invalid Retry-After header: " + *value);
  return now;
}

}  // namespace tidecaster
