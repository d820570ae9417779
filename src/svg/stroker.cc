/*
 * Turns subpaths into simple, overlapping polygons: a rectangle per segment, plus pieces for joins
 * and caps. stroke feeds the subpaths one by one to a Stroker, which drops repeated points and
 * sends each piece through polygon, where the budget is charged and the orientation made uniform.
 * The union of the pieces under the nonzero rule is the stroke; an even-odd fill would leave holes
 * where they overlap.
 */
#include "svg/stroker.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "svg/matrix.h"

namespace tidecaster::svg {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// The prefix test also takes "miter-clip"; it and "arcs" are drawn as a plain miter.
bool isMiter(std::string_view join) { return join.substr(0, 5) == "miter" || join == "arcs"; }

bool near(const Point& p, const Point& q) {
  return std::fabs(p.x - q.x) < 1e-9 && std::fabs(p.y - q.y) < 1e-9;
}

class Stroker {
 public:
  Stroker(const StrokeStyle& style, double halfWidth, PointBudget& budget)
      : style_(style), hw_(halfWidth), budget_(budget) {}

  void subpath(const std::vector<double>& coordinates, bool closed) {
    std::vector<Point> p;
    for (size_t i = 0; i + 1 < coordinates.size(); i += 2) {
      Point point{coordinates[i], coordinates[i + 1]};
      // Compared with the last point kept, so tiny steps still count once they add up. Dropping
      // repeats keeps segment and join from dividing by a zero length.
      if (p.empty() || !near(point, p.back())) p.push_back(point);
    }
    if (closed && p.size() >= 2 && near(p.back(), p.front())) p.pop_back();
    size_t m = p.size();
    if (m == 0) return;
    if (m == 1) {
      dot(p[0]);
      return;
    }
    size_t segments = closed ? m : m - 1;
    for (size_t i = 0; i < segments; ++i) segment(p[i], p[(i + 1) % m]);
    // A closed subpath has a join at every point and no caps, even when only two points remain.
    if (closed) {
      for (size_t k = 0; k < m; ++k) join(p[(k + m - 1) % m], p[k], p[(k + 1) % m]);
    } else {
      for (size_t k = 1; k + 1 < m; ++k) join(p[k - 1], p[k], p[k + 1]);
      // The direction points out of the path: for (0,0) to (10,0) the start cap gets (-10,0) and
      // the end cap (10,0).
      cap(p[0], p[0].x - p[1].x, p[0].y - p[1].y);
      cap(p[m - 1], p[m - 1].x - p[m - 2].x, p[m - 1].y - p[m - 2].y);
    }
  }

  Polygons result() { return std::move(polygons_); }

 private:
  // Counts the points, turns the polygon to the common orientation (a
  // non-negative shoelace sum) and keeps it.
  void polygon(std::vector<double> points) {
    size_t n = points.size() / 2;
    budget_.add(static_cast<int64_t>(n));
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
      size_t j = (i + 1) % n;
      sum += points[2 * i] * points[2 * j + 1] - points[2 * j] * points[2 * i + 1];
    }
    // With one orientation, the windings of overlapping pieces add up under the nonzero rule
    // instead of cancelling.
    if (sum < 0) {
      for (size_t i = 0; i < n / 2; ++i) {
        std::swap(points[2 * i], points[2 * (n - 1 - i)]);
        std::swap(points[2 * i + 1], points[2 * (n - 1 - i) + 1]);
      }
    }
    polygons_.push_back(std::move(points));
  }

  void circle(const Point& c, double r) {
    double steps = std::ceil(kTwoPi * r);
    // About one point per unit of circumference, within 8 to 96: radius 5 gives 32, radius 20 is
    // cut from 126 to 96. A NaN radius ends at 8.
    int n = steps >= 96 ? 96 : steps > 8 ? static_cast<int>(steps) : 8;
    std::vector<double> points;
    points.reserve(2 * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      double angle = (i * kTwoPi) / n;
      points.push_back(c.x + r * std::cos(angle));
      points.push_back(c.y + r * std::sin(angle));
    }
    polygon(std::move(points));
  }

  // With any other cap a lone point draws nothing.
  void dot(const Point& p) {
    if (style_.lineCap == "round") {
      circle(p, hw_);
    } else if (style_.lineCap == "square") {
      polygon({p.x - hw_, p.y - hw_, p.x + hw_, p.y - hw_, p.x + hw_, p.y + hw_, p.x - hw_, p.y + hw_});
    }
  }

  // For (0,0) to (10,0) and half width 1 the corners are (0,1), (10,1), (10,-1) and (0,-1).
  void segment(const Point& a, const Point& b) {
    double len = std::hypot(b.x - a.x, b.y - a.y);
    double nx = -(b.y - a.y) / len * hw_;
    double ny = (b.x - a.x) / len * hw_;
    polygon({a.x + nx, a.y + ny, b.x + nx, b.y + ny, b.x - nx, b.y - ny, a.x - nx, a.y - ny});
  }

  void join(const Point& a, const Point& p, const Point& b) {
    if (style_.lineJoin == "round") {
      circle(p, hw_);
      return;
    }
    double inLength = std::hypot(p.x - a.x, p.y - a.y);
    double outLength = std::hypot(b.x - p.x, b.y - p.y);
    Point uIn{(p.x - a.x) / inLength, (p.y - a.y) / inLength};
    Point uOut{(b.x - p.x) / outLength, (b.y - p.y) / outLength};
    double cross = uIn.x * uOut.y - uIn.y * uOut.x;
    // Going straight on, the segment ends already meet; an exact reversal also stops here.
    if (std::fabs(cross) < 1e-9) return;
    // Picks the normals on the outer side of the turn, where the segment rectangles leave a gap.
    double s = cross > 0 ? -1 : 1;
    Point nIn{s * -uIn.y, s * uIn.x};
    Point nOut{s * -uOut.y, s * uOut.x};
    Point eIn{p.x + hw_ * nIn.x, p.y + hw_ * nIn.y};
    Point eOut{p.x + hw_ * nOut.x, p.y + hw_ * nOut.y};
    polygon({p.x, p.y, eIn.x, eIn.y, eOut.x, eOut.y});
    if (!isMiter(style_.lineJoin)) return;
    Point mv{nIn.x + nOut.x, nIn.y + nOut.y};
    double mLength = std::hypot(mv.x, mv.y);
    if (mLength < 1e-9) return;
    Point unit{mv.x / mLength, mv.y / mLength};
    double c = unit.x * nIn.x + unit.y * nIn.y;
    // c is the cosine of half the turn, so 1 / c is the miter ratio. A right angle gives about
    // 1.41 and passes a limit of 4; c = 0.2 gives 5 and keeps just the bevel.
    if (c <= 1e-6 || 1 / c > style_.miterLimit) return;
    Point tip{p.x + hw_ * unit.x / c, p.y + hw_ * unit.y / c};
    polygon({p.x, p.y, eIn.x, eIn.y, tip.x, tip.y, eOut.x, eOut.y});
  }

  void cap(const Point& p, double dx, double dy) {
    double len = std::hypot(dx, dy);
    if (len == 0) return;
    if (style_.lineCap == "round") {
      // A full circle will do, since its inner half falls on the segment.
      circle(p, hw_);
    } else if (style_.lineCap == "square") {
      Point u{dx / len, dy / len};
      Point n{-u.y * hw_, u.x * hw_};
      Point e{u.x * hw_, u.y * hw_};
      polygon({p.x + n.x, p.y + n.y, p.x + n.x + e.x, p.y + n.y + e.y, p.x - n.x + e.x,
               p.y - n.y + e.y, p.x - n.x, p.y - n.y});
    }
  }

  const StrokeStyle& style_;
  double hw_;
  PointBudget& budget_;
  Polygons polygons_;
};

}  // namespace

Polygons stroke(const Shape& shape, const StrokeStyle& style, double width, PointBudget& budget) {
  Stroker stroker(style, width / 2, budget);
  for (size_t i = 0; i < shape.paths.size(); ++i) {
    stroker.subpath(shape.paths[i], i < shape.closed.size() && shape.closed[i]);
  }
  return stroker.result();
}

}  // namespace tidecaster::svg
