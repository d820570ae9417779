// Scan conversion of device-space polygons into coverage with 4 × 4
// sub-samples per pixel, under the nonzero or the even-odd rule.
//
// One Rasterizer serves every shape of one rendering: its edge, crossing and
// coverage buffers are kept between calls, so drawing a shape allocates
// nothing once they have grown. Confined to one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "svg/mask.h"
#include "svg/shape.h"

namespace tidecaster::svg {

class Rasterizer {
 public:
  // Sub-samples per pixel side: sub-sample space is device space times this.
  static constexpr int kSubSamples = 4;

  // For a width × height raster; ArgumentError unless both are positive.
  Rasterizer(int width, int height);

  // Coverage k / 16 per pixel. Every polygon is taken as closed; those of fewer
  // than three points are ignored, as are sides with a non-finite coordinate.
  // The box is the rows and columns of the covered spans, empty when nothing is
  // covered. The view looks into this rasterizer: valid until its next call.
  MaskView rasterize(const Polygons& polygons, bool evenOdd);

 private:
  // One non-horizontal polygon side in sub-sample space.
  struct Edge {
    double topX;
    double topY;
    double bottomY;
    double slope;    // change of x per unit of y
    int direction;   // +1 when the side runs towards increasing y
    int firstRow;    // the sub-rows [firstRow, endRow) whose centres it spans
    int endRow;
  };

  bool buildEdges(const Polygons& polygons);
  void sortByFirstRow(int firstRow, int endRow);
  void crossPixelRow(int y, bool evenOdd);
  void coverSorted(std::vector<int32_t>& crossings, bool evenOdd);
  void coverByColumn(int32_t* change, size_t high, bool evenOdd);
  void cover(int64_t first, int64_t end);
  void finishPixelRow(int y);
  void clear();

  const int width_;
  const int height_;
  // Sides that reach the raster's rows, sorted by first row; activeEnd_ is
  // the first not yet activated.
  std::vector<Edge> edges_;
  size_t activeEnd_ = 0;
  // Scratch of the sort.
  std::vector<Edge> sorted_;
  std::vector<size_t> rowStarts_;
  // A side was dropped for a non-finite coordinate, so a polygon may no
  // longer be closed and the crossings of a row need not wind back to 0.
  bool open_ = false;
  // The edges that reach the current pixel row.
  std::vector<Edge> active_;
  // The crossings of each sub-row of the current pixel row:
  // (column + 2) << 1, low bit 1 for direction +1.
  std::vector<int32_t> crossings_[kSubSamples];
  // For a pixel row of very many crossings instead: per sub-row the winding
  // change per column + 2, all 0 between rows.
  std::vector<int32_t> columnWinding_;
  // Per pixel of the current pixel row, the change of its covered sub-sample
  // count from the pixel before; all 0 outside [rowLeft_, rowRight_].
  std::vector<int32_t> rowDelta_;
  int rowLeft_ = 0;
  int rowRight_ = 0;
  // width · height values, 0 outside box_.
  std::vector<float> coverage_;
  PixelBox box_;
};

// One scan conversion into a mask of its own; none when nothing is covered.
Mask rasterize(const Polygons& polygons, bool evenOdd, int width, int height);

}  // namespace tidecaster::svg
