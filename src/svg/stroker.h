// The outline of a solid stroke as small convex polygons of one orientation
// (segment quadrilaterals, join and cap pieces), whose union the nonzero rule
// fills. Built around device-space polylines, so the width is uniform in pixels.
#pragma once

#include <string_view>

#include "svg/point_budget.h"
#include "svg/shape.h"

namespace tidecaster::svg {

struct StrokeStyle {
  std::string_view lineCap = "butt";    // "round", "square", else butt
  std::string_view lineJoin = "miter";  // "round"; "miter…" or "arcs" miter; else bevel
  double miterLimit = 4;                // at least 1
};

// The stroke polygons of every subpath of the shape at this device width
// (> 0). Every polygon's points count against the budget (IoError "SVG is too
// complex" beyond it).
Polygons stroke(const Shape& shape, const StrokeStyle& style, double width, PointBudget& budget);

}  // namespace tidecaster::svg
