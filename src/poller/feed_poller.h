// The poller: owns the delivery state, the entry archive, the webhook log,
// the shared HTTP client and the scheduler thread, and publishes the status
// snapshot and the imported-entry list that the admin interface reads.
//
// Threads: the scheduler thread runs tick() (tests may call it directly);
// the admin calls below run on any thread without the poller's lock; send(),
// retryAfter() and the other class-level calls use no poller state.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/app_config.h"
#include "core/clock.h"
#include "core/config_store.h"
#include "core/json.h"
#include "core/lasting_failures.h"
#include "icons/feed_icons.h"
#include "net/client_message.h"
#include "net/http_client.h"
#include "poller/delivery_pass.h"
#include "poller/delivery_state.h"
#include "poller/entry_archive.h"
#include "poller/feed_reader.h"
#include "poller/idle_step_cache.h"
#include "poller/limits.h"
#include "poller/site_links.h"
#include "poller/webhook_log.h"

namespace tidecaster {

class FeedPoller {
 public:
  // Timings that tests shorten; the defaults are the service's.
  struct Settings {
    // Total timeout of a webhook call or a test send.
    std::chrono::milliseconds webhookTimeout = limits::kMaxWebhookCallTime;
    // A delivery pass starts no attempt after this long.
    std::chrono::milliseconds maxDeliveryPass = limits::kMaxDeliveryPassTime;
  };

  // Loads the entry archive, the delivery state and the webhook log, starts
  // the HTTP client and publishes the first status. Throws.
  FeedPoller(ConfigStore& store, Clock clock);
  FeedPoller(ConfigStore& store, Clock clock, Settings settings);
  // Closes the poller; a failure of that is swallowed here.
  ~FeedPoller();
  FeedPoller(const FeedPoller&) = delete;
  FeedPoller& operator=(const FeedPoller&) = delete;

  // Starts the scheduler thread: a step at once, then one second after the
  // end of each step.
  void start();
  // Stops the scheduler (a running step ends early), the icon workers and the
  // HTTP client. Only the first call acts, also when two run at once.
  void close();

  // For the admin interface; safe on any thread, no poller lock taken.
  // A deep copy of the last published status document.
  Json status() const;
  // {"total", "offset", "limit", "entries"}; ArgumentError on bad paging.
  Json entries(std::int64_t offset, std::int64_t limit, const std::optional<std::string>& feedUrl) const;
  // The same page as the codec writes it, kept for the pages asked again.
  std::shared_ptr<const std::string> entriesText(std::int64_t offset, std::int64_t limit,
                                                 const std::optional<std::string>& feedUrl) const;
  // {"total", "offset", "limit", "deliveries"}; ArgumentError on bad paging.
  Json deliveries(std::int64_t offset, std::int64_t limit, const std::optional<std::string>& webhookUrl,
                  bool failedOnly) const;
  // The feed's trimmed title, "" when it has none. Throws on any failure.
  // A stop request ends the download (the server's stop, for a look-up that
  // holds an admin request).
  std::string feedTitle(const std::string& url, std::stop_token stop = {});
  // Sends one imported entry to one configured webhook; the result document.
  // ArgumentError for an unknown endpoint or entry; a stop request ends it.
  Json testSend(const std::string& entryId, const std::string& webhookUrl, std::stop_token stop = {});

  // One scheduler step under the poller's lock. Ordinary failures never
  // leave it. Once stop is requested the step ends without starting another
  // exchange.
  void tick(std::stop_token stop = {});

  // Drops the feed states and queued deliveries of feeds and webhooks that the
  // configuration no longer lists (enabled or not).
  static void reconcile(DeliveryState::Draft& state, const AppConfig& config);

  // The one exchange of every caller that needs a whole response in memory:
  // at most cap body bytes, a bounded wait, the exchange aborted on failure.
  static ClientResponse send(const HttpClient& client, const ClientRequest& request, std::int64_t cap,
                             std::stop_token stop = {});
  // When an endpoint that answered 429 or 503 may be asked again (epoch ms,
  // from now to now + 24 hours).
  static std::int64_t retryAfter(const ClientResponse& response, std::int64_t now);
  // The GET request of a feed download or title look-up.
  static ClientRequest feedRequest(const std::string& feedUrl);
  // The body sent for a stored payload: the payload, with "iconUrl" appended
  // to a copy when a public URL is set and the feed has an icon.
  static Json outgoing(const Json& payload, const AppConfig& config, const std::string& feedUrl,
                       const FeedIcons& icons);
  // Seconds to wait after a failed delivery, given the new attempts count.
  static std::int64_t retryDelaySeconds(int attempts);

 private:
  using ConfigRef = std::shared_ptr<const AppConfig>;
  // What one delivery attempt came to.
  struct Attempt;

  void fillSiteLinks();
  // The scheduler thread's body; nothing escapes it.
  void runScheduler(std::stop_token stop) noexcept;
  void publishStatus(const std::optional<std::string>& error);

  // The step and its parts, in the order it calls them. Requires lock_.
  // Throws what the step's failure handling reports.
  void step(const ConfigRef& config, std::stop_token stop);
  DeliveryState::Draft workingCopy() const;
  void removeEntriesOfDeletedFeeds(const ConfigRef& config);
  void pollDueFeeds(DeliveryState::Draft& draft, const ConfigRef& config, std::int64_t now, std::stop_token stop);
  void save(DeliveryState::Draft& draft);
  void deliver(const AppConfig& config, std::int64_t now, std::stop_token stop);
  void reportStepFailure(const std::string& text);

  // An entry of a poll whose record could not be written: the feed's own id
  // of it, and why.
  struct Unarchived {
    std::string entryId;
    std::string error;
  };

  // One feed's poll; poll() records a failure in the feed state.
  void poll(const AppConfig::Feed& feed, Json& feedState, Json& pending, const AppConfig& config,
            std::int64_t now, std::stop_token stop);
  void pollOnce(const AppConfig::Feed& feed, Json& feedState, Json& pending, const AppConfig& config,
                std::int64_t now, std::stop_token stop);
  // The poll's request: conditional once the feed is archived, unless its
  // icon waits for a poll (FeedIcons::awaitsPoll).
  ClientRequest pollRequest(const std::string& feedUrl, const Json& feedState) const;
  // Archives, marks seen and queues the document's entries; the ones whose
  // record could not be written are returned, every other failure thrown.
  std::vector<Unarchived> takeEntries(const std::string& feedUrl, const FeedReader::Document& document,
                                      Json& feedState, Json& pending, const AppConfig& config, std::int64_t now);
  // The end of a poll that got a feed: validators, success time and error.
  void finishHandledFeed(const std::string& feedUrl, const std::vector<Unarchived>& unarchived,
                         const ClientResponse& response, Json& feedState, std::int64_t now);

  // One delivery attempt and what follows from its outcome.
  Attempt attempt(const Json& item, const AppConfig& config, std::stop_token stop);
  void settle(std::size_t index, Attempt& outcome);
  ClientRequest webhookRequest(const std::string& url, const std::string& deliveryId, const Json& body) const;
  // Only 200 to 299 counts as delivered.
  static bool isSuccess(int status) { return status >= 200 && status <= 299; }

  // Constant after construction.
  ConfigStore& store_;
  const Clock clock_;
  const Settings settings_;

  // The poller's lock: held for a whole step.
  std::mutex lock_;
  // Guarded by lock_ (and the constructor's, before the scheduler starts).
  EntryArchive archive_;  // its admin-side queries take no lock (see its header)
  DeliveryState deliveryState_;
  // The working copy of a step whose save failed: the following steps work
  // on from it, so nothing it holds is lost or repeated, until a save
  // succeeds. Absent while the file holds everything.
  std::optional<DeliveryState::Draft> unsaved_;
  // The configuration object of the last archive clean-up.
  ConfigRef lastConfig_;
  IdleStepCache idle_;
  // The step's and the polls' lines about failures that may last.
  LastingFailures failures_;

  // Any thread: replaced whole, read without a lock.
  std::atomic<std::shared_ptr<const Json>> statusSnapshot_;
  // Any thread: each guards itself.
  WebhookLog webhookLog_;
  HttpClient httpClient_;
  SiteLinks siteLinks_;
  std::unique_ptr<FeedIcons> icons_;

  std::atomic<bool> closed_ = false;
  // Guarded by schedulerMutex_; signalled by the scheduler thread when it ends.
  std::mutex schedulerMutex_;
  std::condition_variable schedulerEnded_;
  bool schedulerRunning_ = false;
  // Last member: the thread ends before anything it uses is destroyed.
  std::jthread scheduler_;
};

}  // namespace tidecaster
