// The webhook delivery queue and test sends of FeedPoller.
#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/console.h"
#include "core/error.h"
#include "core/json_codec.h"
#include "core/random.h"
#include "poller/feed_poller.h"

namespace tidecaster {
namespace {

constexpr std::int64_t kWebhookCap = 65536;
constexpr auto kWebhookTimeout = std::chrono::seconds(30);
constexpr int kAttemptsPerPass = 20;
constexpr int kMaxAttempts = 30;

const Json& member(const Json& object, std::string_view name) {
  const Json* value = object.find(name);
  if (value == nullptr) throw ArgumentError("Queued delivery lacks \"" + std::string(name) + "\"");
  return *value;
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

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

ClientRequest FeedPoller::webhookRequest(const std::string& url, const std::string& deliveryId,
                                         const Json& body) const {
  ClientRequest request;
  request.method = "POST";
  request.url = url;
  request.timeout = kWebhookTimeout;
  request.followRedirects = false;
  // A 2xx head says the endpoint has the entry: a body that stalls, breaks
  // off or runs long afterwards must not fail the attempt and resend it.
  request.acceptSuccessHead = true;
  request.setHeader("Content-Type", "application/json");
  request.setHeader("X-RSS-Delivery-ID", deliveryId);
  request.body = JsonCodec::toText(body);
  return request;
}

void FeedPoller::deliver(const AppConfig& config, std::int64_t now, std::stop_token stop) {
  Json* pendingNode = state().find("pending");
  if (pendingNode == nullptr) throw ArgumentError("Delivery state lacks \"pending\"");
  Json::Array& pending = pendingNode->items();
  if (pending.empty()) return;

  std::unordered_set<std::string_view> enabledFeeds;
  for (const auto& feed : config.feeds()) {
    if (feed.enabled) enabledFeeds.insert(feed.url);
  }
  std::unordered_map<std::string_view, const AppConfig::Webhook*> enabledWebhooks;
  for (const auto& webhook : config.webhooks()) {
    if (webhook.enabled) enabledWebhooks.emplace(webhook.url, &webhook);
  }

  std::size_t i = 0;
  int attemptsMade = 0;
  while (i < pending.size() && attemptsMade < kAttemptsPerPass) {
    if (stop.stop_requested()) return;
    Json& item = pending[i];
    const std::string feedUrl = member(item, "feedUrl").asString();
    const std::string webhookUrl = member(item, "webhookUrl").asString();
    auto webhook = enabledWebhooks.find(webhookUrl);
    if (!enabledFeeds.contains(feedUrl) || webhook == enabledWebhooks.end() ||
        !webhook->second->receives(feedUrl) || now < member(item, "nextAttemptAt").asInt()) {
      ++i;
      continue;
    }

    ++attemptsMade;
    const std::int64_t at = clock_();
    const std::int64_t monotonicStart = WebhookLog::monotonicNanos();
    const std::string deliveryId = member(item, "deliveryId").asString();
    const int earlierFailures = static_cast<int>(member(item, "attempts").asInt());
    Json body;
    std::optional<int> statusCode;
    std::optional<std::string> error;
    std::int64_t retryAt = 0;
    try {
      body = outgoing(member(item, "payload"), config, feedUrl, *icons_);
      ClientResponse response =
          send(httpClient_, webhookRequest(webhookUrl, deliveryId, body), kWebhookCap, stop);
      statusCode = response.status;
      if (!isSuccess(response.status)) {
        if (response.status == 429 || response.status == 503) retryAt = retryAfter(response, clock_());
        throw IoError("Webhook returned HTTP " + std::to_string(response.status));
      }
    } catch (const std::exception& failure) {
      error = errorText(failure);
    }

    int attempt = earlierFailures + 1;
    if (error) {
      attempt = std::min(earlierFailures + 1, kMaxAttempts);
      std::int64_t delay = retryDelaySeconds(attempt);
      item.set("attempts", attempt);
      item.set("nextAttemptAt", std::max(clock_() + delay * 1000, retryAt));
      item.set("error", *error);
      console::err("Webhook delivery failed (" + webhookUrl + "): " + *error);
    }
    record({feedUrl, webhookUrl, deliveryId, &body, false, attempt, statusCode, error, at, monotonicStart});
    if (error) {
      ++i;
    } else {
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    }
    saveState();
  }
}

Json FeedPoller::testSend(const std::string& entryId, const std::string& webhookUrl, std::stop_token stop) {
  std::shared_ptr<const AppConfig> config = store_.get();
  const auto& webhooks = config->webhooks();
  if (std::none_of(webhooks.begin(), webhooks.end(),
                   [&](const AppConfig::Webhook& webhook) { return webhook.url == webhookUrl; })) {
    throw ArgumentError("Select a configured webhook endpoint");
  }
  EntryArchive::Item entry = archive_.importedEntry(entryId);
  if (!entry) throw ArgumentError("Imported entry not found");

  const std::string deliveryId = "test-" + random::uuid();
  const std::string& feedUrl = member(*entry, "feedUrl").asString();
  Json body = outgoing(member(*entry, "payload"), *store_.get(), feedUrl, *icons_);
  const std::int64_t at = clock_();
  const std::int64_t monotonicStart = WebhookLog::monotonicNanos();
  std::optional<int> statusCode;
  try {
    ClientRequest request = webhookRequest(webhookUrl, deliveryId, body);
    request.setHeader("X-RSS-Test", "true");
    ClientResponse response = send(httpClient_, request, kWebhookCap, std::move(stop));
    statusCode = response.status;
    if (!isSuccess(response.status)) {
      throw IoError("Test webhook returned HTTP " + std::to_string(response.status));
    }
  } catch (const std::exception& failure) {
    record({feedUrl, webhookUrl, deliveryId, &body, true, 1, statusCode, errorText(failure), at, monotonicStart});
    throw;
  }
  record({feedUrl, webhookUrl, deliveryId, &body, true, 1, statusCode, std::nullopt, at, monotonicStart});

  Json result = Json::object();
  result.append("statusCode", *statusCode);
  result.append("entryId", entryId);
  result.append("webhookUrl", webhookUrl);
  result.append("deliveryId", deliveryId);
  return result;
}

}  // namespace tidecaster
