// The image that a rendering produces.
#pragma once

#include <cstdint>
#include <vector>

namespace tidecaster::svg {

// width × height pixels as 0xAARRGGBB, not premultiplied, rows top to bottom:
// pixel (x, y) is pixels[y · width + x].
struct Raster {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;
};

}  // namespace tidecaster::svg
