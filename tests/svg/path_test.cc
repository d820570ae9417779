/*
 * Checks the way from SVG geometry to flattened device polygons. The tokenizer splits path data
 * into numbers and flags, the path reader turns commands into calls on a PathBuilder, and the
 * builder flattens curves and arcs, transforms the points and charges them to a PointBudget. The
 * element tests enter one level higher, where attributes of rect, circle and the like become the
 * same Shape. A Shape holds one flat list of x, y pairs and one closed flag per subpath, with
 * bounds in user units; where nothing can be drawn there is no Shape at all.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "svg/element_shape.h"
#include "svg/path_builder.h"
#include "svg/path_data.h"
#include "svg/path_tokenizer.h"
#include "svg/point_budget.h"

namespace tidecaster::svg {
namespace {

// A fresh budget for each call keeps cases from using up one another's points. The result is empty
// when the data yields no subpath.
std::optional<Shape> pathShape(const std::string& d, const Matrix& matrix = Matrix()) {
  PointBudget budget;
  PathBuilder builder(budget, matrix);
  path(d, builder);
  return builder.finish();
}

// Coordinates alternate x and y in one list, so a subpath has half as many points as numbers.
size_t pointCount(const Shape& shape) {
  size_t count = 0;
  for (const auto& subpath : shape.paths) count += subpath.size() / 2;
  return count;
}

// The shape of an element with these attributes in a 100 × 100 viewport.
std::optional<Shape> elementShape(const std::string& name,
                                  const std::map<std::string, std::string>& attributes,
                                  const Matrix& matrix = Matrix()) {
  PointBudget budget;
  // An absent attribute must be reported as nullopt and not as an empty string, since defaults
  // such as ry following rx depend on it. The reader refers to the caller's map and is only used
  // within this call.
  AttributeReader reader = [&](std::string_view key) -> std::optional<std::string> {
    auto found = attributes.find(std::string(key));
    if (found == attributes.end()) return std::nullopt;
    return found->second;
  };
  return shape(name, reader, matrix, Viewport{100, 100}, budget);
}

TEST(SvgPathTokenizer, ReportsWhyAReadFailed) {
  struct Case {
    std::string text;
    bool flag;
    std::string error;
  };
  // Text in which no number starts is told apart from text that starts like one but has no usable
  // value, such as an overflowing exponent or a digit outside ASCII.
  const Case cases[] = {
      {"x", false, "Expected a number"},
      {"", false, "Expected a number"},
      {"-.", false, "Expected a number"},
      {"1e999", false, "Invalid number"},
      {"\xd9\xa3", false, "Invalid number"},  // a digit of another script
      {"1e\xd9\xa3", false, "Invalid number"},
      {"2", true, "Invalid arc flag"},
      {"", true, "Invalid arc flag"},
  };
  for (const Case& c : cases) {
    // Each case gets its own tokenizer, so the error can only come from the one read made here.
    PathTokenizer tokens(c.text);
    bool failed = c.flag ? !tokens.flag().has_value() : !tokens.number().has_value();
    EXPECT_TRUE(failed) << c.text;
    EXPECT_EQ(tokens.error(), c.error) << c.text;
  }
}

TEST(SvgPathTokenizer, ExponentMarkWithoutDigitsIsNotPartOfTheNumber) {
  // An e belongs to the number only if digits follow, with or without a sign. The first read
  // therefore ends at position 1, before the e, and the next read fails there.
  PathTokenizer tokens("1e+,2E3 5.e2");
  EXPECT_EQ(tokens.number(), 1);
  EXPECT_EQ(tokens.position(), 1u);
  EXPECT_FALSE(tokens.number().has_value());
  // A second decimal point starts a new number, so .5.5 is two values, while a point with no
  // digits after it is still accepted, as in 5.e2.
  PathTokenizer more("2E3 5.e2 .5.5");
  EXPECT_EQ(more.number(), 2000);
  EXPECT_EQ(more.number(), 500);
  EXPECT_EQ(more.number(), 0.5);
  EXPECT_EQ(more.number(), 0.5);
  EXPECT_FALSE(more.hasMore());
}

TEST(SvgPathData, InterpretsCommands) {
  struct Case {
    std::string d;
    Polygons paths;
    std::vector<bool> closed;
  };
  // Reading stops at the first error and keeps what was complete before it: L 10 lacks its y, so
  // only the starting point remains. Extra pairs after M or m are lines, relative ones after m,
  // but numbers after Z are an error. Drawing on after Z opens a new subpath at the old starting
  // point, and a second Z in a row adds nothing. The literals before "3 4" are split because the
  // hex escape would otherwise take in the digit 3.
  const Case cases[] = {
      {"M 10 10", {{10, 10}}, {false}},
      {"M 10 10 M 20 20", {{10, 10}, {20, 20}}, {false, false}},
      {"M 0 0 L 10 0 L 10 10 Z L 20 20", {{0, 0, 10, 0, 10, 10}, {0, 0, 20, 20}}, {true, false}},
      {"L 10 10", {{0, 0, 10, 10}}, {false}},
      {"M 0 0 L 10 10 Z 5 5", {{0, 0, 10, 10}}, {true}},
      {"M 0 0 10 0 20 0", {{0, 0, 10, 0, 20, 0}}, {false}},
      {"m 1 1 2 2", {{1, 1, 3, 3}}, {false}},
      {"M 0 0 L 10", {{0, 0}}, {false}},
      {"M 0 0 L 10 10 X 5", {{0, 0, 10, 10}}, {false}},
      {"M 0 0 L 1e999 0", {{0, 0}}, {false}},
      {"M 0 0 L 1 2\xd9\xa3 5 5", {{0, 0}}, {false}},  // the whole L is dropped
      {"M,10,,20", {{10, 20}}, {false}},
      {"M0,0L1.5.5", {{0, 0, 1.5, 0.5}}, {false}},
      {"M-.5-.5", {{-0.5, -0.5}}, {false}},
      {"M5.e2 0", {{500, 0}}, {false}},
      {"M 0 0 H 5 V 7 h 1 v -2", {{0, 0, 5, 0, 5, 7, 6, 7, 6, 5}}, {false}},
      {"M 1 1 z l 2 2", {{1, 1}, {1, 1, 3, 3}}, {true, false}},
      {"M 1 1 L 4 4 z z L 2 0", {{1, 1, 4, 4}, {1, 1, 2, 0}}, {true, false}},
      {"M 0 0 L\xe3\x80\x80" "3 4", {{0, 0, 3, 4}}, {false}},
      {"M 0 0 L\xc2\xa0" "3 4", {{0, 0}}, {false}},
      {"m 10 10 c 0 0 0 0 0 0", {{10, 10, 10, 10}}, {false}},
      {"M 0 0 A 0 5 0 0 1 10 0", {{0, 0, 10, 0}}, {false}},
      {"M 5 5 A 10 10 0 0 1 5 5", {{5, 5}}, {false}},
      {"M 0 0 A 1 1 0 2 0 5 5", {{0, 0}}, {false}},  // bad flag: the arc is dropped
  };
  for (const Case& c : cases) {
    std::optional<Shape> shape = pathShape(c.d);
    ASSERT_TRUE(shape.has_value()) << c.d;
    EXPECT_EQ(shape->paths, c.paths) << c.d;
    EXPECT_EQ(shape->closed, c.closed) << c.d;
  }
}

TEST(SvgPathData, DataThatDrawsNothingGivesNoShape) {
  // Numbers before the first command, a close without a subpath and unknown letters give no shape,
  // unlike a lone M, which gives a subpath of one point.
  for (const char* d : {"", "10 10 L 20 20", "  ,, ", "Z", "z 1 1", "X 1 1"}) {
    EXPECT_EQ(pathShape(d), std::nullopt) << d;
  }
}

TEST(SvgPathData, ReflectsControlPointsAfterMatchingCommands) {
  // T after Q reflects (5, 5) about (10, 0) to (15, -5); the midpoint of the
  // second curve is then (15, -2.5). 6 segments per curve.
  std::optional<Shape> shape = pathShape("M 0 0 Q 5 5 10 0 T 20 0");
  ASSERT_TRUE(shape);
  // The 13 points are the start, 6 for the first curve and 6 for the second, so the second curve's
  // midpoint has index 6 + 3 = 9.
  const std::vector<double>& p = shape->paths[0];
  ASSERT_EQ(p.size(), 2u * 13);
  EXPECT_EQ(p[2 * 9], 15);
  EXPECT_EQ(p[2 * 9 + 1], -2.5);
  // S without a preceding curve uses the current point as its first control.
  EXPECT_EQ(pathShape("M 0 0 S 0 0 0 0")->paths, pathShape("M 0 0 C 0 0 0 0 0 0")->paths);
  // The last control point (10, 10) mirrored about (10, 0) is (10, -10), which the second path
  // spells out.
  EXPECT_EQ(pathShape("M 0 0 C 0 10 10 10 10 0 S 20 -10 20 0")->paths,
            pathShape("M 0 0 C 0 10 10 10 10 0 C 10 -10 20 -10 20 0")->paths);
  // A line between resets the reflection.
  EXPECT_EQ(pathShape("M 0 0 Q 5 5 10 0 L 10 0 T 20 0")->paths,
            pathShape("M 0 0 Q 5 5 10 0 L 10 0 Q 10 0 20 0")->paths);
}

TEST(SvgPathBuilder, CurveSegmentsGrowWithTheSquareRootOfTheDeviceLength) {
  struct Case {
    std::string d;
    Matrix matrix;
    size_t points;
  };
  // With L the summed length of the control polygon's legs in device pixels, a curve gets ⌈√(2L)⌉
  // segments, at least 1 and at most 128, and one point more than that. Scaling by 2 doubles L
  // from 50 to 100, so the segments go from 10 to 15 and not to 20.
  const Case cases[] = {
      {"M 0 0 C 0 0 0 0 0 0", Matrix(), 2},
      {"M 0 0 C 10 0 20 0 50 0", Matrix(), 11},            // legs 50: ⌈√100⌉ = 10
      {"M 0 0 C 10 0 20 0 50 0", Matrix(2, 0, 0, 2, 0, 0), 16},  // ⌈√200⌉ = 15
      {"M 0 0 C 0 0 0 0 10000 0", Matrix(), 129},          // capped at 128
      {"M 0 0 Q 0 0 8 0", Matrix(), 5},                    // ⌈√16⌉ = 4
      {"M 0 0 C 1e308 0 -1e308 0 1e308 0", Matrix(), 129}, // infinite length: the cap
  };
  for (const Case& c : cases) {
    std::optional<Shape> shape = pathShape(c.d, c.matrix);
    ASSERT_TRUE(shape) << c.d;
    EXPECT_EQ(pointCount(*shape), c.points) << c.d;
  }
}

TEST(SvgPathBuilder, FlattensArcs) {
  // A half circle of radius 10: step 2·acos(0.99), ⌈π / step⌉ = 12 segments.
  std::optional<Shape> half = pathShape("M 0 0 A 10 10 0 0 1 20 0");
  ASSERT_TRUE(half);
  // With steps of 2·acos(0.99), a chord strays at most 10 · (1 - 0.99) = 0.1 pixel from the
  // circle.
  const std::vector<double>& p = half->paths[0];
  ASSERT_EQ(p.size(), 2u * 13);
  // Every flattened point must lie on the circle around (10, 0), the middle of the chord.
  for (size_t i = 0; i < p.size(); i += 2) EXPECT_NEAR(std::hypot(p[i] - 10, p[i + 1]), 10, 1e-12);
  EXPECT_NEAR(p[2 * 6 + 1], -10, 1e-12);  // sweep 1 passes through (10, -10)
  EXPECT_EQ(p[24], 20);                   // the end point is exact
  EXPECT_EQ(p[25], 0);
  // A radius of 0.2 device pixel takes quarter-circle steps: 2 segments.
  EXPECT_EQ(pointCount(*pathShape("M 0 0 A 0.2 0.2 0 0 1 0.4 0")), 3u);
  // Flags need no separators; a radius too small is scaled up to reach the end.
  std::optional<Shape> packed = pathShape("M 0 0 a5 5 0 1150 50");
  // The text 1150 reads as the flags 1 and 1 and then the number 50. The end is √5000 = 70.7 away,
  // so a radius of 5 has to grow to 35.4 for the arc to reach it.
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->paths[0][packed->paths[0].size() - 2], 50);
  EXPECT_EQ(packed->paths[0].back(), 50);
  // Overflowing coordinates still give a finite segment count and an exact end.
  std::optional<Shape> huge = pathShape("M -1e308 0 A 1 1 0 0 1 1e308 0");
  // The distance between the ends, 2e308, is beyond the range of a double. The arc becomes a
  // single straight segment.
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->paths[0], (std::vector<double>{-1e308, 0, 1e308, 0}));
}

TEST(SvgPathBuilder, TransformsPointsAndKeepsUserBounds) {
  std::optional<Shape> shape = pathShape("M 1 1 L 2 3", Matrix(2, 0, 0, 2, 5, 0));
  ASSERT_TRUE(shape);
  // Points are stored after the matrix: (1, 1) becomes (2 · 1 + 5, 2 · 1) = (7, 2). The bounds
  // below keep the untransformed 1..2 and 1..3.
  EXPECT_EQ(shape->paths, (Polygons{{7, 2, 9, 6}}));
  EXPECT_EQ(shape->bounds.minX, 1);
  EXPECT_EQ(shape->bounds.minY, 1);
  EXPECT_EQ(shape->bounds.maxX, 2);
  EXPECT_EQ(shape->bounds.maxY, 3);
  // Bounds cover flattened points, not control points: the peak is 7.5, not 10.
  std::optional<Shape> curve = pathShape("M 0 0 C 0 10 10 10 10 0");
  ASSERT_TRUE(curve);
  // The legs add up to 30, which gives ⌈√60⌉ = 8 segments. An even count puts a point exactly at
  // the middle of the curve, where y is 0.75 · 10 = 7.5.
  EXPECT_EQ(curve->bounds.maxY, 7.5);
  EXPECT_EQ(curve->bounds.maxX, 10);
}

TEST(SvgPointBudget, TheNextPointAfterTheLimitFails) {
  PointBudget budget;
  // Using up the whole limit in one go is still allowed; only going beyond it throws.
  budget.add(PointBudget::kLimit);
  try {
    budget.add(1);
    FAIL() << "no failure";
  } catch (const IoError& e) {
    EXPECT_EQ(e.message(), "SVG is too complex");
  }
  // Through the path reader: the 400000th point is accepted, the next is not.
  PointBudget nearlyFull;
  // Two points are left, just enough for the M and the L. The same builder then goes on with the
  // same budget, so its next line fails.
  nearlyFull.add(PointBudget::kLimit - 2);
  PathBuilder builder(nearlyFull, Matrix());
  EXPECT_NO_THROW(path("M 0 0 L 1 1", builder));
  EXPECT_THROW(path("L 2 2", builder), IoError);
  // Through shape: the failure is not swallowed.
  PointBudget full;
  full.add(PointBudget::kLimit);
  // Answering 5 to every attribute makes a circle that would be drawn if the budget had room, so
  // the exception can only come from the budget. It must reach the caller and not turn into an
  // empty result.
  AttributeReader reader = [](std::string_view) { return std::optional<std::string>("5"); };
  EXPECT_THROW(shape("circle", reader, Matrix(), Viewport{}, full), IoError);
}

TEST(SvgElementShape, RectanglesAndTheirCorners) {
  std::optional<Shape> plain = elementShape("rect", {{"x", "1"}, {"y", "2"}, {"width", "3"}, {"height", "4"}});
  ASSERT_TRUE(plain);
  // The outline starts at the top left corner and runs along the top side first, which the corner
  // cases below rely on.
  EXPECT_EQ(plain->paths, (Polygons{{1, 2, 4, 2, 4, 6, 1, 6}}));
  EXPECT_EQ(plain->closed, std::vector<bool>{true});

  struct Corner {
    std::map<std::string, std::string> radii;
    std::vector<double> firstThree;  // start, end of the top line, end of the first corner
  };
  // A radius that is missing, auto or negative follows the other one, while an explicit 0 in
  // either makes all corners square. With rx = 15 the width of 20 allows only 10, so the top line
  // shrinks to the point (10, 0); ry = 15 stays because half the height is 20.
  const Corner corners[] = {
      {{{"rx", "5"}}, {5, 0, 15, 0, 20, 5}},
      {{{"ry", "5"}}, {5, 0, 15, 0, 20, 5}},
      {{{"rx", "15"}}, {10, 0, 10, 0, 20, 15}},      // rx cut to half the width, ry follows the request
      {{{"rx", "auto"}, {"ry", "3"}}, {3, 0, 17, 0, 20, 3}},
      {{{"rx", "-2"}, {"ry", "3"}}, {3, 0, 17, 0, 20, 3}},
      {{{"rx", "0"}, {"ry", "5"}}, {0, 0, 20, 0, 20, 40}},  // plain
      {{{"rx", "4"}, {"ry", "0"}}, {0, 0, 20, 0, 20, 40}},  // plain
  };
  for (const Corner& c : corners) {
    std::map<std::string, std::string> attributes = c.radii;
    attributes["width"] = "20";
    attributes["height"] = "40";
    std::optional<Shape> shape = elementShape("rect", attributes);
    ASSERT_TRUE(shape);
    const std::vector<double>& p = shape->paths[0];
    ASSERT_GE(p.size(), 6u);
    std::vector<double> start(p.begin(), p.begin() + 4);
    EXPECT_EQ(start, std::vector<double>(c.firstThree.begin(), c.firstThree.begin() + 4));
    // The first corner ends where the right side starts.
    bool plainRect = p.size() == 8;
    // A plain rectangle has 4 points, and the third one, the bottom right corner (20, 40), stands
    // in the table as the end of the corner. For a rounded one the arc's points have to be
    // searched, since their number depends on the radius.
    double x = plainRect ? p[4] : 0, y = plainRect ? p[5] : 0;
    if (!plainRect) {
      for (size_t i = 4; i < p.size(); i += 2) {
        // Comparing for equality works because an arc ends exactly on its given end point. If no
        // point had x = 20, both values would stay 0 and the checks below would fail.
        if (p[i] == 20) {
          x = p[i];
          y = p[i + 1];
          break;
        }
      }
    }
    EXPECT_EQ(x, c.firstThree[4]);
    EXPECT_EQ(y, c.firstThree[5]);
  }
}

TEST(SvgElementShape, DegenerateElementsGiveNoShape) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> attributes;
    Matrix matrix;
  };
  // Besides sizes that are zero, negative or missing, a matrix that scales by 1e-7 or 1e300 or
  // contains NaN leaves no shape. Element names are case-sensitive, and a container such as g has
  // no shape of its own even with a width and height.
  const Case cases[] = {
      {"rect", {{"width", "0"}, {"height", "5"}}, Matrix()},
      {"rect", {{"width", "5"}, {"height", "-1"}}, Matrix()},
      {"rect", {{"width", "5"}}, Matrix()},
      {"rect", {{"width", "5"}, {"height", "5"}}, Matrix(1e-7, 0, 0, 1e-7, 0, 0)},
      {"rect", {{"width", "5"}, {"height", "5"}}, Matrix(1e300, 0, 0, 1e300, 0, 0)},
      {"rect", {{"width", "5"}, {"height", "5"}}, Matrix(std::nan(""), 0, 0, 1, 0, 0)},
      {"circle", {{"r", "0"}}, Matrix()},
      {"circle", {{"r", "-3"}}, Matrix()},
      {"ellipse", {{"cx", "5"}}, Matrix()},
      {"ellipse", {{"rx", "0"}, {"ry", "4"}}, Matrix()},
      {"polyline", {{"points", "5"}}, Matrix()},
      {"polygon", {}, Matrix()},
      {"path", {}, Matrix()},
      {"path", {{"d", "10 10"}}, Matrix()},
      {"g", {{"width", "5"}, {"height", "5"}}, Matrix()},
      {"Rect", {{"width", "5"}, {"height", "5"}}, Matrix()},
  };
  for (const Case& c : cases) EXPECT_EQ(elementShape(c.name, c.attributes, c.matrix), std::nullopt) << c.name;
}

TEST(SvgElementShape, CirclesEllipsesLinesAndPolygons) {
  // r = 10% of the normalised diagonal √((100² + 100²) / 2) = 100.
  std::optional<Shape> circle = elementShape("circle", {{"cx", "50"}, {"cy", "50"}, {"r", "10%"}});
  ASSERT_TRUE(circle);
  // The outline starts at the rightmost point, (50 + 10, 50).
  EXPECT_EQ(circle->paths[0][0], 60);
  EXPECT_EQ(circle->paths[0][1], 50);
  EXPECT_EQ(circle->closed, std::vector<bool>{true});
  EXPECT_NEAR(circle->bounds.maxY, 60, 1e-9);

  std::optional<Shape> ellipse = elementShape("ellipse", {{"ry", "4"}});
  ASSERT_TRUE(ellipse);
  // With only ry given, rx takes the same value, so the outline starts at (4, 0).
  EXPECT_EQ(ellipse->paths[0][0], 4);
  EXPECT_EQ(ellipse->bounds.maxY, 4);  // the first quarter ends at (0, 4)
  EXPECT_EQ(ellipse->bounds.minX, -4);

  std::optional<Shape> line = elementShape("line", {{"x1", "10%"}, {"y2", "50%"}});
  ASSERT_TRUE(line);
  // Percentages of x and y refer to the viewport's width and height, both 100 here, and missing
  // coordinates are 0.
  EXPECT_EQ(line->paths, (Polygons{{10, 0, 0, 50}}));
  EXPECT_EQ(line->closed, std::vector<bool>{false});

  std::optional<Shape> polygon = elementShape("polygon", {{"points", "0,0 10,0 10"}});
  ASSERT_TRUE(polygon);
  // The last 10 has no partner and is dropped, while the complete pairs before it are kept and
  // closed.
  EXPECT_EQ(polygon->paths, (Polygons{{0, 0, 10, 0}}));
  EXPECT_EQ(polygon->closed, std::vector<bool>{true});

  std::optional<Shape> polyline = elementShape("polyline", {{"points", "1 2 3 4 5 6 x 7 8"}});
  ASSERT_TRUE(polyline);
  // The list ends at the first thing that is not a number, so the pair 7 8 after the x is not
  // read. Unlike a polygon, a polyline stays open.
  EXPECT_EQ(polyline->paths, (Polygons{{1, 2, 3, 4, 5, 6}}));
  EXPECT_EQ(polyline->closed, std::vector<bool>{false});
}

}  // namespace
}  // namespace tidecaster::svg
