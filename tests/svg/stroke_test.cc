/*
 * Checks the polygons that stroke produces for small hand-built paths. The tests build a Shape
 * with subpath, pass it through strokeOf and mostly compare vertex counts from sizes. The expected
 * lists therefore also fix the order of the pieces: segment bodies first, then joins, then caps.
 * The budget test calls stroke directly, because it needs one PointBudget to last across two
 * calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/error.h"
#include "svg/stroker.h"

namespace tidecaster::svg {
namespace {

// Points are a flat x, y list, so {10, 10, 30, 10} is a line from (10, 10) to (30, 10).
Shape subpath(std::vector<double> points, bool closed) { return Shape{{std::move(points)}, {closed}, {}}; }

// Two coordinates make one vertex, hence the halving. The order of the polygons is kept.
std::vector<size_t> sizes(const Polygons& polygons) {
  std::vector<size_t> result;
  for (const auto& polygon : polygons) result.push_back(polygon.size() / 2);
  return result;
}

// Gives twice the signed area. Only the sign matters here, as it tells the winding direction; the
// modulo joins the last vertex back to the first.
double shoelace(const std::vector<double>& p) {
  double sum = 0;
  size_t n = p.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    size_t j = (i + 1) % n;
    sum += p[2 * i] * p[2 * j + 1] - p[2 * j] * p[2 * i + 1];
  }
  return sum;
}

// A new budget for each call keeps points of earlier strokes from counting towards the limit.
Polygons strokeOf(const Shape& shape, StrokeStyle style, double width) {
  PointBudget budget;
  return stroke(shape, style, width, budget);
}

TEST(SvgStroke, HorizontalLineWithEachCap) {
  Shape line = subpath({10, 10, 30, 10}, false);
  // Half the width of 4 lies on either side of y = 10, so the body spans y 8 to 12. Square caps
  // reach the same 2 units past the ends, to x 8 and x 32.
  const std::vector<double> body = {10, 8, 30, 8, 30, 12, 10, 12};
  EXPECT_EQ(strokeOf(line, {"butt", "miter", 4}, 4), (Polygons{body}));
  EXPECT_EQ(strokeOf(line, {"square", "miter", 4}, 4),
            (Polygons{body, {10, 12, 8, 12, 8, 8, 10, 8}, {30, 8, 32, 8, 32, 12, 30, 12}}));
  Polygons round = strokeOf(line, {"round", "miter", 4}, 4);
  EXPECT_EQ(sizes(round), (std::vector<size_t>{4, 13, 13}));  // ⌈2π · 2⌉ = 13
  EXPECT_DOUBLE_EQ(round[1][0], 12);  // the first vertex lies on the positive x axis
  EXPECT_DOUBLE_EQ(round[1][1], 10);
}

TEST(SvgStroke, JoinsByKindAndAngle) {
  Shape corner = subpath({0, 0, 10, 0, 10, 10}, false);
  Polygons miter = strokeOf(corner, {"butt", "miter", 4}, 2);
  // A miter join is two pieces: the bevel triangle, then a quad that adds the tip. Joins of size 3
  // below are therefore plain bevels.
  ASSERT_EQ(sizes(miter), (std::vector<size_t>{4, 4, 3, 4}));
  EXPECT_EQ(miter[2], (std::vector<double>{10, 0, 10, -1, 11, 0}));  // bevel
  EXPECT_NEAR(miter[3][4], 11, 1e-12);  // tip hw · √2 out, at (11, −1)
  EXPECT_NEAR(miter[3][5], -1, 1e-12);

  struct Case {
    std::string join;
    double limit;
    std::vector<size_t> expected;
  };
  // The right angle has a miter ratio of 1 / sin 45° = √2 ≈ 1.41421, so a limit of 1.4142 falls
  // just short and leaves the bevel. A join name in the wrong case, "Miter", also gives a bevel.
  // The round join has half width 1: ⌈2π⌉ = 7 is raised to the minimum of 8 vertices.
  const Case cases[] = {
      {"miter-clip", 4, {4, 4, 3, 4}},
      {"arcs", 4, {4, 4, 3, 4}},
      {"Miter", 4, {4, 4, 3}},
      {"bevel", 4, {4, 4, 3}},
      {"round", 4, {4, 4, 8}},
      {"miter", std::sqrt(2.0), {4, 4, 3, 4}},  // a ratio equal to the limit keeps its miter
      {"miter", 1.4142, {4, 4, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sizes(strokeOf(corner, {"butt", c.join, c.limit}, 2)), c.expected) << c.join << " " << c.limit;
  }
  // Segments meeting at 10 degrees: ratio 1 / sin 5° ≈ 11.5 is over the limit.
  double angle = 10 * std::acos(-1.0) / 180;
  Shape sharp = subpath({0, 0, 10, 0, 10 - 10 * std::cos(angle), 10 * std::sin(angle)}, false);
  EXPECT_EQ(sizes(strokeOf(sharp, {"butt", "miter", 4}, 2)), (std::vector<size_t>{4, 4, 3}));
  EXPECT_EQ(sizes(strokeOf(sharp, {"butt", "miter", 12}, 2)), (std::vector<size_t>{4, 4, 3, 4}));
  // Straight back on itself: no join unless round.
  Shape back = subpath({0, 0, 10, 0, 0, 0}, false);
  EXPECT_EQ(sizes(strokeOf(back, {"butt", "miter", 4}, 2)), (std::vector<size_t>{4, 4}));
  EXPECT_EQ(sizes(strokeOf(back, {"butt", "round", 4}, 2)), (std::vector<size_t>{4, 4, 8}));
}

TEST(SvgStroke, SubpathShapes) {
  struct Case {
    const char* name;
    Shape shape;
    StrokeStyle style;
    std::vector<size_t> expected;
  };
  // A closed path has no ends, so its square caps add nothing. A lone point has no direction, yet
  // round and square caps still draw a dot there, while butt draws nothing. The round join in the
  // last two cases shows whether the near-duplicate point survived, since it adds an 8-vertex
  // piece.
  const Case cases[] = {
      {"closed triangle: three segments and joins, no caps", subpath({0, 0, 10, 0, 0, 10}, true),
       {"square", "bevel", 4}, {4, 4, 4, 3, 3, 3}},
      {"open triangle: two segments, one join, two caps", subpath({0, 0, 10, 0, 0, 10}, false),
       {"square", "bevel", 4}, {4, 4, 3, 4, 4}},
      {"closing repeat is dropped", subpath({0, 0, 10, 0, 0, 10, 0, 0}, true), {"butt", "bevel", 4},
       {4, 4, 4, 3, 3, 3}},
      {"one point, round", subpath({5, 5}, false), {"round", "miter", 4}, {8}},
      {"one point, square", subpath({5, 5}, true), {"square", "miter", 4}, {4}},
      {"one point, butt", subpath({5, 5}, false), {"butt", "miter", 4}, {}},
      {"zero-length line is a dot", subpath({5, 5, 5, 5}, false), {"round", "miter", 4}, {8}},
      {"closer than 1e-9 collapses", subpath({0, 0, 0.5e-9, 0.5e-9, 10, 0}, false), {"butt", "round", 4}, {4}},
      {"1e-9 apart is kept", subpath({0, 0, 1e-9, 0, 10, 0}, false), {"butt", "round", 4}, {4, 4, 8}},
  };
  for (const Case& c : cases) EXPECT_EQ(sizes(strokeOf(c.shape, c.style, 2)), c.expected) << c.name;
}

TEST(SvgStroke, CirclesAndOrientation) {
  struct Case {
    double width;
    size_t vertices;
  };
  // The count is ⌈2π · half width⌉ held between 8 and 96: width 10 gives ⌈31.4⌉ = 32, while width
  // 32 gives 101 and is cut to 96.
  for (const Case& c : {Case{2, 8}, Case{10, 32}, Case{32, 96}, Case{1000, 96}, Case{0.01, 8}}) {
    EXPECT_EQ(sizes(strokeOf(subpath({0, 0}, false), {"round", "miter", 4}, c.width)),
              (std::vector<size_t>{c.vertices}))
        << c.width;
  }
  // Every piece of any stroke winds the same way, so nonzero fills their union.
  Shape star = subpath({0, 0, 10, 3, 2, 8, 7, -4, 1, 9, -6, 2}, true);
  for (const std::vector<double>& polygon : strokeOf(star, {"square", "miter", 10}, 3)) {
    EXPECT_GE(shoelace(polygon), 0);
  }
}

TEST(SvgStroke, PointsCountAgainstTheBudget) {
  PointBudget budget;
  // Leaves room for 8 points. The butt line takes 4; the square one needs 4 for the body and 8 for
  // its caps, which no longer fits.
  budget.add(PointBudget::kLimit - 8);
  stroke(subpath({0, 0, 10, 0}, false), {"butt", "miter", 4}, 2, budget);  // 4 points
  EXPECT_EQ(budget.count(), PointBudget::kLimit - 4);
  EXPECT_THROW(stroke(subpath({0, 0, 10, 0}, false), {"square", "miter", 4}, 2, budget), IoError);
}

}  // namespace
}  // namespace tidecaster::svg
