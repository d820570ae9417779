// The default configuration directory ("./.tidecaster" when the current
// directory is writable, else "~/.tidecaster") and the one-time copy of the
// older single-file layout into it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/file_descriptor.h"

namespace tidecaster::TidecasterMain {

// Temporary files of this module, created exclusively in the directory that
// they serve and removed again: the writability probe ".tidecaster" + digits
// + ".probe", and the copy of an older file ".tidecaster-migrate-" + digits +
// ".tmp".
inline constexpr std::string_view kProbePrefix = ".tidecaster";
inline constexpr std::string_view kProbeSuffix = ".probe";
inline constexpr std::string_view kCopyPrefix = ".tidecaster-migrate-";
inline constexpr std::string_view kCopySuffix = ".tmp";

// Chosen from the absolute current directory and, only when the current
// directory does not do, the user's home directory as the password database
// names it.
std::filesystem::path defaultConfigDirectory();

// current/".tidecaster" when the probe directory (that path when anything
// exists there, else current) is writable, else home()/".tidecaster"; home is
// asked only then.
std::filesystem::path defaultConfigDirectory(
    const std::filesystem::path& current, const std::function<std::filesystem::path()>& home,
    const std::function<bool(const std::filesystem::path&)>& isWritable = nullptr);

// Whether a new file can be created in directory. Never throws.
bool writable(const std::filesystem::path& directory);

// Makes the directory when missing (0700) and takes its exclusive lock: a
// flock on the directory itself, held while the returned descriptor stays
// open. The kernel drops it however the process ends (kill -9 included) and
// nothing is created for it, so nothing can be left behind to block the next
// start, nor be removed or replaced while the service runs. Another process
// holding it fails "Configuration directory " + directory + " is in use by
// another Tidecaster process". Throws IoError.
FileDescriptor lockConfigDirectory(const std::filesystem::path& directory);

// Copies ".tidecaster.json" and its two companions from the directory's
// parent once, when the directory has no "tidecaster.json" yet. Throws IoError.
void migrateDefaultConfig(const std::filesystem::path& directory);

// Copies one older file into place without replacing anything. A name that is
// there but cannot be followed counts as present and fails. Throws IoError.
void copyLegacy(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace tidecaster::TidecasterMain
