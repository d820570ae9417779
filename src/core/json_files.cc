/*
 * Reads, parses and writes JSON files by joining the file helpers to the codec; reading passes
 * through parse, which puts the path into the error messages.
 */
#include "core/json_files.h"

#include "core/error.h"
#include "core/file_util.h"
#include "core/json_codec.h"

namespace tidecaster::JsonFiles {

Json read(const std::filesystem::path& path, std::int64_t maxBytes) {
  return parse(path, files::readRegular(path, maxBytes));
}

Json parse(const std::filesystem::path& path, std::string_view bytes) {
  std::string_view text(bytes);
  // Only the emptiness test skips the mark; the codec gets the original bytes.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    throw IoError("Empty JSON file: " + path.string());
  }
  try {
    return JsonCodec::parse(bytes);
  } catch (const IoError& e) {
    throw IoError("Invalid JSON in " + path.string() + ": " + messageOrNull(e));
  }
}

void write(const std::filesystem::path& path, const Json& value) {
  std::string text;
  JsonCodec::write(value, text);
  files::replaceAtomically(path, text);
}

}  // namespace tidecaster::JsonFiles
