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

// Source-over of the colour p at coverage c (> 0) onto pixel i.
void blend(Planes& planes, size_t i, uint32_t p, float c) {
  float a = byteValue(p, 24) * std::min(c, 1.0f);
  if (a <= 0) return;
  float keep = 1 - a;
  planes.red[i] = byteValue(p, 16) * a + keep * planes.red[i];
  planes.green[i] = byteValue(p, 8) * a + keep * planes.green[i];
  planes.blue[i] = byteValue(p, 0) * a + keep * planes.blue[i];
  planes.alpha[i] = planes.alpha[i] * keep + a;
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
  const bool uniform = paint.uniform();
  const uint32_t colour = uniform ? paint.argb(0.5, 0.5) : 0;
  MaskView clipView = clip ? clip->view() : MaskView{};
  for (int y = box.top; y < box.bottom; ++y) {
    const float* cover = coverage.row(y) + (box.left - coverage.box.left);
    const float* clipping = clip ? clipView.row(y) + (box.left - clipView.box.left) : nullptr;
    size_t rowStart = static_cast<size_t>(y) * static_cast<size_t>(planes.width);
    for (int x = box.left; x < box.right; ++x) {
      size_t k = static_cast<size_t>(x - box.left);
      float c = clipping ? cover[k] * clipping[k] : cover[k];
      if (c <= 0) continue;
      uint32_t p = uniform ? colour : paint.argb(static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5);
      blend(planes, rowStart + static_cast<size_t>(x), p, c);
    }
  }
}

}  // namespace tidecaster::svg
