// Feed parsing throughput: FeedReader::read over generated 1 MB RSS 2.0 and
// Atom 1.0 documents shaped like real feeds. Target: at least 50 MB/s.
#include <benchmark/benchmark.h>

#include <string>

#include "poller/feed_reader.h"

namespace tidecaster {
namespace {

constexpr std::size_t kFeedBytes = 1 << 20;

std::string rss20Feed() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\">\n<channel>\n"
      "<title>Benchmark Weekly</title>\n<link>https://example.com/</link>\n"
      "<description>Generated feed</description>\n";
  for (int i = 0; xml.size() < kFeedBytes; ++i) {
    const std::string n = std::to_string(i);
    xml +=
        "<item>\n<title>Post number " + n +
        " about things &amp; stuff</title>\n"
        "<link>https://example.com/posts/" +
        n +
        "</link>\n"
        "<guid isPermaLink=\"false\">urn:example:post:" +
        n +
        "</guid>\n"
        "<dc:creator>Author " +
        n +
        "</dc:creator>\n"
        "<pubDate>Tue, 10 Jun 2003 04:00:00 GMT</pubDate>\n"
        "<category>News</category><category domain=\"tags\">Bench</category>\n"
        "<description><![CDATA[<p>Summary of post " +
        n +
        " with <a href=\"/x\">a link</a> "
        "and some more words to make it look like a real teaser paragraph.</p>]]></description>\n"
        "<content:encoded><![CDATA[<p>Full text of post " +
        n +
        ".</p><p>Lorem ipsum dolor "
        "sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et "
        "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation.</p>]]>"
        "</content:encoded>\n</item>\n";
  }
  return xml + "</channel>\n</rss>\n";
}

std::string atom10Feed() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n<title>Benchmark Atom</title>\n"
      "<link href=\"https://example.org/\"/>\n<link rel=\"self\" href=\"/feed.atom\"/>\n"
      "<id>urn:example:feed</id>\n<updated>2024-05-01T12:00:00Z</updated>\n";
  for (int i = 0; xml.size() < kFeedBytes; ++i) {
    const std::string n = std::to_string(i);
    xml +=
        "<entry>\n<title type=\"html\">Entry " + n +
        " &amp;lt;b&amp;gt;bold&amp;lt;/b&amp;gt;</title>\n"
        "<link rel=\"alternate\" href=\"https://example.org/entries/" +
        n +
        "\"/>\n"
        "<id>tag:example.org,2024:" +
        n +
        "</id>\n"
        "<author><name>Writer " +
        n +
        "</name></author>\n"
        "<published>2024-05-01T12:00:00Z</published>\n"
        "<updated>2024-05-02T08:30:00.250+01:00</updated>\n"
        "<category term=\"news\"/>\n"
        "<summary>Short summary of entry " +
        n +
        " in plain text.</summary>\n"
        "<content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\"><p>Body of entry " +
        n + " with <em>emphasis</em> and <a href=\"/e/" + n +
        "\">a link</a>.</p><p>Lorem ipsum "
        "dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.</p></div></content>\n"
        "</entry>\n";
  }
  return xml + "</feed>\n";
}

void readFeed(benchmark::State& state, const std::string& xml) {
  FeedReader::initialize();
  std::size_t entries = 0;
  for (auto _ : state) {
    const FeedReader::Document doc = FeedReader::read("https://example.com/feed.xml", xml);
    entries = doc.entries.size();
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
  state.counters["entries"] = static_cast<double>(entries);
}

void BM_ReadRss20(benchmark::State& state) { readFeed(state, rss20Feed()); }
void BM_ReadAtom10(benchmark::State& state) { readFeed(state, atom10Feed()); }

BENCHMARK(BM_ReadRss20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAtom10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tidecaster

BENCHMARK_MAIN();
