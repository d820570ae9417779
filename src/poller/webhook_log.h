// The webhook log: the last limits::kMaxLogRecords webhook calls (deliveries
// and test sends), newest first, in memory and mirrored to "log.json" after
// every new record.
// Safe for concurrent use; it has its own lock.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/json.h"
#include "core/lasting_failures.h"
#include "poller/limits.h"

namespace tidecaster {

class WebhookLog {
 public:
  // One finished webhook call, as the caller knows it.
  struct Call {
    std::string feedUrl;
    std::string webhookUrl;
    std::string deliveryId;
    // The body that was sent; "title" and "link" are taken from it.
    const Json* body = nullptr;
    bool test = false;
    int attempt = 1;
    std::optional<int> statusCode = std::nullopt;
    std::optional<std::string> error = std::nullopt;
    // Epoch milliseconds when the attempt started.
    std::int64_t startMillis = 0;
    // steadyNanos() when the attempt started.
    std::int64_t startNanos = 0;
  };

  // clock paces the lines about a log that cannot be written (LastingFailures).
  explicit WebhookLog(std::filesystem::path logPath, Clock clock = systemClock());
  WebhookLog(const WebhookLog&) = delete;
  WebhookLog& operator=(const WebhookLog&) = delete;

  // When logPath is absent and legacyPath exists, moves legacyPath to logPath
  // (never replacing) and reports the move on standard output. Throws IoError,
  // also for either name when it is there but cannot be followed.
  static void moveLegacyLog(const std::filesystem::path& legacyPath, const std::filesystem::path& logPath);

  // Fills the log from "log.json" once, before any other thread uses it. A
  // file that cannot be read (anything but a regular file, one above
  // limits::kMaxLogFileBytes, or not a JSON array) is never overwritten: it is
  // moved aside (ConfigStore::kUnreadableSuffix), reported on standard error
  // with where it went, and the log starts empty. Throws IoError when it
  // cannot be moved aside, or when "log.json" cannot be followed (a dangling
  // link): either stops the start.
  void loadLog();
  // Adds a record for the call at the front and rewrites "log.json". A file
  // error is reported on standard error (at LastingFailures' pace), never
  // thrown; the next record's write tries again.
  void record(const Call& call);
  // The page document {"total", "offset", "limit", "deliveries"} of copies of
  // the matching records, newest first. Throws ArgumentError on bad paging.
  Json deliveries(std::int64_t offset, std::int64_t limit, const std::optional<std::string>& webhookUrl,
                  bool failedOnly) const;

 private:
  using Record = std::shared_ptr<const Json>;

  void writeLocked() const;
  // Moves the unreadable "log.json" aside and reports it. Throws IoError.
  void setAsideUnreadable(const std::string& problem) const;

  const std::filesystem::path logPath_;
  LastingFailures writeFailures_;
  mutable std::mutex mutex_;
  // Guarded by mutex_: newest first, at most limits::kMaxLogRecords.
  std::deque<Record> records_;
};

}  // namespace tidecaster
