// How a rewrite stays cheap: every feed state's member text (as the file has
// it, two levels in) is kept in texts_ from the moment the state is loaded or
// adopted, and a write hands the file writer a list of pieces: the root
// members around them, the kept texts of the feed states a step left alone,
// fresh texts of the ones it changed, and the queue written anew. The pieces
// go to disk as they are (no joined copy), through the same temporary file,
// sync and rename as every other JSON file. The bytes are those of
// JsonCodec::write of the whole tree, because both are made of the same
// layout pieces.
#include "poller/delivery_state.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/console.h"
#include "core/error.h"
#include "core/file_util.h"
#include "core/json_codec.h"
#include "core/json_files.h"

namespace tidecaster {
namespace {

[[noreturn]] void invalid(const std::string& message) { throw IoError(message); }

bool isInteger(const Json* value) { return value && value->isInteger(); }

// Present (null included) means it must be a 64-bit integer.
bool isAbsentOrInteger(const Json& object, const char* name) {
  const Json* value = object.find(name);
  return !value || value->isInteger();
}

// migrateEntries reads "payload" and "importedAt" of each history item without checking them
// again, so it depends on these rules.
void validateHistory(const Json& history) {
  if (!history.isObject()) invalid("Invalid imported entry history");
  for (const Json::Member& item : history.members()) {
    const Json* payload = item.value.find("payload");
    if (!item.value.isObject() || !payload || !payload->isObject() || !isInteger(item.value.find("importedAt"))) {
      invalid("Invalid imported entry");
    }
  }
}

void validateFeedState(const Json& feed) {
  const Json* initialized = feed.find("initialized");
  const Json* seen = feed.find("seen");
  if (!feed.isObject() || !initialized || !initialized->isBool() || !seen || !seen->isObject()) {
    invalid("Invalid feed state");
  }
  for (const char* name : {"nextPollAt", "lastCheckedAt", "lastSuccessAt"}) {
    if (!isAbsentOrInteger(feed, name)) invalid("Invalid feed state timestamp");
  }
  if (const Json* archived = feed.find("archived"); archived && !archived->isBool()) {
    invalid("Invalid feed state field: archived");
  }
  // Null is allowed for these texts, while the timestamps above must be integers whenever they are
  // present.
  for (const char* name : {"etag", "lastModified", "error", "siteUrl"}) {
    const Json* value = feed.find(name);
    if (value && !value->isNull() && !value->isString()) invalid(std::string("Invalid feed state field: ") + name);
  }
  if (const Json* history = feed.find("entries")) validateHistory(*history);
}

bool isValidQueuedDelivery(const Json& item) {
  if (!item.isObject()) return false;
  const Json* payload = item.find("payload");
  const Json* attempts = item.find("attempts");
  const Json* error = item.find("error");
  for (const char* name : {"feedUrl", "webhookUrl", "deliveryId"}) {
    const Json* value = item.find(name);
    if (!value || !value->isString()) return false;
  }
  // The integer test comes first because it also covers a missing "attempts"; only then may its
  // value be read. "error" may be absent but, unlike in a feed state, not null.
  return payload && payload->isObject() && isInteger(attempts) && attempts->asInt() >= 0 &&
         attempts->asInt() <= DeliveryState::kMaxRecordedAttempts && isInteger(item.find("nextAttemptAt")) && (!error || error->isString());
}

// The order of the two members here is their order in a new file, since writeFile follows the
// tree.
Json newState() {
  Json state = Json::object();
  state.append("feeds", Json::object());
  state.append("pending", Json::array());
  return state;
}

// The indentation level of the members of "feeds" in the file.
constexpr int kFeedLevel = 2;

// The text holds the member's name as well as its value. Kept and fresh texts both come from here,
// so writeFile can mix them freely.
std::string feedText(std::string_view url, const Json& feedState) {
  std::string text;
  JsonCodec::writeMember(url, feedState, kFeedLevel, text);
  return text;
}

// The file's bytes as pieces: short texts written here, long ones referred to.
class FileText {
 public:
  std::string& text() { return current_; }
  void refer(std::string_view kept) {
    // What was written so far has to become a piece first, or the kept text would land ahead of
    // it. The kept text is not copied and must outlive the write.
    flush();
    pieces_.push_back(kept);
  }
  std::span<const std::string_view> pieces() {
    flush();
    return pieces_;
  }

 private:
  void flush() {
    if (current_.empty()) return;
    written_.push_back(std::move(current_));  // a deque never moves what it holds
    // A moved-from string has an unspecified content, so it is emptied before it is used again.
    current_.clear();
    pieces_.push_back(written_.back());
  }

  std::string current_;
  // A vector would relocate its strings as it grows, and a short string that holds its characters
  // inside itself would then leave its view in pieces_ dangling.
  std::deque<std::string> written_;
  std::vector<std::string_view> pieces_;
};

}  // namespace

DeliveryState::DeliveryState(std::filesystem::path statePath, std::filesystem::path legacyStatePath)
    : statePath_(std::move(statePath)), legacyStatePath_(std::move(legacyStatePath)) {
  // Starting from an empty state gives feeds_ and pending_ something to point at before load is
  // called.
  adopt(newState());
}

Json DeliveryState::newFeedState() {
  Json state = Json::object();
  state.append("initialized", false);
  state.append("seen", Json::object());
  state.append("archived", true);
  return state;
}

void DeliveryState::validateState(const Json& root) {
  const Json* feeds = root.find("feeds");
  const Json* pending = root.find("pending");
  if (!root.isObject() || !feeds || !feeds->isObject() || !pending || !pending->isArray()) {
    invalid("Invalid delivery state file");
  }
  for (const Json::Member& feed : feeds->members()) validateFeedState(feed.value);
  for (const Json& item : pending->items()) {
    if (!isValidQueuedDelivery(item)) invalid("Invalid queued webhook state");
  }
}

bool DeliveryState::migrateEntries(Json& state, EntryArchive& archive) {
  Json& feeds = *state.find("feeds");
  std::vector<std::string> withHistory;
  for (const Json::Member& feed : feeds.members()) {
    if (feed.value.contains("entries")) withHistory.push_back(feed.name);
  }
  for (const std::string& feedUrl : withHistory) {
    Json& feed = *feeds.find(feedUrl);
    for (const Json::Member& item : feed.find("entries")->members()) {
      // The state file is rewritten only after all histories are archived, so a run that failed
      // halfway finds them in the file again; this check lets the repeated run pass over the
      // records already written.
      if (archive.contains(EntryArchive::entryId(feedUrl, item.name))) continue;
      archive.writeEntry(feedUrl, item.name, *item.value.find("payload"), item.value.find("importedAt")->asInt());
    }
    // The history is dropped only once each of its entries is in the archive.
    feed.erase("entries");
    feed.set("archived", true);
  }
  return !withHistory.empty();
}

void DeliveryState::load(EntryArchive& archive) {
  const bool present = files::exists(statePath_);
  // The older file counts only while "state.json" is missing; once both exist, the older one is
  // not read.
  const bool migrate = !present && files::exists(legacyStatePath_);
  if (!present && !migrate) {
    Json created = newState();
    JsonFiles::write(statePath_, created);
    adopt(std::move(created));
    return;
  }
  Json loaded = JsonFiles::read(migrate ? legacyStatePath_ : statePath_, limits::kMaxStateFileBytes);
  validateState(loaded);
  bool changed = migrateEntries(loaded, archive);
  // Written after the archive records and before the older file is deleted, so at each point the
  // entries and the queue are on disk in at least one place.
  if (changed || migrate) JsonFiles::write(statePath_, loaded);
  adopt(std::move(loaded));
  if (migrate) {
    if (::unlink(legacyStatePath_.c_str()) != 0) {
      throw IoError("Cannot delete " + legacyStatePath_.string() + ": " + std::strerror(errno));
    }
    console::out("Moved delivery state from " + legacyStatePath_.filename().string() + " to " +
                 statePath_.filename().string());
  }
}

void DeliveryState::adopt(Json root) {
  tree_ = std::move(root);
  // Both pointers must be taken anew, because the assignment replaced the members they pointed to.
  feeds_ = &tree_.member("feeds");
  pending_ = &tree_.member("pending");
  texts_.clear();
  for (const Json::Member& feed : feeds_->members()) texts_.emplace(feed.name, feedText(feed.name, feed.value));
  ++version_;
  // This holds for load, which passes only a root that it has just read unchanged or written.
  fileBehind_ = false;
}

DeliveryState::Draft DeliveryState::draft() const { return Draft(*this); }

bool DeliveryState::commit(Draft& draft) {
  assert(draft.base_ == this && draft.baseVersion_ == version_);
  const bool changed = differs(draft);
  // A draft without changes still leads to a write when an earlier delivery pass changed the queue
  // and its save failed or was not made.
  if (!changed && !fileBehind_) return false;
  Texts draftTexts;
  if (changed) {
    // Only the copied and added feed states are serialised; the others reuse their kept text, so
    // the cost follows the size of the change.
    for (const auto& [url, feedState] : draft.edited_) draftTexts.emplace(url, feedText(url, feedState));
    for (const Json::Member& feed : draft.added_.members()) draftTexts.emplace(feed.name, feedText(feed.name, feed.value));
  }
  // The write comes before the adoption: if it throws, tree, texts and version are still the old
  // ones. With nothing changed the state is written without the draft, and the version stays.
  writeFile(changed ? &draft : nullptr, draftTexts);
  if (changed) adoptDraft(draft, draftTexts);
  return true;
}

// By value, as the whole trees would compare: a changed member order alone is
// no change.
bool DeliveryState::differs(const Draft& draft) const {
  // A removed or added feed counts as a change without a comparison, even when a feed was removed
  // and added again with an equal value.
  if (!draft.removed_.empty() || draft.added_.size() > 0) return true;
  for (const auto& [url, feedState] : draft.edited_) {
    if (!(feedState == feeds_->member(url))) return true;
  }
  return draft.pending_ && !(*draft.pending_ == *pending_);
}

// Everything the draft copied replaces the original, the draft's order kept.
void DeliveryState::adoptDraft(Draft& draft, Texts& draftTexts) {
  // Removals go first because a URL may be in both removed_ and added_: the old member and its
  // text must be gone before the new ones are stored under the same name.
  for (const std::string& url : draft.removed_) {
    replaced_.push_back(std::move(feeds_->member(url)));
    feeds_->erase(url);
    texts_.erase(url);
  }
  for (auto& [url, feedState] : draft.edited_) {
    // The value is swapped in place, so the feed keeps its position in the file. The old value is
    // parked in replaced_ rather than freed here, as a large "seen" object takes time to free.
    replaced_.push_back(std::exchange(feeds_->member(url), std::move(feedState)));
    texts_.insert_or_assign(url, std::move(draftTexts.at(url)));
  }
  for (const Json::Member& feed : draft.added_.members()) {
    // Only the value is moved out of the draft; the name is still needed for the text below.
    feeds_->append(feed.name, std::move(draft.added_.member(feed.name)));
    texts_.insert_or_assign(feed.name, std::move(draftTexts.at(feed.name)));
  }
  // Assigned through the pointer, so pending_ still points to the same member of tree_.
  if (draft.pending_) replaced_.push_back(std::exchange(*pending_, std::move(*draft.pending_)));
  ++version_;
  // Made after the version moved, so the fresh draft carries the new number and can be committed
  // in turn.
  draft = Draft(*this);  // what it held is the state's now
}

void DeliveryState::recordFailure(std::size_t index, int attempts, std::int64_t nextAttemptAt,
                                  const std::string& error) {
  Json& item = pending_->items().at(index);
  item.set("attempts", attempts);
  item.set("nextAttemptAt", nextAttemptAt);
  item.set("error", error);
  // A draft made before this call no longer matches the version, and commit asserts that it does.
  // The same goes for removeDelivered.
  ++version_;
  fileBehind_ = true;
}

void DeliveryState::removeDelivered(std::size_t index) {
  Json::Array& items = pending_->items();
  // Later items move down by one: after index 2 is removed, the former item 3 has index 2, so a
  // caller that walks the queue must not advance its index.
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
  ++version_;
  fileBehind_ = true;
}

void DeliveryState::save() { writeFile(nullptr, {}); }

// The state as the draft (when given) would leave it, in the file's layout.
void DeliveryState::writeFile(const Draft* draft, const Texts& draftTexts) {
  FileText file;
  const Json::Members& root = tree_.members();
  // Walking the tree's own members keeps unknown root members in place.
  for (std::size_t i = 0; i < root.size(); ++i) {
    file.text().append(JsonCodec::memberLead(i));
    JsonCodec::writeMemberName(root[i].name, 1, file.text());
    // The two known parts are recognised by address, which relies on feeds_ and pending_ pointing
    // into tree_.
    if (&root[i].value == feeds_) {
      std::vector<std::string_view> texts = feedTextsInOrder(draft, draftTexts);
      // Without feeds no member lead is written to open the object, so the empty form is written
      // whole and closeObject is skipped.
      if (texts.empty()) file.text().append(JsonCodec::kEmptyObject);
      for (std::size_t f = 0; f < texts.size(); ++f) {
        file.text().append(JsonCodec::memberLead(f));
        file.refer(texts[f]);
      }
      if (!texts.empty()) JsonCodec::closeObject(1, file.text());
    } else if (&root[i].value == pending_ && draft != nullptr && draft->pending_) {
      JsonCodec::write(*draft->pending_, 1, file.text());
    } else {
      JsonCodec::write(root[i].value, 1, file.text());
    }
  }
  JsonCodec::closeObject(0, file.text());
  // The pieces still refer to texts_ and draftTexts, so neither may change before this returns. If
  // it throws, fileBehind_ keeps its value.
  files::replaceAtomically(statePath_, file.pieces());
  fileBehind_ = false;
}

std::vector<std::string_view> DeliveryState::feedTextsInOrder(const Draft* draft, const Texts& draftTexts) const {
  std::vector<std::string_view> texts;
  texts.reserve(feeds_->size());
  for (const Json::Member& feed : feeds_->members()) {
    // This test must precede the lookup in draftTexts, which also holds a feed that was removed
    // and added again. With A, B and C in the state, A edited and B re-added, the result is A
    // (fresh), C (kept), B (fresh), and B does not appear twice.
    if (draft != nullptr && draft->removed_.contains(feed.name)) continue;
    auto own = draftTexts.find(feed.name);
    // Both choices are stored strings of the same type, so the view refers to the map's own string
    // and not to a temporary copy.
    texts.push_back(own != draftTexts.end() ? own->second : texts_.at(feed.name));
  }
  if (draft != nullptr) {
    for (const Json::Member& feed : draft->added_.members()) texts.push_back(draftTexts.at(feed.name));
  }
  return texts;
}

const Json* DeliveryState::Draft::feed(std::string_view url) const {
  // added_ is asked before removed_ because a URL in both has a new feed state. adoptDraft arrives
  // at the same result.
  if (const Json* added = added_.find(url)) return added;
  if (removed_.contains(url)) return nullptr;
  if (auto edited = edited_.find(url); edited != edited_.end()) return &edited->second;
  return base_->feeds_->find(url);
}

Json* DeliveryState::Draft::editFeed(std::string_view url) {
  if (Json* added = added_.find(url)) return added;
  if (removed_.contains(url)) return nullptr;
  if (auto edited = edited_.find(url); edited != edited_.end()) return &edited->second;
  const Json* original = base_->feeds_->find(url);
  if (original == nullptr) return nullptr;
  // An unordered_map does not move its elements when it grows, so the pointer stays good while
  // other feeds are edited, until keepFeeds drops this one or a commit adopts the draft.
  return &edited_.emplace(std::string(url), *original).first->second;
}

Json& DeliveryState::Draft::addFeed(const std::string& url, Json feedState) {
  // The check goes through feed(), so a URL that the draft removed may be added again.
  assert(feed(url) == nullptr);
  added_.append(url, std::move(feedState));
  return added_.member(url);
}

void DeliveryState::Draft::keepFeeds(const std::function<bool(std::string_view)>& keep) {
  for (const Json::Member& feed : base_->feeds_->members()) {
    // A feed that is already removed is not offered to keep() again, so a later call cannot bring
    // it back.
    if (removed_.contains(feed.name) || keep(feed.name)) continue;
    removed_.insert(feed.name);
    // Dropping the copy keeps edited_ and removed_ disjoint; otherwise adoptDraft would look up a
    // member that it has just erased.
    edited_.erase(feed.name);
  }
  // Collected first, because erasing from added_ during the loop would disturb the members being
  // walked.
  std::vector<std::string> dropped;
  for (const Json::Member& feed : added_.members()) {
    if (!keep(feed.name)) dropped.push_back(feed.name);
  }
  for (const std::string& url : dropped) added_.erase(url);
}

const Json& DeliveryState::Draft::pending() const { return pending_ ? *pending_ : *base_->pending_; }

Json& DeliveryState::Draft::editPending() {
  // The copy is made once, and later calls return it with the changes so far.
  if (!pending_) pending_ = *base_->pending_;
  return *pending_;
}

bool DeliveryState::Draft::untouched() const {
  // Stricter than differs(): a feed state that was copied but left equal counts as touched here,
  // though commit sees no change in it.
  return edited_.empty() && removed_.empty() && added_.size() == 0 && !pending_;
}

}  // namespace tidecaster
