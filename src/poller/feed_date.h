// Dates of feed documents: reads the W3C date-time and RFC 822 forms (fields
// out of range roll over into the next unit). Payloads carry the result as
// calendar::formatInstant writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tidecaster::FeedDate {

// Epoch milliseconds of a date text, trimmed first; absent when no form reads
// the whole text.
std::optional<std::int64_t> parse(std::string_view text);

}  // namespace tidecaster::FeedDate
