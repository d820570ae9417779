/*
 * Checks paging values and builds one page of a list as a JSON object; the vector overload wraps
 * its elements in a callback and leaves the building to the other. Neither overload checks the
 * paging, so checkPaging has to come first, as in WebhookLog::deliveries.
 */
#include "poller/page_document.h"

#include "core/error.h"
#include "poller/limits.h"

namespace tidecaster {

void checkPaging(std::int64_t offset, std::int64_t limit) {
  if (offset < 0 || limit < 1 || limit > limits::kMaxPageItems) {
    throw ArgumentError("offset must be nonnegative and limit must be between 1 and " +
                        std::to_string(limits::kMaxPageItems));
  }
}

Json pageDocument(const std::vector<std::shared_ptr<const Json>>& matches, std::int64_t offset,
                  std::int64_t limit, std::string member) {
  return pageDocument(
      static_cast<std::int64_t>(matches.size()), [&](std::size_t i) -> const Json& { return *matches[i]; }, offset,
      limit, std::move(member));
}

Json pageDocument(std::int64_t total, const std::function<const Json&(std::size_t)>& match, std::int64_t offset,
                  std::int64_t limit, std::string member) {
  Json page = Json::object();
  page.append("total", static_cast<long long>(total));
  page.append("offset", static_cast<long long>(offset));
  page.append("limit", static_cast<long long>(limit));
  Json items = Json::array();
  // Comparing i - offset avoids the overflow that offset + limit could have. With total 25, offset
  // 20 and limit 10, items 20 to 24 are copied; an offset at or past total leaves the array empty.
  for (std::int64_t i = offset; i < total && i - offset < limit; ++i) {
    items.push(match(static_cast<std::size_t>(i)));
  }
  page.append(std::move(member), std::move(items));
  return page;
}

}  // namespace tidecaster
