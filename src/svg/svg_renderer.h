// The SVG rasterizer's entry points, as the icon decoder calls them.
#pragma once

#include <string_view>

#include "svg/raster.h"

namespace tidecaster {

class SvgRenderer {
 public:
  // The rendered image: 0xAARRGGBB per pixel, not premultiplied, rows top to
  // bottom. The icon layer takes the pixels over as its IconRaster.
  using Raster = svg::Raster;

  // Whether the bytes look like an SVG document. No I/O, never fails.
  static bool looksLikeSvg(std::string_view bytes);
  // Renders SVG bytes into a raster whose longer side is size pixels; fails
  // with IoError.
  static Raster render(std::string_view bytes, int size);
};

}  // namespace tidecaster
