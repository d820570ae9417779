// The webhook delivery queue of FeedPoller: one pass over the queued
// deliveries per step, and the body that a delivery sends.
#include <algorithm>

#include "core/console.h"
#include "core/error.h"
#include "poller/feed_poller.h"

namespace tidecaster {

struct FeedPoller::Attempt {
  // The log record; its body points at body below once the call is settled.
  WebhookLog::Call call;
  Json body;
  int earlierFailures = 0;
  // Not again before this (epoch ms), from a Retry-After answer; 0 when none.
  std::int64_t retryAt = 0;
  bool answered = true;
};

std::int64_t FeedPoller::retryDelaySeconds(int attempts) {
  int doublings = std::clamp(attempts - 1, 0, 7);
  return std::min<std::int64_t>(std::int64_t{30} << doublings, 3600);
}

Json FeedPoller::outgoing(const Json& payload, const AppConfig& config, const std::string& feedUrl,
                          const FeedIcons& icons) {
  if (config.publicUrl().empty() || !payload.isObject()) return payload;
  std::optional<std::string> path = icons.relativePath(feedUrl);
  if (!path) return payload;
  Json body = payload;
  body.set("iconUrl", config.publicUrl() + *path);
  return body;
}

// The pass walks the queue in order; after each attempt the item is updated
// or removed and the whole state is written.
void FeedPoller::deliver(const AppConfig& config, std::int64_t now, std::stop_token stop) {
  const Json::Array& pending = deliveryState_.pending().items();
  if (pending.empty()) return;
  DeliveryPass pass(config, now, settings_.maxDeliveryPass);
  std::size_t i = 0;
  while (i < pending.size() && pass.mayAttempt()) {
    if (stop.stop_requested()) return;
    if (!pass.due(pending[i])) {
      ++i;
      continue;
    }
    Attempt outcome = attempt(pending[i], config, stop);
    pass.attempted(outcome.call.webhookUrl, outcome.answered);
    settle(i, outcome);
    if (outcome.call.error) ++i;
    deliveryState_.save();
  }
}

// One POST of the item; every failure becomes the outcome's error text.
FeedPoller::Attempt FeedPoller::attempt(const Json& item, const AppConfig& config, std::stop_token stop) {
  Attempt outcome;
  outcome.call = WebhookLog::Call{
      .feedUrl = item.member("feedUrl").asString(),
      .webhookUrl = item.member("webhookUrl").asString(),
      .deliveryId = item.member("deliveryId").asString(),
      .test = false,
      .startMillis = clock_(),
      .startNanos = steadyNanos(),
  };
  outcome.earlierFailures = static_cast<int>(item.member("attempts").asInt());
  try {
    outcome.body = outgoing(item.member("payload"), config, outcome.call.feedUrl, *icons_);
    ClientResponse response = send(httpClient_, webhookRequest(outcome.call.webhookUrl, outcome.call.deliveryId,
                                                               outcome.body),
                                   limits::kMaxWebhookAnswerBytes, stop);
    outcome.call.statusCode = response.status;
    if (!isSuccess(response.status)) {
      if (response.status == 429 || response.status == 503) outcome.retryAt = retryAfter(response, clock_());
      throw IoError("Webhook returned HTTP " + std::to_string(response.status));
    }
  } catch (const std::exception& failure) {
    outcome.call.error = errorText(failure);
    outcome.answered = !HttpClient::gotNoAnswer(failure);
  }
  return outcome;
}

// A failure reschedules the item with back-off, a success removes it; either
// way the attempt goes into the webhook log.
void FeedPoller::settle(std::size_t index, Attempt& outcome) {
  outcome.call.attempt = outcome.earlierFailures + 1;
  if (outcome.call.error) {
    outcome.call.attempt = std::min(outcome.call.attempt, DeliveryState::kMaxRecordedAttempts);
    std::int64_t delay = retryDelaySeconds(outcome.call.attempt);
    deliveryState_.recordFailure(index, outcome.call.attempt,
                                 std::max(clock_() + delay * 1000, outcome.retryAt), *outcome.call.error);
    console::err("Webhook delivery failed (" + outcome.call.webhookUrl + "): " + *outcome.call.error);
  }
  outcome.call.body = &outcome.body;
  webhookLog_.record(outcome.call);
  if (!outcome.call.error) deliveryState_.removeDelivered(index);
}

}  // namespace tidecaster
