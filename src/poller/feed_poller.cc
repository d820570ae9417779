#include "poller/feed_poller.h"

#include "core/error.h"

namespace tidecaster {

FeedPoller::FeedPoller(ConfigStore& store, Clock clock) : store_(store), clock_(std::move(clock)) {
  (void)store_;  // used once polling lands; clang flags an unused field
}

FeedPoller::~FeedPoller() { close(); }

void FeedPoller::start() {}

void FeedPoller::close() {
  if (closed_.exchange(true)) return;
}

Json FeedPoller::status() const { return Json::object(); }

Json FeedPoller::entries(std::int64_t offset, std::int64_t limit, const std::optional<std::string>&) const {
  Json page = Json::object();
  page.append("total", 0);
  page.append("offset", static_cast<long long>(offset));
  page.append("limit", static_cast<long long>(limit));
  page.append("entries", Json::array());
  return page;
}

Json FeedPoller::deliveries(std::int64_t offset, std::int64_t limit, const std::optional<std::string>&, bool) const {
  Json page = Json::object();
  page.append("total", 0);
  page.append("offset", static_cast<long long>(offset));
  page.append("limit", static_cast<long long>(limit));
  page.append("deliveries", Json::array());
  return page;
}

std::string FeedPoller::feedTitle(const std::string&, std::stop_token) { throw IoError("Feed polling is not available yet"); }

Json FeedPoller::testSend(const std::string&, const std::string&, std::stop_token) {
  throw IoError("Test sends are not available yet");
}

}  // namespace tidecaster
