// Poller steps with a large delivery state (1,000 feeds holding 1,000,000 seen
// keys in all), and the delivery queue against a local receiver. Each figure
// that rewrites "state.json" is reported beside a dd with conv=fsync of the
// same number of bytes into the same directory, run in the same process:
// "ddMs", and the ratio to it ("perDd" for one step, "deliveriesPerDd" for
// the rate of deliveries times the dd time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/config_store.h"
#include "core/console.h"
#include "core/hash.h"
#include "core/json_codec.h"
#include "core/json_files.h"
#include "net/http_client.h"
#include "testing/test_http_server.h"
#include "poller/delivery_state.h"
#include "poller/entry_archive.h"
#include "poller/feed_poller.h"
#include "poller/feed_reader.h"
#include "poller/limits.h"

namespace tidecaster {
namespace {

using testing::httpReply;
using testing::TestHttpServer;

constexpr int kFeeds = 1000;
constexpr int kSeenPerFeed = 1000;
constexpr std::int64_t kNow = 1'700'000'000'000;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tc-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Runs of dd writing a number of bytes with conv=fsync into a directory,
// taken between the runs of the figure they stand beside, so that both see
// the disk in the same condition.
class DdRuns {
 public:
  DdRuns(std::filesystem::path dir, std::uintmax_t bytes) : out_(std::move(dir) / "dd.out"), bytes_(bytes) {}
  ~DdRuns() { std::filesystem::remove(out_); }

  void run() {
    const std::string command = "dd if=/dev/zero of=" + out_.string() + " bs=1M count=" + std::to_string(bytes_) +
                                " iflag=count_bytes conv=fsync status=none";
    std::filesystem::remove(out_);
    auto start = SteadyClock::now();
    if (std::system(command.c_str()) == 0) seconds_.push_back(secondsSince(start));
  }
  double medianSeconds() {
    if (seconds_.empty()) return 0;
    std::sort(seconds_.begin(), seconds_.end());
    return seconds_[seconds_.size() / 2];
  }

 private:
  std::filesystem::path out_;
  std::uintmax_t bytes_;
  std::vector<double> seconds_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::string guid(int feed, int item) { return std::to_string(feed) + "-" + std::to_string(item); }

// Each download of a feed serves one entry it has never had.
std::string document(int feed) {
  static std::atomic<int> served{0};
  const std::string id = "new-" + std::to_string(feed) + "-" + std::to_string(served.fetch_add(1));
  return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed</title><link>https://site/</link>"
         "<item><guid>" + id + "</guid><title>Entry " + id +
         "</title><description>Some words about the entry.</description></item></channel></rss>";
}

std::string feedUrl(int port, int feed) { return "http://127.0.0.1:" + std::to_string(port) + "/feed/" + std::to_string(feed); }

Json feedState(int feed, std::int64_t nextPollAt) {
  Json seen = Json::object();
  for (int item = 0; item < kSeenPerFeed; ++item) seen.append(sha256Hex(guid(feed, item)), true);
  Json state = Json::object();
  state.append("initialized", true);
  state.append("seen", std::move(seen));
  state.append("archived", true);
  state.append("lastCheckedAt", kNow - 1000);
  state.append("nextPollAt", nextPollAt);
  state.append("siteUrl", "https://site/");
  state.append("etag", nullptr);
  state.append("lastModified", nullptr);
  state.append("lastSuccessAt", kNow - 1000);
  return state;
}

// A feed document of count entries.
FeedReader::Document entriesOf(const std::string& feed, int count) {
  std::string xml = "<rss version=\"2.0\"><channel><title>Feed</title>";
  for (int i = 0; i < count; ++i) {
    xml += "<item><guid>new-" + std::to_string(i) + "</guid><title>Entry " + std::to_string(i) +
           "</title><description>Some words about the entry.</description></item>";
  }
  return FeedReader::read(feed, xml + "</channel></rss>");
}

// The queued deliveries of the entries to webhook, as a poll makes them.
Json queuedItems(const std::string& feed, const std::string& webhook, const FeedReader::Document& entries) {
  Json pending = Json::array();
  for (const auto& entry : entries.entries) {
    Json item = Json::object();
    item.append("feedUrl", feed);
    item.append("webhookUrl", webhook);
    item.append("deliveryId", FeedReader::hash(feed + "\n" + entry.key + "\n" + webhook));
    item.append("payload", entry.payload);
    item.append("attempts", 0);
    item.append("nextAttemptAt", kNow);
    pending.push(std::move(item));
  }
  return pending;
}

// The configuration directory of a large installation: feed i is due at
// firstDue + i ms, so advancing the clock by 1 ms makes one more feed due.
// With a webhook, queued deliveries to it wait in the state.
struct LargeInstallation {
  explicit LargeInstallation(int port, std::int64_t firstDue = kNow + 1, const std::string& webhook = "",
                             int queued = 0) {
    std::vector<AppConfig::Feed> feeds;
    Json state = Json::object();
    Json feedStates = Json::object();
    for (int i = 0; i < kFeeds; ++i) {
      feeds.push_back({feedUrl(port, i), "Feed", 86400, true});
      feedStates.append(feedUrl(port, i), feedState(i, firstDue + i));
    }
    state.append("feeds", std::move(feedStates));
    state.append("pending", webhook.empty() ? Json::array()
                                            : queuedItems(feedUrl(port, 0), webhook, entriesOf(feedUrl(port, 0), queued)));
    JsonFiles::write(dir.path() / "state.json", state);
    // Every feed has its icon, so the status lists 1,000 of them.
    std::filesystem::create_directories(dir.path() / "res");
    for (int i = 0; i < kFeeds; ++i) {
      std::ofstream(dir.path() / "res" / (sha256Hex(feedUrl(port, i)) + ".png")) << "png";
    }
    store = std::make_unique<ConfigStore>(dir.path() / "tidecaster.json");
    std::vector<AppConfig::Webhook> webhooks;
    if (!webhook.empty()) webhooks.push_back({.url = webhook, .enabled = true, .feedUrls = std::nullopt});
    store->save(AppConfig(std::move(feeds), std::move(webhooks), ""));
    poller = std::make_unique<FeedPoller>(*store, Clock([this] { return now.load(); }, monotonicMillis));
    // A directory changed within the last two seconds is listed afresh each
    // time; measure the settled case, as it is between icon imports.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  }

  std::uintmax_t stateBytes() const { return std::filesystem::file_size(dir.path() / "state.json"); }

  ScratchDir dir;
  std::atomic<std::int64_t> now{kNow};
  std::unique_ptr<ConfigStore> store;
  std::unique_ptr<FeedPoller> poller;
};

TestHttpServer& feedSite() {
  static TestHttpServer site([](TestHttpServer::Exchange& exchange) {
    const std::string& target = exchange.request().target;
    int feed = std::stoi(target.substr(target.rfind('/') + 1));
    exchange.write(httpReply(200, document(feed)));
  });
  return site;
}

LargeInstallation& installation() {
  static LargeInstallation large(feedSite().port());
  return large;
}

void BM_IdleStep(benchmark::State& state) {
  LargeInstallation& large = installation();
  large.now = kNow;  // nothing due
  for (auto _ : state) large.poller->tick();
}
BENCHMARK(BM_IdleStep)->Unit(benchmark::kMicrosecond);

// The part of the idle step that lists the icons of every feed.
void BM_IconsAvailable(benchmark::State& state) {
  LargeInstallation& large = installation();
  HttpClient client;
  struct NoSites : FeedIcons::SiteLookup {
    std::optional<std::string> siteLink(const std::string&) const override { return std::nullopt; }
  } sites;
  FeedIcons icons(large.dir.path() / "res", client, sites);
  std::shared_ptr<const AppConfig> config = large.store->get();
  for (auto _ : state) benchmark::DoNotOptimize(icons.available(config->feeds()));
}
BENCHMARK(BM_IconsAvailable)->Unit(benchmark::kMicrosecond);

// One feed due and serving one new entry: the feed state's copy, the
// download and parse, the entry's archive file and the rewrite of
// "state.json". Goal: at most 2 dd times (medians).
void BM_StepWithOneDueFeed(benchmark::State& state) {
  LargeInstallation& large = installation();
  DdRuns dd(large.dir.path(), large.stateBytes());
  std::vector<double> steps;
  for (auto _ : state) {
    large.now += 1;
    auto start = SteadyClock::now();
    large.poller->tick();
    steps.push_back(secondsSince(start));
    state.PauseTiming();
    dd.run();
    state.ResumeTiming();
  }
  state.counters["stateBytes"] = static_cast<double>(large.stateBytes());
  state.counters["ddMs"] = dd.medianSeconds() * 1000;
  state.counters["medianMs"] = median(steps) * 1000;
  state.counters["perDd"] = median(steps) / dd.medianSeconds();
}
BENCHMARK(BM_StepWithOneDueFeed)->Unit(benchmark::kMillisecond)->Iterations(20);

// The rewrite that follows every delivery attempt, alone.
void BM_SaveLargeState(benchmark::State& state) {
  LargeInstallation& large = installation();
  ScratchDir scratch;
  std::filesystem::copy_file(large.dir.path() / "state.json", scratch.path() / "state.json");
  EntryArchive archive(scratch.path() / "entries");
  DeliveryState delivery(scratch.path() / "state.json", scratch.path() / "older.json");
  delivery.load(archive);
  DdRuns dd(scratch.path(), std::filesystem::file_size(scratch.path() / "state.json"));
  std::vector<double> saves;
  for (auto _ : state) {
    auto start = SteadyClock::now();
    delivery.save();
    saves.push_back(secondsSince(start));
    state.PauseTiming();
    dd.run();
    state.ResumeTiming();
  }
  state.counters["ddMs"] = dd.medianSeconds() * 1000;
  state.counters["medianMs"] = median(saves) * 1000;
  state.counters["perDd"] = median(saves) / dd.medianSeconds();
}
BENCHMARK(BM_SaveLargeState)->Unit(benchmark::kMillisecond)->Iterations(20);

// The whole tree serialised and written, as every rewrite did before the
// feed states kept their texts.
void BM_RewriteLargeState(benchmark::State& state) {
  LargeInstallation& large = installation();
  Json content = JsonFiles::read(large.dir.path() / "state.json", limits::kMaxStateFileBytes);
  ScratchDir scratch;
  for (auto _ : state) JsonFiles::write(scratch.path() / "state.json", content);
}
BENCHMARK(BM_RewriteLargeState)->Unit(benchmark::kMillisecond)->Iterations(5);

// Deliveries to a local receiver with the large state, each followed by its
// rewrite of "state.json"; a dd runs between the steps. Goal:
// deliveriesPerDd (the rate times the median dd time) at least 0.7.
void BM_DeliverWithLargeState(benchmark::State& state) {
  constexpr int kQueued = 60;
  std::atomic<int> received{0};
  TestHttpServer receiver([&](TestHttpServer::Exchange& exchange) {
    received.fetch_add(1);
    exchange.write(httpReply(204, ""));
  });
  double seconds = 0;
  double dd = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // No feed is due for a day.
    auto large = std::make_unique<LargeInstallation>(feedSite().port(), kNow + 86'400'000, receiver.url("/hook"),
                                                     kQueued);
    DdRuns ddRuns(large->dir.path(), large->stateBytes());
    received = 0;
    state.ResumeTiming();
    while (received.load() < kQueued) {
      auto start = SteadyClock::now();
      large->poller->tick();
      large->now += 1000;
      seconds += secondsSince(start);
      state.PauseTiming();
      for (int run = 0; run < 3; ++run) ddRuns.run();
      state.ResumeTiming();
    }
    state.PauseTiming();
    dd = ddRuns.medianSeconds();
    large.reset();
    state.ResumeTiming();
  }
  const double rate = kQueued * static_cast<double>(state.iterations()) / seconds;
  state.counters["items/s"] = rate;
  state.counters["ddMs"] = dd * 1000;
  state.counters["deliveriesPerDd"] = rate * dd;
}
BENCHMARK(BM_DeliverWithLargeState)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// 1,000 queued items delivered to a local receiver, 20 a step, with
// "state.json" rewritten after every attempt.
void BM_Deliver1000(benchmark::State& state) {
  std::atomic<int> received{0};
  TestHttpServer receiver([&](TestHttpServer::Exchange& exchange) {
    received.fetch_add(1);
    exchange.write(httpReply(204, ""));
  });
  const std::string feed = "https://feeds.example/feed";
  const std::string hook = receiver.url("/hook");
  const FeedReader::Document entries = entriesOf(feed, 1000);
  double stateBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ScratchDir dir;
    Json pending = queuedItems(feed, hook, entries);
    Json content = Json::object();
    Json feeds = Json::object();
    Json one = feedState(0, kNow + 86'400'000);
    feeds.append(feed, std::move(one));
    content.append("feeds", std::move(feeds));
    content.append("pending", std::move(pending));
    JsonFiles::write(dir.path() / "state.json", content);
    stateBytes = static_cast<double>(std::filesystem::file_size(dir.path() / "state.json"));
    ConfigStore store(dir.path() / "tidecaster.json");
    AppConfig::Webhook webhook;
    webhook.url = hook;
    store.save(AppConfig({{feed, "Feed", 86400, true}}, {webhook}, ""));
    std::atomic<std::int64_t> now{kNow};
    FeedPoller poller(store, Clock([&] { return now.load(); }, monotonicMillis));
    received = 0;
    state.ResumeTiming();
    while (received.load() < 1000) {
      poller.tick();
      now += 1000;
    }
    state.PauseTiming();
    poller.close();
    state.ResumeTiming();
  }
  state.counters["items/s"] = benchmark::Counter(1000.0 * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
  state.counters["initialStateBytes"] = stateBytes;
}
BENCHMARK(BM_Deliver1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One rewrite of the state that BM_Deliver1000 starts from: its share of an
// attempt (the file shrinks as items leave it).
void BM_RewriteQueueState(benchmark::State& state) {
  ScratchDir dir;
  const std::string feed = "https://feeds.example/feed";
  Json content = Json::object();
  content.append("feeds", Json::object());
  content.append("pending", queuedItems(feed, "http://127.0.0.1:1/hook", entriesOf(feed, 1000)));
  for (auto _ : state) JsonFiles::write(dir.path() / "state.json", content);
}
BENCHMARK(BM_RewriteQueueState)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tidecaster

int main(int argc, char** argv) {
  tidecaster::HttpClient::globalInit();
  tidecaster::FeedReader::initialize();
  // Keep the failure lines of the poller off the figures.
  tidecaster::console::Capture quiet;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
