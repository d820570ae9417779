// Every limit of the poller layer (feeds, the delivery queue, the data files
// and the paged lists) that refuses or cuts input, in one place, so that the
// list of what the program does not accept can be checked against the code.
// Each line says what happens at the limit; the module named there enforces
// it, and its messages and tests are built from the constant. Constants only:
// usable from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tidecaster::limits {

// ---- Feeds (FeedPoller::pollOnce, FeedXml, FeedParser, FeedReader)

// A longer feed body fails the poll with "ArgumentError: Buffering capacity
// 5242880 exceeded"; so does a title look-up.
inline constexpr std::int64_t kMaxFeedDownloadBytes = 5 << 20;
// A feed download that takes longer fails with "TimeoutError: Total timeout
// 30000 ms elapsed".
inline constexpr std::chrono::milliseconds kMaxFeedDownloadTime{30'000};
// A larger document fails "Feed document is larger than 16777216 bytes"
// (well above the download cap).
inline constexpr std::size_t kMaxFeedDocumentBytes = 16 << 20;
// A start tag with more attributes (namespace declarations included) fails
// "Feed markup is too complex: more than 256 attributes in one tag".
inline constexpr std::size_t kMaxFeedAttributesPerTag = 256;
// More namespace declarations in scope at one element fail "Feed markup is
// too complex: more than 1024 namespace declarations in scope"; with this
// many, a feed of 5 MiB that looks every prefix up parses in under a second.
inline constexpr std::size_t kMaxFeedNamespacesInScope = 1024;
// A feed with more entries fails "Feed has more than 50000 entries".
inline constexpr std::size_t kMaxFeedEntries = 50'000;
// More text taken from one feed (summaries, contents, titles and links of all
// entries) fails "Feed text is larger than 67108864 bytes".
inline constexpr std::size_t kMaxFeedTextBytes = 64 << 20;

// ---- Webhook calls (FeedPoller::deliver, FeedPoller::testSend, DeliveryPass)

// A non-2xx answer with a longer body fails the attempt with "ArgumentError:
// Buffering capacity 65536 exceeded" and no status code; a 2xx answer stands
// however long its body.
inline constexpr std::int64_t kMaxWebhookAnswerBytes = 64 << 10;
// A webhook call or test send that takes longer fails with "TimeoutError:
// Total timeout 30000 ms elapsed".
inline constexpr std::chrono::milliseconds kMaxWebhookCallTime{30'000};
// One step's delivery pass starts at most this many attempts; the rest wait
// for the next step.
inline constexpr int kMaxAttemptsPerPass = 20;
// Nor does it start one after this long.
inline constexpr std::chrono::milliseconds kMaxDeliveryPassTime{60'000};

// ---- Data files read at start-up (DeliveryState, WebhookLog, EntryArchive)

// A larger "state.json" stops the start; a million seen keys take about 80 MB.
inline constexpr std::int64_t kMaxStateFileBytes = std::int64_t{1} << 30;
// A larger "log.json" is reported on standard error and skipped: the log
// starts empty.
inline constexpr std::int64_t kMaxLogFileBytes = 256 << 20;
// A larger entry record file is reported on standard error and skipped.
inline constexpr std::int64_t kMaxEntryRecordBytes = 64 << 20;
// The webhook log keeps this many newest calls; older ones are dropped.
inline constexpr std::size_t kMaxLogRecords = 500;

// ---- Paged lists of the admin API (checkPaging)

// A page of more items is refused: "offset must be nonnegative and limit must
// be between 1 and 100".
inline constexpr std::int64_t kMaxPageItems = 100;

}  // namespace tidecaster::limits
