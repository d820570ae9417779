#include "poller/delivery_state.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/error.h"
#include "core/file_util.h"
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
  return payload && payload->isObject() && isInteger(attempts) && attempts->asInt() >= 0 &&
         attempts->asInt() <= 30 && isInteger(item.find("nextAttemptAt")) && (!error || error->isString());
}

Json newState() {
  Json state = Json::object();
  state.append("feeds", Json::object());
  state.append("pending", Json::array());
  return state;
}

}  // namespace

DeliveryState::DeliveryState(std::filesystem::path statePath, std::filesystem::path legacyStatePath)
    : statePath_(std::move(statePath)), legacyStatePath_(std::move(legacyStatePath)), state_(newState()) {}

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
      if (archive.contains(EntryArchive::entryId(feedUrl, item.name))) continue;
      archive.writeEntry(feedUrl, item.name, *item.value.find("payload"), item.value.find("importedAt")->asInt());
    }
    feed.erase("entries");
    feed.set("archived", true);
  }
  return !withHistory.empty();
}

void DeliveryState::load(EntryArchive& archive) {
  const bool present = files::exists(statePath_);
  const bool migrate = !present && files::exists(legacyStatePath_);
  if (!present && !migrate) {
    Json created = newState();
    JsonFiles::write(statePath_, created);
    state_ = std::move(created);
    return;
  }
  Json loaded = JsonFiles::read(migrate ? legacyStatePath_ : statePath_, kMaxStateBytes);
  validateState(loaded);
  bool changed = migrateEntries(loaded, archive);
  if (changed || migrate) JsonFiles::write(statePath_, loaded);
  state_ = std::move(loaded);
  if (migrate) {
    if (::unlink(legacyStatePath_.c_str()) != 0) {
      throw IoError("Cannot delete " + legacyStatePath_.string() + ": " + std::strerror(errno));
    }
    console::out("Moved delivery state from " + legacyStatePath_.filename().string() + " to " +
                 statePath_.filename().string());
  }
}

void DeliveryState::replace(Json next) {
  JsonFiles::write(statePath_, next);
  state_ = std::move(next);
}

void DeliveryState::write() const { JsonFiles::write(statePath_, state_); }

}  // namespace tidecaster
