// Shared pieces of the poller tests: a settable clock, local feed sites and
// webhook receivers whose answers the test sets, and a poller fixture over a
// temporary configuration directory.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/clock.h"
#include "core/config_store.h"
#include "core/error.h"
#include "core/console.h"
#include "core/json.h"
#include "testing/test_http_server.h"
#include "poller/feed_poller.h"
#include "testing/temp_dir.h"

namespace tidecaster::testing {

// set() moves the wall clock alone, as setting the system time does;
// advance() lets time pass on both readings.
class ManualClock {
 public:
  Clock clock() const {
    return Clock([now = now_] { return now->load(); }, [monotonic = monotonic_] { return monotonic->load(); });
  }
  std::int64_t now() const { return now_->load(); }
  void set(std::int64_t millis) { now_->store(millis); }
  void advance(std::int64_t millis) {
    now_->fetch_add(millis);
    monotonic_->fetch_add(millis);
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> now_ =
      std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000);
  std::shared_ptr<std::atomic<std::int64_t>> monotonic_ = std::make_shared<std::atomic<std::int64_t>>(5'000'000);
};

// A server on 127.0.0.1 (or another local address) answering each path with
// what the test set last (404 for unknown paths); every request is kept.
class LocalSite {
 public:
  using Reply = std::function<std::string(const ReceivedRequest&)>;

  explicit LocalSite(std::string address = "127.0.0.1", int port = 0);
  void on(const std::string& path, std::string reply);
  void on(const std::string& path, Reply reply);
  // Sends the bytes, then keeps the connection open and silent until the
  // client leaves.
  void onThenStall(const std::string& path, std::string bytes);
  std::string url(const std::string& path) const { return server_.url(path); }
  int port() const { return server_.port(); }
  // The requests for that path, in arrival order.
  std::vector<ReceivedRequest> requests(const std::string& path) const;
  std::size_t requestCount() const { return server_.requests().size(); }
  // Waits until this many requests arrived in all; false after the bound.
  bool waitForRequests(std::size_t count) { return server_.waitForRequests(count, std::chrono::seconds(20)); }

 private:
  void serve(TestHttpServer::Exchange& exchange);

  mutable std::mutex mutex_;
  std::map<std::string, Reply> routes_;
  std::set<std::string> stalling_;
  TestHttpServer server_;
};

// An RSS 2.0 document whose items have these guids (titles "Title " + guid,
// links "https://site.example/" + guid), in the order given. The site link
// defaults to a closed loopback port, so background icon imports stay local.
std::string rss(const std::vector<std::string>& guids, const std::string& siteLink = "http://127.0.0.1:9/");
// The entry key of an item with this guid.
std::string entryKey(const std::string& guid);

// Polls condition until it holds; false after the bound.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(10));

AppConfig::Feed feedOf(const std::string& url, int intervalSeconds = 900, bool enabled = true);
AppConfig::Webhook webhookOf(const std::string& url, bool enabled = true,
                             std::optional<std::vector<std::string>> feedUrls = std::nullopt);

class PollerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();

  PollerTest();
  void configure(std::vector<AppConfig::Feed> feeds, std::vector<AppConfig::Webhook> webhooks = {},
                 std::string publicUrl = "");
  FeedPoller& poller();
  // Closes and drops the poller (as a restart would).
  void dropPoller();
  Json stateFile() const;
  std::filesystem::path statePath() const { return dir / "state.json"; }
  // Standard error lines written so far, without the icon importer's.
  std::vector<std::string> errLines() const;

  TempDir dir;
  ManualClock clock;
  // Read when the poller is made; tests shorten its timings.
  FeedPoller::Settings settings;
  console::Capture console;
  std::unique_ptr<ConfigStore> store;
  std::unique_ptr<FeedPoller> poller_;
};

}  // namespace tidecaster::testing
