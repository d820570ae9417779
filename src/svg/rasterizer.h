// Scan conversion of device-space polygons into coverage masks with 4 × 4
// sub-samples per pixel, under the nonzero or the even-odd rule.
#pragma once

#include "svg/mask.h"
#include "svg/shape.h"

namespace tidecaster::svg {

// Coverage k / 16 per pixel of a width × height raster. Every polygon is taken
// as closed; those of fewer than three points are ignored, as are sides with a
// non-finite coordinate. None when nothing is covered.
Mask rasterize(const Polygons& polygons, bool evenOdd, int width, int height);

}  // namespace tidecaster::svg
