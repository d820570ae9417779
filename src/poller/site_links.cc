#include "poller/site_links.h"

#include <mutex>

namespace tidecaster {

void SiteLinks::put(const std::string& feedUrl, const std::string& siteUrl) {
  std::unique_lock lock(mutex_);
  links_.insert_or_assign(feedUrl, siteUrl);
}

void SiteLinks::putFeedAddress(const std::string& feedUrl, const std::optional<IpEndpoint>& address) {
  std::unique_lock lock(mutex_);
  if (address) {
    addresses_.insert_or_assign(feedUrl, *address);
  } else {
    addresses_.erase(feedUrl);
  }
}

std::optional<std::string> SiteLinks::siteLink(const std::string& feedUrl) const {
  std::shared_lock lock(mutex_);
  auto it = links_.find(feedUrl);
  if (it == links_.end()) return std::nullopt;
  return it->second;
}

std::optional<IpEndpoint> SiteLinks::feedAddress(const std::string& feedUrl) const {
  std::shared_lock lock(mutex_);
  auto it = addresses_.find(feedUrl);
  if (it == addresses_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tidecaster
