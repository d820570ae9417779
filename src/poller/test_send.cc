// Test sends of FeedPoller: one imported entry to one configured webhook, on
// the admin request's thread, logged but never queued.
#include <algorithm>

#include "core/error.h"
#include "core/random.h"
#include "poller/feed_poller.h"

namespace tidecaster {

// Both checks come before the log record is set up, so an unknown webhook or entry throws without
// leaving a trace in the log. Once the sending has begun, a single record is written whether it
// succeeds or fails.
Json FeedPoller::testSend(const std::string& entryId, const std::string& webhookUrl, std::stop_token stop) {
  // Holding the pointer keeps this configuration, and the webhooks reference into it, alive until
  // the call is over.
  std::shared_ptr<const AppConfig> config = store_.get();
  const auto& webhooks = config->webhooks();
  if (std::none_of(webhooks.begin(), webhooks.end(),
                   [&](const AppConfig::Webhook& webhook) { return webhook.url == webhookUrl; })) {
    throw ArgumentError("Select a configured webhook endpoint");
  }
  EntryArchive::Item entry = archive_.importedEntry(entryId);
  if (!entry) throw ArgumentError("Imported entry not found");

  const std::string deliveryId = "test-" + random::uuid();
  const std::string& feedUrl = entry->member("feedUrl").asString();
  Json body = outgoing(entry->member("payload"), *config, feedUrl, *icons_);
  WebhookLog::Call call{
      .feedUrl = feedUrl,
      .webhookUrl = webhookUrl,
      .deliveryId = deliveryId,
      .body = &body,
      .test = true,
      .attempt = 1,
      .startMillis = clock_(),
      .startNanos = steadyNanos(),
  };
  try {
    ClientRequest request = webhookRequest(webhookUrl, deliveryId, body);
    request.setHeader("X-RSS-Test", "true");
    ClientResponse response = send(httpClient_, request, limits::kMaxWebhookAnswerBytes, std::move(stop));
    // Set before the check so that a refused call is logged with its status: an answer of 500
    // gives a record with both status code and error, a broken connection one with the error
    // alone.
    call.statusCode = response.status;
    if (!isSuccess(response.status)) {
      throw IoError("Test webhook returned HTTP " + std::to_string(response.status));
    }
  } catch (const std::exception& failure) {
    call.error = errorText(failure);
    webhookLog_.record(call);
    // Rethrown after logging, so the admin request fails with the same error.
    throw;
  }
  webhookLog_.record(call);

  Json result = Json::object();
  // The status code is certain to be set here, since a send that got no response has left through
  // the catch block.
  result.append("statusCode", *call.statusCode);
  result.append("entryId", entryId);
  result.append("webhookUrl", webhookUrl);
  result.append("deliveryId", deliveryId);
  return result;
}

}  // namespace tidecaster
