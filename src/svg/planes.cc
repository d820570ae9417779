#include "svg/planes.h"

#include <algorithm>
#include <cstdint>

#include "core/error.h"

namespace tidecaster::svg {
namespace {

size_t pixelCount(int width, int height) {
  if (width <= 0 || height <= 0) throw ArgumentError("Raster size must be positive");
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

float byteValue(uint32_t argb, int shift) { return static_cast<float>((argb >> shift) & 255) / 255.0f; }

// The four planes from one pixel of a row on.
struct PlaneRow {
  float* red;
  float* green;
  float* blue;
  float* alpha;
};

PlaneRow planeRow(Planes& planes, int y, int x) {
  size_t i = static_cast<size_t>(y) * static_cast<size_t>(planes.width) + static_cast<size_t>(x);
  return {planes.red.data() + i, planes.green.data() + i, planes.blue.data() + i, planes.alpha.data() + i};
}

// Source-over of the colour p at coverage c (> 0) onto pixel k of the row.
void blend(const PlaneRow& row, size_t k, uint32_t p, float c) {
  float a = byteValue(p, 24) * std::min(c, 1.0f);
  if (a <= 0) return;
  float keep = 1 - a;
  row.red[k] = byteValue(p, 16) * a + keep * row.red[k];
  row.green[k] = byteValue(p, 8) * a + keep * row.green[k];
  row.blue[k] = byteValue(p, 0) * a + keep * row.blue[k];
  row.alpha[k] = row.alpha[k] * keep + a;
}

// blend for one colour along a row, at coverage × clip (coverage alone
// without a clip). Where that or a is not positive, a = 0 leaves every plane
// exactly as it was (x · 1 + 0 = x), so no pixel needs a branch and the loop
// runs several pixels at a time.
template <bool kClipped>
void blendRow(const PlaneRow& row, uint32_t p, const float* cover, const float* clipping, size_t count) {
  const float alpha = byteValue(p, 24), red = byteValue(p, 16);
  const float green = byteValue(p, 8), blue = byteValue(p, 0);
  for (size_t k = 0; k < count; ++k) {
    float c = kClipped ? cover[k] * clipping[k] : cover[k];
    float a = alpha * std::min(c, 1.0f);
    a = (c > 0 && a > 0) ? a : 0.0f;
    float keep = 1 - a;
    row.red[k] = red * a + keep * row.red[k];
    row.green[k] = green * a + keep * row.green[k];
    row.blue[k] = blue * a + keep * row.blue[k];
    row.alpha[k] = row.alpha[k] * keep + a;
  }
}

}  // namespace

Planes::Planes(int width, int height)
    : width(width),
      height(height),
      red(pixelCount(width, height)),
      green(red.size()),
      blue(red.size()),
      alpha(red.size()) {}

void composite(Planes& planes, const MaskView& coverage, const Paint& paint, const Mask& clip) {
  PixelBox raster{0, 0, planes.width, planes.height};
  if (!raster.holds(coverage.box) || (clip && !raster.holds(clip->box))) {
    throw ArgumentError("Mask does not fit the raster");
  }
  PixelBox box = clip ? coverage.box.intersect(clip->box) : coverage.box;
  if (box.empty()) return;
  planes.drawn = planes.drawn.unite(box);
  MaskView clipView = clip ? clip->view() : MaskView{};
  const bool uniform = paint.uniform();
  const uint32_t colour = uniform ? paint.argb(0.5, 0.5) : 0;
  for (int y = box.top; y < box.bottom; ++y) {
    PlaneRow row = planeRow(planes, y, box.left);
    const float* cover = coverage.row(y) + (box.left - coverage.box.left);
    const float* clipping = clip ? clipView.row(y) + (box.left - clipView.box.left) : nullptr;
    size_t count = static_cast<size_t>(box.width());
    if (uniform) {
      if (clipping) {
        blendRow<true>(row, colour, cover, clipping, count);
      } else {
        blendRow<false>(row, colour, cover, nullptr, count);
      }
      continue;
    }
    for (size_t k = 0; k < count; ++k) {
      float c = clipping ? cover[k] * clipping[k] : cover[k];
      if (c <= 0) continue;
      double x = static_cast<double>(box.left) + static_cast<double>(k) + 0.5;
      blend(row, k, paint.argb(x, static_cast<double>(y) + 0.5), c);
    }
  }
}

}  // namespace tidecaster::svg
