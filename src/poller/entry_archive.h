// The entry archive: every imported feed entry as one JSON record file in the
// "entries" directory, held in memory, and the sorted imported-entry list that
// admin threads page through without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/app_config.h"
#include "core/json.h"
#include "poller/limits.h"

namespace tidecaster {

class EntryArchive {
 public:
  // One imported entry as listed: the record without its "key" member. The
  // archive and every published list share the same immutable object.
  using Item = std::shared_ptr<const Json>;
  // Newest first; replaced whole, never changed after publication.
  using ImportedEntries = std::vector<Item>;

  static constexpr std::int64_t kMaxRecordBytes = limits::kMaxEntryRecordBytes;

  explicit EntryArchive(std::filesystem::path directory);
  EntryArchive(const EntryArchive&) = delete;
  EntryArchive& operator=(const EntryArchive&) = delete;

  // The record id of an entry: the hash of feed URL, line feed and entry key.
  static std::string entryId(std::string_view feedUrl, std::string_view key);
  // The time entries are ordered by: the payload's "publishedAt", else its
  // "updatedAt", when that is an instant text; else the record's "importedAt".
  static std::int64_t entryTime(const Json& record);

  // Scheduler side (the constructing thread, then the scheduler thread under
  // the poller's lock); these take no lock of their own.

  // Fills the archive from the directory. Bad record files (also anything but
  // a regular file, or one above kMaxRecordBytes) are reported on standard
  // error and skipped. Leftovers of interrupted record writes ("." + record
  // file name + digits + ".tmp") are deleted, and only when the directory is
  // a real one, not a link to a directory elsewhere. Throws IoError when the
  // directory cannot be followed (a dangling or looping link), is not a
  // directory (a file, a pipe, a device) or cannot be listed, or a leftover
  // is not deleted.
  void loadArchive();
  // Writes the record file crash-safely, then adds the record. For ids not yet
  // held. Throws IoError; the archive is then unchanged.
  void writeEntry(const std::string& feedUrl, const std::string& key, Json payload, std::int64_t importedAt);
  bool contains(const std::string& id) const { return records_.count(id) != 0; }
  std::size_t size() const { return records_.size(); }
  // Deletes the records of feeds that config no longer lists. Throws IoError
  // on a failed deletion; records handled before it stay deleted.
  void removeEntriesOfDeletedFeeds(const AppConfig& config);
  // Whether the archive changed since the list was last published.
  bool dirty() const { return dirty_; }
  // Publishes a freshly sorted list when the archive changed.
  void rebuildIfDirty();

  // Admin side: any thread, no lock.

  // The list last published (empty before the first rebuild).
  std::shared_ptr<const ImportedEntries> importedEntries() const;
  // The first listed item with this "id", or null.
  Item importedEntry(std::string_view id) const;
  // The page document {"total", "offset", "limit", "entries"} of deep copies;
  // it costs the page, not the archive. Throws ArgumentError on bad paging
  // arguments.
  Json entries(std::int64_t offset, std::int64_t limit, const std::optional<std::string>& feedUrl) const;
  // The same page as the codec writes it. Pages are kept with the list they
  // come from, the few last asked for, since the admin page asks for the
  // same ones again and again.
  std::shared_ptr<const std::string> entriesText(std::int64_t offset, std::int64_t limit,
                                                 const std::optional<std::string>& feedUrl) const;

 private:
  struct Stored {
    Item item;
    std::int64_t time;
    std::int64_t importedAt;
  };

  // One record file as a loader thread read it.
  struct Loaded {
    std::optional<Stored> stored;
    std::string problem;  // why it was not loaded
  };

  // The record file of an id; refuses anything but 64 lowercase hex digits.
  std::filesystem::path recordPath(std::string_view id) const;
  Loaded loadRecord(int directory, const std::string& name) const;
  // The stored form of a valid record.
  static Stored prepare(Json record);

  // One page as written, for a listing.
  struct WrittenPage {
    std::int64_t offset;
    std::int64_t limit;
    std::optional<std::string> feedUrl;
    std::shared_ptr<const std::string> text;
  };

  // What rebuildIfDirty publishes: the list, and each feed's positions in it
  // so that a feed's page is found without a walk. Immutable but for the
  // pages written from it.
  struct Listing {
    ImportedEntries entries;
    std::unordered_map<std::string, std::vector<std::uint32_t>> positionsByFeed;
    std::mutex pagesMutex;
    // Guarded by pagesMutex; most recently asked for first.
    std::deque<WrittenPage> pages;
  };

  static Json page(const Listing& listing, std::int64_t offset, std::int64_t limit,
                   const std::optional<std::string>& feedUrl);

  const std::filesystem::path directory_;
  std::unordered_map<std::string, Stored> records_;
  bool dirty_ = true;
  // The listing is shared with readers; only its page cache changes.
  std::atomic<std::shared_ptr<Listing>> listing_;
};

}  // namespace tidecaster
