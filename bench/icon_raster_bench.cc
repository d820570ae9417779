// Icon decoding and the cached PNG output.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "icons/icon_raster.h"

namespace tidecaster {
namespace {

std::string fixture(const char* name) {
  std::ifstream in(std::filesystem::path(TIDECASTER_ICON_FIXTURES) / name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void BM_DecodePng256(benchmark::State& state) {
  const std::string png = fixture("photo256.png");
  for (auto _ : state) benchmark::DoNotOptimize(IconRaster::decode(png));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * png.size()));
}
BENCHMARK(BM_DecodePng256);

// Five bitmap frames of 16 to 64 pixels and a 256 × 256 PNG frame.
void BM_DecodeIco6Frames(benchmark::State& state) {
  const std::string ico = fixture("six_frames.ico");
  for (auto _ : state) benchmark::DoNotOptimize(IconRaster::decode(ico));
}
BENCHMARK(BM_DecodeIco6Frames);

void BM_FitTo128(benchmark::State& state) {
  const IconRaster raster = IconRaster::decode(fixture("photo256.png"));
  for (auto _ : state) benchmark::DoNotOptimize(raster.fitTo128());
}
BENCHMARK(BM_FitTo128);

void BM_WritePng128(benchmark::State& state) {
  const IconRaster raster = IconRaster::decode(fixture("photo256.png"));
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tidecaster-bench-" + std::to_string(getpid()) + ".png");
  for (auto _ : state) raster.writePng(path);
  std::filesystem::remove(path);
}
BENCHMARK(BM_WritePng128);

}  // namespace
}  // namespace tidecaster

BENCHMARK_MAIN();
