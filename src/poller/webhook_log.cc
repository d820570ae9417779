/*
 * Keeps recent webhook calls as immutable JSON records, newest first, and mirrors them to a file.
 * record() builds a record outside the lock, then adds it, trims the list and rewrites the whole
 * file under the lock. deliveries() gathers pointers to matching records under that lock and
 * copies the page's items after releasing it. moveLegacyLog has to run before loadLog: records
 * moved later would not be in memory, and the next rewrite would drop them.
 */
#include "poller/webhook_log.h"

#include <chrono>
#include <vector>

#include "core/config_store.h"
#include "core/console.h"
#include "core/error.h"
#include "core/file_util.h"
#include "core/json_files.h"
#include "core/random.h"
#include "poller/page_document.h"

namespace tidecaster {
namespace {

// The one kind of write this log reports (LastingFailures).
const std::string kWriteKey = "log.json";

// A body member as text: "" for null, absent, arrays and objects.
std::string memberText(const Json* body, const char* name) {
  const Json* value = body ? body->find(name) : nullptr;
  if (!value) return "";
  switch (value->type()) {
    case Json::Type::String: return value->asString();
    case Json::Type::Number: return value->numberAsText();
    case Json::Type::Boolean: return value->asBool() ? "true" : "false";
    default: return "";
  }
}

// An "at" that is a number whose value lies in the signed 64-bit range.
bool isTimeNumber(const Json* at) {
  if (!at || !at->isNumber()) return false;
  if (at->isInteger()) return true;
  double value = at->asDouble();
  // The lower bound, -2^63, is included and the upper, 2^63, is not, because the largest signed
  // 64-bit value has no exact double. NaN fails both comparisons.
  return value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

bool isLogRecord(const Json& item) {
  const Json* webhookUrl = item.find("webhookUrl");
  const Json* success = item.find("success");
  return item.isObject() && isTimeNumber(item.find("at")) && webhookUrl && webhookUrl->isString() && success &&
         success->isBool();
}

}  // namespace

WebhookLog::WebhookLog(std::filesystem::path logPath, Clock clock)
    : logPath_(std::move(logPath)), writeFailures_(std::move(clock)) {}

void WebhookLog::moveLegacyLog(const std::filesystem::path& legacyPath, const std::filesystem::path& logPath) {
  // The older file first: a "log.json" that cannot be followed is then the
  // load's to report, unless there is something to move onto it.
  if (!files::exists(legacyPath) || files::exists(logPath)) return;
  files::moveNoReplace(legacyPath, logPath);
  console::out("Moved webhook log from " + legacyPath.filename().string() + " to " + logPath.filename().string());
}

void WebhookLog::loadLog() {
  if (!files::exists(logPath_)) return;
  // Filled apart from records_, so a read that fails partway leaves no half-loaded log.
  std::deque<Record> loaded;
  try {
    Json root = JsonFiles::read(logPath_, limits::kMaxLogFileBytes);
    if (!root.isArray()) throw IoError("expected a JSON array");
    for (Json& item : root.items()) {
      // The file is newest first, so stopping at the limit keeps the newest records.
      if (loaded.size() == limits::kMaxLogRecords) break;
      // Elements that are not log records are skipped without using up the limit, and the next
      // rewrite leaves them out of the file.
      if (isLogRecord(item)) loaded.push_back(std::make_shared<const Json>(std::move(item)));
    }
  } catch (const IoError& e) {
    setAsideUnreadable(messageOrNull(e));
    return;
  }
  std::lock_guard lock(mutex_);
  records_ = std::move(loaded);
}

// The first record would replace the file: whatever history it holds is kept
// under another name instead, and the log starts empty.
void WebhookLog::setAsideUnreadable(const std::string& problem) const {
  const std::string unreadable = "unreadable webhook log " + logPath_.string() + ": " + problem;
  std::filesystem::path aside;
  try {
    aside = files::setAside(logPath_, ConfigStore::kUnreadableSuffix);
  } catch (const IoError& e) {
    throw IoError("Cannot keep the " + unreadable + "; " + messageOrNull(e));
  }
  console::err("Ignoring " + unreadable + "; kept as " + aside.string());
}

void WebhookLog::record(const Call& call) {
  Json record = Json::object();
  record.append("id", random::uuid());
  record.append("at", static_cast<long long>(call.startMillis));
  // The duration comes from the difference of two steadyNanos() readings, not from the epoch time
  // in "at". The division drops fractions: 2,700,000 ns is recorded as 2 ms.
  record.append("durationMs", static_cast<long long>((steadyNanos() - call.startNanos) / 1'000'000));
  record.append("feedUrl", call.feedUrl);
  record.append("webhookUrl", call.webhookUrl);
  record.append("deliveryId", call.deliveryId);
  record.append("title", memberText(call.body, "title"));
  record.append("link", memberText(call.body, "link"));
  record.append("test", call.test);
  record.append("attempt", call.attempt);
  record.append("success", !call.error.has_value());
  if (call.statusCode) record.append("statusCode", *call.statusCode);
  if (call.error) record.append("error", *call.error);
  // Shared and const, so a page being built in deliveries() can go on reading a record that a
  // later call trims from the list.
  auto shared = std::make_shared<const Json>(std::move(record));

  // Held through the file write too, so concurrent calls write the file one after another, each
  // with its own record included.
  std::lock_guard lock(mutex_);
  records_.push_front(std::move(shared));
  while (records_.size() > limits::kMaxLogRecords) records_.pop_back();
  try {
    writeLocked();
  } catch (const IoError& e) {
    // The record stays in memory, and since the whole list is written each time, the next
    // successful write brings it to the file too.
    writeFailures_.failed(kWriteKey, "Unable to write webhook log: " + messageOrNull(e));
    return;
  }
  writeFailures_.succeeded(kWriteKey, "Webhook log written again: " + logPath_.string());
}

// The caller must hold mutex_, as records_ is read throughout.
void WebhookLog::writeLocked() const {
  Json array = Json::array();
  array.items().reserve(records_.size());
  for (const Record& record : records_) array.push(*record);
  JsonFiles::write(logPath_, array);
}

Json WebhookLog::deliveries(std::int64_t offset, std::int64_t limit, const std::optional<std::string>& webhookUrl,
                            bool failedOnly) const {
  checkPaging(offset, limit);
  // Pointers, not copies: only the records on the requested page are copied, while the number of
  // matches still gives the total.
  std::vector<Record> matches;
  {
    std::lock_guard lock(mutex_);
    for (const Record& record : records_) {
      if (webhookUrl) {
        const Json* url = record->find("webhookUrl");
        if (!url || !url->isString() || url->asString() != *webhookUrl) continue;
      }
      if (failedOnly) {
        const Json* success = record->find("success");
        // Leaves out just the records whose "success" is true; one without a boolean there would
        // count as failed.
        if (success && success->isBool() && success->asBool()) continue;
      }
      matches.push_back(record);
    }
  }
  return pageDocument(matches, offset, limit, "deliveries");
}

}  // namespace tidecaster
