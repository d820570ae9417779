#include "svg/rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace tidecaster::svg {
namespace {

// One non-horizontal polygon side in sub-sample space (device coordinates × 4).
struct Edge {
  double topX;
  double topY;
  double bottomY;
  double slope;  // change of x per unit of y
  int direction;  // +1 when the side runs towards increasing y
};

struct EdgeList {
  std::vector<Edge> edges;
  double minY = std::numeric_limits<double>::infinity();
  double maxY = -std::numeric_limits<double>::infinity();
  // A side was dropped for a non-finite coordinate, so a polygon may no longer
  // be closed and the crossings of a row need not add up to zero.
  bool open = false;
};

EdgeList buildEdges(const Polygons& polygons) {
  EdgeList list;
  for (const std::vector<double>& polygon : polygons) {
    size_t m = polygon.size() / 2;
    if (m < 3) continue;
    for (size_t i = 0; i < m; ++i) {
      size_t j = (i + 1) % m;
      double x0 = polygon[2 * i] * 4, y0 = polygon[2 * i + 1] * 4;
      double x1 = polygon[2 * j] * 4, y1 = polygon[2 * j + 1] * 4;
      if (y0 == y1) continue;
      if (!std::isfinite(x0 + y0 + x1 + y1)) {
        list.open = true;
        continue;
      }
      int direction = 1;
      if (y1 < y0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        direction = -1;
      }
      list.edges.push_back({x0, y0, y1, (x1 - x0) / (y1 - y0), direction});
      list.minY = std::min(list.minY, y0);
      list.maxY = std::max(list.maxY, y1);
    }
  }
  return list;
}

// The sub-sample column where the edge's crossing with the sub-row centre y
// starts to count: the first column whose centre lies at or right of it. The
// crossing is x clamped to −2 … right and quantised to 1/1024 sub-sample
// (the nearest multiple, halves upward), so positions are exact integers.
int64_t crossingColumn(const Edge& edge, double y, double right) {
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

// The sub-rows [first, end) whose centres sy + 0.5 an edge spans (top ≤ centre
// < bottom), cut to the rows [lowest, highest). The rounded guesses are
// corrected with the exact comparisons.
std::pair<int64_t, int64_t> edgeRows(const Edge& edge, int64_t lowest, int64_t highest) {
  auto guess = [&](double value) {
    double row = std::ceil(value - 0.5);
    return static_cast<int64_t>(std::clamp(row, static_cast<double>(lowest), static_cast<double>(highest)));
  };
  auto centre = [](int64_t row) { return static_cast<double>(row) + 0.5; };
  int64_t first = guess(edge.topY);
  while (first > lowest && edge.topY <= centre(first - 1)) --first;
  while (first < highest && edge.topY > centre(first)) ++first;
  int64_t end = guess(edge.bottomY);
  while (end > first && edge.bottomY <= centre(end - 1)) --end;
  while (end < highest && edge.bottomY > centre(end)) ++end;
  return {first, std::max(first, end)};
}

}  // namespace

Mask rasterize(const Polygons& polygons, bool evenOdd, int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  EdgeList list = buildEdges(polygons);
  if (list.edges.empty()) return nullptr;
  double firstRowValue = std::max(std::floor(list.minY), 0.0);
  double endRowValue = std::min(4.0 * height, std::ceil(list.maxY));
  if (!(firstRowValue < endRowValue)) return nullptr;
  const int64_t firstRow = static_cast<int64_t>(firstRowValue);
  const int64_t endRow = static_cast<int64_t>(endRowValue);

  // Winding changes per sub-sample column and sub-row. Filling it edge by edge
  // keeps each edge in registers and buckets the crossings of a row by column,
  // which orders them in linear time however many a hostile path puts on one
  // row; the result equals sorting the quantised crossings. Column-major, so
  // that the rows of one steep edge sit side by side.
  const int64_t columns = 4 * static_cast<int64_t>(width);
  const size_t rows = static_cast<size_t>(endRow - firstRow);
  const double right = 4.0 * width + 2;
  std::vector<int32_t> delta((static_cast<size_t>(columns) + 1) * rows, 0);
  std::vector<int64_t> high(list.open ? rows : 0, std::numeric_limits<int64_t>::min());
  for (const Edge& edge : list.edges) {
    auto [first, end] = edgeRows(edge, firstRow, endRow);
    for (int64_t sy = first; sy < end; ++sy) {
      size_t r = static_cast<size_t>(sy - firstRow);
      int64_t column = crossingColumn(edge, static_cast<double>(sy) + 0.5, right);
      if (list.open) high[r] = std::max(high[r], column);
      delta[static_cast<size_t>(std::clamp<int64_t>(column, 0, columns)) * rows + r] += edge.direction;
    }
  }

  // A sub-sample is covered when the winding of the crossings at or left of
  // its centre is inside and some crossing lies right of it. Closed polygons
  // wind back to zero after their last crossing, so only open ones need the
  // second test.
  const size_t w = static_cast<size_t>(width);
  std::vector<int32_t> counter(w * static_cast<size_t>(height), 0);
  std::vector<int32_t> winding(rows, 0);
  bool covered = false;
  for (int64_t sx = 0; sx < columns; ++sx) {
    const int32_t* changes = delta.data() + static_cast<size_t>(sx) * rows;
    int32_t* pixels = counter.data() + static_cast<size_t>(firstRow / 4) * w + static_cast<size_t>(sx / 4);
    for (size_t r = 0; r < rows; ++r) {
      winding[r] += changes[r];
      bool inside = evenOdd ? (winding[r] & 1) != 0 : winding[r] != 0;
      if (inside && (!list.open || sx < high[r])) {
        pixels[((static_cast<size_t>(firstRow) + r) / 4 - static_cast<size_t>(firstRow / 4)) * w]++;
        covered = true;
      }
    }
  }
  if (!covered) return nullptr;
  auto mask = std::make_shared<std::vector<float>>(counter.size());
  for (size_t i = 0; i < counter.size(); ++i) (*mask)[i] = static_cast<float>(counter[i]) / 16.0f;
  return mask;
}

}  // namespace tidecaster::svg
