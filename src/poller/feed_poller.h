// The poller: owns the delivery state, the entry archive, the webhook log,
// the shared HTTP client and the scheduler thread, and publishes the status
// snapshot and the imported-entry list that the admin interface reads.
#pragma once

#include <atomic>
#include <optional>
#include <stop_token>
#include <string>

#include "core/clock.h"
#include "core/config_store.h"
#include "core/json.h"

namespace tidecaster {

class FeedPoller {
 public:
  // Loads the entry archive, the delivery state and the webhook log. Throws.
  FeedPoller(ConfigStore& store, Clock clock);
  ~FeedPoller();
  FeedPoller(const FeedPoller&) = delete;
  FeedPoller& operator=(const FeedPoller&) = delete;

  // Starts the scheduler thread.
  void start();
  // Stops everything; only the first call acts, also when two run at once.
  void close();

  // For the admin interface; safe on any thread, no poller lock taken.
  // A deep copy of the last published status document.
  Json status() const;
  // {"total", "offset", "limit", "entries"}; ArgumentError on bad paging.
  Json entries(std::int64_t offset, std::int64_t limit, const std::optional<std::string>& feedUrl) const;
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

 private:
  ConfigStore& store_;
  Clock clock_;
  std::atomic<bool> closed_ = false;
};

}  // namespace tidecaster
