// The percentage references of one SVG document: the width and height of the
// root's effective viewBox.
#pragma once

#include <cmath>

namespace tidecaster::svg {

struct Viewport {
  double width = 100;
  double height = 100;

  // √((width² + height²) / 2): the reference of percentages that are neither
  // horizontal nor vertical (radii, stroke widths).
  double diagonal() const { return std::sqrt((width * width + height * height) / 2); }
};

}  // namespace tidecaster::svg
