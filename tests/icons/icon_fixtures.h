// Reads the committed icon fixtures (made by fixtures/make_fixtures.py).
#pragma once

#include <string>
#include <string_view>

#include "testing/temp_dir.h"

namespace tidecaster {

inline std::string iconFixture(std::string_view name) {
  return testing::readFile(std::filesystem::path(TIDECASTER_ICON_FIXTURES) / name);
}

// The 9 × 9 RGBA picture of the fixture script, as a pixel.
inline std::uint32_t formula9(std::uint32_t x, std::uint32_t y) {
  std::uint32_t r = x * 28, g = y * 28, b = (x * y * 7) & 0xFF, a = 255 - x * y * 3;
  return a << 24 | r << 16 | g << 8 | b;
}

}  // namespace tidecaster
