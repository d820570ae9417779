// Any bytes: the JSON reader either parses them or fails with IoError, and
// what it parses writes and reads back to the same value. The same bytes as
// a string, valid UTF-8 or not, are written so that the reader takes them
// back, each malformed byte as U+FFFD.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/error.h"
#include "core/json_codec.h"
#include "core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidecaster;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!(JsonCodec::parse(JsonCodec::toText(Json(bytes))) == Json(toValidUtf8(bytes)))) std::abort();
  Json value;
  try {
    value = JsonCodec::parse(bytes);
  } catch (const IoError&) {
    return 0;
  }
  std::string text = JsonCodec::toText(value);
  if (!(JsonCodec::parse(text) == value)) std::abort();
  if (JsonCodec::toText(JsonCodec::parse(text)) != text) std::abort();
  return 0;
}
