/*
 * Turns drawing commands into polygons in device coordinates, while the bounds and the current
 * point stay in user space. The line, curve and arc methods first call begin, which opens a
 * subpath if none is open, then send their points through add into points_. flush stores a
 * completed subpath in paths_ with its flag in closed_, and finish moves both into a Shape, so it
 * belongs last.
 */
#include "svg/path_builder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tidecaster::svg {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

// Minimum and maximum that keep a NaN once one was seen, so that bounds
// polluted by an overflowing arc stay recognisably unusable.
double stickyMin(double value, double current) {
  // With current NaN, std::min would return value and lose the NaN, hence the explicit test.
  if (std::isnan(value) || std::isnan(current)) return std::numeric_limits<double>::quiet_NaN();
  return std::min(value, current);
}

double stickyMax(double current, double value) {
  if (std::isnan(value) || std::isnan(current)) return std::numeric_limits<double>::quiet_NaN();
  return std::max(current, value);
}

// max(1, min(limit, ⌈value⌉)) as an integer; a NaN gives 1.
int stepCount(double value, int limit) {
  double steps = std::ceil(value);
  if (!(steps >= 1)) return 1;
  return steps >= limit ? limit : static_cast<int>(steps);
}

// Segments of a Bézier curve whose control polygon is `length` user units long.
int curveSteps(double length, double scale) { return stepCount(std::sqrt(length * scale * 2), 128); }

}  // namespace

PathBuilder::PathBuilder(PointBudget& budget, const Matrix& matrix)
    : budget_(budget),
      matrix_(matrix),
      scale_(std::sqrt(std::fabs(matrix.a * matrix.d - matrix.b * matrix.c))),
      bounds_{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
              -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()} {
  points_.reserve(32);
}

void PathBuilder::add(double x, double y) {
  // Counted first: when the budget throws, neither bounds nor points have changed.
  budget_.add(1);
  bounds_.minX = stickyMin(x, bounds_.minX);
  bounds_.minY = stickyMin(y, bounds_.minY);
  bounds_.maxX = stickyMax(bounds_.maxX, x);
  bounds_.maxY = stickyMax(bounds_.maxY, y);
  Point device = matrix_.apply(x, y);
  points_.push_back(device.x);
  points_.push_back(device.y);
  current_ = {x, y};
}

// After close no subpath is open, so in "M 5 5 L 9 5 Z L 5 9" the last line starts at (5, 5)
// again. Callers that read current_ must do so afterwards, because add changes it.
void PathBuilder::begin() {
  if (points_.empty()) add(start_.x, start_.y);
}

void PathBuilder::moveTo(double x, double y) {
  if (!points_.empty()) flush(false);
  start_ = {x, y};
  add(x, y);
}

void PathBuilder::lineTo(double x, double y) {
  begin();
  add(x, y);
}

void PathBuilder::cubicTo(double x1, double y1, double x2, double y2, double x, double y) {
  begin();
  Point p0 = current_;
  double length = 0 + std::hypot(x1 - p0.x, y1 - p0.y) + std::hypot(x2 - x1, y2 - y1) +
                  std::hypot(x - x2, y - y2);
  // A control polygon of 100 units at scale 1 gives ⌈√200⌉ = 15 segments. The last has t = 1 and
  // so lands on (x, y).
  int n = curveSteps(length, scale_);
  for (int i = 1; i <= n; ++i) {
    double t = static_cast<double>(i) / n;
    double u = 1 - t;
    double w0 = u * u * u;
    double w1 = 3 * u * u * t;
    double w2 = 3 * u * t * t;
    double w3 = t * t * t;
    add(w0 * p0.x + w1 * x1 + w2 * x2 + w3 * x, w0 * p0.y + w1 * y1 + w2 * y2 + w3 * y);
  }
}

void PathBuilder::quadTo(double x1, double y1, double x, double y) {
  begin();
  Point p0 = current_;
  double length = 0 + std::hypot(x1 - p0.x, y1 - p0.y) + std::hypot(x - x1, y - y1);
  int n = curveSteps(length, scale_);
  for (int i = 1; i <= n; ++i) {
    double t = static_cast<double>(i) / n;
    double u = 1 - t;
    double w0 = u * u;
    double w1 = 2 * u * t;
    double w2 = t * t;
    add(w0 * p0.x + w1 * x1 + w2 * x, w0 * p0.y + w1 * y1 + w2 * y);
  }
}

void PathBuilder::arcTo(double rx, double ry, double rotationDegrees, bool largeArc, bool sweep,
                        double x, double y) {
  begin();
  double x0 = current_.x;
  double y0 = current_.y;
  if (x == x0 && y == y0) return;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  if (rx == 0 || ry == 0) {
    add(x, y);
    return;
  }
  double phi = rotationDegrees * kRadiansPerDegree;
  double cosPhi = std::cos(phi);
  double sinPhi = std::sin(phi);
  double dx = (x0 - x) / 2;
  double dy = (y0 - y) / 2;
  double x1p = dx * cosPhi + dy * sinPhi;
  double y1p = -sinPhi * dx + cosPhi * dy;
  double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
  // Radii too small to span the end points grow until they just fit: from (0, 0) to (10, 0) with
  // radii 2, lambda is 25 / 4 = 6.25 and both become 5.
  if (lambda > 1) {
    rx = std::sqrt(lambda) * rx;
    ry = std::sqrt(lambda) * ry;
  }
  double den = rx * rx * (y1p * y1p) + ry * ry * (x1p * x1p);
  double k = 0;
  if (den != 0) {
    // After such growth the numerator is zero in exact arithmetic but may round to just below it;
    // max keeps the root from being NaN.
    k = std::sqrt(std::max(0.0, (rx * rx * (ry * ry) - rx * rx * (y1p * y1p) -
                                 ry * ry * (x1p * x1p)) / den));
  }
  if (largeArc == sweep) k = -k;
  double cxp = k * rx * y1p / ry;
  double cyp = -k * ry * x1p / rx;
  double cx = (cosPhi * cxp - sinPhi * cyp) + (x0 + x) / 2;
  double cy = (sinPhi * cxp + cosPhi * cyp) + (y0 + y) / 2;
  double ux = (x1p - cxp) / rx;
  double uy = (y1p - cyp) / ry;
  double vx = (-x1p - cxp) / rx;
  double vy = (-y1p - cyp) / ry;
  double theta1 = angle(1, 0, ux, uy);
  double delta = angle(ux, uy, vx, vy);
  // angle gives the turn within ±π; a full turn is added or taken off so that its sign matches
  // sweep, as when −π/2 becomes 3π/2.
  if (!sweep && delta > 0) delta -= kTwoPi;
  if (sweep && delta < 0) delta += kTwoPi;
  double radius = std::max(rx, ry) * scale_;
  // Under an even scale, and until the limit of 256 is reached, each chord strays at most 0.1
  // device units from the arc. Radius 10 gives a step of 2 · acos(0.99) ≈ 0.283, so a half circle
  // takes 12 segments.
  double step = radius <= 0.25 ? kHalfPi : 2 * std::acos(std::max(1 - 0.1 / radius, -1.0));
  int n = stepCount(std::fabs(delta) / step, 256);
  for (int i = 1; i < n; ++i) {
    double theta = theta1 + delta * i / n;
    double c = std::cos(theta);
    double s = std::sin(theta);
    add(cx + rx * c * cosPhi - ry * s * sinPhi, cy + rx * c * sinPhi + ry * s * cosPhi);
  }
  // The given end point is added as it is, so that rounding in the loop does not shift the start
  // of the next segment.
  add(x, y);
}

void PathBuilder::close() {
  if (!points_.empty()) current_ = start_;
  flush(true);
}

void PathBuilder::flush(bool closed) {
  if (!points_.empty()) {
    paths_.emplace_back(points_.begin(), points_.end());
    closed_.push_back(closed);
  }
  points_.clear();
}

std::optional<Shape> PathBuilder::finish() {
  flush(false);
  if (paths_.empty()) return std::nullopt;
  return Shape{std::move(paths_), std::move(closed_), bounds_};
}

// atan2 of cross and dot product needs no unit vectors; (1, 0) to (0, 1) gives +π/2.
double angle(double ux, double uy, double vx, double vy) {
  return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

}  // namespace tidecaster::svg
