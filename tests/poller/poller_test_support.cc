/*
 * Gives the poller tests a scripted HTTP server, builders for feeds and configuration, and a
 * fixture that runs a poller over a temporary directory. A test sets replies by path, saves a
 * configuration, and then steps the poller, which is built on first use. Replies are set on the
 * test's thread and looked up while requests are served, so a mutex guards the routes and the
 * stall set.
 */
#include "poller_test_support.h"

#include <sstream>
#include <thread>

#include "core/hash.h"
#include "core/json_files.h"
#include "net/http_client.h"
#include "poller/feed_reader.h"
#include "poller/limits.h"

namespace tidecaster::testing {

// The handler uses mutex_, routes_ and stalling_; server_ is declared after them, so they exist
// before it starts and outlive it.
LocalSite::LocalSite(std::string address, int port)
    : server_([this](TestHttpServer::Exchange& exchange) { serve(exchange); }, std::move(address), port) {}

void LocalSite::on(const std::string& path, std::string reply) {
  on(path, [reply = std::move(reply)](const ReceivedRequest&) { return reply; });
}

void LocalSite::on(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  routes_.insert_or_assign(path, std::move(reply));
  // Setting a path again also ends an earlier stall on it.
  stalling_.erase(path);
}

void LocalSite::onThenStall(const std::string& path, std::string bytes) {
  // on() takes the non-recursive mutex_ itself and clears the path's stall, so locking and
  // inserting must come after it.
  on(path, std::move(bytes));
  std::lock_guard lock(mutex_);
  stalling_.insert(path);
}

std::vector<ReceivedRequest> LocalSite::requests(const std::string& path) const {
  std::vector<ReceivedRequest> matching;
  for (auto& request : server_.requests()) {
    if (request.target == path) matching.push_back(std::move(request));
  }
  return matching;
}

void LocalSite::serve(TestHttpServer::Exchange& exchange) {
  Reply reply;
  bool stall = false;
  {
    std::lock_guard lock(mutex_);
    auto route = routes_.find(exchange.request().target);
    // The reply is copied out so that it runs without the lock: one that blocks holds up neither
    // on() nor the lookup for other requests.
    if (route != routes_.end()) reply = route->second;
    stall = stalling_.contains(exchange.request().target);
  }
  exchange.write(reply ? reply(exchange.request()) : httpReply(404, "missing"));
  if (stall) exchange.waitForClose();
}

std::string rss(const std::vector<std::string>& guids, const std::string& siteLink) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>Local feed</title>";
  if (!siteLink.empty()) out << "<link>" << siteLink << "</link>";
  for (const auto& guid : guids) {
    // Guids go in unescaped, so they must be valid as XML text and in a link.
    out << "<item><guid>" << guid << "</guid><title>Title " << guid
        << "</title><link>https://site.example/" << guid << "</link></item>";
  }
  out << "</channel></rss>\n";
  return out.str();
}

std::string entryKey(const std::string& guid) { return sha256Hex(guid); }

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  // The condition is tested before the deadline, so it runs at least once even with a zero bound.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

AppConfig::Feed feedOf(const std::string& url, int intervalSeconds, bool enabled) {
  AppConfig::Feed feed;
  feed.url = url;
  feed.name = "Feed";
  feed.intervalSeconds = intervalSeconds;
  feed.enabled = enabled;
  return feed;
}

AppConfig::Webhook webhookOf(const std::string& url, bool enabled,
                             std::optional<std::vector<std::string>> feedUrls) {
  AppConfig::Webhook webhook;
  webhook.url = url;
  webhook.enabled = enabled;
  // With nullopt the webhook receives entries of every feed; a list limits it to those URLs.
  webhook.feedUrls = std::move(feedUrls);
  return webhook;
}

void PollerTest::SetUpTestSuite() {
  HttpClient::globalInit();
  FeedReader::initialize();
}

PollerTest::PollerTest() : store(std::make_unique<ConfigStore>(dir / "tidecaster.json")) {}

void PollerTest::configure(std::vector<AppConfig::Feed> feeds, std::vector<AppConfig::Webhook> webhooks,
                           std::string publicUrl) {
  // Replaces the whole configuration; an existing poller picks it up at its next tick.
  store->save(AppConfig(std::move(feeds), std::move(webhooks), std::move(publicUrl)));
}

FeedPoller& PollerTest::poller() {
  // Settings changed after this first call have no effect until dropPoller() makes way for a new
  // poller.
  if (!poller_) poller_ = std::make_unique<FeedPoller>(*store, clock.clock(), settings);
  return *poller_;
}

void PollerTest::dropPoller() {
  if (poller_) poller_->close();
  poller_.reset();
}

// Reads the disk each time, so it shows only what was saved, not the poller's unsaved copy.
Json PollerTest::stateFile() const { return JsonFiles::read(statePath(), limits::kMaxStateFileBytes); }

std::vector<std::string> PollerTest::errLines() const {
  std::vector<std::string> lines;
  std::istringstream in(console.errText());
  for (std::string line; std::getline(in, line);) {
    // Icon imports of the configured feeds run on their own threads and
    // report at any moment; the poller's own lines are what the tests read.
    if (!line.starts_with("Unable to import feed icon (")) lines.push_back(line);
  }
  return lines;
}

}  // namespace tidecaster::testing
