// The icon cache: one 128 x 128 PNG per feed in the icon directory, named by
// the SHA-256 of the feed URL, and the scheduling of the imports that create
// them. Path queries only test the file system and are safe on any thread.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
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
  class Listing;

  // The icon file name of a feed: its SHA-256, computed once per feed URL.
  std::string fileName(const std::string& feedUrl) const;
  // The same under namesMutex_; the reference lasts while the lock is held.
  const std::string& fileNameLocked(const std::string& feedUrl) const;
  // The regular files of the icon directory, listed again only when the
  // directory has changed since. Under namesMutex_.
  std::shared_ptr<const Listing> currentListing() const;

  const std::filesystem::path iconDirectory_;
  const HttpClient& httpClient_;
  const SiteLookup& siteLookup_;
  std::atomic<bool> closed_ = false;
  mutable std::mutex namesMutex_;
  mutable std::unordered_map<std::string, std::string> names_;
  // The last listing of the icon directory and the directory's status then.
  mutable struct stat listedStatus_ {};
  mutable std::int64_t listedAt_ = 0;
  mutable std::shared_ptr<const Listing> listing_;
};

}  // namespace tidecaster
