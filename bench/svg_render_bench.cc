// Rendering whole SVG icons into 128 × 128 rasters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "svg/svg_renderer.h"
#include "svg/svg_xml.h"

namespace tidecaster::svg {
namespace {

// A feed icon as design tools export it: a style sheet, a gradient-filled
// rounded square, a dot and two stroked arcs, grouped and transformed.
const char* const kFeedIcon = R"svg(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="256" height="256" viewBox="0 0 256 256">
  <defs>
    <style>.wave{fill:none;stroke:#fff;stroke-width:24;stroke-linecap:round} .shadow{opacity:.25}</style>
    <linearGradient id="base" x1="0.085" y1="0.085" x2="0.915" y2="0.915">
      <stop offset="0" stop-color="#E3702D"/><stop offset="0.1071" stop-color="#EA7D31"/>
      <stop offset="0.3503" stop-color="#F69537"/><stop offset="0.5" stop-color="#FB9E3A"/>
      <stop offset="0.7016" stop-color="#EA7C31"/><stop offset="0.8866" stop-color="#DE642B"/>
      <stop offset="1" stop-color="#D95B29"/>
    </linearGradient>
    <clipPath id="frame"><rect width="256" height="256" rx="55" ry="55"/></clipPath>
  </defs>
  <g clip-path="url(#frame)">
    <rect width="256" height="256" rx="55" ry="55" fill="#CC5D15"/>
    <rect width="246" height="246" x="5" y="5" rx="50" ry="50" fill="#F49C52"/>
    <rect width="236" height="236" x="10" y="10" rx="47" ry="47" fill="url(#base)"/>
    <path class="shadow" d="M68 189c0 0 20-5 38 13c18 18 35 44 35 44l-73 0z" fill="#000"/>
  </g>
  <g transform="translate(8 8)">
    <circle cx="60" cy="180" r="20" fill="#FFF"/>
    <path class="wave" d="M40 110a80 80 0 0 1 80 80"/>
    <path class="wave" d="M40 50a140 140 0 0 1 140 140"/>
  </g>
</svg>)svg";

// A detailed drawing: 200 stroked and filled curve paths.
std::string detailedIcon() {
  std::string body;
  for (int i = 0; i < 200; ++i) {
    double a = i * 0.7;
    int x = static_cast<int>(64 + 50 * std::cos(a));
    int y = static_cast<int>(64 + 50 * std::sin(a));
    body += "<path d='M64 64 Q" + std::to_string(x) + " " + std::to_string(y / 2) + " " + std::to_string(x) +
            " " + std::to_string(y) + " T" + std::to_string(128 - x) + " " + std::to_string(y) +
            "' fill='hsl(" + std::to_string(i * 7 % 360) + ",60%,50%)' fill-opacity='.6' stroke='#222'/>";
  }
  return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 128 128'>" + body + "</svg>";
}

void renderBenchmark(benchmark::State& state, const std::string& document) {
  initializeXmlParser();
  for (auto _ : state) {
    SvgRenderer::Raster raster = SvgRenderer::render(document, 128);
    benchmark::DoNotOptimize(raster.pixels.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(document.size()));
}

void BM_RenderFeedIcon(benchmark::State& state) { renderBenchmark(state, kFeedIcon); }
BENCHMARK(BM_RenderFeedIcon)->Unit(benchmark::kMicrosecond);

void BM_RenderDetailedIcon(benchmark::State& state) { renderBenchmark(state, detailedIcon()); }
BENCHMARK(BM_RenderDetailedIcon)->Unit(benchmark::kMicrosecond);

// The corpus of typical icon documents, in file-name order.
std::vector<std::string> corpus() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(TIDECASTER_SVG_CORPUS)) {
    if (entry.path().extension() == ".svg") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> documents;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    documents.push_back(bytes.str());
  }
  return documents;
}

// The value below which share of the sorted times lie (nearest rank).
double percentile(const std::vector<double>& sorted, double share) {
  size_t rank = static_cast<size_t>(std::ceil(share * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

// Every corpus icon at the icon import's size, each iteration one pass over the
// corpus; the counters give the median and p99 over the icons of each icon's
// best time, in microseconds. bench/svg_resvg.sh compares them with resvg.
void BM_RenderCorpus(benchmark::State& state) {
  initializeXmlParser();
  std::vector<std::string> documents = corpus();
  for (const std::string& document : documents) SvgRenderer::render(document, 128);  // warm-up
  std::vector<double> best(documents.size(), std::numeric_limits<double>::infinity());
  for (auto _ : state) {
    for (size_t i = 0; i < documents.size(); ++i) {
      auto start = std::chrono::steady_clock::now();
      SvgRenderer::Raster raster = SvgRenderer::render(documents[i], 128);
      benchmark::DoNotOptimize(raster.pixels.data());
      std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
      best[i] = std::min(best[i], elapsed.count());
    }
  }
  std::sort(best.begin(), best.end());
  state.counters["icons"] = static_cast<double>(documents.size());
  state.counters["median_us"] = percentile(best, 0.5);
  state.counters["p99_us"] = percentile(best, 0.99);
}
BENCHMARK(BM_RenderCorpus)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tidecaster::svg

BENCHMARK_MAIN();
