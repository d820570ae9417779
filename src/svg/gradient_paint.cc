#include "svg/gradient_paint.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tidecaster::svg {
namespace {

uint32_t channel(uint32_t argb, int shift) { return (argb >> shift) & 255; }

uint32_t mix(uint32_t c0, uint32_t c1, double f, int shift) {
  double a = channel(c0, shift);
  double b = channel(c1, shift);
  return static_cast<uint32_t>(std::floor(a + f * (b - a) + 0.5)) << shift;
}

}  // namespace

GradientPaint::GradientPaint(GradientStops stops, const Matrix& inverse, std::optional<std::string> spreadMethod)
    : stops_(std::move(stops)), inverse_(inverse), method_(std::move(spreadMethod)) {}

uint32_t GradientPaint::colourAt(double t) const { return sample(stops_, spread(t, method_)); }

uint32_t LinearGradientPaint::argb(double x, double y) const {
  Point p = local(x, y);
  double t = ((p.x - g_.x1) * g_.dx + (p.y - g_.y1) * g_.dy) / g_.len2;
  return colourAt(t);
}

uint32_t RadialGradientPaint::argb(double x, double y) const {
  Point p = local(x, y);
  double t = std::hypot(p.x - g_.cx, p.y - g_.cy) / g_.r;
  return colourAt(t);
}

double spread(double t, const std::optional<std::string>& method) {
  if (method == "repeat") return t - std::floor(t);
  if (method == "reflect") {
    double s = t - 2 * std::floor(t / 2);
    return s > 1 ? 2 - s : s;
  }
  // pad; a NaN stays a NaN and samples the last stop
  return std::isnan(t) ? t : std::clamp(t, 0.0, 1.0);
}

uint32_t sample(const GradientStops& stops, double t) {
  const std::vector<double>& offsets = stops.offsets;
  if (t <= offsets[0]) return stops.colours[0];
  if (std::isnan(t)) return stops.colours.back();  // no stop lies at or beyond it
  // The first stop at or beyond t; offsets never decrease, so a binary search
  // finds what a walk from the start would.
  auto next = std::lower_bound(offsets.begin() + 1, offsets.end(), t);
  if (next == offsets.end()) return stops.colours.back();
  size_t i = static_cast<size_t>(next - offsets.begin());
  double span = offsets[i] - offsets[i - 1];
  double f = span <= 0 ? 1 : (t - offsets[i - 1]) / span;
  uint32_t c0 = stops.colours[i - 1];
  uint32_t c1 = stops.colours[i];
  return mix(c0, c1, f, 24) | mix(c0, c1, f, 16) | mix(c0, c1, f, 8) | mix(c0, c1, f, 0);
}

}  // namespace tidecaster::svg
