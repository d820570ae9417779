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

#include "core/json.h"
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
    // monotonicNanos() when the attempt started.
    std::int64_t startNanos = 0;
  };

  explicit WebhookLog(std::filesystem::path logPath);
  WebhookLog(const WebhookLog&) = delete;
  WebhookLog& operator=(const WebhookLog&) = delete;

  // The monotonic clock reading that Call::startNanos expects.
  static std::int64_t monotonicNanos();

  // When logPath is absent and legacyPath exists, moves legacyPath to logPath
  // (never replacing) and reports the move on standard output. Throws IoError,
  // also for either name when it is there but cannot be followed.
  static void moveLegacyLog(const std::filesystem::path& legacyPath, const std::filesystem::path& logPath);

  // Fills the log from "log.json" once, before any other thread uses it. An
  // unreadable file (also a dangling link, anything but a regular file, or one
  // above limits::kMaxLogFileBytes) is reported on standard error and leaves the log empty.
  void loadLog();
  // Adds a record for the call at the front and rewrites "log.json". A file
  // error is reported on standard error, never thrown.
  void record(const Call& call);
  // The page document {"total", "offset", "limit", "deliveries"} of copies of
  // the matching records, newest first. Throws ArgumentError on bad paging.
  Json deliveries(std::int64_t offset, std::int64_t limit, const std::optional<std::string>& webhookUrl,
                  bool failedOnly) const;

 private:
  using Record = std::shared_ptr<const Json>;

  void writeLocked() const;

  const std::filesystem::path logPath_;
  mutable std::mutex mutex_;
  std::deque<Record> records_;
};

}  // namespace tidecaster
