// Icon discovery on the largest page an import reads (512 KiB): an ordinary
// head followed by a long body, and a hostile page made only of icon links.
#include <benchmark/benchmark.h>

#include <string>

#include "icons/html_head_scanner.h"
#include "icons/icon_discovery.h"

namespace {

using tidecaster::IconDiscovery;
using tidecaster::Uri;

const Uri kPage = Uri::parse("https://www.example.com/blog/index.html");

std::string ordinaryPage() {
  std::string page =
      "<!DOCTYPE html><html lang=en><head><meta charset=utf-8><title>Example &amp; more</title>"
      "<script>window.dataLayer = [];</script><style>body { margin: 0 } a > b { color: red }</style>"
      "<link rel=icon type=image/png sizes=32x32 href=/favicon-32.png>"
      "<link rel=apple-touch-icon sizes=180x180 href=/apple-touch-icon.png>"
      "<link rel=manifest href=/site.webmanifest><meta name=msapplication-TileImage content=/tile.png>";
  for (int i = 0; i < 40; ++i) page += "<meta property=og:tag" + std::to_string(i) + " content='value &#x41;'>";
  page += "</head><body>";
  while (page.size() < 524288) page += "<p>Body text that the scanner never reads.</p>";
  return page;
}

std::string hostilePage() {
  std::string page = "<head>";
  for (int i = 0; page.size() < 524288; ++i) {
    page += "<link rel='icon icon' sizes='16x16 32x32' href='/i/" + std::to_string(i) + ".png?a=1&amp;b=2'>";
  }
  return page;
}

void BM_HeadTagsOrdinary(benchmark::State& state) {
  std::string page = ordinaryPage();
  for (auto _ : state) benchmark::DoNotOptimize(tidecaster::HtmlHeadScanner::headTags(page));
}
BENCHMARK(BM_HeadTagsOrdinary);

void BM_FromHtmlHostile(benchmark::State& state) {
  std::string page = hostilePage();
  for (auto _ : state) benchmark::DoNotOptimize(IconDiscovery::fromHtml(kPage, page));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_FromHtmlHostile)->Unit(benchmark::kMillisecond);

void BM_RankHostile(benchmark::State& state) {
  std::vector<IconDiscovery::Candidate> candidates = IconDiscovery::fromHtml(kPage, hostilePage()).icons;
  state.counters["candidates"] = static_cast<double>(candidates.size());
  for (auto _ : state) benchmark::DoNotOptimize(IconDiscovery::rank(candidates));
}
BENCHMARK(BM_RankHostile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
