// The geometry of one SVG shape element (path, rect, circle, ellipse, line,
// polyline, polygon) as a flattened device-space Shape.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "svg/matrix.h"
#include "svg/path_builder.h"
#include "svg/point_budget.h"
#include "svg/shape.h"
#include "svg/viewport.h"

namespace tidecaster::svg {

// The value of an element's attribute with this local name in no namespace,
// or none when the element has no such attribute.
using AttributeReader = std::function<std::optional<std::string>(std::string_view name)>;

// The shape of the element named localName (exact case) under the matrix, or
// none for other names, degenerate geometry (non-positive sizes, no points)
// and singular or non-finite matrices. Percentages refer to the viewport.
// Throws IoError "SVG is too complex" when the points exceed the budget.
std::optional<Shape> shape(std::string_view localName, const AttributeReader& attribute,
                           const Matrix& matrix, const Viewport& viewport, PointBudget& budget);

// Appends one closed ellipse of four cubic curves, starting on the positive x
// axis and turning towards positive y first.
void ellipse(PathBuilder& builder, double cx, double cy, double rx, double ry);

}  // namespace tidecaster::svg
