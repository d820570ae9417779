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
};

// Blends the paint wherever coverage × clip is positive, asking the paint for
// the pixel centre only there. Nothing happens without coverage; no clip mask
// means nothing is clipped. Masks must match the planes' size (ArgumentError).
void composite(Planes& planes, const Mask& coverage, const Paint& paint, const Mask& clip);

}  // namespace tidecaster::svg
