// Reading and crash-safe writing of the program's JSON files, all in the one
// codec's rules and layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/json.h"

namespace tidecaster::JsonFiles {

// The JSON value held in the file. Throws IoError when the file cannot be
// read (not a regular file or above maxBytes, the cap that each file's owner
// names: files::readRegular), is not one JSON value, or holds nothing ("Empty
// JSON file: " + path).
Json read(const std::filesystem::path& path, std::int64_t maxBytes);

// The value of bytes read from path, with read()'s messages.
Json parse(const std::filesystem::path& path, std::string_view bytes);

// Replaces the file with the value's text; see files::replaceAtomically.
void write(const std::filesystem::path& path, const Json& value);

}  // namespace tidecaster::JsonFiles
