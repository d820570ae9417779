/*
 * Counts, for each pixel, how many of its 4 × 4 sub-samples lie inside a set of polygons. The
 * outlines become edges in coordinates scaled by 4, turned to run downward and sorted by their
 * tops. Each sub-sample row then gathers its crossings, sorts them and walks them with a running
 * winding number to find the covered spans. The counts are divided by 16 at the end.
 */
#include "reference_raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tidecaster::svg {
namespace {

struct Edge {
  double topX, topY, bottomY, slope;
  int direction;
};

// The integer nearest to v (v ≥ 0), halves upward.
int64_t nearest(double v) {
  double whole = std::floor(v);
  return static_cast<int64_t>(whole) + (v - whole >= 0.5 ? 1 : 0);
}

}  // namespace

std::vector<float> referenceCoverage(const Polygons& polygons, bool evenOdd, int width, int height) {
  std::vector<Edge> edges;
  double minY = std::numeric_limits<double>::infinity(), maxY = -minY;
  for (const std::vector<double>& p : polygons) {
    size_t m = p.size() / 2;
    if (m < 3) continue;
    for (size_t i = 0; i < m; ++i) {
      size_t j = (i + 1) % m;
      double x0 = p[2 * i] * 4, y0 = p[2 * i + 1] * 4, x1 = p[2 * j] * 4, y1 = p[2 * j + 1] * 4;
      // A horizontal edge never crosses a sample row, and a coordinate that overflows when scaled
      // by 4 drops its edge too.
      if (y0 == y1 || !std::isfinite(x0 + y0 + x1 + y1)) continue;
      int direction = 1;
      if (y1 < y0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        direction = -1;
      }
      edges.push_back({x0, y0, y1, (x1 - x0) / (y1 - y0), direction});
      minY = std::min(minY, y0);
      maxY = std::max(maxY, y1);
    }
  }
  if (edges.empty()) return {};
  std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.topY < b.topY; });
  std::vector<int> counter(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  bool covered = false;
  std::vector<bool> dropped(edges.size(), false);
  size_t activated = 0;
  for (double sy = std::max(std::floor(minY), 0.0); sy < std::min(4.0 * height, std::ceil(maxY)); ++sy) {
    double y = sy + 0.5;
    while (activated < edges.size() && edges[activated].topY <= y) ++activated;
    std::vector<int64_t> crossings;
    for (size_t e = 0; e < activated; ++e) {
      // An edge counts for topY ≤ y < bottomY, so where one ends on a sample row and the next
      // begins, only the second crosses.
      if (dropped[e] || edges[e].bottomY <= y) {
        dropped[e] = true;
        continue;
      }
      // At its top an edge crosses at its top point, even with an infinite slope.
      double x = y == edges[e].topY ? edges[e].topX : (y - edges[e].topY) * edges[e].slope + edges[e].topX;
      x = std::min(x, 4.0 * width + 2);
      // The negated test sends NaN to -2 as well.
      if (!(x >= -2)) x = -2;
      // The low bit holds the direction: x = 3 encodes to 7168, stored as 14337 for a downward
      // edge and 14336 for an upward one.
      crossings.push_back(nearest((x + 4) * 1024) * 2 + (edges[e].direction > 0 ? 1 : 0));
    }
    if (crossings.size() < 2) continue;
    std::sort(crossings.begin(), crossings.end());
    int winding = 0;
    for (size_t i = 0; i + 1 < crossings.size(); ++i) {
      winding += (crossings[i] & 1) ? 1 : -1;
      if (evenOdd ? (winding % 2 == 0) : winding == 0) continue;
      double xa = static_cast<double>(crossings[i] >> 1) / 1024 - 4;
      double xb = static_cast<double>(crossings[i + 1] >> 1) / 1024 - 4;
      // A sub-sample counts when its centre sx + 0.5 lies in [xa, xb), so adjoining spans share
      // none: 0 to 4 gives sx 0 to 3.
      double first = std::max(std::ceil(xa - 0.5), 0.0), end = std::min(std::ceil(xb - 0.5), 4.0 * width);
      for (double sx = first; sx < end; ++sx) {
        counter[static_cast<size_t>(sy / 4) * static_cast<size_t>(width) + static_cast<size_t>(sx / 4)]++;
        covered = true;
      }
    }
  }
  if (!covered) return {};
  std::vector<float> coverage(counter.size());
  for (size_t i = 0; i < counter.size(); ++i) coverage[i] = static_cast<float>(counter[i]) / 16.0f;
  return coverage;
}

}  // namespace tidecaster::svg
