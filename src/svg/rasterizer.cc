#include "svg/rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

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
      if (y0 == y1 || !std::isfinite(x0 + y0 + x1 + y1)) continue;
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

// The crossing of an edge with the sub-row centre y: the integer nearest to
// (x + 4) · 1024, halves upward, shifted left by one with the direction in
// the low bit. x is clamped to −2 … right first.
int64_t crossing(const Edge& edge, double y, double right) {
  // At the top the crossing is the top point itself; this also keeps an
  // infinite slope of an almost horizontal side from giving 0 · ∞.
  double x = y == edge.topY ? edge.topX : (y - edge.topY) * edge.slope + edge.topX;
  x = std::min(x, right);
  x = std::max(x, -2.0);
  if (std::isnan(x)) x = -2.0;
  double scaled = (x + 4) * 1024;
  double whole = std::floor(scaled);
  int64_t position = static_cast<int64_t>(whole) + (scaled - whole >= 0.5 ? 1 : 0);
  return (position << 1) | (edge.direction > 0 ? 1 : 0);
}

// Sorts non-negative crossings. Radix passes keep a row with many crossings
// linear in their number however the path is built.
void sortCrossings(std::vector<int64_t>& keys, std::vector<int64_t>& scratch) {
  if (keys.size() <= 64) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  constexpr int kBits = 11;
  constexpr size_t kBuckets = size_t{1} << kBits;
  int64_t largest = *std::max_element(keys.begin(), keys.end());
  scratch.resize(keys.size());
  size_t counts[kBuckets];
  for (int shift = 0; (largest >> shift) != 0; shift += kBits) {
    std::fill(counts, counts + kBuckets, 0);
    for (int64_t key : keys) ++counts[(key >> shift) & (kBuckets - 1)];
    size_t total = 0;
    for (size_t& count : counts) {
      size_t c = count;
      count = total;
      total += c;
    }
    for (int64_t key : keys) scratch[counts[(key >> shift) & (kBuckets - 1)]++] = key;
    keys.swap(scratch);
  }
}

double decode(int64_t crossing) { return static_cast<double>(crossing >> 1) / 1024 - 4; }

}  // namespace

Mask rasterize(const Polygons& polygons, bool evenOdd, int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  EdgeList list = buildEdges(polygons);
  if (list.edges.empty()) return nullptr;
  std::sort(list.edges.begin(), list.edges.end(),
            [](const Edge& p, const Edge& q) { return p.topY < q.topY; });
  double firstRow = std::max(std::floor(list.minY), 0.0);
  double endRow = std::min(4.0 * height, std::ceil(list.maxY));
  if (!(firstRow < endRow)) return nullptr;

  const size_t w = static_cast<size_t>(width);
  const double right = 4.0 * width + 2;
  const int64_t subColumns = 4 * static_cast<int64_t>(width);
  std::vector<int32_t> counter(w * static_cast<size_t>(height), 0);
  std::vector<size_t> active;
  std::vector<int64_t> crossings, scratch;
  crossings.reserve(16);
  size_t next = 0;
  bool covered = false;

  for (int64_t sy = static_cast<int64_t>(firstRow); sy < static_cast<int64_t>(endRow); ++sy) {
    double y = static_cast<double>(sy) + 0.5;
    while (next < list.edges.size() && list.edges[next].topY <= y) active.push_back(next++);
    crossings.clear();
    size_t kept = 0;
    for (size_t index : active) {
      const Edge& edge = list.edges[index];
      if (edge.bottomY <= y) continue;  // finished for good
      active[kept++] = index;
      crossings.push_back(crossing(edge, y, right));
    }
    active.resize(kept);
    if (crossings.size() < 2) continue;
    sortCrossings(crossings, scratch);

    int32_t* row = counter.data() + static_cast<size_t>(sy / 4) * w;
    int winding = 0;
    for (size_t i = 0; i + 1 < crossings.size(); ++i) {
      winding += (crossings[i] & 1) ? 1 : -1;
      if (evenOdd ? (winding & 1) == 0 : winding == 0) continue;
      double first = std::max(std::ceil(decode(crossings[i]) - 0.5), 0.0);
      double end = std::min(std::ceil(decode(crossings[i + 1]) - 0.5), static_cast<double>(subColumns));
      for (int64_t sx = static_cast<int64_t>(first); sx < static_cast<int64_t>(end); ++sx) {
        ++row[sx / 4];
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
