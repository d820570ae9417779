// The data files through their loaders: the first byte's low two bits pick
// the file, the rest is its content. What a loader accepts is written the way
// the program writes it and loads back to the same thing, and the written
// text is the codec's layout of what was loaded:
//   0 "tidecaster.json" through ConfigStore: saved, it loads to an equal
//     configuration;
//   1 "state.json" (with bit 2: the older state file, taken over) through
//     DeliveryState: saved as loaded, after a step's changes (one feed state
//     edited, one dropped, one added, a delivery queued) and after a delivery
//     pass's changes, it loads to the same tree;
//   2 "log.json" through WebhookLog: one more record written, the log loads
//     to the same records, the new one in front;
//   3 an entry record file through EntryArchive; "@id" in the text stands for
//     the record id of its "feedUrl" and "key", which names the file. A loaded
//     record written anew from its parts loads to the same listed item.
// The files live in a directory of their own, in memory where /dev/shm is.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/config_store.h"
#include "core/console.h"
#include "core/error.h"
#include "core/json_codec.h"
#include "poller/delivery_state.h"
#include "poller/entry_archive.h"
#include "poller/limits.h"
#include "poller/webhook_log.h"
#include "work_directory.h"

namespace {

namespace fs = std::filesystem;
using namespace tidecaster;

void check(bool condition) {
  if (!condition) std::abort();
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  check(out.good());
}

void configuration(const fs::path& directory, std::string_view bytes) {
  const fs::path path = directory / "tidecaster.json";
  writeAll(path, bytes);
  std::shared_ptr<const AppConfig> loaded;
  try {
    loaded = ConfigStore(path).get();
  } catch (const Error&) {
    return;
  }
  check(AppConfig::parse(loaded->toJson()) == *loaded);
  ConfigStore(path).save(*loaded);
  check(readAll(path) == JsonCodec::toText(loaded->toJson()));
  check(*ConfigStore(path).get() == *loaded);
}

// The file holds the state's tree in the codec's layout, and loads back to it.
void checkStateFile(const fs::path& directory, const DeliveryState& state) {
  check(readAll(directory / "state.json") == JsonCodec::toText(state.tree()));
  EntryArchive archive(directory / "entries");
  DeliveryState again(directory / "state.json", directory / "tidecaster.json.state.json");
  again.load(archive);
  check(again.tree() == state.tree());
}

Json queuedDelivery(const std::string& feedUrl) {
  Json item = Json::object();
  item.append("feedUrl", feedUrl);
  item.append("webhookUrl", "https://hook.example/");
  item.append("deliveryId", "fuzz");
  item.append("payload", Json::object());
  item.append("attempts", 0);
  item.append("nextAttemptAt", 0);
  return item;
}

void deliveryState(const fs::path& directory, std::string_view bytes, bool legacy) {
  writeAll(directory / (legacy ? "tidecaster.json.state.json" : "state.json"), bytes);
  EntryArchive archive(directory / "entries");
  DeliveryState state(directory / "state.json", directory / "tidecaster.json.state.json");
  try {
    state.load(archive);
  } catch (const Error&) {
    return;
  }
  state.save();
  checkStateFile(directory, state);

  // A step's changes.
  const std::string added = "https://fuzz.example/added";
  DeliveryState::Draft draft = state.draft();
  const Json::Members& feeds = state.feeds().members();
  if (!feeds.empty()) draft.editFeed(feeds[0].name)->set("lastCheckedAt", Json(1));
  if (feeds.size() > 1) {
    const std::string dropped = feeds[1].name;
    draft.keepFeeds([&](std::string_view url) { return url != dropped; });
  }
  if (!draft.feed(added)) draft.addFeed(added, DeliveryState::newFeedState());
  draft.editPending().push(queuedDelivery(added));
  state.commit(draft);
  checkStateFile(directory, state);

  // A delivery pass's changes.
  state.recordFailure(0, 1, 2, "failed");
  state.removeDelivered(state.pending().size() - 1);
  state.save();
  checkStateFile(directory, state);
}

// Every record of the log, newest first.
Json allRecords(const WebhookLog& log) {
  Json all = Json::array();
  for (std::int64_t offset = 0;; offset += 100) {
    Json page = log.deliveries(offset, 100, std::nullopt, false);
    for (const Json& record : page.member("deliveries").items()) all.push(record);
    if (offset + 100 >= page.member("total").asInt()) return all;
  }
}

void webhookLog(const fs::path& directory, std::string_view bytes) {
  const fs::path path = directory / "log.json";
  writeAll(path, bytes);
  WebhookLog log(path);
  log.loadLog();
  const Json before = allRecords(log);
  Json body = Json::object();
  body.append("title", "Title");
  body.append("link", nullptr);
  log.record(WebhookLog::Call{.feedUrl = "https://fuzz.example/feed",
                              .webhookUrl = "https://hook.example/",
                              .deliveryId = "fuzz",
                              .body = &body,
                              .statusCode = 200,
                              .startNanos = steadyNanos()});
  const Json after = allRecords(log);
  check(after.size() == std::min<std::size_t>(before.size() + 1, limits::kMaxLogRecords));
  for (std::size_t i = 1; i < after.size(); ++i) check(after.items()[i] == before.items()[i - 1]);
  check(readAll(path) == JsonCodec::toText(after));
  WebhookLog again(path);
  again.loadLog();
  check(allRecords(again) == after);
}

void entryRecord(const fs::path& directory, std::string_view input) {
  std::string bytes(input);
  std::string name = std::string(64, '0') + ".json";
  std::optional<std::string> feedUrl, key;
  try {
    Json parsed = JsonCodec::parse(bytes);
    const Json* url = parsed.isObject() ? parsed.find("feedUrl") : nullptr;
    const Json* entryKey = parsed.isObject() ? parsed.find("key") : nullptr;
    if (url && url->isString() && entryKey && entryKey->isString()) {
      feedUrl = url->asString();
      key = entryKey->asString();
      const std::string id = EntryArchive::entryId(*feedUrl, *key);
      for (std::size_t at; (at = bytes.find("\"@id\"")) != std::string::npos;) bytes.replace(at, 5, '"' + id + '"');
      name = id + ".json";
    }
  } catch (const IoError&) {
  }
  fs::create_directories(directory / "entries");
  writeAll(directory / "entries" / name, bytes);
  EntryArchive archive(directory / "entries");
  archive.loadArchive();
  archive.rebuildIfDirty();
  std::shared_ptr<const EntryArchive::ImportedEntries> listed = archive.importedEntries();
  if (listed->empty()) return;
  check(listed->size() == 1 && feedUrl && key);
  check(*archive.entriesText(0, 100, std::nullopt) == JsonCodec::toText(archive.entries(0, 100, std::nullopt)));
  const Json& item = *listed->front();
  check(!item.contains("key"));

  EntryArchive writer(directory / "written");
  writer.writeEntry(*feedUrl, *key, item.member("payload"), item.member("importedAt").asInt());
  EntryArchive reader(directory / "written");
  reader.loadArchive();
  reader.rebuildIfDirty();
  listed = reader.importedEntries();
  check(listed->size() == 1);
  for (const char* member : {"id", "feedUrl", "importedAt", "payload"}) {
    check(listed->front()->member(member) == item.member(member));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const fs::path& directory = fuzzing::workDirectory("data-files-fuzz");
  fs::remove_all(directory);
  fs::create_directories(directory);
  console::Capture quiet;  // the loaders report what they skip
  switch (data[0] & 3) {
    case 0: configuration(directory, bytes); break;
    case 1: deliveryState(directory, bytes, data[0] & 4); break;
    case 2: webhookLog(directory, bytes); break;
    case 3: entryRecord(directory, bytes); break;
  }
  fs::remove_all(directory);
  return 0;
}
