// The program's one JSON codec: strict parsing (repeated member names and text
// after the root value are errors; messages name line and column) and the one
// output layout shared by files, webhook bodies and admin replies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/limits.h"

namespace tidecaster::JsonCodec {

// The parse's limits (core/limits.h) under the codec's names.
inline constexpr int kMaxDepth = limits::kMaxJsonDepth;
inline constexpr std::size_t kMaxTreeBytesPerInputByte = limits::kMaxJsonTreeBytesPerInputByte;
inline constexpr std::size_t kTreeAllowanceBytes = limits::kMaxJsonTreeAllowanceBytes;

// Parses one JSON value from bytes (UTF-8 with an optional byte-order mark, or
// UTF-16/UTF-32 recognised from the first bytes). Throws IoError.
Json parse(std::string_view bytes);

// Appends the value in the output layout to out.
void write(const Json& value, std::string& out);
std::string toText(const Json& value);

// The layout in pieces, for a writer that joins an object from member texts
// made at different times; write() is built from the same pieces. Levels
// count indentation steps of the line on which a text starts.
//
// An object at level L with members: for member i, memberLead(i) and then
// its member text at level L + 1; then closeObject(L). Without members: kEmptyObject.
inline constexpr std::string_view kEmptyObject = "{ }";
std::string_view memberLead(std::size_t index);
void closeObject(int level, std::string& out);
// A member text: its indentation, the quoted name, " : " (writeMemberName),
// then the value as write() lays out a value that starts on that line.
void writeMemberName(std::string_view name, int level, std::string& out);
void writeMember(std::string_view name, const Json& value, int level, std::string& out);
void write(const Json& value, int level, std::string& out);

}  // namespace tidecaster::JsonCodec
