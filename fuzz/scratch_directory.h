// Where a fuzz target that needs files keeps them: a directory of its own,
// named after the target and the process so that parallel runs never meet,
// in memory where /dev/shm is. The target empties it before each input.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

inline std::filesystem::path scratchDirectory(std::string_view target) {
  std::error_code error;
  std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                                               : std::filesystem::temp_directory_path();
  return base / ("tidecaster-" + std::string(target) + "-" + std::to_string(::getpid()));
}
