#include "poller/entry_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "core/calendar.h"
#include "core/console.h"
#include "core/error.h"
#include "core/file_util.h"
#include "core/hash.h"
#include "core/json_codec.h"
#include "core/json_files.h"
#include "poller/page_document.h"

namespace tidecaster {
namespace {

bool isRecordFileName(std::string_view name) {
  return name.size() == 69 && name.ends_with(".json") && isSha256Hex(name.substr(0, 64));
}

bool isText(const Json* value) { return value && value->isString(); }

// Pages kept per listing: the page the admin view shows and a few it moves to.
constexpr std::size_t kWrittenPages = 8;

bool isValidRecord(const Json& record, const std::string& id) {
  if (!record.isObject()) return false;
  const Json* recordId = record.find("id");
  const Json* feedUrl = record.find("feedUrl");
  const Json* key = record.find("key");
  const Json* importedAt = record.find("importedAt");
  const Json* payload = record.find("payload");
  return isText(recordId) && recordId->asString() == id && isText(feedUrl) && isText(key) &&
         EntryArchive::entryId(feedUrl->asString(), key->asString()) == id && importedAt &&
         importedAt->isInteger() && payload && payload->isObject();
}

// Deletes a file; one that is already gone counts as deleted.
void removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw IoError("Cannot delete " + path.string() + ": " + std::strerror(errno));
  }
}

// Runs work(0) to work(count - 1) on up to kLoaderThreads threads (this one
// included) and waits for all of them; the first failure is rethrown here.
void forEachIndex(std::size_t count, const std::function<void(std::size_t)>& work) {
  constexpr std::size_t kLoaderThreads = 8;
  constexpr std::size_t kIndexesPerThread = 256;
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::size_t threads = std::min({kLoaderThreads, cores, count / kIndexesPerThread + 1});
  std::atomic<std::size_t> next = 0;
  std::mutex mutex;
  std::exception_ptr failure;
  auto run = [&]() noexcept {
    try {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      next = count;
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < threads; ++i) {
      try {
        helpers.emplace_back(run);
      } catch (const std::system_error&) {
        break;  // fewer helpers then; this thread still does the rest
      }
    }
    run();
  }
  if (failure) std::rethrow_exception(failure);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// What a write of a record file leaves behind when it is interrupted: "." +
// the record file's name + digits + ".tmp".
bool isRecordLeftover(std::string_view name) {
  constexpr std::size_t kRecordNameLength = 69;  // 64 hex digits and ".json"
  if (name.size() <= 1 + kRecordNameLength) return false;
  std::string_view target = name.substr(1, kRecordNameLength);
  return isRecordFileName(target) && files::isReplacementTemporary(name, target);
}

// The record file names in listing order. Deletes leftovers of interrupted
// writes, but only in a real directory: through a link to a directory
// elsewhere, nothing is deleted.
std::vector<std::string> listRecordFiles(DIR* dir, const std::filesystem::path& directory, bool realDirectory) {
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) throw IoError("Cannot list " + directory.string() + ": " + std::strerror(errno));
      return names;
    }
    std::string name = entry->d_name;
    if (isRecordLeftover(name)) {
      if (realDirectory && ::unlinkat(::dirfd(dir), name.c_str(), 0) != 0 && errno != ENOENT) {
        throw IoError("Cannot delete " + (directory / name).string() + ": " + std::strerror(errno));
      }
    } else if (isRecordFileName(name)) {
      names.push_back(std::move(name));
    }
  }
}

// The archive directory for listing, and whether it is a real directory
// rather than a symbolic link to one; none when it cannot be opened.
std::unique_ptr<DIR, DirCloser> openListing(const std::filesystem::path& directory, bool& realDirectory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  realDirectory = fd >= 0;
  if (fd < 0) fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) ::close(fd);
  return dir;
}

}  // namespace

EntryArchive::EntryArchive(std::filesystem::path directory)
    : directory_(std::move(directory)), listing_(std::make_shared<Listing>()) {}

std::shared_ptr<const EntryArchive::ImportedEntries> EntryArchive::importedEntries() const {
  std::shared_ptr<const Listing> listing = listing_.load();
  return std::shared_ptr<const ImportedEntries>(listing, &listing->entries);
}

std::string EntryArchive::entryId(std::string_view feedUrl, std::string_view key) {
  std::string text;
  text.reserve(feedUrl.size() + 1 + key.size());
  text.append(feedUrl).append(1, '\n').append(key);
  return sha256Hex(text);
}

std::int64_t EntryArchive::entryTime(const Json& record) {
  if (const Json* payload = record.find("payload")) {
    for (const char* name : {"publishedAt", "updatedAt"}) {
      const Json* value = payload->find(name);
      if (!isText(value)) continue;
      if (std::optional<std::int64_t> instant = calendar::parseInstant(value->asString())) return *instant;
    }
  }
  const Json* importedAt = record.find("importedAt");
  return importedAt && importedAt->isInteger() ? importedAt->asInt() : 0;
}

std::filesystem::path EntryArchive::recordPath(std::string_view id) const {
  if (!isSha256Hex(id)) throw ArgumentError("Invalid imported entry id");
  return directory_ / (std::string(id) + ".json");
}

void EntryArchive::loadArchive() {
  // A link that leads nowhere, or a file where the directory belongs, is no
  // missing archive: it stops the start (ConfigStore's rule) before anything
  // is written, instead of failing every poll.
  if (!files::isDirectory(directory_)) return;
  bool realDirectory = false;
  std::unique_ptr<DIR, DirCloser> dir = openListing(directory_, realDirectory);
  if (!dir) throw IoError("Cannot list " + directory_.string() + ": " + std::strerror(errno));
  int fd = ::dirfd(dir.get());
  std::vector<std::string> names = listRecordFiles(dir.get(), directory_, realDirectory);
  // Reading and parsing dominate start-up with a large archive; loader threads
  // share them and the results are taken in listing order.
  std::vector<Loaded> loaded(names.size());
  forEachIndex(names.size(), [&](std::size_t i) { loaded[i] = loadRecord(fd, names[i]); });
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!loaded[i].stored) {
      console::err("Ignoring imported entry " + (directory_ / names[i]).string() + ": " + loaded[i].problem);
      continue;
    }
    records_.insert_or_assign(names[i].substr(0, 64), std::move(*loaded[i].stored));
    dirty_ = true;
  }
}

EntryArchive::Loaded EntryArchive::loadRecord(int directory, const std::string& name) const {
  std::filesystem::path path = directory_ / name;
  Loaded result;
  try {
    Json record = JsonFiles::parse(path, files::readRegularAt(directory, name, path, kMaxRecordBytes));
    if (!isValidRecord(record, name.substr(0, 64))) throw IoError("not a valid imported entry");
    result.stored = prepare(std::move(record));
  } catch (const Error& e) {
    result.problem = messageOrNull(e);
  }
  return result;
}

EntryArchive::Stored EntryArchive::prepare(Json record) {
  std::int64_t time = entryTime(record);
  std::int64_t importedAt = record.find("importedAt")->asInt();
  // Nothing reads the key back, so only the listed form is kept.
  record.erase("key");
  // A copy holds its arrays and members without the parser's spare capacity.
  return Stored{std::make_shared<const Json>(static_cast<const Json&>(record)), time, importedAt};
}

void EntryArchive::writeEntry(const std::string& feedUrl, const std::string& key, Json payload,
                              std::int64_t importedAt) {
  std::string id = entryId(feedUrl, key);
  Json record = Json::object();
  record.append("id", id);
  record.append("feedUrl", feedUrl);
  record.append("key", key);
  record.append("importedAt", static_cast<long long>(importedAt));
  record.append("payload", std::move(payload));
  JsonFiles::write(recordPath(id), record);
  records_.insert_or_assign(id, prepare(std::move(record)));
  dirty_ = true;
}

void EntryArchive::removeEntriesOfDeletedFeeds(const AppConfig& config) {
  std::unordered_set<std::string_view> configured;
  for (const AppConfig::Feed& feed : config.feeds()) configured.insert(feed.url);
  for (auto it = records_.begin(); it != records_.end();) {
    if (configured.count(it->second.item->find("feedUrl")->asString()) != 0) {
      ++it;
      continue;
    }
    removeFile(recordPath(it->first));
    it = records_.erase(it);
    dirty_ = true;
  }
}

void EntryArchive::rebuildIfDirty() {
  if (!dirty_) return;
  std::vector<const std::pair<const std::string, Stored>*> order;
  order.reserve(records_.size());
  for (const auto& record : records_) order.push_back(&record);
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    if (a->second.time != b->second.time) return a->second.time > b->second.time;
    if (a->second.importedAt != b->second.importedAt) return a->second.importedAt > b->second.importedAt;
    return a->first > b->first;
  });
  auto listing = std::make_shared<Listing>();
  listing->entries.reserve(order.size());
  for (const auto* record : order) {
    auto position = static_cast<std::uint32_t>(listing->entries.size());
    listing->positionsByFeed[record->second.item->find("feedUrl")->asString()].push_back(position);
    listing->entries.push_back(record->second.item);
  }
  listing_.store(std::move(listing));
  dirty_ = false;
}

EntryArchive::Item EntryArchive::importedEntry(std::string_view id) const {
  std::shared_ptr<const Listing> listing = listing_.load();
  for (const Item& item : listing->entries) {
    if (item->find("id")->asString() == id) return item;
  }
  return nullptr;
}

Json EntryArchive::entries(std::int64_t offset, std::int64_t limit, const std::optional<std::string>& feedUrl) const {
  checkPaging(offset, limit);
  return page(*listing_.load(), offset, limit, feedUrl);
}

std::shared_ptr<const std::string> EntryArchive::entriesText(std::int64_t offset, std::int64_t limit,
                                                             const std::optional<std::string>& feedUrl) const {
  checkPaging(offset, limit);
  std::shared_ptr<Listing> listing = listing_.load();
  {
    std::lock_guard lock(listing->pagesMutex);
    auto& pages = listing->pages;
    for (auto it = pages.begin(); it != pages.end(); ++it) {
      if (it->offset != offset || it->limit != limit || it->feedUrl != feedUrl) continue;
      std::rotate(pages.begin(), it, std::next(it));
      return pages.front().text;
    }
  }
  // Written outside the lock; two threads may write the same page at once.
  auto text = std::make_shared<std::string>();
  JsonCodec::write(page(*listing, offset, limit, feedUrl), *text);
  std::lock_guard lock(listing->pagesMutex);
  listing->pages.push_front({offset, limit, feedUrl, text});
  if (listing->pages.size() > kWrittenPages) listing->pages.pop_back();
  return text;
}

Json EntryArchive::page(const Listing& listing, std::int64_t offset, std::int64_t limit,
                        const std::optional<std::string>& feedUrl) {
  const ImportedEntries& all = listing.entries;
  if (!feedUrl) {
    return pageDocument(
        static_cast<std::int64_t>(all.size()), [&](std::size_t i) -> const Json& { return *all[i]; }, offset, limit,
        "entries");
  }
  auto found = listing.positionsByFeed.find(*feedUrl);
  static const std::vector<std::uint32_t> kNone;
  const std::vector<std::uint32_t>& positions = found == listing.positionsByFeed.end() ? kNone : found->second;
  return pageDocument(
      static_cast<std::int64_t>(positions.size()), [&](std::size_t i) -> const Json& { return *all[positions[i]]; },
      offset, limit, "entries");
}

}  // namespace tidecaster
