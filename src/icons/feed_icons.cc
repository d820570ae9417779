#include "icons/feed_icons.h"

#include <dirent.h>
#include <sys/stat.h>

#include <ctime>
#include <unordered_set>

#include "core/hash.h"

namespace tidecaster {
namespace {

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

FeedIcons::FeedIcons(std::filesystem::path iconDirectory, const HttpClient& httpClient,
                     const SiteLookup& siteLookup)
    : iconDirectory_(std::move(iconDirectory)), httpClient_(httpClient), siteLookup_(siteLookup) {}

void FeedIcons::ensure(const std::string&) {
  // Imports arrive with the icon pipeline; until then there is nothing to
  // schedule, so not even the file test is made.
  (void)httpClient_;
  (void)siteLookup_;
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
  return !closed_.load() && !isRegularFile(iconPath(feedUrl));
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

void FeedIcons::close() { closed_.store(true); }

}  // namespace tidecaster
