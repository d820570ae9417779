// The delivery state: the feed states and the queue of pending webhook
// deliveries, kept in memory and mirrored to "state.json". Loading validates
// the file, takes over the older state file and moves older entry histories
// into the entry archive.
//
// This class is the only way to change the state, which is what lets it keep
// two things beside the tree without a rule for its callers: the file text of
// every feed state (so a rewrite joins kept texts instead of serialising
// every seen key again) and a version that moves with every change (which the
// step's idle cache keys on). Callers get const views; a step changes a Draft
// and commits it, a delivery pass changes queue items through the calls below.
//
// Stored layout, the one place it is written down ("state.json"; members of
// no known meaning, at any level, are kept and written back where they were):
//   {"feeds": {feed URL: feed state, ...}, "pending": [queued delivery, ...]}
// Feed state, members in the order in which they were first set:
//   "initialized"    bool        a full download was handled; until then new
//                                entries are only marked seen, not queued
//   "seen"           object      entry key -> true, every key ever seen
//   "archived"       bool        entries live in the archive; conditional
//                                requests only when true (absent: false)
//   "nextPollAt"     int, ms     due from then (absent: at once)
//   "lastCheckedAt"  int, ms     start of the last poll
//   "lastSuccessAt"  int, ms     time of the last good poll
//   "siteUrl"        text|null   the document's site link, "" for none
//   "etag"           text|null   validators of the last full download,
//   "lastModified"   text|null     null when it had none
//   "error"          text|null   the last poll failure; gone after a good one
//   "entries"        object      older files only: key -> {"payload",
//                                "importedAt"}, moved to the archive on load
// Only "initialized" and "seen" are required.
// Queued delivery, members in this order:
//   "feedUrl", "webhookUrl"  text     where the entry came from, goes to
//   "deliveryId"             text     FeedReader::hash(feed URL LF key LF webhook URL)
//   "payload"                object   the entry payload
//   "attempts"               int      failed attempts so far, 0 to 30
//   "nextAttemptAt"          int, ms  no attempt before then
//   "error"                  text     the last failure, from the first one on
//
// Threads: the constructing thread until the scheduler starts, then the
// scheduler thread only (under the poller's lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json.h"
#include "poller/entry_archive.h"
#include "poller/limits.h"

namespace tidecaster {

class DeliveryState {
 public:
  class Draft;

  // A queued delivery's "attempts" stops counting here (the file may hold no
  // more); the delivery itself is retried for as long as it stays queued.
  static constexpr int kMaxRecordedAttempts = 30;

  // statePath: "state.json"; legacyStatePath: the older file taken over once.
  DeliveryState(std::filesystem::path statePath, std::filesystem::path legacyStatePath);
  DeliveryState(const DeliveryState&) = delete;
  DeliveryState& operator=(const DeliveryState&) = delete;

  // The feed state of a feed the state has not met yet: not initialized,
  // nothing seen, archived.
  static Json newFeedState();
  // Returns when root is a valid delivery state; otherwise throws IoError with
  // the message of the first rule it breaks.
  static void validateState(const Json& root);
  // Moves the "entries" histories of the feed states of state into archive
  // (existing records stay unchanged) and marks those feeds archived. True
  // when any feed state had a history. Throws when a record cannot be written.
  static bool migrateEntries(Json& state, EntryArchive& archive);

  // Reads, validates and migrates "state.json" (or takes over the older file,
  // or creates a new state), writing the file when anything changed. A file
  // that is there but cannot be followed, is not a regular file or is above
  // limits::kMaxStateFileBytes fails like a broken one. Any failure throws and leaves the
  // files as they were.
  void load(EntryArchive& archive);

  // The whole state, {"feeds": {...}, "pending": [...]}, and its two parts.
  const Json& tree() const { return tree_; }
  const Json& feeds() const { return *feeds_; }
  const Json& pending() const { return *pending_; }
  // Moves (up) with every change of the content; an unchanged number means
  // an unchanged state.
  std::uint64_t version() const { return version_; }

  // A working copy of the current state with nothing copied yet.
  Draft draft() const;
  // The step's save: when the draft differs from the state by value, or
  // the file is behind the state, writes the state as the draft has it and
  // only then adopts the draft. True when the file was written. Throws
  // IoError; then nothing is adopted and the draft is left as it was. The
  // draft must have been made from this version of the state.
  bool commit(Draft& draft);

  // The changes of a delivery pass to queue item index: in memory at once
  // (the file follows with save()).
  void recordFailure(std::size_t index, int attempts, std::int64_t nextAttemptAt, const std::string& error);
  void removeDelivered(std::size_t index);
  // Writes the whole state to "state.json". Throws IoError; the file then
  // stays behind, and the next commit writes it even without changes.
  void save();

  // Frees the feed states and queues that commits replaced; the step calls
  // it once its results are out, so freeing them never delays them.
  void releaseReplaced() { replaced_.clear(); }

 private:
  using Texts = std::unordered_map<std::string, std::string>;

  void adopt(Json root);
  bool differs(const Draft& draft) const;
  void adoptDraft(Draft& draft, Texts& draftTexts);
  // Writes the state as the draft, when given, would leave it; draftTexts
  // holds the member texts of the draft's edited and added feed states.
  void writeFile(const Draft* draft, const Texts& draftTexts);
  std::vector<std::string_view> feedTextsInOrder(const Draft* draft, const Texts& draftTexts) const;

  const std::filesystem::path statePath_;
  const std::filesystem::path legacyStatePath_;
  // Invariants: feeds_ and pending_ point into tree_; texts_ holds, for every
  // member of feeds_, its member text as the file lays it out (a member of
  // "feeds", level 2), and nothing else.
  Json tree_;
  Json* feeds_ = nullptr;
  Json* pending_ = nullptr;
  Texts texts_;
  std::uint64_t version_ = 0;
  // The file does not hold the state as it is in memory.
  bool fileBehind_ = false;
  std::vector<Json> replaced_;
};

// The working copy of one scheduler step. It copies a feed state or the queue
// only when the step asks to change it and reads everything else from the
// state it was made from, which must not change while the draft lives (the
// state's version tells). Feeds read in the order of the file: the state's
// feed states less the removed ones, then the added ones.
class DeliveryState::Draft {
 public:
  // The feed state as the draft has it, or null; copies nothing.
  const Json* feed(std::string_view url) const;
  // The draft's own copy of an existing feed state, made at the first call;
  // null when the draft has no feed state for url.
  Json* editFeed(std::string_view url);
  // Appends a new feed state as the last member of "feeds"; the draft must
  // have none for url.
  Json& addFeed(const std::string& url, Json feedState);
  // Removes every feed state whose URL keep() rejects.
  void keepFeeds(const std::function<bool(std::string_view)>& keep);

  // The queue (an array) as the draft has it; copies nothing.
  const Json& pending() const;
  // The draft's own copy of the queue, made at the first call.
  Json& editPending();

  // Nothing was asked to change: the draft still reads exactly as its state.
  bool untouched() const;
  // The version of the state the draft was made from.
  std::uint64_t baseVersion() const { return baseVersion_; }

 private:
  friend class DeliveryState;
  explicit Draft(const DeliveryState& base) : base_(&base), baseVersion_(base.version_) {}

  // Looks up URLs given as views without making strings of them.
  struct UrlHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view url) const { return std::hash<std::string_view>{}(url); }
  };

  const DeliveryState* base_;
  std::uint64_t baseVersion_;
  // Copies of the state's feed states, by URL; never one of removed_.
  std::unordered_map<std::string, Json, UrlHash, std::equal_to<>> edited_;
  // URLs of the state's feed states that the draft dropped.
  std::unordered_set<std::string, UrlHash, std::equal_to<>> removed_;
  // New feed states, in the order added (a URL may also be in removed_).
  Json added_ = Json::object();
  // The draft's own queue (an array), once asked for.
  std::optional<Json> pending_;
};

}  // namespace tidecaster
