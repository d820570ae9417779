// What the feed polls tell the icon imports: per feed URL, the site link that
// its latest parsed document named ("" for none) together with what vouches
// for it (FeedIcons::SiteFindings). Only a poll that got a feed replaces
// them, and it replaces them together, so an import never pairs one poll's
// site link with another poll's address. Written by the scheduler thread (and
// the constructing thread before it), read by the icon workers.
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
  // A site link kept from an earlier run (the delivery state's "siteUrl"):
  // nothing vouches for it.
  void putKept(const std::string& feedUrl, const std::string& siteUrl);
  // A poll of this run got the feed, which names siteUrl. feedAddress: where
  // the poll connected when the feed came from that connection, else absent.
  void putPolled(const std::string& feedUrl, const std::string& siteUrl, const std::optional<IpEndpoint>& feedAddress);
  std::optional<std::string> siteLink(const std::string& feedUrl) const override;
  FeedIcons::SiteFindings findings(const std::string& feedUrl) const override;

 private:
  mutable std::shared_mutex mutex_;
  // Guarded by mutex_; every value has a site link.
  std::unordered_map<std::string, FeedIcons::SiteFindings> findings_;
};

}  // namespace tidecaster
