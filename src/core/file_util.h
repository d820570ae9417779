// Whole-file operations: reading, and crash-safe replacement through a
// temporary file beside the target.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tidecaster::files {

// The whole file; throws IoError naming the path.
std::string readAll(const std::filesystem::path& path);

// Replaces path with bytes so that it is, at every moment, absent, its old
// complete content or its new complete content: an exclusive 0600 temporary
// file "." + name + digits + ".tmp" in the same directory, written, synced,
// renamed over the target, and the directory synced. Creates missing
// directories (0700). Throws IoError; the temporary file never stays behind.
void replaceAtomically(const std::filesystem::path& path, std::string_view bytes);
// The same with the bytes given as pieces in order, written without joining
// them first (a large file assembled from kept parts).
void replaceAtomically(const std::filesystem::path& path, std::span<const std::string_view> pieces);

// Creates a new, empty file (exclusively, 0600) named prefix + random digits +
// suffix in directory and returns its path. Throws IoError.
std::filesystem::path createTemporary(const std::filesystem::path& directory, std::string_view prefix,
                                      std::string_view suffix);

// Syncs the written file source to disk, renames it over target (replacing
// a file or a symbolic link there) and syncs the directory. Throws IoError;
// removing source after a failure is left to the caller.
void commitReplacing(const std::filesystem::path& source, const std::filesystem::path& target);

// Creates a new file (exclusively, 0600) holding bytes, synced to disk.
// Throws IoError, also when the file exists; a partly written file is removed.
void writeNew(const std::filesystem::path& path, std::string_view bytes);

// Renames source to target unless target exists. Throws IoError.
void moveNoReplace(const std::filesystem::path& source, const std::filesystem::path& target);

// Creates a directory and its missing parents with permissions 0700.
void createDirectories(const std::filesystem::path& path);

}  // namespace tidecaster::files
