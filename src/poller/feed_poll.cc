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

// Where the poll got its feed, when that was the feed URL's own connection:
// a feed that a redirect brought from another address and port vouches for
// no address at all, since that other server wrote it.
std::optional<IpEndpoint> addressOfFeedUrl(const ClientResponse& response) {
  return response.firstHop == response.lastHop ? response.firstHop : std::nullopt;
}

// The lasting-failure key of a feed's archive writes.
std::string archiveKey(const std::string& feedUrl) { return "entries " + feedUrl; }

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
  ClientResponse response =
      send(httpClient_, pollRequest(feed.url, feedState), limits::kMaxFeedDownloadBytes, std::move(stop));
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
  // Only now has this poll got a feed: what it found, and where from, goes
  // to the icon imports together.
  siteLinks_.putPolled(feed.url, siteUrl, addressOfFeedUrl(response));

  const std::vector<Unarchived> unarchived = takeEntries(feed.url, document, feedState, pending, config, now);
  feedState.set("initialized", true);
  feedState.set("archived", true);
  finishHandledFeed(feed.url, unarchived, response, feedState, now);
}

void FeedPoller::finishHandledFeed(const std::string& feedUrl, const std::vector<Unarchived>& unarchived,
                                   const ClientResponse& response, Json& feedState, std::int64_t now) {
  if (unarchived.empty()) {
    feedState.set("etag", validatorOrNull(response, "ETag"));
    feedState.set("lastModified", validatorOrNull(response, "Last-Modified"));
    feedState.set("lastSuccessAt", now);
    feedState.erase("error");
    failures_.succeeded(archiveKey(feedUrl), "Entries of feed (" + feedUrl + ") archived again");
    return;
  }
  // No validators: the next poll downloads the whole feed and tries the
  // entries that were not archived again.
  feedState.set("etag", Json());
  feedState.set("lastModified", Json());
  feedState.set("lastSuccessAt", now);
  const Unarchived& first = unarchived.front();
  const std::string error =
      unarchived.size() == 1 ? "Cannot archive entry " + first.entryId + ": " + first.error
                             : "Cannot archive " + std::to_string(unarchived.size()) + " entries; the first, " +
                                   first.entryId + ": " + first.error;
  feedState.set("error", error);
  failures_.failed(archiveKey(feedUrl), "Cannot archive entries of feed (" + feedUrl + "): " + error);
}

ClientRequest FeedPoller::pollRequest(const std::string& feedUrl, const Json& feedState) const {
  ClientRequest request = feedRequest(feedUrl);
  // A feed whose icon waits for a poll of this run is downloaded whole: a 304
  // gets no feed, and so vouches for no address.
  if (!flag(feedState, "archived") || icons_->awaitsPoll(feedUrl)) return request;
  if (const std::string* etag = sendableValidator(feedState, "etag")) request.setHeader("If-None-Match", *etag);
  if (const std::string* modified = sendableValidator(feedState, "lastModified")) {
    request.setHeader("If-Modified-Since", *modified);
  }
  return request;
}

// Each entry, oldest first, is archived when the archive lacks it, and queued
// for the receiving webhooks when it is new. An entry whose record cannot be
// written is still marked seen and queued: it must not hold up the others,
// and its delivery must not wait for the archive.
std::vector<FeedPoller::Unarchived> FeedPoller::takeEntries(const std::string& feedUrl,
                                                            const FeedReader::Document& document, Json& feedState,
                                                            Json& pending, const AppConfig& config, std::int64_t now) {
  std::vector<Unarchived> unarchived;
  Json& seen = feedState.member("seen");
  const bool initialized = flag(feedState, "initialized");
  for (auto entry = document.entries.rbegin(); entry != document.entries.rend(); ++entry) {
    if (!archive_.contains(EntryArchive::entryId(feedUrl, entry->key))) {
      try {
        archive_.writeEntry(feedUrl, entry->key, entry->payload, now);
      } catch (const IoError& e) {
        const Json* id = entry->payload.find("id");
        unarchived.push_back({id != nullptr && id->isString() ? id->asString() : entry->key, errorText(e)});
      }
    }
    if (seen.contains(entry->key)) continue;
    seen.append(entry->key, true);
    if (!initialized) continue;
    for (const auto& webhook : config.webhooks()) {
      if (!webhook.enabled || !webhook.receives(feedUrl)) continue;
      pending.push(queuedDelivery(feedUrl, webhook.url, entry->key, entry->payload, now));
    }
  }
  return unarchived;
}

}  // namespace tidecaster
