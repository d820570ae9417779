// The SVG rasterizer's entry points, as the icon decoder calls them.
#pragma once

#include <string_view>

#include "svg/icon_raster.h"

namespace tidecaster {

class SvgRenderer {
 public:
  // Whether the bytes look like an SVG document. No I/O, never fails.
  static bool looksLikeSvg(std::string_view bytes);
  // Renders SVG bytes into a raster whose longer side is size pixels; fails
  // with IoError.
  static IconRaster render(std::string_view bytes, int size);
};

}  // namespace tidecaster
