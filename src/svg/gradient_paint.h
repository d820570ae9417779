// The three kinds of paint: one solid colour, and linear and radial gradients
// sampled through an inverse matrix from device pixels to gradient space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "svg/matrix.h"
#include "svg/paint.h"

namespace tidecaster::svg {

class SolidPaint : public Paint {
 public:
  explicit SolidPaint(uint32_t argb) : argb_(argb) {}
  uint32_t argb(double, double) const override { return argb_; }
  bool uniform() const override { return true; }

 private:
  uint32_t argb_;
};

// Offsets in 0 … 1, none smaller than the one before, with one colour each
// (opacities already folded into the alpha). Never empty.
struct GradientStops {
  std::vector<double> offsets;
  std::vector<uint32_t> colours;
};

// The start (x1, y1) and end (x2, y2), or the centre (cx, cy) and radius r.
struct LinearGeometry {
  double x1, y1, dx, dy, len2;  // len2 = dx² + dy² > 0
};
struct RadialGeometry {
  double cx, cy, r;  // r > 0
};

class LinearGradientPaint : public Paint {
 public:
  LinearGradientPaint(GradientStops stops, const Matrix& inverse, std::optional<std::string> spreadMethod,
                      const LinearGeometry& geometry);
  uint32_t argb(double x, double y) const override;

 private:
  GradientStops stops_;
  Matrix inverse_;
  std::optional<std::string> method_;
  LinearGeometry g_;
};

class RadialGradientPaint : public Paint {
 public:
  RadialGradientPaint(GradientStops stops, const Matrix& inverse, std::optional<std::string> spreadMethod,
                      const RadialGeometry& geometry);
  uint32_t argb(double x, double y) const override;

 private:
  GradientStops stops_;
  Matrix inverse_;
  std::optional<std::string> method_;
  RadialGeometry g_;
};

// The gradient parameter folded into 0 … 1 by "repeat", "reflect" or (any
// other method) "pad".
double spread(double t, const std::optional<std::string>& method);

// The colour at parameter t: per channel, interpolated between the stops
// around t and rounded; before the first stop its colour, after the last the last's.
uint32_t sample(const GradientStops& stops, double t);

}  // namespace tidecaster::svg
