#include "icons/feed_icons.h"

#include <sys/stat.h>

#include "core/hash.h"

namespace tidecaster {
namespace {

std::string iconFileName(const std::string& feedUrl) { return sha256Hex(feedUrl) + ".png"; }

// A regular file at path itself; a symbolic link there is not followed.
bool isRegularFile(const std::filesystem::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

FeedIcons::FeedIcons(std::filesystem::path iconDirectory, const HttpClient& httpClient,
                     const SiteLookup& siteLookup)
    : iconDirectory_(std::move(iconDirectory)), httpClient_(httpClient), siteLookup_(siteLookup) {}

void FeedIcons::ensure(const std::string& feedUrl) {
  if (!needsIcon(feedUrl)) return;
  // Imports arrive with the icon pipeline; until then nothing is scheduled.
  (void)httpClient_;
  (void)siteLookup_;
}

bool FeedIcons::needsIcon(const std::string& feedUrl) const {
  return !closed_.load() && !isRegularFile(iconPath(feedUrl));
}

std::filesystem::path FeedIcons::iconPath(const std::string& feedUrl) const {
  return iconDirectory_ / iconFileName(feedUrl);
}

std::optional<std::string> FeedIcons::relativePath(const std::string& feedUrl) const {
  std::string name = iconFileName(feedUrl);
  if (!isRegularFile(iconDirectory_ / name)) return std::nullopt;
  return "res/" + name;
}

Json FeedIcons::available(const std::vector<AppConfig::Feed>& feeds) const {
  Json icons = Json::object();
  for (const auto& feed : feeds) {
    if (auto path = relativePath(feed.url)) icons.set(feed.url, std::move(*path));
  }
  return icons;
}

void FeedIcons::close() { closed_.store(true); }

}  // namespace tidecaster
