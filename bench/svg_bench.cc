// Flattening and scan conversion of complex paths on a 128 × 128 raster.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include "svg/path_builder.h"
#include "svg/path_data.h"
#include "svg/point_budget.h"
#include "svg/rasterizer.h"

namespace tidecaster::svg {
namespace {

constexpr int kSize = 128;

void appendPoint(std::string& d, const char* command, double x, double y) {
  d.append(command);
  d.append(std::to_string(x));
  d.push_back(' ');
  d.append(std::to_string(y));
}

// A closed star of random radii around the centre: every segment crosses many
// others, so most sub-rows hold dozens of crossings.
std::string randomStar(int segments) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> radius(5, 64);
  std::string d = "M 64 64";
  for (int i = 0; i < segments; ++i) {
    double angle = 2 * std::numbers::pi * i * 0.618;  // golden-angle steps criss-cross the disc
    double r = radius(random);
    appendPoint(d, " L ", 64 + r * std::cos(angle), 64 + r * std::sin(angle));
  }
  return d + " Z";
}

// Tall zigzag teeth across the full width: every sub-row crosses every tooth,
// the worst case for sorting crossings.
std::string zigzag(int teeth) {
  std::string d = "M 0 0";
  for (int i = 0; i < teeth; ++i) {
    double x = (i + 0.5) * kSize / teeth;
    appendPoint(d, " L ", x, kSize);
    appendPoint(d, " L ", x + 0.25 * kSize / teeth, 0);
  }
  return d + " Z";
}

// 10,000 cubic curves of random controls.
std::string randomCurves(int curves) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> coordinate(0, kSize);
  std::string d = "M 64 64";
  for (int i = 0; i < curves; ++i) {
    d.append(" C");
    for (int k = 0; k < 6; ++k) {
      d.push_back(' ');
      d.append(std::to_string(coordinate(random)));
    }
  }
  return d;
}

Shape flatten(const std::string& d) {
  PointBudget budget;
  PathBuilder builder(budget, Matrix());
  path(d, builder);
  return *builder.finish();
}

void fillPath(benchmark::State& state, const std::string& d, bool evenOdd) {
  for (auto _ : state) {
    Shape shape = flatten(d);
    benchmark::DoNotOptimize(rasterize(shape.paths, evenOdd, kSize, kSize));
  }
  state.counters["points"] = static_cast<double>(flatten(d).paths[0].size() / 2);
}

void BM_SvgFillRandomStar(benchmark::State& state) {
  fillPath(state, randomStar(static_cast<int>(state.range(0))), state.range(1) != 0);
}
BENCHMARK(BM_SvgFillRandomStar)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);

void BM_SvgFillZigzag(benchmark::State& state) {
  fillPath(state, zigzag(static_cast<int>(state.range(0))), false);
}
BENCHMARK(BM_SvgFillZigzag)->Arg(5000)->Arg(50000)->Arg(199999)->Unit(benchmark::kMillisecond);

void BM_SvgFillCurves(benchmark::State& state) {
  fillPath(state, randomCurves(static_cast<int>(state.range(0))), false);
}
BENCHMARK(BM_SvgFillCurves)->Arg(10000)->Unit(benchmark::kMillisecond);

// Scan conversion alone of the flattened zigzag, as a rendering does it: into
// the buffers of one rasterizer.
void BM_SvgRasterizeZigzag(benchmark::State& state) {
  Shape shape = flatten(zigzag(static_cast<int>(state.range(0))));
  Rasterizer rasterizer(kSize, kSize);
  for (auto _ : state) benchmark::DoNotOptimize(rasterizer.rasterize(shape.paths, false).data);
  state.counters["crossings"] = static_cast<double>(shape.paths[0].size() / 2 * 4 * kSize);
}
BENCHMARK(BM_SvgRasterizeZigzag)->Arg(5000)->Arg(199999)->Unit(benchmark::kMillisecond);

void BM_SvgFlattenCurves(benchmark::State& state) {
  std::string d = randomCurves(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(flatten(d));
}
BENCHMARK(BM_SvgFlattenCurves)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tidecaster::svg

BENCHMARK_MAIN();
