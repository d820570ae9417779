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

}  // namespace

Planes::Planes(int width, int height)
    : width(width),
      height(height),
      red(pixelCount(width, height)),
      green(red.size()),
      blue(red.size()),
      alpha(red.size()) {}

void composite(Planes& planes, const Mask& coverage, const Paint& paint, const Mask& clip) {
  if (!coverage) return;
  size_t size = planes.alpha.size();
  if (coverage->size() != size || (clip && clip->size() != size)) {
    throw ArgumentError("Mask size does not match the raster");
  }
  const float* cover = coverage->data();
  const float* clipping = clip ? clip->data() : nullptr;
  for (size_t i = 0; i < size; ++i) {
    float c = clipping ? cover[i] * clipping[i] : cover[i];
    if (c <= 0) continue;
    size_t x = i % static_cast<size_t>(planes.width);
    size_t y = i / static_cast<size_t>(planes.width);
    uint32_t p = paint.argb(static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5);
    float a = byteValue(p, 24) * std::min(c, 1.0f);
    if (a <= 0) continue;
    float keep = 1 - a;
    planes.red[i] = byteValue(p, 16) * a + keep * planes.red[i];
    planes.green[i] = byteValue(p, 8) * a + keep * planes.green[i];
    planes.blue[i] = byteValue(p, 0) * a + keep * planes.blue[i];
    planes.alpha[i] = planes.alpha[i] * keep + a;
  }
}

}  // namespace tidecaster::svg
