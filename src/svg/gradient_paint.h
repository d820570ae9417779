// The three kinds of paint: one solid colour, and linear and radial gradients
// sampled through an inverse matrix from device pixels to gradient space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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

// What both kinds of gradient share: the stops, the inverse matrix and the
// spread method. A kind adds only the parameter t of a point in gradient space.
class GradientPaint : public Paint {
 protected:
  GradientPaint(GradientStops stops, const Matrix& inverse, std::optional<std::string> spreadMethod);
  // The device point in gradient space.
  Point local(double x, double y) const { return inverse_.apply(x, y); }
  // The colour at parameter t, folded into 0 … 1 by the spread method.
  uint32_t colourAt(double t) const;

 private:
  GradientStops stops_;
  Matrix inverse_;
  std::optional<std::string> method_;
};

class LinearGradientPaint : public GradientPaint {
 public:
  LinearGradientPaint(GradientStops stops, const Matrix& inverse, std::optional<std::string> spreadMethod,
                      const LinearGeometry& geometry)
      : GradientPaint(std::move(stops), inverse, std::move(spreadMethod)), g_(geometry) {}
  uint32_t argb(double x, double y) const override;

 private:
  LinearGeometry g_;
};

class RadialGradientPaint : public GradientPaint {
 public:
  RadialGradientPaint(GradientStops stops, const Matrix& inverse, std::optional<std::string> spreadMethod,
                      const RadialGeometry& geometry)
      : GradientPaint(std::move(stops), inverse, std::move(spreadMethod)), g_(geometry) {}
  uint32_t argb(double x, double y) const override;

 private:
  RadialGeometry g_;
};

// The gradient parameter folded into 0 … 1 by "repeat", "reflect" or (any
// other method) "pad".
double spread(double t, const std::optional<std::string>& method);

// The colour at parameter t: per channel, interpolated between the stops
// around t and rounded; before the first stop its colour, after the last the last's.
uint32_t sample(const GradientStops& stops, double t);

}  // namespace tidecaster::svg
