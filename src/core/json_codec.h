// The program's one JSON codec: strict parsing (repeated member names and text
// after the root value are errors; messages name line and column) and the one
// output layout shared by files, webhook bodies and admin replies.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace tidecaster::JsonCodec {

// Deepest nesting of arrays and objects that parse accepts.
inline constexpr int kMaxDepth = 512;

// Parses one JSON value from bytes (UTF-8 with an optional byte-order mark, or
// UTF-16/UTF-32 recognised from the first bytes). Throws IoError.
Json parse(std::string_view bytes);

// Appends the value in the output layout to out.
void write(const Json& value, std::string& out);
std::string toText(const Json& value);

}  // namespace tidecaster::JsonCodec
