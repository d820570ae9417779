// One pass of the delivery queue: which items it attempts. An item is due
// when its feed is enabled, an enabled webhook with its URL receives that
// feed, and its time has come. A pass starts at most kMaxAttemptsPerPass
// attempts and none once its duration (kMaxDeliveryPassTime unless a test
// shortens it) has passed since it began, and it tries no
// endpoint again that gave no answer in this pass (the connection failed or
// the exchange timed out): that endpoint's other items are passed over and
// cost no attempt, so one silent receiver cannot hold up the others. Whatever
// a pass leaves stays due for the next one.
//
// Threads: used by one thread for the length of one pass; it refers to the
// configuration and must not outlive it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/app_config.h"
#include "core/json.h"
#include "poller/limits.h"

namespace tidecaster {

class DeliveryPass {
 public:
  // now: the step's time (epoch ms); the pass's duration starts here.
  DeliveryPass(const AppConfig& config, std::int64_t now, std::chrono::milliseconds maxDuration = limits::kMaxDeliveryPassTime);

  // Another attempt may start.
  bool mayAttempt() const;
  // The queued delivery is to be attempted now (see above). Throws
  // ArgumentError when the item lacks a member its format requires.
  bool due(const Json& item) const;
  // Counts an attempt to webhookUrl; answered is false when the endpoint
  // could not be reached or did not answer in time.
  void attempted(const std::string& webhookUrl, bool answered);

 private:
  using Clock = std::chrono::steady_clock;

  const std::int64_t now_;
  const Clock::time_point deadline_;
  std::unordered_set<std::string_view> enabledFeeds_;
  std::unordered_map<std::string_view, const AppConfig::Webhook*> enabledWebhooks_;
  // Endpoints that gave no answer in this pass.
  std::unordered_set<std::string> silent_;
  int attempts_ = 0;
};

}  // namespace tidecaster
