// The default configuration directory ("./.tidecaster" when the current
// directory is writable, else "~/.tidecaster") and the one-time copy of the
// older single-file layout into it.
#pragma once

#include <filesystem>
#include <functional>

namespace tidecaster::TidecasterMain {

// Chosen from the absolute current directory and the user's home directory
// as the password database names it.
std::filesystem::path defaultConfigDirectory();

// current/".tidecaster" when the probe directory (that path when anything
// exists there, else current) is writable, else home/".tidecaster".
std::filesystem::path defaultConfigDirectory(
    const std::filesystem::path& current, const std::filesystem::path& home,
    const std::function<bool(const std::filesystem::path&)>& isWritable = nullptr);

// Whether a new file can be created in directory. Never throws.
bool writable(const std::filesystem::path& directory);

// Copies ".tidecaster.json" and its two companions from the directory's
// parent once, when the directory has no "tidecaster.json" yet. Throws IoError.
void migrateDefaultConfig(const std::filesystem::path& directory);

// Copies one older file into place without replacing anything. Throws IoError.
void copyLegacy(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace tidecaster::TidecasterMain
