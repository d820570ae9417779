// The flattened geometry of one SVG element: device-space subpaths with their
// closed flags and the user-space bounds of every point.
#pragma once

#include <vector>

namespace tidecaster::svg {

// minX, minY, maxX, maxY in an element's user space.
struct Bounds {
  double minX = 0;
  double minY = 0;
  double maxX = 0;
  double maxY = 0;
};

// Device-space polygons or polylines, each x0, y0, x1, y1, … in pixels.
using Polygons = std::vector<std::vector<double>>;

struct Shape {
  // Every subpath holds at least one point; a closed one implies the edge from
  // its last point back to its first.
  Polygons paths;
  // One flag per subpath: ended by a close (Z, rect, circle, ellipse, polygon).
  std::vector<bool> closed;
  // Covers every added point (flattened curve points, not control points).
  Bounds bounds;
};

}  // namespace tidecaster::svg
