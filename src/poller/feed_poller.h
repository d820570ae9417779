// The poller: owns the delivery state, the entry archive, the webhook log,
// the shared HTTP client and the scheduler thread, and publishes the status
// snapshot and the imported-entry list that the admin interface reads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/app_config.h"
#include "core/clock.h"
#include "core/config_store.h"
#include "core/json.h"
#include "icons/feed_icons.h"
#include "net/client_message.h"
#include "net/http_client.h"
#include "poller/delivery_state.h"
#include "poller/entry_archive.h"
#include "poller/site_links.h"
#include "poller/webhook_log.h"

namespace tidecaster {

class FeedPoller {
 public:
  // Loads the entry archive, the delivery state and the webhook log, starts
  // the HTTP client and publishes the first status. Throws.
  FeedPoller(ConfigStore& store, Clock clock);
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

  // One scheduler step under the poller's lock. The scheduler thread runs it;
  // tests call it directly. Ordinary failures never leave it. Once stop is
  // requested the step ends without starting another exchange.
  void tick(std::stop_token stop = {});

  // Drops the feed states and queued deliveries of feeds and webhooks that the
  // configuration no longer lists (enabled or not).
  static void reconcile(Json& state, const AppConfig& config);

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
  void fillSiteLinks();

  // The scheduler thread's body; nothing escapes it.
  void runScheduler(std::stop_token stop) noexcept;
  void publishStatus(const std::optional<std::string>& error);
  // One step under the lock; throws what the step's failure handling reports.
  void step(const std::shared_ptr<const AppConfig>& configObject, std::stop_token stop,
            std::vector<std::pair<std::string, std::int64_t>>& polled);
  // When the feed is due: its "nextPollAt" (absent: at once), or later when
  // the guard holds it back.
  std::int64_t dueAt(const std::string& feedUrl, const Json* feedState) const;

  // Feed polls.
  void poll(const AppConfig::Feed& feed, Json& feedState, Json& pending, const AppConfig& config,
            std::int64_t now, std::stop_token stop);
  void pollOnce(const AppConfig::Feed& feed, Json& feedState, Json& pending, const AppConfig& config,
                std::int64_t now, std::stop_token stop);

  // Webhook deliveries.
  void deliver(const AppConfig& config, std::int64_t now, std::stop_token stop);
  void saveState();
  ClientRequest webhookRequest(const std::string& url, const std::string& deliveryId,
                               const Json& body) const;

  // The delivery state; the step and the queue change it only here.
  Json& state() { return deliveryState_.state(); }
  // Appends the record of one webhook call to the log.
  void record(const WebhookLog::Call& call) { webhookLog_.record(call); }

  ConfigStore& store_;
  const Clock clock_;

  // The poller's lock: held for a whole step.
  std::mutex lock_;
  // Entry archive, delivery state and last configuration: step only (after
  // construction).
  EntryArchive archive_;
  DeliveryState deliveryState_;
  std::shared_ptr<const AppConfig> lastConfig_;
  // What the last step learned about the state as it stands, so that a step
  // with nothing to do repeats neither the reconcile check nor the due scan.
  struct Quiet {
    std::shared_ptr<const AppConfig> config;
    std::uint64_t version = 0;
    // No enabled feed is due before this (epoch ms).
    std::int64_t nextDueAt = INT64_MIN;
  };
  Quiet quiet_;
  // Feeds polled in steps whose state was not saved, with the time their
  // next poll is planned, so a failing save does not repeat them every step.
  std::unordered_map<std::string, std::int64_t> pollGuard_;

  // Counts the changes of the delivery state, so that a step that changed
  // nothing keeps the published status, which would come out the same.
  std::uint64_t stateVersion_ = 0;
  std::uint64_t publishedVersion_ = UINT64_MAX;
  std::atomic<std::shared_ptr<const Json>> statusSnapshot_;
  WebhookLog webhookLog_;

  HttpClient httpClient_;
  SiteLinks siteLinks_;
  std::unique_ptr<FeedIcons> icons_;

  std::atomic<bool> closed_ = false;
  // Signalled by the scheduler thread when it ends.
  std::mutex schedulerMutex_;
  std::condition_variable schedulerEnded_;
  bool schedulerRunning_ = false;
  // Last member: the thread ends before anything it uses is destroyed.
  std::jthread scheduler_;
};

}  // namespace tidecaster
