#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "svg/clip_mask.h"
#include "svg/planes.h"
#include "svg/rasterizer.h"
#include "reference_raster.h"

namespace tidecaster::svg {
namespace {

std::vector<double> rect(double x0, double y0, double x1, double y1) {
  return {x0, y0, x1, y0, x1, y1, x0, y1};
}

std::vector<double> reversed(const std::vector<double>& polygon) {
  std::vector<double> result;
  for (size_t i = polygon.size(); i >= 2; i -= 2) {
    result.push_back(polygon[i - 2]);
    result.push_back(polygon[i - 1]);
  }
  return result;
}

// The mask's value at every pixel of a width × height raster; empty for none.
std::vector<float> values(const Mask& mask, int width, int height) {
  if (!mask) return {};
  std::vector<float> all;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) all.push_back(mask->view().at(x, y));
  }
  return all;
}

std::vector<float> coverage(const Polygons& polygons, bool evenOdd, int width, int height) {
  return values(rasterize(polygons, evenOdd, width, height), width, height);
}

std::tuple<int, int, int, int> corners(const PixelBox& box) {
  return {box.left, box.top, box.right, box.bottom};
}

// A mask over the row y = 0 from x = left on.
Mask maskOf(std::vector<float> v, int left = 0) {
  int right = left + static_cast<int>(v.size());
  return std::make_shared<const MaskRegion>(MaskRegion{PixelBox{left, 0, right, 1}, std::move(v)});
}

TEST(SvgRasterize, CoverageCountsSubSamples) {
  struct Case {
    const char* name;
    Polygons polygons;
    bool evenOdd;
    std::vector<float> expected;  // 3 × 2 raster
  };
  const Case cases[] = {
      {"unit square", {rect(0, 0, 1, 1)}, false, {1, 0, 0, 0, 0, 0}},
      {"half pixel", {rect(0, 0, 0.5, 1)}, false, {0.5, 0, 0, 0, 0, 0}},
      {"one sub-sample", {rect(0, 0, 0.25, 0.25)}, false, {0.0625, 0, 0, 0, 0, 0}},
      // Centres on the right edge are outside (half-open): 3 + 2 + 1 + 0 of 16.
      {"triangle", {{0, 0, 1, 0, 0, 1}}, false, {0.375, 0, 0, 0, 0, 0}},
      // Right of x = 1.5·y up to x = 3, sub-row by sub-row.
      {"open subpath fills as closed", {{0, 0, 3, 0, 3, 2}}, false,
       {0.3125, 0.9375, 1, 0, 0.0625, 0.6875}},
      {"overlap nonzero", {rect(0, 0, 2, 1), rect(1, 0, 3, 1)}, false, {1, 1, 1, 0, 0, 0}},
      {"overlap even-odd", {rect(0, 0, 2, 1), rect(1, 0, 3, 1)}, true, {1, 0, 1, 0, 0, 0}},
      {"opposite hole nonzero", {rect(0, 0, 3, 2), reversed(rect(1, 0, 2, 2))}, false, {1, 0, 1, 1, 0, 1}},
      {"opposite hole even-odd", {rect(0, 0, 3, 2), reversed(rect(1, 0, 2, 2))}, true, {1, 0, 1, 1, 0, 1}},
      {"far left is clamped", {rect(-10000, 0, 1, 1)}, false, {1, 0, 0, 0, 0, 0}},
      {"far right is clamped", {rect(2.5, 1, 1e12, 2)}, false, {0, 0, 0, 0, 0, 0.5}},
      {"tall shape is cut to the raster", {rect(0, -1e9, 1, 1e9)}, false, {1, 0, 0, 1, 0, 0}},
      {"short polygons are ignored", {{0, 0, 3, 2}, rect(1, 1, 2, 2)}, false, {0, 0, 0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coverage(c.polygons, c.evenOdd, 3, 2), c.expected) << c.name;
  }
}

TEST(SvgRasterize, NothingCoveredIsNone) {
  const Polygons cases[] = {
      {},
      {{0, 0, 2, 2}},                        // two points
      {{0, 1, 2, 1, 3, 1}},                  // all on one y
      {rect(10, 0, 12, 1)},                  // right of the raster
      {rect(0, 5, 1, 6)},                    // below it
      {rect(0, -6, 1, -5)},                  // above it
      {rect(0.15, 0.15, 0.2, 0.2)},          // between sub-sample centres
      {rect(0, 0, std::numeric_limits<double>::infinity(), 1)},
      {rect(0, 0, std::nan(""), 1)},
      {rect(0, 0, 1e308, 1)},                // × 4 overflows
  };
  for (const Polygons& polygons : cases) {
    EXPECT_EQ(rasterize(polygons, false, 3, 2), nullptr);
  }
}

TEST(SvgRasterize, SideWithInfiniteSlopeStaysFinite) {
  // The top side rises by one ulp over 2e307 pixels: its slope overflows to
  // infinity and its top lies exactly on a sub-row centre (y = 0.625).
  double top = 0.625;
  double next = std::nextafter(top, 1.0);
  Polygons polygons = {{-1e307, top, 1e307, next, 1e307, 2, -1e307, 2}};
  EXPECT_EQ(coverage(polygons, false, 2, 2), (std::vector<float>{0.25, 0.25, 1, 1}));
}

TEST(SvgRasterize, SidesDroppedForNonFiniteCoordinatesLeaveRowsOpen) {
  // Only the side x = 1 (downwards) of the first polygon survives; nothing
  // right of a row's last crossing is covered.
  std::vector<double> broken = {0, 0, 1, 0, 1, 1, std::nan(""), 0.5};
  EXPECT_EQ(rasterize({broken}, false, 4, 1), nullptr);
  EXPECT_EQ(coverage({broken, rect(2, 0, 3, 1)}, false, 4, 1), (std::vector<float>{0, 1, 0, 0}));
}

TEST(SvgRasterize, ManyCrossingsPerRowAreOrdered) {
  // 200 bars of half a pixel in shuffled order and alternating direction:
  // 400 crossings per sub-row.
  constexpr int kWidth = 200;
  Polygons bars;
  for (int i = 0; i < kWidth; ++i) {
    std::vector<double> bar = rect(i, 0, i + 0.5, 1);
    bars.push_back(i % 2 ? reversed(bar) : bar);
  }
  std::shuffle(bars.begin(), bars.end(), std::mt19937(7));
  std::vector<float> expected(kWidth, 0.5f);
  EXPECT_EQ(coverage(bars, false, kWidth, 1), expected);
  EXPECT_EQ(coverage(bars, true, kWidth, 1), expected);
  // Under a bar spanning them all, nonzero cancels the reversed bars only;
  // even-odd swaps bars and gaps.
  bars.push_back(rect(0, 0, kWidth, 1));
  std::vector<float> nonzero(kWidth);
  for (int i = 0; i < kWidth; ++i) nonzero[i] = i % 2 ? 0.5f : 1.0f;
  EXPECT_EQ(coverage(bars, false, kWidth, 1), nonzero);
  EXPECT_EQ(coverage(bars, true, kWidth, 1), expected);
}

// Random polygons of every kind the rasterizer meets: small and large, on and
// off the raster, coordinates on sub-sample centres and edges, near-horizontal
// sides, non-finite points, and rows of hundreds of crossings.
Polygons randomPolygons(std::mt19937& random, int width, int height) {
  std::uniform_real_distribution<double> unit(0, 1);
  auto coordinate = [&](int size) {
    double v = unit(random) * (size + 4) - 2;
    switch (random() % 8) {
      case 0: return std::round(v * 8) / 8;  // sub-sample centres and edges
      case 1: return std::round(v * 4096) / 4096;
      case 2: return v * 1e6;
      default: return v;
    }
  };
  Polygons polygons;
  int count = 1 + static_cast<int>(random() % 4);
  for (int p = 0; p < count; ++p) {
    std::vector<double> points;
    int kind = static_cast<int>(random() % 10);
    int n = kind == 0 ? 300 + static_cast<int>(random() % 200) : 2 + static_cast<int>(random() % 10);
    for (int i = 0; i < n; ++i) {
      double x = coordinate(width), y = coordinate(height);
      if (kind == 1 && i % 2) y = std::nextafter(points[points.size() - 1], 1e9);  // almost horizontal
      if (kind == 2 && i == 1) x = random() % 2 ? std::nan("") : std::numeric_limits<double>::infinity();
      if (kind == 3) y = i % 2 ? -1.0 : height + 1.0;  // tall teeth: every row crosses them all
      points.push_back(x);
      points.push_back(y);
    }
    polygons.push_back(std::move(points));
  }
  return polygons;
}

TEST(SvgRasterize, MatchesTheCoverageRulesOnRandomPolygons) {
  std::mt19937 random(42);
  const std::pair<int, int> sizes[] = {{7, 5}, {40, 30}, {1, 1}, {128, 3}};
  for (auto [width, height] : sizes) {
    Rasterizer reused(width, height);
    for (int round = 0; round < 300; ++round) {
      Polygons polygons = randomPolygons(random, width, height);
      for (bool evenOdd : {false, true}) {
        std::vector<float> expected = referenceCoverage(polygons, evenOdd, width, height);
        ASSERT_EQ(coverage(polygons, evenOdd, width, height), expected)
            << width << "x" << height << " " << round;
        // The same through a rasterizer that drew the shapes before.
        ASSERT_EQ(values(copyMask(reused.rasterize(polygons, evenOdd)), width, height),
                  expected.empty() ? std::vector<float>(static_cast<size_t>(width * height), 0) : expected)
            << width << "x" << height << " " << round;
      }
    }
  }
}

TEST(SvgRasterize, BoxIsTheRowsAndColumnsOfTheCoveredSpans) {
  Rasterizer rasterizer(8, 6);
  MaskView big = rasterizer.rasterize({rect(0, 0, 8, 6)}, false);
  EXPECT_EQ(corners(big.box), std::tuple(0, 0, 8, 6));
  // A quarter pixel at (2, 1) and a sub-sample at the right edge of pixel 5 in row 3.
  MaskView small = rasterizer.rasterize({rect(2, 1.25, 2.5, 1.75), rect(5.75, 3, 6, 3.25)}, false);
  EXPECT_EQ(corners(small.box), std::tuple(2, 1, 6, 4));
  EXPECT_EQ(small.at(2, 1), 0.25f);
  EXPECT_EQ(small.at(5, 3), 0.0625f);
  EXPECT_EQ(small.at(3, 2), 0.0f);  // inside the box, left over from the big shape: cleared
  EXPECT_EQ(small.at(0, 0), 0.0f);
  EXPECT_TRUE(rasterizer.rasterize({rect(0.15, 0.15, 0.2, 0.2)}, false).box.empty());
  EXPECT_THROW(Rasterizer(0, 1), ArgumentError);
}

// A paint of one colour that records the points it was asked for.
class RecordingPaint : public Paint {
 public:
  explicit RecordingPaint(uint32_t argb) : argb_(argb) {}
  uint32_t argb(double x, double y) const override {
    asked.push_back({x, y});
    return argb_;
  }
  mutable std::vector<std::pair<double, double>> asked;

 private:
  uint32_t argb_;
};

TEST(SvgComposite, BlendsSourceOverOntoPremultipliedPlanes) {
  Planes planes(3, 1);
  RecordingPaint red(0xFFFF0000);
  composite(planes, maskOf({1, 0.5f, 0})->view(), red, nullptr);
  EXPECT_EQ(planes.alpha, (std::vector<float>{1, 0.5f, 0}));
  EXPECT_EQ(planes.red, (std::vector<float>{1, 0.5f, 0}));
  EXPECT_EQ(planes.green, (std::vector<float>{0, 0, 0}));
  // Asked only where something is covered, at pixel centres.
  EXPECT_EQ(red.asked, (std::vector<std::pair<double, double>>{{0.5, 0.5}, {1.5, 0.5}}));

  // Half-transparent blue over them: 0x80 / 255 of the paint.
  RecordingPaint blue(0x800000FF);
  composite(planes, maskOf({1, 1, 1})->view(), blue, nullptr);
  float a = 128.0f / 255.0f;
  EXPECT_EQ(planes.blue, (std::vector<float>{a, a, a}));
  EXPECT_EQ(planes.red, (std::vector<float>{1 - a, (1 - a) * 0.5f, 0}));
  EXPECT_EQ(planes.alpha, (std::vector<float>{1 * (1 - a) + a, 0.5f * (1 - a) + a, a}));
}

TEST(SvgComposite, CoverageClipAndPaintAlphaMultiply) {
  Planes planes(4, 1);
  RecordingPaint black(0xFF000000);
  // Coverage 0.5 twice gives 0.75; clip 0 hides; clip 0.5 halves.
  composite(planes, maskOf({0.5f, 1, 1, 0.5f})->view(), black, maskOf({1, 0, 0.5f, 1}));
  composite(planes, maskOf({0.5f, 1, 0, 0})->view(), black, maskOf({1, 0, 1, 1}));
  EXPECT_EQ(planes.alpha, (std::vector<float>{0.75f, 0, 0.5f, 0.5f}));
  EXPECT_EQ(black.asked.size(), 4u);

  RecordingPaint clear(0x00FF0000);
  composite(planes, maskOf({1, 1, 1, 1})->view(), clear, nullptr);
  EXPECT_EQ(planes.alpha, (std::vector<float>{0.75f, 0, 0.5f, 0.5f}));
  EXPECT_EQ(planes.red, (std::vector<float>{0, 0, 0, 0}));

  composite(planes, MaskView{}, black, nullptr);  // no coverage: nothing
  EXPECT_EQ(black.asked.size(), 4u);
  EXPECT_THROW(composite(planes, maskOf({1, 1}, 3)->view(), black, nullptr), ArgumentError);
  EXPECT_THROW(composite(planes, maskOf({1})->view(), black, maskOf({1}, 4)), ArgumentError);
}

TEST(SvgComposite, TouchesOnlyTheBoxesOfCoverageAndClip) {
  Planes planes(5, 3);
  RecordingPaint red(0xFFFF0000);
  Mask cover = rasterize({rect(1, 0, 4, 3)}, false, 5, 3);
  // Only clip values in its box pass: the middle row of columns 2 and 3.
  auto clip = std::make_shared<const MaskRegion>(MaskRegion{PixelBox{2, 1, 5, 2}, {1, 0.5f, 1}});
  composite(planes, cover->view(), red, clip);
  EXPECT_EQ(red.asked, (std::vector<std::pair<double, double>>{{2.5, 1.5}, {3.5, 1.5}}));
  EXPECT_EQ(corners(planes.drawn), std::tuple(2, 1, 4, 2));
  EXPECT_EQ(planes.alpha, (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 1, 0.5f, 0, 0, 0, 0, 0, 0}));
  // A clip that hides everything draws nothing.
  composite(planes, cover->view(), red, std::make_shared<const MaskRegion>());
  EXPECT_EQ(red.asked.size(), 2u);
}

TEST(SvgComposite, UniformPaintIsAskedOnce) {
  class Uniform : public RecordingPaint {
   public:
    using RecordingPaint::RecordingPaint;
    bool uniform() const override { return true; }
  };
  Planes planes(3, 1);
  Uniform blue(0xFF0000FF);
  composite(planes, maskOf({1, 0.5f, 1})->view(), blue, nullptr);
  EXPECT_EQ(blue.asked.size(), 1u);
  EXPECT_EQ(planes.blue, (std::vector<float>{1, 0.5f, 1}));
}

TEST(SvgClipMask, UnitesChildrenAndIntersectsWithTheParent) {
  ClipMaskBuilder builder(3, 1);
  EXPECT_EQ(values(builder.finish(nullptr), 3, 1), (std::vector<float>{0, 0, 0}));  // hides everything

  // Two circles (here squares) both let their pixels through.
  builder.add(rasterize({rect(0, 0, 1, 1)}, false, 3, 1)->view());
  builder.add(rasterize({rect(1.5, 0, 3, 1)}, false, 3, 1)->view());
  builder.add(MaskView{});
  EXPECT_EQ(values(builder.finish(maskOf({1, 1, 0.5f})), 3, 1), (std::vector<float>{1, 0.5f, 0.5f}));
  // The next mask starts from nothing again; outside the parent's box nothing passes.
  builder.add(rasterize({rect(0, 0, 3, 1)}, false, 3, 1)->view());
  EXPECT_EQ(values(builder.finish(maskOf({0.5f}, 1)), 3, 1), (std::vector<float>{0, 0.5f, 0}));
  EXPECT_THROW(builder.add(maskOf({1}, 3)->view()), ArgumentError);
}

TEST(SvgClipMask, PlacementFollowsUnitsAndTransform) {
  Matrix element(2, 0, 0, 2, 0, 0);
  ClipPlacement user = clipPlacement(element, "translate(1, 2)", std::nullopt, std::nullopt);
  EXPECT_EQ(user.kind, ClipPlacement::Kind::kDraw);
  EXPECT_EQ(user.matrix, Matrix(2, 0, 0, 2, 2, 4));

  Bounds box{10, 20, 30, 60};
  ClipPlacement unit = clipPlacement(element, std::nullopt, "objectBoundingBox", box);
  EXPECT_EQ(unit.kind, ClipPlacement::Kind::kDraw);
  EXPECT_EQ(unit.matrix, Matrix(40, 0, 0, 80, 20, 40));
  EXPECT_EQ(clipPlacement(element, std::nullopt, "objectBoundingBox", std::nullopt).kind,
            ClipPlacement::Kind::kNoEffect);
  EXPECT_EQ(clipPlacement(element, std::nullopt, "objectBoundingBox", Bounds{0, 5, 10, 5}).kind,
            ClipPlacement::Kind::kHidesAll);
  // Case-sensitive: anything else means user space.
  EXPECT_EQ(clipPlacement(element, std::nullopt, "ObjectBoundingBox", std::nullopt).matrix, element);
}

}  // namespace
}  // namespace tidecaster::svg
