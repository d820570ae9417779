// The directory where a fuzz target keeps the files of one input: one per
// process, in memory where /dev/shm is; the target empties it itself.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tidecaster::fuzzing {

inline const std::filesystem::path& workDirectory(std::string_view target) {
  static const std::filesystem::path directory = [target] {
    std::error_code error;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                                                  : std::filesystem::temp_directory_path();
    return base / ("tidecaster-" + std::string(target) + "-" + std::to_string(::getpid()));
  }();
  return directory;
}

}  // namespace tidecaster::fuzzing
