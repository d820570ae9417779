// The per-document budget of rendering work. Every scan conversion, composite
// and clip-mask step may touch the whole raster, and every visit of an element
// reads its texts again, so a document within its element, visit and point
// limits could still keep a worker busy for minutes (tens of thousands of
// shapes covering the whole raster, or one long attribute reached through
// thousands of uses). Work is counted in units of about a nanosecond, up to
// limits::kMaxSvgWorkUnits (40 000 small shapes, the most that the element
// visits reach through use elements, fit). Those steps are priced at the
// whole raster, the most they touch, so what a document may cost does not
// depend on where its shapes lie.
#pragma once

#include <cstddef>
#include <cstdint>

#include "svg/limits.h"
#include "svg/shape.h"

namespace tidecaster::svg {

class WorkBudget {
 public:
  WorkBudget(int width, int height) : width_(width), height_(height) {}

  // Before scan-converting the polygons: the sub-rows they span across the
  // raster width and the raster-sized result. Returns the pixels of their
  // bounding box within the raster. Throws IoError "SVG is too complex" once
  // the total exceeds the limit (so does every other count here).
  int64_t rasterize(const Polygons& polygons);
  // Before compositing a paint: one pass over the raster, and for a paint that
  // varies per pixel (a gradient) its evaluation at each of the pixels it may cover.
  void composite(bool perPixelPaint, int64_t pixels);
  // Before one pass over raster-sized arrays (a clip-mask step).
  void pass();
  // Before setting up a gradient with this many stops.
  void stops(size_t count);
  // Before reading, copying or parsing this many bytes of attribute and property text.
  void text(size_t bytes);

  int64_t total() const { return total_; }

 private:
  void add(int64_t units);

  int64_t width_;
  int64_t height_;
  int64_t total_ = 0;
};

}  // namespace tidecaster::svg
