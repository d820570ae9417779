// Entry archive, delivery state file and webhook log of FeedPoller: stand-ins
// that keep nothing across restarts, until their own modules take over.
#include "core/hash.h"
#include "core/json_files.h"
#include "poller/feed_poller.h"

namespace tidecaster {

void FeedPoller::loadArchive() {}

// Starts from an empty state that already has both members, because statusDocument expects a state
// with a "feeds" object and a "pending" array.
void FeedPoller::loadState() {
  state_ = Json::object();
  state_.append("feeds", Json::object());
  state_.append("pending", Json::array());
}

void FeedPoller::loadLog() {}

// The same feed URL and key give the same id. The newline keeps pairs apart that would otherwise
// join to the same text, such as "ab" with "c" and "a" with "bc".
std::string FeedPoller::entryId(const std::string& feedUrl, const std::string& key) {
  return sha256Hex(feedUrl + "\n" + key);
}

// True for whatever id is asked, although writeEntry keeps nothing, so it does not mean that
// entries() lists the entry.
bool FeedPoller::hasEntry(const std::string&) const { return true; }

void FeedPoller::writeEntry(const std::string&, const std::string&, const Json&, std::int64_t) {}

void FeedPoller::removeEntriesOfDeletedFeeds(const AppConfig&) {}

void FeedPoller::rebuildImportedEntries() { entriesDirty_ = false; }

void FeedPoller::record(const std::string&, const std::string&, const std::string&, const Json&, bool, int,
                        std::optional<int>, const std::optional<std::string>&, std::int64_t, std::int64_t) {}

// Has the shape that pageDocument gives, with total fixed at 0 and the array empty; offset and
// limit are echoed as passed.
Json FeedPoller::entries(std::int64_t offset, std::int64_t limit, const std::optional<std::string>&) const {
  Json page = Json::object();
  page.append("total", 0);
  page.append("offset", static_cast<long long>(offset));
  page.append("limit", static_cast<long long>(limit));
  page.append("entries", Json::array());
  return page;
}

Json FeedPoller::deliveries(std::int64_t offset, std::int64_t limit, const std::optional<std::string>&,
                            bool) const {
  Json page = Json::object();
  page.append("total", 0);
  page.append("offset", static_cast<long long>(offset));
  page.append("limit", static_cast<long long>(limit));
  page.append("deliveries", Json::array());
  return page;
}

}  // namespace tidecaster
