// How it works: the sides become edges, each with the range of sub-rows whose
// centres it spans (top ≤ centre < bottom), sorted by their first row. The
// raster is swept one pixel row at a time: the edges that reach the row are
// active, and every active edge gives a crossing per sub-row it spans: the
// sub-sample column where it starts to count, with its direction. Sorted
// crossings give spans under the winding rule. A span adds its sub-samples to
// the pixels of the row as differences, so its cost does not grow with its
// length; one pass over the columns the row's spans touched then turns the
// differences into coverage. Only the winding of the crossings at or left of
// a sub-sample matters, so crossings are ordered by column alone: sorted when
// few, counted per column when a row holds hundreds. Sweeping by pixel row
// reads each edge once per pixel row, not once per sub-row.
#include "svg/rasterizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "core/error.h"

namespace tidecaster::svg {
namespace {

constexpr int kSub = Rasterizer::kSubSamples;
constexpr int kCoveredPerPixel = kSub * kSub;
static_assert(kSub == 4, "pixel columns are sub-sample columns >> 2");

// A row with more crossings than this is ordered by counting per column.
constexpr size_t kMaxSortedCrossings = 256;

int32_t packCrossing(int64_t column, int direction) {
  return static_cast<int32_t>(((column + 2) << 1) | (direction > 0 ? 1 : 0));
}
int64_t crossingColumn(int32_t crossing) { return (crossing >> 1) - 2; }

// The sub-sample column where the edge's crossing with the sub-row centre y
// starts to count: the first column whose centre lies at or right of it. The
// crossing is x clamped to −2 … right and quantised to 1/1024 sub-sample
// (the nearest multiple, halves upward), so positions are exact integers.
// The result lies in −2 … right.
template <typename Edge>
int64_t columnAt(const Edge& edge, double y, double right) {
  // At the top the crossing is the top point itself; this also keeps an
  // infinite slope of an almost horizontal side from giving 0 · ∞.
  double x = y == edge.topY ? edge.topX : (y - edge.topY) * edge.slope + edge.topX;
  if (x > right) x = right;
  if (!(x >= -2.0)) x = -2.0;  // also catches a NaN
  // scaled is at least 2048, so truncation is the floor.
  double scaled = (x + 4) * 1024;
  int64_t whole = static_cast<int64_t>(scaled);
  int64_t position = whole + (scaled - static_cast<double>(whole) >= 0.5 ? 1 : 0);
  // ⌈position / 1024 − 4 − 0.5⌉ in integers: ⌈a / 1024⌉ = −⌊−a / 1024⌋.
  return -((4608 - position) >> 10);
}

// The sub-rows [first, end) whose centres sy + 0.5 a side from top to bottom
// spans (top ≤ centre < bottom), cut to the rows [lowest, highest). The
// rounded guesses are corrected with the exact comparisons.
std::pair<int, int> spannedRows(double top, double bottom, int lowest, int highest) {
  auto guess = [&](double value) {
    double row = std::ceil(value - 0.5);
    return static_cast<int>(std::clamp(row, static_cast<double>(lowest), static_cast<double>(highest)));
  };
  auto centre = [](int row) { return static_cast<double>(row) + 0.5; };
  int first = guess(top);
  while (first > lowest && top <= centre(first - 1)) --first;
  while (first < highest && top > centre(first)) ++first;
  int end = guess(bottom);
  while (end > first && bottom <= centre(end - 1)) --end;
  while (end < highest && bottom > centre(end)) ++end;
  return {first, std::max(first, end)};
}

bool inside(int32_t winding, bool evenOdd) { return evenOdd ? (winding & 1) != 0 : winding != 0; }

size_t pixelCount(int width, int height) {
  if (width <= 0 || height <= 0) throw ArgumentError("Raster size must be positive");
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

}  // namespace

Rasterizer::Rasterizer(int width, int height)
    : width_(width),
      height_(height),
      columnWinding_(kSub * (static_cast<size_t>(kSub) * static_cast<size_t>(width) + 5), 0),
      rowDelta_(static_cast<size_t>(width) + 2, 0),
      coverage_(pixelCount(width, height), 0.0f) {}

MaskView Rasterizer::rasterize(const Polygons& polygons, bool evenOdd) {
  clear();
  if (!buildEdges(polygons)) return {};
  activeEnd_ = 0;
  active_.clear();
  rowLeft_ = width_;
  rowRight_ = 0;
  int endRow = 0;
  for (const Edge& edge : edges_) endRow = std::max(endRow, edge.endRow);
  for (int y = edges_.front().firstRow / kSub; y * kSub < endRow; ++y) {
    crossPixelRow(y, evenOdd);
    finishPixelRow(y);
  }
  return {box_, coverage_.data() + static_cast<size_t>(box_.top) * static_cast<size_t>(width_) +
                    static_cast<size_t>(box_.left),
          static_cast<size_t>(width_)};
}

// The edges of every polygon of at least three points that span a sub-row
// centre within the raster's rows; false when there is none.
bool Rasterizer::buildEdges(const Polygons& polygons) {
  edges_.clear();
  open_ = false;
  double minY = std::numeric_limits<double>::infinity();
  double maxY = -minY;
  for (const std::vector<double>& polygon : polygons) {
    size_t m = polygon.size() / 2;
    if (m < 3) continue;
    for (size_t i = 0; i < m; ++i) {
      size_t j = (i + 1) % m;
      double x0 = polygon[2 * i] * kSub, y0 = polygon[2 * i + 1] * kSub;
      double x1 = polygon[2 * j] * kSub, y1 = polygon[2 * j + 1] * kSub;
      if (y0 == y1) continue;
      if (!std::isfinite(x0 + y0 + x1 + y1)) {
        open_ = true;
        continue;
      }
      int direction = 1;
      if (y1 < y0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        direction = -1;
      }
      edges_.push_back({x0, y0, y1, (x1 - x0) / (y1 - y0), direction, 0, 0});
      minY = std::min(minY, y0);
      maxY = std::max(maxY, y1);
    }
  }
  if (edges_.empty()) return false;
  double firstRowValue = std::max(std::floor(minY), 0.0);
  double endRowValue = std::min(static_cast<double>(kSub) * height_, std::ceil(maxY));
  if (!(firstRowValue < endRowValue)) return false;
  const int firstRow = static_cast<int>(firstRowValue);
  const int endRow = static_cast<int>(endRowValue);
  for (Edge& edge : edges_) {
    std::tie(edge.firstRow, edge.endRow) = spannedRows(edge.topY, edge.bottomY, firstRow, endRow);
  }
  std::erase_if(edges_, [](const Edge& edge) { return edge.firstRow >= edge.endRow; });
  sortByFirstRow(firstRow, endRow);
  return !edges_.empty();
}

// A counting sort: rows are few, edges may be hundreds of thousands.
void Rasterizer::sortByFirstRow(int firstRow, int endRow) {
  rowStarts_.assign(static_cast<size_t>(endRow - firstRow) + 1, 0);
  for (const Edge& edge : edges_) ++rowStarts_[static_cast<size_t>(edge.firstRow - firstRow) + 1];
  for (size_t i = 1; i < rowStarts_.size(); ++i) rowStarts_[i] += rowStarts_[i - 1];
  sorted_.resize(edges_.size());
  for (const Edge& edge : edges_) sorted_[rowStarts_[static_cast<size_t>(edge.firstRow - firstRow)]++] = edge;
  edges_.swap(sorted_);
}

// Activates the edges that reach pixel row y, covers the spans of its
// sub-rows and drops the edges that end within it.
void Rasterizer::crossPixelRow(int y, bool evenOdd) {
  const int rowBegin = y * kSub, rowEnd = rowBegin + kSub;
  while (activeEnd_ < edges_.size() && edges_[activeEnd_].firstRow < rowEnd) {
    active_.push_back(edges_[activeEnd_++]);
  }
  const double right = static_cast<double>(kSub) * width_ + 2;
  const bool many = active_.size() > kMaxSortedCrossings;
  const bool open = open_;
  const size_t stride = columnWinding_.size() / kSub;
  // The last column of a sub-row's crossings; without a dropped side the
  // winding is back to 0 there anyway, so only then is it tracked.
  size_t last[kSub] = {};
  for (size_t i = 0; i < active_.size();) {
    const Edge& edge = active_[i];
    for (int sy = std::max(edge.firstRow, rowBegin); sy < std::min(edge.endRow, rowEnd); ++sy) {
      int64_t column = columnAt(edge, static_cast<double>(sy) + 0.5, right);
      size_t r = static_cast<size_t>(sy - rowBegin);
      if (!many) {
        crossings_[r].push_back(packCrossing(column, edge.direction));
        continue;
      }
      size_t k = static_cast<size_t>(column + 2);
      columnWinding_[r * stride + k] += edge.direction;
      if (open) last[r] = std::max(last[r], k);
    }
    if (edge.endRow <= rowEnd) {
      active_[i] = active_.back();
      active_.pop_back();
    } else {
      ++i;
    }
  }
  for (size_t r = 0; r < kSub; ++r) {
    if (many) {
      coverByColumn(columnWinding_.data() + r * stride, open ? last[r] : stride - 1, evenOdd);
    } else {
      coverSorted(crossings_[r], evenOdd);
      crossings_[r].clear();
    }
  }
}

// Spans between consecutive sorted crossings where the winding is inside.
void Rasterizer::coverSorted(std::vector<int32_t>& crossings, bool evenOdd) {
  if (crossings.size() < 2) return;
  if (crossings.size() <= 16) {
    for (size_t i = 1; i < crossings.size(); ++i) {
      int32_t c = crossings[i];
      size_t j = i;
      for (; j > 0 && crossings[j - 1] > c; --j) crossings[j] = crossings[j - 1];
      crossings[j] = c;
    }
  } else {
    std::sort(crossings.begin(), crossings.end());
  }
  int32_t winding = 0;
  for (size_t i = 0; i + 1 < crossings.size(); ++i) {
    winding += (crossings[i] & 1) ? 1 : -1;
    if (inside(winding, evenOdd)) cover(crossingColumn(crossings[i]), crossingColumn(crossings[i + 1]));
  }
}

// The same spans from the winding change per column + 2, up to column + 2 =
// high, where the last crossing lies or beyond: a sub-sample is covered when
// the winding of the crossings at or left of it is inside and some crossing
// lies right of it. Leaves the changes all 0.
void Rasterizer::coverByColumn(int32_t* change, size_t high, bool evenOdd) {
  int32_t winding = 0;
  int64_t spanStart = 0;
  bool open = false;
  for (size_t k = 0; k <= high; ++k) {
    winding += change[k];
    change[k] = 0;
    int64_t column = static_cast<int64_t>(k) - 2;
    bool in = k < high && inside(winding, evenOdd);
    if (in && !open) {
      spanStart = column;
      open = true;
    } else if (!in && open) {
      cover(spanStart, column);
      open = false;
    }
  }
}

// Adds the sub-samples [first, end) of the current sub-row, clamped to the
// raster, to the pixel row's differences.
void Rasterizer::cover(int64_t first, int64_t end) {
  int a = static_cast<int>(std::max<int64_t>(first, 0));
  int b = static_cast<int>(std::min<int64_t>(end, static_cast<int64_t>(kSub) * width_));
  if (a >= b) return;
  int pa = a >> 2, pb = b >> 2;
  int headPart = kSub - (a & 3), tailPart = b & 3;
  if (pa == pb) {
    rowDelta_[static_cast<size_t>(pa)] += b - a;
    rowDelta_[static_cast<size_t>(pa) + 1] -= b - a;
  } else {
    rowDelta_[static_cast<size_t>(pa)] += headPart;
    rowDelta_[static_cast<size_t>(pa) + 1] += kSub - headPart;
    rowDelta_[static_cast<size_t>(pb)] += tailPart - kSub;
    rowDelta_[static_cast<size_t>(pb) + 1] -= tailPart;
  }
  rowLeft_ = std::min(rowLeft_, pa);
  rowRight_ = std::max(rowRight_, tailPart != 0 ? pb + 1 : pb);
}

// Writes the coverage of pixel row y from the differences and clears them.
void Rasterizer::finishPixelRow(int y) {
  if (rowLeft_ >= rowRight_) return;
  float* out = coverage_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_);
  int32_t count = 0;
  for (int x = rowLeft_; x < rowRight_; ++x) {
    count += rowDelta_[static_cast<size_t>(x)];
    rowDelta_[static_cast<size_t>(x)] = 0;
    out[x] = static_cast<float>(count) / static_cast<float>(kCoveredPerPixel);
  }
  rowDelta_[static_cast<size_t>(rowRight_)] = 0;
  box_ = box_.unite({rowLeft_, y, rowRight_, y + 1});
  rowLeft_ = width_;
  rowRight_ = 0;
}

// Zeroes what the last result covered, so that coverage_ is 0 outside box_.
void Rasterizer::clear() {
  for (int y = box_.top; y < box_.bottom; ++y) {
    float* row = coverage_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_);
    std::fill(row + box_.left, row + box_.right, 0.0f);
  }
  box_ = {};
}

Mask rasterize(const Polygons& polygons, bool evenOdd, int width, int height) {
  Rasterizer rasterizer(width, height);
  MaskView coverage = rasterizer.rasterize(polygons, evenOdd);
  if (coverage.box.empty()) return nullptr;
  return copyMask(coverage);
}

}  // namespace tidecaster::svg
