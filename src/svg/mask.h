// Coverage and clip masks: width · height 32-bit floats in 0 … 1, one per
// raster pixel, row-major (pixel (x, y) at y · width + x). A null pointer is
// "none": nothing covered (coverage) or nothing clipped (clip). Masks are
// shared read-only once built.
#pragma once

#include <memory>
#include <vector>

namespace tidecaster::svg {

using Mask = std::shared_ptr<const std::vector<float>>;

}  // namespace tidecaster::svg
