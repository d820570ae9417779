// Coverage and clip masks: one 32-bit float in 0 … 1 per raster pixel, stored
// only over the box of pixels that a shape or clip path can reach; every pixel
// outside the box is 0. A null Mask is "none": nothing covered (coverage) or
// nothing clipped (clip). Masks are shared read-only once built.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace tidecaster::svg {

// The raster pixels [left, right) × [top, bottom); empty when it holds none.
struct PixelBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  bool empty() const { return left >= right || top >= bottom; }
  int width() const { return empty() ? 0 : right - left; }
  int height() const { return empty() ? 0 : bottom - top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  // Whether every pixel of inner lies in this box (an empty inner always does).
  bool holds(const PixelBox& inner) const {
    return inner.empty() || (inner.left >= left && inner.right <= right && inner.top >= top &&
                             inner.bottom <= bottom);
  }
  PixelBox intersect(const PixelBox& o) const {
    return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
            std::min(bottom, o.bottom)};
  }
  // The smallest box holding both; an empty box adds nothing.
  PixelBox unite(const PixelBox& o) const {
    if (o.empty()) return *this;
    if (empty()) return o;
    return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
            std::max(bottom, o.bottom)};
  }
};

// A read-only look at mask values: the value of pixel (x, y) in box is
// data[(y − box.top) · stride + x − box.left]; outside box it is 0. Valid as
// long as the storage it looks at.
struct MaskView {
  PixelBox box;
  const float* data = nullptr;
  size_t stride = 0;

  float at(int x, int y) const {
    if (!box.contains(x, y)) return 0;
    return data[static_cast<size_t>(y - box.top) * stride + static_cast<size_t>(x - box.left)];
  }
  const float* row(int y) const { return data + static_cast<size_t>(y - box.top) * stride; }
};

// Mask values held over their box alone, row by row.
struct MaskRegion {
  PixelBox box;
  std::vector<float> values;  // box.width() · box.height()

  MaskView view() const { return {box, values.data(), static_cast<size_t>(box.width())}; }
};

using Mask = std::shared_ptr<const MaskRegion>;

// A copy of the values that view shows.
Mask copyMask(const MaskView& view);

}  // namespace tidecaster::svg
