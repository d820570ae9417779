// The colour source of one fill or stroke.
#pragma once

#include <cstdint>

namespace tidecaster::svg {

class Paint {
 public:
  virtual ~Paint() = default;
  // The non-premultiplied 0xAARRGGBB colour at the device point (x, y), with the
  // element's opacities already folded into its alpha.
  virtual uint32_t argb(double x, double y) const = 0;
  // Whether argb is the same at every point, so that drawing asks for it once
  // and costs nothing per pixel beyond the blend.
  virtual bool uniform() const { return false; }
};

}  // namespace tidecaster::svg
