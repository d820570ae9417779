#include "icons/feed_icons.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "core/console.h"
#include "core/error.h"
#include "core/file_util.h"
#include "core/hash.h"
#include "icons/icon_import.h"

namespace tidecaster {
namespace {

constexpr std::size_t kWorkerThreads = 2;
// An icon is written as kTemporaryPrefix + digits + kTemporarySuffix first.
constexpr std::string_view kTemporaryPrefix = ".feed-icon-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr auto kCloseWait = std::chrono::seconds(15);
// The one kind of write the icon cache reports (LastingFailures).
const std::string kWriteKey = "res";
// Ends the failure line of an import that waits for a poll (awaitsPoll()).
constexpr std::string_view kAwaitingPollNote =
    "; tried again after the feed's first successful poll since the start, which alone may open its own "
    "local address to its icons";

// Feed URLs come from the configuration; the cap only bounds a long run of
// changing configurations.
constexpr std::size_t kMaxCachedNames = 10000;

// A regular file at path itself; a symbolic link there is not followed.
bool isRegularFile(const std::filesystem::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Icon names are hex digests, evenly spread already: a few of their
// characters make a good hash.
struct NameHash {
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>{}(name.substr(0, 16));
  }
};

}  // namespace

// The names of the regular files in a directory (links not followed), kept in
// one buffer; none when it cannot be listed.
class FeedIcons::Listing {
 public:
  explicit Listing(const std::filesystem::path& directory) {
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) return;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    while (const dirent* entry = ::readdir(listing)) {
      bool regular = entry->d_type == DT_REG;
      if (entry->d_type == DT_UNKNOWN) regular = isRegularFile(directory / entry->d_name);
      if (!regular) continue;
      std::string_view name(entry->d_name);
      spans.emplace_back(buffer_.size(), name.size());
      buffer_.append(name);
    }
    ::closedir(listing);
    names_.reserve(spans.size());
    for (auto [offset, size] : spans) names_.insert(std::string_view(buffer_).substr(offset, size));
  }

  bool contains(std::string_view name) const { return names_.contains(name); }

 private:
  std::string buffer_;
  std::unordered_set<std::string_view, NameHash> names_;
};

namespace {

std::int64_t nanos(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

std::int64_t wallNanos() {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanos(now);
}

// Any entry added, removed or renamed in a directory moves its change time.
// A listing taken less than this after the last change may have missed a
// second change within the same coarse timestamp, so it is not trusted.
constexpr std::int64_t kSettledNanos = 2'000'000'000;

}  // namespace

std::shared_ptr<const FeedIcons::Listing> FeedIcons::currentListing() const {
  struct stat now;
  if (::stat(iconDirectory_.c_str(), &now) != 0) {
    listing_.reset();
    return std::make_shared<const Listing>(iconDirectory_);
  }
  const struct stat& then = listedStatus_;
  bool unchanged = listing_ && now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
                   nanos(now.st_mtim) == nanos(then.st_mtim) && nanos(now.st_ctim) == nanos(then.st_ctim) &&
                   listedAt_ - nanos(now.st_ctim) >= kSettledNanos;
  if (unchanged) return listing_;
  listedAt_ = wallNanos();
  listedStatus_ = now;
  listing_ = std::make_shared<const Listing>(iconDirectory_);
  return listing_;
}

FeedIcons::SiteFindings FeedIcons::SiteLookup::findings(const std::string& feedUrl) const {
  return SiteFindings{.siteLink = siteLink(feedUrl), .feedAddress = std::nullopt, .polled = false};
}

FeedIcons::FeedIcons(std::filesystem::path iconDirectory, const HttpClient& httpClient,
                     const SiteLookup& siteLookup, Clock clock)
    : iconDirectory_(std::move(iconDirectory)),
      httpClient_(httpClient),
      siteLookup_(siteLookup),
      clock_(std::move(clock)),
      writeFailures_(clock_),
      iconExecutor_(kWorkerThreads, "tc-icons-") {
  // Icon writes interrupted by a crash leave their temporary files behind.
  files::removeLeftovers(iconDirectory_, [](std::string_view name) {
    return files::isTemporaryName(name, kTemporaryPrefix, kTemporarySuffix);
  });
}

FeedIcons::~FeedIcons() {
  closed_.store(true);
  iconExecutor_.stop();
}

void FeedIcons::ensure(const std::string& feedUrl) {
  if (!needsIcon(feedUrl)) return;
  {
    std::lock_guard lock(pendingMutex_);
    if (!pendingFeeds_.insert(feedUrl).second) return;
  }
  // An import may have finished, or close begun, since the first test.
  if (!needsIcon(feedUrl)) {
    erasePending(feedUrl);
    return;
  }
  bool accepted = false;
  std::string refusal = "Feed icon workers are stopped";
  try {
    accepted = iconExecutor_.submit([this, feedUrl](std::stop_token stop) { runImport(feedUrl, stop); });
  } catch (const StateError& e) {
    refusal = errorText(e);
  }
  if (accepted) return;
  erasePending(feedUrl);
  if (!closed_.load()) throw StateError(refusal);
}

void FeedIcons::ensure(const std::vector<AppConfig::Feed>& feeds) {
  std::vector<std::string> missing;
  {
    std::lock_guard lock(namesMutex_);
    std::shared_ptr<const Listing> present = currentListing();
    for (const auto& feed : feeds) {
      if (!present->contains(fileNameLocked(feed.url))) missing.push_back(feed.url);
    }
  }
  for (const std::string& url : missing) ensure(url);
}

void FeedIcons::runImport(const std::string& feedUrl, std::stop_token stop) noexcept {
  try {
    const SiteFindings findings = siteLookup_.findings(feedUrl);
    Attempt attempt(*this, feedUrl, findings.feedAddress, stop);
    std::optional<std::string> failure;
    try {
      import(findings.siteLink, attempt);
    } catch (const std::exception& e) {
      failure = message(e);
    } catch (...) {
      failure = "null";
    }
    if (!failure) {
      std::lock_guard lock(retryMutex_);
      retryAfter_.erase(feedUrl);
      awaitingPoll_.erase(feedUrl);
    } else if (!closed_.load()) {
      // A local address refused before any poll of this run vouched for one:
      // the feed's own address may be among them, and a poll may open it.
      settleFailure(feedUrl, *failure, attempt.refusedLocalTarget() && !findings.polled);
    }
  } catch (...) {
    // Bookkeeping failed (no memory): the feed is simply imported again later.
  }
  erasePending(feedUrl);
}

void FeedIcons::settleFailure(const std::string& feedUrl, const std::string& failure, bool waitForPoll) {
  {
    std::lock_guard lock(retryMutex_);
    if (waitForPoll) {
      awaitingPoll_.insert(feedUrl);
      retryAfter_.erase(feedUrl);
    } else {
      awaitingPoll_.erase(feedUrl);
      retryAfter_[feedUrl] = clock_() + kRetryDelayMillis;
    }
  }
  console::err("Unable to import feed icon (" + feedUrl + "): " + failure +
               (waitForPoll ? std::string(kAwaitingPollNote) : std::string()));
}

void FeedIcons::erasePending(const std::string& feedUrl) {
  try {
    std::lock_guard lock(pendingMutex_);
    pendingFeeds_.erase(feedUrl);
  } catch (...) {
    // Only the lock can fail here; the feed then stays pending.
  }
}

std::int64_t FeedIcons::retryTime(const std::string& feedUrl) const {
  std::lock_guard lock(retryMutex_);
  auto found = retryAfter_.find(feedUrl);
  return found == retryAfter_.end() ? 0 : found->second;
}

std::string FeedIcons::fileName(const std::string& feedUrl) const {
  std::lock_guard lock(namesMutex_);
  return fileNameLocked(feedUrl);
}

const std::string& FeedIcons::fileNameLocked(const std::string& feedUrl) const {
  auto known = names_.find(feedUrl);
  if (known != names_.end()) return known->second;
  if (names_.size() >= kMaxCachedNames) names_.clear();
  return names_.emplace(feedUrl, sha256Hex(feedUrl) + ".png").first->second;
}

bool FeedIcons::needsIcon(const std::string& feedUrl) const {
  return !closed_.load() && !isRegularFile(iconPath(feedUrl)) && clock_() >= retryTime(feedUrl) &&
         !awaitsPoll(feedUrl);
}

bool FeedIcons::awaitsPoll(const std::string& feedUrl) const {
  {
    std::lock_guard lock(retryMutex_);
    if (!awaitingPoll_.contains(feedUrl)) return false;
  }
  return !siteLookup_.findings(feedUrl).polled;
}

std::filesystem::path FeedIcons::iconPath(const std::string& feedUrl) const {
  return iconDirectory_ / fileName(feedUrl);
}

std::optional<std::string> FeedIcons::relativePath(const std::string& feedUrl) const {
  std::string name = fileName(feedUrl);
  if (!isRegularFile(iconDirectory_ / name)) return std::nullopt;
  return "res/" + name;
}

// The status asks for every configured feed every second: one directory
// listing costs less than a file test per feed.
Json FeedIcons::available(const std::vector<AppConfig::Feed>& feeds) const {
  Json icons = Json::object();
  if (feeds.empty()) return icons;
  std::lock_guard lock(namesMutex_);
  std::shared_ptr<const Listing> present = currentListing();
  for (const auto& feed : feeds) {
    const std::string& name = fileNameLocked(feed.url);
    if (present->contains(name)) icons.append(feed.url, "res/" + name);  // configured URLs are unique
  }
  return icons;
}

void FeedIcons::close() {
  closed_.store(true);
  iconExecutor_.stop();
  if (!iconExecutor_.awaitEnd(kCloseWait)) console::err("Feed icon workers did not stop within 15 seconds");
}

void FeedIcons::writeIcon(const std::filesystem::path& target, const IconRaster& raster) {
  std::filesystem::path directory = target.parent_path();
  if (directory.empty()) directory = ".";
  files::createDirectories(directory);
  std::filesystem::path temporary = files::writeTemporary(directory, kTemporaryPrefix, kTemporarySuffix);
  try {
    raster.writePng(temporary);
    files::commitReplacing(temporary, target);
  } catch (const IoError&) {
    ::unlink(temporary.c_str());
    throw;
  } catch (const std::exception& e) {
    ::unlink(temporary.c_str());
    throw IoError(errorText(e));
  }
}

void FeedIcons::storeIcon(const std::string& feedUrl, const IconRaster& raster) const {
  try {
    writeIcon(iconPath(feedUrl), raster);
  } catch (const IoError& e) {
    writeFailures_.failed(kWriteKey, "Unable to write feed icons: " + messageOrNull(e));
    throw;
  }
  writeFailures_.succeeded(kWriteKey, "Feed icons written again: " + iconDirectory_.string());
}

std::string FeedIcons::message(const std::exception& failure) { return errorText(failure); }

}  // namespace tidecaster
