// Builds one element's Shape: transforms every user-space point by the
// element's matrix, flattens Bézier curves and elliptical arcs into straight
// segments, tracks the user-space bounds and counts each point against the
// document's budget.
#pragma once

#include <optional>
#include <vector>

#include "svg/matrix.h"
#include "svg/point_budget.h"
#include "svg/shape.h"

namespace tidecaster::svg {

class PathBuilder {
 public:
  PathBuilder(PointBudget& budget, const Matrix& matrix);

  // Ends the open subpath (stored open) and starts a new one with this point.
  void moveTo(double x, double y);
  void lineTo(double x, double y);
  void cubicTo(double x1, double y1, double x2, double y2, double x, double y);
  void quadTo(double x1, double y1, double x, double y);
  // The elliptical arc of SVG path data from the current point to (x, y).
  void arcTo(double rx, double ry, double rotationDegrees, bool largeArc, bool sweep, double x,
             double y);
  // Ends the open subpath as closed; the current point returns to its start.
  void close();
  // The subpaths built so far, or none when no point was added.
  std::optional<Shape> finish();

  // The one point primitive: counts, widens the bounds, transforms, appends.
  void add(double x, double y);

  // User-space start of the current subpath ((0, 0) before any moveTo).
  Point start() const { return start_; }
  // User-space last point added ((0, 0) before any).
  Point current() const { return current_; }
  // √|a·d − b·c| of the matrix: its linear scale.
  double scale() const { return scale_; }

 private:
  void begin();
  void flush(bool closed);

  PointBudget& budget_;
  Matrix matrix_;
  double scale_;
  Polygons paths_;
  std::vector<bool> closed_;
  Bounds bounds_;
  std::vector<double> points_;  // device coordinates of the open subpath
  Point start_;
  Point current_;
};

// The signed angle in radians from vector u to vector v.
double angle(double ux, double uy, double vx, double vy);

}  // namespace tidecaster::svg
