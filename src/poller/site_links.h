// The site link map: feed URL -> the site link its last document named ("" for
// none). Written by the scheduler thread, read by the icon workers.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "icons/feed_icons.h"

namespace tidecaster {

class SiteLinks : public FeedIcons::SiteLookup {
 public:
  void put(const std::string& feedUrl, const std::string& siteUrl);
  std::optional<std::string> siteLink(const std::string& feedUrl) const override;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::string> links_;
};

}  // namespace tidecaster
