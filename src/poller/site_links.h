// What the feed polls tell the icon imports: feed URL -> the site link its last
// document named ("" for none), and feed URL -> where its latest poll
// connected. Written by the scheduler thread, read by the icon workers.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "icons/feed_icons.h"
#include "net/ip_address.h"

namespace tidecaster {

class SiteLinks : public FeedIcons::SiteLookup {
 public:
  void put(const std::string& feedUrl, const std::string& siteUrl);
  // The first hop of the poll's exchange (ClientResponse::firstHop); absent
  // forgets the address.
  void putFeedAddress(const std::string& feedUrl, const std::optional<IpEndpoint>& address);
  std::optional<std::string> siteLink(const std::string& feedUrl) const override;
  std::optional<IpEndpoint> feedAddress(const std::string& feedUrl) const override;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::string> links_;
  std::unordered_map<std::string, IpEndpoint> addresses_;
};

}  // namespace tidecaster
