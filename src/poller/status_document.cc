/*
 * Builds the status JSON by reading the delivery state once: a summary per feed, the length of the
 * pending queue, and the queued items that carry an error. The state is left unchanged, and what
 * the document needs is copied out of it.
 */
#include "poller/status_document.h"

namespace tidecaster {
namespace {

// Every member but the seen keys and the archive flag, which stay internal.
Json feedSummary(const Json& feedState) {
  Json summary = Json::object();
  for (const auto& [name, value] : feedState.members()) {
    if (name == "seen" || name == "archived") continue;
    summary.append(name, value);
  }
  // A feed state without "seen" counts as 0, so the summary has "seenCount" either way.
  const Json* seen = feedState.find("seen");
  summary.set("seenCount", static_cast<long long>(seen ? seen->size() : 0));
  return summary;
}

}  // namespace

Json statusDocument(Json feedIcons, const Json& state, const std::optional<std::string>& error) {
  Json document = Json::object();
  document.append("feedIcons", std::move(feedIcons));

  Json feeds = Json::object();
  for (const auto& [url, feedState] : state.member("feeds").members()) {
    feeds.append(url, feedSummary(feedState));
  }
  document.append("feeds", std::move(feeds));

  const Json& pending = state.member("pending");
  document.append("pendingCount", static_cast<long long>(pending.items().size()));
  Json failures = Json::array();
  for (const Json& item : pending.items()) {
    // An item without "error" still counts in pendingCount but is not listed. With three items
    // queued and one of them carrying an error, pendingCount is 3 and failures has one entry.
    const Json* failure = item.find("error");
    if (failure == nullptr) continue;
    Json entry = Json::object();
    entry.append("webhookUrl", item.member("webhookUrl").asString());
    entry.append("error", failure->asString());
    entry.append("nextAttemptAt", static_cast<long long>(item.member("nextAttemptAt").asInt()));
    failures.push(std::move(entry));
  }
  document.append("failures", std::move(failures));

  if (error) document.append("error", *error);
  return document;
}

}  // namespace tidecaster
