/*
 * Indexes the enabled feeds and webhooks by URL once, so that checking a queue item takes a few
 * hash lookups. The caller reports every attempt back, and those reports feed both the attempt
 * limit and the set of endpoints that are passed over.
 */
#include "poller/delivery_pass.h"

namespace tidecaster {

DeliveryPass::DeliveryPass(const AppConfig& config, std::int64_t now, std::chrono::milliseconds maxDuration)
    : now_(now), deadline_(Clock::now() + maxDuration) {
  for (const auto& feed : config.feeds()) {
    if (feed.enabled) enabledFeeds_.insert(feed.url);
  }
  for (const auto& webhook : config.webhooks()) {
    // When two enabled webhooks share a URL, emplace keeps the first.
    if (webhook.enabled) enabledWebhooks_.emplace(webhook.url, &webhook);
  }
}

bool DeliveryPass::mayAttempt() const { return attempts_ < limits::kMaxAttemptsPerPass && Clock::now() < deadline_; }

bool DeliveryPass::due(const Json& item) const {
  const std::string& feedUrl = item.member("feedUrl").asString();
  const std::string& webhookUrl = item.member("webhookUrl").asString();
  auto webhook = enabledWebhooks_.find(webhookUrl);
  return enabledFeeds_.contains(feedUrl) && webhook != enabledWebhooks_.end() &&
         webhook->second->receives(feedUrl) && now_ >= item.member("nextAttemptAt").asInt() &&
         !silent_.contains(webhookUrl);
}

void DeliveryPass::attempted(const std::string& webhookUrl, bool answered) {
  ++attempts_;
  if (!answered) silent_.insert(webhookUrl);
}

}  // namespace tidecaster
