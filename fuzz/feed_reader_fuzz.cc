// Feeds arbitrary bytes to the feed reader: it must fail cleanly, with a
// message that ends on a character boundary, or return payloads whose JSON
// text reads back (valid UTF-8) and keys of 64 hex digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/error.h"
#include "core/hash.h"
#include "core/json_codec.h"
#include "core/text.h"
#include "poller/feed_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tidecaster::FeedReader::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidecaster;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  FeedReader::Document doc;
  try {
    doc = FeedReader::read("https://example.com/feed.xml", bytes);
  } catch (const Error& e) {
    const std::string message = e.message().value_or("");
    if (cutAtCharacterBoundary(message) != message) std::abort();
    return 0;
  }
  for (const FeedReader::Entry& entry : doc.entries) {
    if (!isSha256Hex(entry.key) || entry.payload.size() != 11) std::abort();
    if (!(JsonCodec::parse(JsonCodec::toText(entry.payload)) == entry.payload)) std::abort();
  }
  return 0;
}
