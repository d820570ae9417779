// The icon cache: one 128 x 128 PNG per feed in the icon directory, named by
// the SHA-256 of the feed URL, and the scheduling of the imports that create
// them on two worker threads, with a 24-hour pause after a failed import.
// Path queries only test the file system and are safe on any thread.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/app_config.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/lasting_failures.h"
#include "core/uri.h"
#include "icons/icon_discovery.h"
#include "icons/icon_raster.h"
#include "core/worker_pool.h"
#include "net/http_client.h"
#include "net/ip_address.h"

namespace tidecaster {

class FeedIcons {
 public:
  // What the feed's polls found for its imports, read at once.
  struct SiteFindings {
    // The site link of the feed's latest parsed document ("" for none), or
    // what the delivery state kept of it; absent before either.
    std::optional<std::string> siteLink;
    // Where the poll that found siteLink connected, when that poll got the
    // feed in this run from the feed URL's own connection: the one local
    // address and port that the import may reach (iconRequest()), since the
    // operator's URL led there and that server chose siteLink. Absent for a
    // link kept from an earlier run or a feed that a redirect brought.
    std::optional<IpEndpoint> feedAddress;
    // A poll in this run got the feed (whatever it vouches for).
    bool polled = false;
  };

  // What the feed polls found out for the imports; never blocks, called from
  // the icon workers.
  class SiteLookup {
   public:
    virtual ~SiteLookup() = default;
    // The feed's site link.
    virtual std::optional<std::string> siteLink(const std::string& feedUrl) const = 0;
    // The site link with what vouches for it, read together; by default
    // siteLink() and nothing that vouches.
    virtual SiteFindings findings(const std::string& feedUrl) const;
  };

  // One page or manifest download.
  struct Fetched {
    Uri uri;  // the address that gave the final response, after redirects
    int status = 0;
    std::optional<std::string> contentType;
    std::string body;  // read only for status 200, at most the cap of the fetch

    // The body as UTF-8, decoded with the Content-Type's charset (UTF-8 by
    // default); malformed input becomes U+FFFD.
    std::string text() const;
  };

  // The state of one import (defined in icons/icon_import.h).
  class Attempt;

  // Time after a failed import before the feed is imported again.
  static constexpr std::int64_t kRetryDelayMillis = 86'400'000;

  // Removes the temporary files of icon writes that a crash left in the icon
  // directory (when it is a real directory); throws IoError when one cannot
  // be deleted.
  FeedIcons(std::filesystem::path iconDirectory, const HttpClient& httpClient, const SiteLookup& siteLookup,
            Clock clock = systemClock());
  // Stops the workers and waits for them to end.
  virtual ~FeedIcons();
  FeedIcons(const FeedIcons&) = delete;
  FeedIcons& operator=(const FeedIcons&) = delete;

  // Schedules an import for the feed when it needs one and none is queued or
  // running. Throws StateError when the workers refuse it before close.
  void ensure(const std::string& feedUrl);
  // ensure() for each feed; one directory listing stands in for a file test
  // per feed, since every step asks for every configured feed.
  void ensure(const std::vector<AppConfig::Feed>& feeds);
  // Not closed, no icon file, no retry time ahead, and not waiting for a poll.
  bool needsIcon(const std::string& feedUrl) const;
  // The feed's last import met a local address before any poll of this run
  // had got the feed, and no poll has yet: the next import waits for one
  // (it alone may open the feed's own address), then runs at once.
  bool awaitsPoll(const std::string& feedUrl) const;
  // Where the feed's icon file lies, whether or not it exists.
  std::filesystem::path iconPath(const std::string& feedUrl) const;
  // "res/" + file name when the icon file exists as a regular file (a
  // symbolic link does not count), else absent.
  std::optional<std::string> relativePath(const std::string& feedUrl) const;
  // Feed URL -> relative icon path for each feed of the list that has an icon,
  // in the list's order.
  Json available(const std::vector<AppConfig::Feed>& feeds) const;
  // Stops the import workers: queued imports are dropped, running ones are
  // asked to stop; waits up to 15 seconds for them. Afterwards nothing is
  // imported, retried or reported.
  virtual void close();

  // One import on the calling thread, with what the site look-up has found:
  // the site page and the root page of the feed's host with their manifests,
  // then the favicon.ico locations, until one icon is written. Throws IoError
  // with the notes joined by "; " when none is, ArgumentError for a feed URL
  // that is no URI, InterruptedError once stop is requested.
  void importIcon(const std::string& feedUrl, std::stop_token stop = {}) const;
  // The candidates of one page and its manifest in discovery order; failures
  // become notes of the attempt. Throws only InterruptedError.
  std::vector<IconDiscovery::Candidate> discover(const Uri& page, Attempt& attempt) const;
  // A GET through the shared client: 15 seconds in all, head included; the
  // body (status 200 only) read in chunks of up to 8 192 bytes until
  // cap, and with stopAtHeadEnd until the chunk that shows "</head" or "<body".
  // Local targets are refused but for feedAddress (see iconRequest()).
  Fetched fetch(const Uri& uri, std::string_view accept, std::size_t cap, bool stopAtHeadEnd,
                const std::optional<IpEndpoint>& feedAddress, std::stop_token stop) const;
  // A GET of an import. Every address an import asks for was chosen by a
  // remote document (the feed's site link, pages, manifests, redirects), so
  // no hop may reach a local target, except the address and port where the
  // feed's own poll connected: the operator's URL chose that one.
  static ClientRequest iconRequest(const Uri& uri, std::chrono::milliseconds timeout,
                                   const std::optional<IpEndpoint>& feedAddress);

  // Writes the raster as the cached PNG at target through a ".feed-icon-*.tmp"
  // file (0600) beside it, renamed over target; the temporary file never
  // stays behind. Makes target's directory when it is missing (the icon cache
  // may be cleared by removing it). Throws IoError.
  static void writeIcon(const std::filesystem::path& target, const IconRaster& raster);
  // writeIcon() of the feed's icon file, with its failures (and the first
  // success after them) reported at LastingFailures' pace. Throws IoError.
  void storeIcon(const std::string& feedUrl, const IconRaster& raster) const;
  // The text of a failure in icon messages: its message, or its type's name.
  static std::string message(const std::exception& failure);

  const HttpClient& httpClient() const { return httpClient_; }
  const SiteLookup& siteLookup() const { return siteLookup_; }

 private:
  class Listing;

  // The import task of one feed on a worker; nothing escapes it.
  void runImport(const std::string& feedUrl, std::stop_token stop) noexcept;
  // The work of importIcon() for an attempt made with the site's findings.
  void import(const std::optional<std::string>& siteLink, Attempt& attempt) const;
  // After a failed import: the 24-hour pause, or the wait for a poll.
  void settleFailure(const std::string& feedUrl, const std::string& failure, bool waitForPoll);
  std::int64_t retryTime(const std::string& feedUrl) const;
  void erasePending(const std::string& feedUrl);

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
  const Clock clock_;
  std::atomic<bool> closed_ = false;

  // Feeds whose import is queued or running, and retry times after failures.
  mutable std::mutex pendingMutex_;
  std::unordered_set<std::string> pendingFeeds_;
  mutable std::mutex retryMutex_;
  std::unordered_map<std::string, std::int64_t> retryAfter_;
  // Under retryMutex_: feeds whose next import waits for a poll (awaitsPoll()).
  std::unordered_set<std::string> awaitingPoll_;
  // Failures to write icon files, which every import meets alike.
  mutable LastingFailures writeFailures_;

  mutable std::mutex namesMutex_;
  mutable std::unordered_map<std::string, std::string> names_;
  // The last listing of the icon directory and the directory's status then.
  mutable struct stat listedStatus_ {};
  mutable std::int64_t listedAt_ = 0;
  mutable std::shared_ptr<const Listing> listing_;

  // Last, so that the workers end before the members they use go.
  WorkerPool iconExecutor_;
};

}  // namespace tidecaster
