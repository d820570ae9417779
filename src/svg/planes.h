// The four drawing planes of one rendering and source-over compositing of a
// paint through coverage and clip masks onto them.
#pragma once

#include <vector>

#include "svg/mask.h"
#include "svg/paint.h"

namespace tidecaster::svg {

// width · height 32-bit floats each, row-major, all 0 at the start; red, green
// and blue hold colour premultiplied by alpha.
struct Planes {
  Planes(int width, int height);

  int width;
  int height;
  std::vector<float> red;
  std::vector<float> green;
  std::vector<float> blue;
  std::vector<float> alpha;
  // Every pixel outside it is still 0 in all four planes.
  PixelBox drawn;
};

// Blends the paint wherever coverage × clip is positive, within the coverage
// box (and the clip box), asking the paint for the pixel centre only there
// (once in all for a uniform paint). No clip mask means nothing is clipped.
// Masks must lie within the planes (ArgumentError).
void composite(Planes& planes, const MaskView& coverage, const Paint& paint, const Mask& clip);

}  // namespace tidecaster::svg
