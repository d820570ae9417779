/*
 * Turns the operator's JSON document into a checked configuration and back. Parsing stops at the
 * first broken rule with an ArgumentError. Feeds are read before webhooks, because a webhook may
 * name only feed URLs already collected. URLs are trimmed, then kept and compared as written, so a
 * webhook's list must spell a feed URL exactly as the feed does, apart from the trimmed ends.
 */
#include "core/app_config.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "core/error.h"
#include "core/limits.h"
#include "core/text.h"
#include "core/uri.h"

namespace tidecaster {
namespace {

// Refusing unknown members reports a misspelt optional field, which would otherwise silently leave
// its default in force.
void checkKnownMembers(const Json& object, std::initializer_list<std::string_view> known) {
  for (const Json::Member& member : object.members()) {
    if (std::find(known.begin(), known.end(), member.name) == known.end()) {
      throw ArgumentError("Unknown configuration field: " + member.name);
    }
  }
}

std::string requiredUrl(const Json& object) {
  const Json* url = object.find("url");
  if (!url || !url->isString()) throw ArgumentError("url must be a string");
  return AppConfig::validateUrl(url->asString());
}

// Only a missing member takes the fallback; a value of another type is refused, not converted.
bool optionalBoolean(const Json& object, bool fallback) {
  const Json* value = object.find("enabled");
  if (!value) return fallback;
  if (!value->isBool()) throw ArgumentError("enabled must be a boolean");
  return value->asBool();
}

AppConfig::Feed parseFeed(const Json& element, const std::vector<AppConfig::Feed>& earlier) {
  if (!element.isObject()) throw ArgumentError("Feed must be a JSON object");
  checkKnownMembers(element, {"url", "name", "intervalSeconds", "enabled"});
  AppConfig::Feed feed;
  feed.url = requiredUrl(element);
  // The comparison is of exact text, so two spellings that differ only in letter case count as two
  // feeds.
  for (const AppConfig::Feed& other : earlier) {
    if (other.url == feed.url) throw ArgumentError("Duplicate feed URL: " + feed.url);
  }
  if (const Json* name = element.find("name")) {
    if (!name->isString()) throw ArgumentError("Feed name must be a string");
    feed.name = std::string(trimControl(name->asString()));
  }
  if (const Json* interval = element.find("intervalSeconds")) {
    // The type is tested before the number is read. A whole number outside 32 bits gets this
    // message too, not the one about the permitted range.
    if (!interval->isInteger() || interval->asInt() < INT32_MIN || interval->asInt() > INT32_MAX) {
      throw ArgumentError("intervalSeconds must be an integer");
    }
    if (interval->asInt() < limits::kMinPollIntervalSeconds || interval->asInt() > limits::kMaxPollIntervalSeconds) {
      throw ArgumentError("Polling interval must be between " + std::to_string(limits::kMinPollIntervalSeconds) +
                          " and " + std::to_string(limits::kMaxPollIntervalSeconds) + " seconds");
    }
    // The range check above has already bounded the value, so the cast loses nothing.
    feed.intervalSeconds = static_cast<int>(interval->asInt());
  }
  feed.enabled = optionalBoolean(element, true);
  return feed;
}

// feedUrls must hold the URLs of the whole feed list, since each entry of a webhook's own list is
// looked up there. Duplicate webhooks are found among the earlier ones, so the second of a pair is
// the one reported.
AppConfig::Webhook parseWebhook(const Json& element, const std::vector<AppConfig::Webhook>& earlier,
                                const std::unordered_set<std::string>& feedUrls) {
  if (!element.isObject()) throw ArgumentError("Webhook must be a JSON object");
  checkKnownMembers(element, {"url", "enabled", "feedUrls"});
  AppConfig::Webhook webhook;
  webhook.url = requiredUrl(element);
  for (const AppConfig::Webhook& other : earlier) {
    if (other.url == webhook.url) throw ArgumentError("Duplicate webhook URL: " + webhook.url);
  }
  webhook.enabled = optionalBoolean(element, true);
  if (const Json* list = element.find("feedUrls")) {
    if (!list->isArray()) throw ArgumentError("feedUrls must be an array of configured feed URLs");
    // The vector keeps the document's order, while the set serves only to find repeats.
    std::vector<std::string> urls;
    std::unordered_set<std::string> seen;
    for (const Json& item : list->items()) {
      if (!item.isString()) throw ArgumentError("feedUrls must contain strings");
      // Trimmed as the feed's own URL was, so that the two can match. No URL check is needed,
      // since it must equal one that passed.
      std::string url(trimControl(item.asString()));
      if (!feedUrls.count(url)) throw ArgumentError("Unknown feed URL in webhook: " + url);
      if (!seen.insert(url).second) throw ArgumentError("Duplicate feed URL in webhook: " + url);
      urls.push_back(std::move(url));
    }
    // Assigned even when the list is empty: an absent value would make the webhook receive every
    // feed.
    webhook.feedUrls = std::move(urls);
  }
  return webhook;
}

}  // namespace

bool AppConfig::Webhook::receives(std::string_view feedUrl) const {
  return !feedUrls || std::find(feedUrls->begin(), feedUrls->end(), feedUrl) != feedUrls->end();
}

AppConfig::AppConfig(std::vector<Feed> feeds, std::vector<Webhook> webhooks, std::string publicUrl)
    : feeds_(std::move(feeds)), webhooks_(std::move(webhooks)), publicUrl_(std::move(publicUrl)) {}

AppConfig AppConfig::parse(const Json& document) {
  if (!document.isObject()) throw ArgumentError("Configuration must be a JSON object");
  checkKnownMembers(document, {"feeds", "webhooks", "publicUrl"});

  const Json* feedList = document.find("feeds");
  // The list itself is required, but an empty array is accepted.
  if (!feedList || !feedList->isArray()) throw ArgumentError("feeds must be an array");
  std::vector<Feed> feeds;
  std::unordered_set<std::string> feedUrls;
  for (const Json& element : feedList->items()) {
    feeds.push_back(parseFeed(element, feeds));
    feedUrls.insert(feeds.back().url);
  }

  const Json* webhookList = document.find("webhooks");
  if (!webhookList || !webhookList->isArray()) throw ArgumentError("webhooks must be an array");
  std::vector<Webhook> webhooks;
  for (const Json& element : webhookList->items()) webhooks.push_back(parseWebhook(element, webhooks, feedUrls));

  std::string publicUrl;
  if (const Json* value = document.find("publicUrl")) {
    if (!value->isString()) throw ArgumentError("publicUrl must be a string");
    publicUrl = validatePublicUrl(value->asString());
  }
  return AppConfig(std::move(feeds), std::move(webhooks), std::move(publicUrl));
}

// Writes fields that hold their default as well, so a saved document keeps its meaning if a
// default changes.
Json AppConfig::toJson() const {
  Json document = Json::object();
  if (!publicUrl_.empty()) document.append("publicUrl", publicUrl_);
  Json feeds = Json::array();
  for (const Feed& feed : feeds_) {
    Json object = Json::object();
    object.append("url", feed.url);
    object.append("name", feed.name);
    object.append("intervalSeconds", feed.intervalSeconds);
    object.append("enabled", feed.enabled);
    feeds.push(std::move(object));
  }
  document.append("feeds", std::move(feeds));
  Json webhooks = Json::array();
  for (const Webhook& webhook : webhooks_) {
    Json object = Json::object();
    object.append("url", webhook.url);
    object.append("enabled", webhook.enabled);
    // An absent selection is left out of the document; writing an empty array would turn "every
    // feed" into "no feed" when it is read back.
    if (webhook.feedUrls) {
      Json urls = Json::array();
      for (const std::string& url : *webhook.feedUrls) urls.push(url);
      object.append("feedUrls", std::move(urls));
    }
    webhooks.push(std::move(object));
  }
  document.append("webhooks", std::move(webhooks));
  return document;
}

// Takes the text unchecked, so the form that publicUrl() describes holds only if the argument is
// empty or came from validatePublicUrl().
AppConfig AppConfig::withPublicUrl(std::string url) const { return AppConfig(feeds_, webhooks_, std::move(url)); }

std::string AppConfig::validateUrl(std::string_view text) {
  std::string trimmed(trimControl(text));
  std::optional<Uri> uri;
  try {
    uri = Uri::parse(trimmed);
  } catch (const UriSyntaxError&) {
    // Nesting keeps the parser's own error reachable from the ArgumentError.
    std::throw_with_nested(ArgumentError("Invalid URL: " + trimmed));
  }
  bool http = uri->scheme && (equalsIgnoreAsciiCase(*uri->scheme, "http") || equalsIgnoreAsciiCase(*uri->scheme, "https"));
  // A relative URL has no scheme and fails on the first term. Port 0 and ports above 65535 are
  // refused here.
  bool acceptable = http && uri->host && !uri->userInfo && !uri->fragment && uri->port != 0 && uri->port <= 65535;
  if (!acceptable) throw ArgumentError("Use an absolute HTTP(S) URL without credentials or a fragment: " + trimmed);
  return trimmed;
}

std::string AppConfig::validatePublicUrl(std::string_view text) {
  std::string trimmed(trimControl(text));
  // Blank text means that no public URL is set, so it skips the checks instead of failing them.
  if (trimmed.empty()) return trimmed;
  validateUrl(trimmed);
  // The slash is added at the very end of the text, so after a query it would land in the query
  // and not in the path: "/news?a=1" would become "/news?a=1/".
  if (Uri::parse(trimmed).query) throw ArgumentError("Public URL must not include a query string: " + trimmed);
  if (trimmed.back() != '/') trimmed += '/';
  return trimmed;
}

}  // namespace tidecaster
