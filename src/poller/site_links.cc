#include "poller/site_links.h"

#include <mutex>

namespace tidecaster {

void SiteLinks::put(const std::string& feedUrl, const std::string& siteUrl) {
  std::unique_lock lock(mutex_);
  links_.insert_or_assign(feedUrl, siteUrl);
}

std::optional<std::string> SiteLinks::siteLink(const std::string& feedUrl) const {
  std::shared_lock lock(mutex_);
  auto it = links_.find(feedUrl);
  if (it == links_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tidecaster
