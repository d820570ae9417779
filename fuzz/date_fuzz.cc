// Dates: any text through the instant reader and the feed date reader, and
// the first eight bytes as an instant. Every instant, read or given, is
// written as a text that the instant reader takes back to that instant; the
// feed date reader reads the texts of years 0 to 9999 to it as well.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/calendar.h"
#include "poller/feed_date.h"

namespace {

using namespace tidecaster;

void checkWritten(std::int64_t instant) {
  const std::string text = calendar::formatInstant(instant);
  if (calendar::parseInstant(text) != instant) std::abort();
  const bool fourDigitYear = text.size() > 4 && text[4] == '-';
  if (fourDigitYear && FeedDate::parse(text) != instant) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (std::optional<std::int64_t> instant = calendar::parseInstant(text)) checkWritten(*instant);
  if (std::optional<std::int64_t> instant = FeedDate::parse(text)) checkWritten(*instant);
  if (size >= sizeof(std::int64_t)) {
    std::int64_t instant = 0;
    std::memcpy(&instant, data, sizeof instant);
    checkWritten(instant);
  }
  return 0;
}
