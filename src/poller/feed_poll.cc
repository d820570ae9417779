// Feed polls and feed-title look-ups of FeedPoller.
#include <algorithm>

#include "core/console.h"
#include "core/error.h"
#include "core/text.h"
#include "net/client_message.h"
#include "poller/feed_poller.h"
#include "poller/feed_reader.h"
#include "poller/limits.h"

namespace tidecaster {
namespace {

// Absent reads as false.
bool flag(const Json& object, std::string_view name) {
  const Json* value = object.find(name);
  return value != nullptr && value->asBool();
}

// Present and not null.
const std::string* text(const Json& object, std::string_view name) {
  const Json* value = object.find(name);
  return value == nullptr || value->isNull() ? nullptr : &value->asString();
}

// A validator is kept only when it can go back to the server unchanged, so a
// value that cannot (a bare CR, say) never blocks later polls.
Json validatorOrNull(const ClientResponse& response, std::string_view name) {
  auto value = response.header(name);
  return value && headerBytes(*value) ? Json(std::move(*value)) : Json();
}

// A stored validator that can be sent as it stands (older files may hold one
// that cannot), or null.
const std::string* sendableValidator(const Json& feedState, std::string_view name) {
  const std::string* value = text(feedState, name);
  return value != nullptr && headerBytes(*value) ? value : nullptr;
}

Json queuedDelivery(const std::string& feedUrl, const std::string& webhookUrl, const std::string& key,
                    const Json& payload, std::int64_t now) {
  Json item = Json::object();
  item.append("feedUrl", feedUrl);
  item.append("webhookUrl", webhookUrl);
  item.append("deliveryId", FeedReader::hash(feedUrl + "\n" + key + "\n" + webhookUrl));
  item.append("payload", payload);
  item.append("attempts", 0);
  item.append("nextAttemptAt", now);
  return item;
}

}  // namespace

std::string FeedPoller::feedTitle(const std::string& url, std::stop_token stop) {
  ClientResponse response = send(httpClient_, feedRequest(url), limits::kMaxFeedDownloadBytes, std::move(stop));
  if (response.status != 200) throw IoError("Feed returned HTTP " + std::to_string(response.status));
  std::optional<std::string> title = FeedReader::title(response.body);
  return title ? std::string(trimControl(*title)) : std::string();
}

void FeedPoller::poll(const AppConfig::Feed& feed, Json& feedState, Json& pending, const AppConfig& config,
                      std::int64_t now, std::stop_token stop) {
  feedState.set("lastCheckedAt", now);
  feedState.set("nextPollAt", now + std::int64_t{feed.intervalSeconds} * 1000);
  try {
    pollOnce(feed, feedState, pending, config, now, std::move(stop));
  } catch (const std::exception& failure) {
    std::string error = errorText(failure);
    feedState.set("error", error);
    console::err("Feed fetch failed (" + feed.url + "): " + error);
  }
}

void FeedPoller::pollOnce(const AppConfig::Feed& feed, Json& feedState, Json& pending,
                          const AppConfig& config, std::int64_t now, std::stop_token stop) {
  ClientRequest request = feedRequest(feed.url);
  if (flag(feedState, "archived")) {
    if (const std::string* etag = sendableValidator(feedState, "etag")) request.setHeader("If-None-Match", *etag);
    if (const std::string* modified = sendableValidator(feedState, "lastModified")) {
      request.setHeader("If-Modified-Since", *modified);
    }
  }
  ClientResponse response = send(httpClient_, request, limits::kMaxFeedDownloadBytes, std::move(stop));
  // The feed's icons may come from this address and port, local or not: the
  // operator's URL led there (FeedIcons::iconRequest).
  siteLinks_.putFeedAddress(feed.url, response.firstHop);

  if (response.status == 304 && flag(feedState, "initialized")) {
    feedState.set("lastSuccessAt", now);
    feedState.erase("error");
    return;
  }
  if (response.status != 200) {
    if (response.status == 429 || response.status == 503) {
      std::int64_t planned = feedState.find("nextPollAt")->asInt();
      feedState.set("nextPollAt", std::max(planned, retryAfter(response, now)));
    }
    throw IoError("Feed returned HTTP " + std::to_string(response.status));
  }

  FeedReader::Document document = FeedReader::read(feed.url, response.body);
  std::string siteUrl = document.link ? std::string(trimControl(*document.link)) : std::string();
  feedState.set("siteUrl", siteUrl);
  siteLinks_.put(feed.url, siteUrl);

  Json& seen = feedState.member("seen");
  const bool initialized = flag(feedState, "initialized");
  for (auto entry = document.entries.rbegin(); entry != document.entries.rend(); ++entry) {
    if (!archive_.contains(EntryArchive::entryId(feed.url, entry->key))) {
      archive_.writeEntry(feed.url, entry->key, entry->payload, now);
    }
    if (seen.contains(entry->key)) continue;
    seen.append(entry->key, true);
    if (!initialized) continue;
    for (const auto& webhook : config.webhooks()) {
      if (!webhook.enabled || !webhook.receives(feed.url)) continue;
      pending.push(queuedDelivery(feed.url, webhook.url, entry->key, entry->payload, now));
    }
  }

  feedState.set("initialized", true);
  feedState.set("archived", true);
  feedState.set("etag", validatorOrNull(response, "ETag"));
  feedState.set("lastModified", validatorOrNull(response, "Last-Modified"));
  feedState.set("lastSuccessAt", now);
  feedState.erase("error");
}

}  // namespace tidecaster
