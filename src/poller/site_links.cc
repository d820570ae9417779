/*
 * Keeps the latest findings per feed URL behind a reader-writer lock. Both put methods replace a
 * whole value under the exclusive lock and both lookups copy it out under the shared one, so a
 * reader gets the old value or the new one, not a mixture.
 */
#include "poller/site_links.h"

#include <mutex>

namespace tidecaster {

void SiteLinks::putKept(const std::string& feedUrl, const std::string& siteUrl) {
  std::unique_lock lock(mutex_);
  findings_.insert_or_assign(feedUrl, FeedIcons::SiteFindings{.siteLink = siteUrl, .feedAddress = std::nullopt, .polled = false});
}

void SiteLinks::putPolled(const std::string& feedUrl, const std::string& siteUrl,
                          const std::optional<IpEndpoint>& feedAddress) {
  std::unique_lock lock(mutex_);
  findings_.insert_or_assign(feedUrl,
                             FeedIcons::SiteFindings{.siteLink = siteUrl, .feedAddress = feedAddress, .polled = true});
}

// Absent means that nothing was put for this feed; a feed whose document named no site gives an
// empty string instead.
std::optional<std::string> SiteLinks::siteLink(const std::string& feedUrl) const {
  std::shared_lock lock(mutex_);
  auto it = findings_.find(feedUrl);
  if (it == findings_.end()) return std::nullopt;
  return it->second.siteLink;
}

FeedIcons::SiteFindings SiteLinks::findings(const std::string& feedUrl) const {
  std::shared_lock lock(mutex_);
  auto it = findings_.find(feedUrl);
  // An unknown feed gives default findings, and the lookup adds nothing to the map.
  return it == findings_.end() ? FeedIcons::SiteFindings{} : it->second;
}

}  // namespace tidecaster
