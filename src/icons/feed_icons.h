// The icon cache: one 128 x 128 PNG per feed in the icon directory, named by
// the SHA-256 of the feed URL, and the scheduling of the imports that create
// them. Path queries only test the file system and are safe on any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/json.h"
#include "net/http_client.h"

namespace tidecaster {

class FeedIcons {
 public:
  // Gives a feed's site link; never blocks, called from the icon workers.
  class SiteLookup {
   public:
    virtual ~SiteLookup() = default;
    virtual std::optional<std::string> siteLink(const std::string& feedUrl) const = 0;
  };

  FeedIcons(std::filesystem::path iconDirectory, const HttpClient& httpClient,
            const SiteLookup& siteLookup);
  virtual ~FeedIcons() = default;
  FeedIcons(const FeedIcons&) = delete;
  FeedIcons& operator=(const FeedIcons&) = delete;

  // Schedules an import for the feed when it needs one and none is pending.
  // Imports are not built yet: this does nothing.
  void ensure(const std::string& feedUrl);
  // Not closed, no icon file, and no retry time ahead.
  bool needsIcon(const std::string& feedUrl) const;
  // Where the feed's icon file lies, whether or not it exists.
  std::filesystem::path iconPath(const std::string& feedUrl) const;
  // "res/" + file name when the icon file exists as a regular file (a
  // symbolic link does not count), else absent.
  std::optional<std::string> relativePath(const std::string& feedUrl) const;
  // Feed URL -> relative icon path for each feed of the list that has an icon,
  // in the list's order.
  Json available(const std::vector<AppConfig::Feed>& feeds) const;
  // Stops the import workers; afterwards nothing is imported.
  virtual void close();

 private:
  const std::filesystem::path iconDirectory_;
  const HttpClient& httpClient_;
  const SiteLookup& siteLookup_;
  std::atomic<bool> closed_ = false;
};

}  // namespace tidecaster
