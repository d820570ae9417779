// Dates of feed documents: reads the W3C date-time and RFC 822 forms (fields
// out of range roll over into the next unit) and writes instants as UTC text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidecaster::FeedDate {

// Epoch milliseconds of a date text, trimmed first; absent when no form reads
// the whole text.
std::optional<std::int64_t> parse(std::string_view text);

// "2024-05-01T12:00:00Z", or "2024-05-01T12:00:00.250Z" when the milliseconds
// are not zero; years past 9999 get a "+", years before 0 a "-".
std::string format(std::int64_t epochMillis);

}  // namespace tidecaster::FeedDate
