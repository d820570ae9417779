/*
 * Turns the bounds of polygons and the size of the raster into prices, and keeps one running total
 * that stops the rendering by throwing when it passes the limit. Spans are measured in sub-samples
 * after clipping to the raster, so huge or far-off coordinates cannot raise a price beyond that of
 * the full raster.
 */
#include "svg/work_budget.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/error.h"
#include "svg/rasterizer.h"

namespace tidecaster::svg {
namespace {

constexpr int kSub = Rasterizer::kSubSamples;

// The cells of [low, high) · kSub within [0, kSub · size): the sub-rows or
// sub-columns spanned.
double subSamples(double low, double high, int64_t size) {
  // Bounds that no finite point has moved are still +infinity and -infinity, and end here as an
  // empty span.
  if (!(low <= high)) return 0;
  double first = std::max(std::floor(low * kSub), 0.0);
  double end = std::min(std::ceil(high * kSub), static_cast<double>(kSub) * static_cast<double>(size));
  // A shape wholly past the far edge starts after the clipped end, and the difference would be
  // negative.
  return std::max(end - first, 0.0);
}

}  // namespace

int64_t WorkBudget::rasterize(const Polygons& polygons) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  double left = kInfinity, top = kInfinity, right = -kInfinity, bottom = -kInfinity;
  bool any = false;
  for (const std::vector<double>& polygon : polygons) {
    if (polygon.size() < 6) continue;
    any = true;
    for (size_t i = 0; i + 1 < polygon.size(); i += 2) {
      if (!std::isfinite(polygon[i]) || !std::isfinite(polygon[i + 1])) continue;
      left = std::min(left, polygon[i]);
      right = std::max(right, polygon[i]);
      top = std::min(top, polygon[i + 1]);
      bottom = std::max(bottom, polygon[i + 1]);
    }
  }
  if (!any) return 0;
  auto rows = static_cast<int64_t>(subSamples(top, bottom, height_));
  auto columns = static_cast<int64_t>(subSamples(left, right, width_));
  // The sweep over sub-rows costs about twice a plain pass per cell.
  add(2 * rows * (kSub * width_ + 1) + width_ * height_);
  // Rounded down, then raised by one per axis: 0 rows and 0 columns still count as 1 pixel.
  return (rows / kSub + 1) * (columns / kSub + 1);
}

void WorkBudget::composite(bool perPixelPaint, int64_t pixels) {
  add(width_ * height_ + (perPixelPaint ? 12 * pixels : 0));
}

void WorkBudget::pass() { add(width_ * height_); }

void WorkBudget::stops(size_t count) { add(32 * static_cast<int64_t>(count)); }

void WorkBudget::text(size_t bytes) { add(16 * static_cast<int64_t>(bytes)); }

void WorkBudget::add(int64_t units) {
  total_ += units;
  if (total_ > limits::kMaxSvgWorkUnits) throw IoError("SVG is too complex");
}

}  // namespace tidecaster::svg
