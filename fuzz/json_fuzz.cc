// Any bytes: the JSON reader either parses them or fails with IoError, and
// what it parses writes and reads back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/error.h"
#include "core/json_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidecaster;
  Json value;
  try {
    value = JsonCodec::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const IoError&) {
    return 0;
  }
  std::string text = JsonCodec::toText(value);
  if (!(JsonCodec::parse(text) == value)) std::abort();
  if (JsonCodec::toText(JsonCodec::parse(text)) != text) std::abort();
  return 0;
}
