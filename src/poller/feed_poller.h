// The poller: owns the delivery state, the entry archive, the webhook log,
// the shared HTTP client and the scheduler thread.
#pragma once

#include <atomic>

#include "core/clock.h"
#include "core/config_store.h"

namespace tidecaster {

class FeedPoller {
 public:
  FeedPoller(ConfigStore& store, Clock clock);
  ~FeedPoller();
  FeedPoller(const FeedPoller&) = delete;
  FeedPoller& operator=(const FeedPoller&) = delete;

  // Starts the scheduler thread.
  void start();
  // Stops everything; only the first call acts, also when two run at once.
  void close();

 private:
  ConfigStore& store_;
  Clock clock_;
  std::atomic<bool> closed_ = false;
};

}  // namespace tidecaster
