/*
 * Drives WebhookLog against real files in a temporary directory and checks what it keeps in
 * memory, what it writes to disk and what it prints. Tests that add records build a Call with
 * call(), pass it to record(), then look at the result through page(), which asks the log itself,
 * or fileRecords(), which parses the file; both give the newest record first and must agree. Tests
 * of loading write the file's text by hand, call loadLog() and compare the console output and the
 * files left in the directory. Console output is read through a console::Capture made before the
 * step that may print.
 */
#include "poller/webhook_log.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/console.h"
#include "core/error.h"
#include "core/json_codec.h"
#include "core/json_files.h"
#include "core/lasting_failures.h"
#include "core/limits.h"
#include "poller/limits.h"
#include "testing/temp_dir.h"

namespace tidecaster {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Keeps the order in which the object stores its members, so comparing the result with a list
// checks the order as well as the set of names.
std::vector<std::string> memberNames(const Json& object) {
  std::vector<std::string> names;
  for (const Json::Member& member : object.members()) names.push_back(member.name);
  return names;
}

// A call without an error is recorded as a success, one with an error as a failure. The start time
// is taken now, so the recorded duration is close to zero unless the test moves startNanos back.
WebhookLog::Call call(const std::string& webhookUrl, std::int64_t at, std::optional<std::string> error = {}) {
  WebhookLog::Call c;
  c.feedUrl = "http://f/";
  c.webhookUrl = webhookUrl;
  c.deliveryId = "d";
  c.error = std::move(error);
  c.startMillis = at;
  c.startNanos = steadyNanos();
  return c;
}

// Every record as the file holds it, front to back.
Json fileRecords(const std::filesystem::path& path) { return JsonFiles::read(path, limits::kMaxLogFileBytes); }

// The defaults apply no filter. The result is an object with total, offset, limit and deliveries,
// not the bare array that the file holds.
Json page(const WebhookLog& log, std::int64_t offset, std::int64_t limit,
          const std::optional<std::string>& webhookUrl = {}, bool failedOnly = false) {
  return log.deliveries(offset, limit, webhookUrl, failedOnly);
}

// Three calls cover the optional members: one with a status only, one with a status and an error,
// and one with an error only.
TEST(WebhookLog, RecordsBuildTheDocumentedMembers) {
  TempDir dir;
  WebhookLog log(dir / "log.json");
  // The null link is there to show that it is recorded as an empty string, not as null or as a
  // missing member.
  Json body = JsonCodec::parse(R"({"title":"Hello","link":null,"summary":"s"})");

  WebhookLog::Call delivered = call("http://w/", 1000);
  delivered.body = &body;
  delivered.attempt = 4;
  delivered.statusCode = 204;
  // Puts the start 2.5 s into the past, so that durationMs must be at least 2500 without the test
  // having to wait. The upper bound of 60,000 checked below leaves room for a slow machine.
  delivered.startNanos -= 2'500'000'000;
  log.record(delivered);

  // No body is set here, and the record must still have a title member, holding an empty string.
  WebhookLog::Call rejected = call("http://w/", 2000, "Webhook returned HTTP 500");
  rejected.statusCode = 500;
  log.record(rejected);

  // A title that is not a string is recorded as its text: the number 7 becomes "7".
  Json titled = JsonCodec::parse(R"({"title":7,"link":"http://l/"})");
  // No status code is set, as no response came, so the record must leave out statusCode rather
  // than hold a zero.
  WebhookLog::Call timedOut = call("http://w/", 3000, "TimeoutError: Total timeout 30000 ms elapsed");
  timedOut.body = &titled;
  timedOut.test = true;
  timedOut.deliveryId = "test-x";
  log.record(timedOut);

  Json records = fileRecords(dir / "log.json");
  ASSERT_EQ(records.size(), 3u);
  const Json& newest = records.items()[0];
  const Json& middle = records.items()[1];
  const Json& oldest = records.items()[2];

  // The members each record has, in file order. Those that depend on the outcome come after them,
  // statusCode before error.
  const std::vector<std::string> base = {"id",   "at",   "durationMs", "feedUrl", "webhookUrl", "deliveryId",
                                         "title", "link", "test",       "attempt", "success"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> names = base;
    names.insert(names.end(), extra.begin(), extra.end());
    return names;
  };
  EXPECT_EQ(memberNames(oldest), with({"statusCode"}));
  EXPECT_EQ(memberNames(middle), with({"statusCode", "error"}));
  EXPECT_EQ(memberNames(newest), with({"error"}));

  EXPECT_EQ(oldest.member("id").asString().size(), 36u);
  EXPECT_NE(oldest.member("id").asString(), middle.member("id").asString());
  EXPECT_EQ(oldest.member("at").asInt(), 1000);
  EXPECT_GE(oldest.member("durationMs").asInt(), 2500);
  EXPECT_LT(oldest.member("durationMs").asInt(), 60'000);
  EXPECT_EQ(oldest.member("title").asString(), "Hello");
  EXPECT_EQ(oldest.member("link").asString(), "");
  EXPECT_EQ(oldest.member("attempt").asInt(), 4);
  EXPECT_TRUE(oldest.member("success").asBool());
  EXPECT_FALSE(oldest.member("test").asBool());
  EXPECT_EQ(oldest.member("statusCode").asInt(), 204);

  EXPECT_EQ(middle.member("title").asString(), "");
  EXPECT_FALSE(middle.member("success").asBool());
  EXPECT_EQ(middle.member("error").asString(), "Webhook returned HTTP 500");

  EXPECT_EQ(newest.member("title").asString(), "7");
  EXPECT_EQ(newest.member("link").asString(), "http://l/");
  EXPECT_TRUE(newest.member("test").asBool());
  EXPECT_EQ(newest.member("deliveryId").asString(), "test-x");
  // Nothing in this test sets an attempt for this call, so 1 is the default of Call.
  EXPECT_EQ(newest.member("attempt").asInt(), 1);

  // Memory and file hold the same records.
  EXPECT_EQ(*page(log, 0, 100).find("deliveries"), records);
}

TEST(WebhookLog, KeepsTheNewest500InMemoryAndInTheFile) {
  TempDir dir;
  WebhookLog log(dir / "log.json");
  constexpr std::int64_t kKept = limits::kMaxLogRecords;
  // Records one more than the cap, with "at" running from 1 to kKept + 1. The record with "at" 1
  // must drop out, which leaves kKept + 1 at the front and 2 at the back.
  for (int i = 1; i <= kKept + 1; ++i) log.record(call("http://w/", i));
  Json records = fileRecords(dir / "log.json");
  ASSERT_EQ(records.size(), limits::kMaxLogRecords);
  EXPECT_EQ(records.items().front().member("at").asInt(), kKept + 1);
  EXPECT_EQ(records.items().back().member("at").asInt(), 2);

  EXPECT_EQ(page(log, 0, 1).member("total").asInt(), kKept);
  // Asks for 100 records from the last valid offset. A page that runs past the end is cut short,
  // not refused, and here holds just the oldest record.
  EXPECT_EQ(page(log, kKept - 1, 100).member("deliveries").items()[0].member("at").asInt(), 2);

  // The file reads back as the same log.
  WebhookLog reloaded(dir / "log.json");
  reloaded.loadLog();
  // Goes through the log in steps of 100, since one request cannot return more than kMaxPageItems
  // records.
  for (std::int64_t offset = 0; offset < kKept; offset += 100) {
    EXPECT_EQ(page(reloaded, offset, 100), page(log, offset, 100));
  }
}

TEST(WebhookLog, LoadTakesValidRecordsInFileOrderUpToTheCap) {
  TempDir dir;
  std::string text = "[";
  // The text starts as "[" with size 1, so a comma is put before every item but the first.
  auto add = [&](const std::string& item) { text += (text.size() > 1 ? "," : "") + item; };
  // Of the nine items before the loop only two are valid: "at" 1.5, whose unknown member is kept,
  // and the smallest 64-bit integer. The others have an "at" that is a string or out of range at
  // 1e30, a "success" that is a string, a webhookUrl that is missing or a number, or are not
  // objects at all.
  add(R"({"at":"123","webhookUrl":"http://w/","success":true})");
  add(R"({"at":1.5,"webhookUrl":"http://w/","success":true,"extra":"kept"})");
  add(R"({"at":1,"webhookUrl":"http://w/","success":"true"})");
  add(R"({"at":1e30,"webhookUrl":"http://w/","success":true})");
  add(R"({"at":-9223372036854775808,"webhookUrl":"http://w/","success":false})");
  add(R"({"at":1,"success":true})");
  add(R"({"at":1,"webhookUrl":5,"success":true})");
  add(R"([1])");
  add(R"(null)");
  // Adds 100 more valid records than the cap, so that the load has to stop taking them before the
  // end of the file.
  for (std::size_t i = 0; i < limits::kMaxLogRecords + 100; ++i) add(R"({"at":)" + std::to_string(i) + R"(,"webhookUrl":"http://w/","success":true})");
  text += "]";
  writeFile(dir / "log.json", text);

  WebhookLog log(dir / "log.json");
  console::Capture capture;
  log.loadLog();
  // Single invalid records are skipped without a message; only a file that cannot be used as a
  // whole is reported.
  EXPECT_EQ(capture.errText(), "");
  EXPECT_EQ(readFile(dir / "log.json"), text) << "loading never rewrites the file";

  Json first = page(log, 0, 3);
  EXPECT_EQ(first.member("total").asInt(), static_cast<std::int64_t>(limits::kMaxLogRecords));
  // Comparing text also checks the order of the members and how the numbers are written, such as
  // 1.5 staying 1.5.
  EXPECT_EQ(JsonCodec::toText(first.member("deliveries")),
            JsonCodec::toText(JsonCodec::parse(
                R"([{"at":1.5,"webhookUrl":"http://w/","success":true,"extra":"kept"},
                    {"at":-9223372036854775808,"webhookUrl":"http://w/","success":false},
                    {"at":0,"webhookUrl":"http://w/","success":true}])")));
  // Two records come before the numbered ones, which count from 0.
  const auto last = static_cast<std::int64_t>(limits::kMaxLogRecords) - 1;
  // With a cap of 500, index 499 holds "at" 497, because the two earlier valid records take
  // indexes 0 and 1. Records with a higher "at" are left out, although they would be the newest if
  // the numbers decided.
  EXPECT_EQ(page(log, last, 1).member("deliveries").items()[0].member("at").asInt(), last - 2);
}

// A log that cannot be read is never overwritten by the next record: its
// bytes are kept under another name, which the line names, and the log
// starts empty.
TEST(WebhookLog, UnreadableLogIsKeptAsideAndReported) {
  // The content is either valid JSON that is not an array or text that does not parse, the empty
  // file included.
  struct Case {
    std::string content;
    std::string message;  // after the path; empty: the reader's own message
  };
  const Case cases[] = {
      {R"({"at":1})", "expected a JSON array"},
      {"\"text\"", "expected a JSON array"},
      {"[1,", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    TempDir dir;
    std::filesystem::path path = dir / "log.json";
    writeFile(path, c.content);
    std::string message = c.message;
    // Gets the reader's wording from a direct read, so the test does not repeat the parser's
    // messages. This must come before loadLog(), which moves the file away.
    if (message.empty()) {
      try {
        JsonFiles::read(path, limits::kMaxLogFileBytes);
      } catch (const IoError& e) {
        message = *e.message();
      }
    }
    WebhookLog log(path);
    console::Capture capture;
    log.loadLog();
    const std::filesystem::path kept = dir / "log.json.unreadable";
    EXPECT_EQ(capture.errText(), "Ignoring unreadable webhook log " + path.string() + ": " + message + "; kept as " +
                                     kept.string() + "\n");
    EXPECT_EQ(readFile(kept), c.content);
    EXPECT_EQ(page(log, 0, 10).member("total").asInt(), 0);
    // The next record starts a new file under the original name with just that record, and the
    // copy set aside keeps its bytes.
    log.record(call("http://w/", 9));
    EXPECT_EQ(fileRecords(path).size(), 1u);
    EXPECT_EQ(readFile(kept), c.content);
  }

  // No file: nothing to report.
  TempDir dir;
  WebhookLog log(dir / "log.json");
  console::Capture capture;
  log.loadLog();
  EXPECT_EQ(capture.errText(), "");
  // Loading must not create the file; in these tests it first appears when a record is written.
  EXPECT_FALSE(std::filesystem::exists(dir / "log.json"));
}

// Names taken by earlier damaged logs stay as they are; when all are taken,
// or the name cannot be followed, the load fails (and so does the start)
// rather than lose the file.
TEST(WebhookLog, AnUnreadableLogNeverReplacesAnotherAndFailsWhenItCannotBeKept) {
  TempDir dir;
  const std::filesystem::path path = dir / "log.json";
  // Takes the plain name, so the second damaged log has to go to the first numbered name, which
  // ends in -2.
  writeFile(dir / "log.json.unreadable", "first");
  writeFile(path, "second");
  console::Capture capture;
  WebhookLog(path).loadLog();
  EXPECT_EQ(readFile(dir / "log.json.unreadable"), "first");
  EXPECT_EQ(readFile(dir / "log.json.unreadable-2"), "second");

  // Fills the remaining numbered names. The plain name and -2 are taken already, so after the loop
  // no name is free.
  for (int copy = 3; copy <= limits::kMaxSetAsideCopies; ++copy) {
    writeFile(dir / ("log.json.unreadable-" + std::to_string(copy)), "older");
  }
  writeFile(path, "[1,");
  // The load error quotes the reader's own problem, so that text is fetched first and built into
  // the expected message.
  std::string problem;
  try {
    JsonFiles::read(path, limits::kMaxLogFileBytes);
  } catch (const IoError& e) {
    problem = *e.message();
  }
  try {
    WebhookLog(path).loadLog();
    ADD_FAILURE() << "loaded";
  } catch (const IoError& e) {
    EXPECT_EQ(*e.message(), "Cannot keep the unreadable webhook log " + path.string() + ": " + problem +
                                "; Cannot move " + path.string() + " aside: " + path.string() +
                                ".unreadable and its " + std::to_string(limits::kMaxSetAsideCopies - 1) +
                                " numbered names are taken");
  }
  // The failed load must leave the damaged file where it was, byte for byte.
  EXPECT_EQ(readFile(path), "[1,");

  std::filesystem::remove(path);
  // The link points to a name that does not exist. It must not pass for an absent log, which would
  // load as empty without a message; the load throws and the link stays.
  std::filesystem::create_symlink(dir / "gone", path);
  EXPECT_THROW(WebhookLog(path).loadLog(), IoError);
  EXPECT_TRUE(std::filesystem::is_symlink(path));
}

TEST(WebhookLog, FailedWriteIsReportedOnceAtItsPaceAndRetriedByTheNextRecord) {
  TempDir dir;
  std::filesystem::path path = dir / "log.json";
  // Creates a directory with a file in it at the log's own path, so each attempt to replace the
  // log fails until the directory is removed.
  writeFile(path / "blocker", "x");
  // The clock functions share this counter with the test and own it jointly, so adding to it moves
  // time forward for the log without waiting.
  auto now = std::make_shared<std::atomic<std::int64_t>>(1'000);
  WebhookLog log(path, Clock([now] { return now->load(); }, [now] { return now->load(); }));
  console::Capture capture;
  log.record(call("http://w/", 1));
  const std::string line = "Unable to write webhook log: Cannot replace " + path.string() + ": Is a directory\n";
  EXPECT_EQ(capture.errText(), line);
  // A failed write does not lose the record: it stays in memory and can still be paged.
  EXPECT_EQ(page(log, 0, 10).member("total").asInt(), 1);
  // The same failure again is not printed again until its pace allows.
  log.record(call("http://w/", 2));
  EXPECT_EQ(capture.errText(), line);
  *now += LastingFailures::kLastingFailureRepeat.count();
  log.record(call("http://w/", 3));
  EXPECT_EQ(capture.errText(), line + line);

  std::filesystem::remove_all(path);
  // With the directory gone, this write succeeds and carries all four records, including the three
  // whose own writes failed. The recovery is printed once.
  log.record(call("http://w/", 4));
  EXPECT_EQ(capture.errText(), line + line + "Webhook log written again: " + path.string() + "\n");
  Json records = fileRecords(path);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records.items()[0].member("at").asInt(), 4);
  EXPECT_EQ(records.items()[3].member("at").asInt(), 1);
}

TEST(WebhookLog, DeliveriesFiltersAndPages) {
  TempDir dir;
  WebhookLog log(dir / "log.json");
  // at 1..40: a, b alternate; every third one failed.
  for (int i = 1; i <= 40; ++i) {
    std::optional<std::string> error;
    if (i % 3 == 0) error = "boom";
    // Odd numbers go to a and even ones to b. The 13 multiples of 3 fail, and 7 of these are odd,
    // which gives the totals in the cases below.
    log.record(call(i % 2 ? "http://a/" : "http://b/", i, error));
  }
  // The total counts the records that pass the filters before paging, so it stays 40 even when the
  // offset lies past the end.
  struct Case {
    std::int64_t offset;
    std::int64_t limit;
    std::optional<std::string> webhook;
    bool failedOnly;
    std::int64_t total;
    std::vector<std::int64_t> ats;
  };
  const Case cases[] = {
      {0, 3, std::nullopt, false, 40, {40, 39, 38}},
      {25, 25, std::nullopt, false, 40, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {40, 10, std::nullopt, false, 40, {}},
      {std::numeric_limits<std::int64_t>::max(), 100, std::nullopt, false, 40, {}},
      {0, 4, "http://a/", false, 20, {39, 37, 35, 33}},
      {0, 100, "http://a/", true, 7, {39, 33, 27, 21, 15, 9, 3}},
      {5, 100, std::nullopt, true, 13, {24, 21, 18, 15, 12, 9, 6, 3}},
      {0, 10, "http://A/", false, 0, {}},
  };
  for (const Case& c : cases) {
    Json result = page(log, c.offset, c.limit, c.webhook, c.failedOnly);
    EXPECT_EQ(memberNames(result), (std::vector<std::string>{"total", "offset", "limit", "deliveries"}));
    EXPECT_EQ(result.member("total").asInt(), c.total);
    EXPECT_EQ(result.member("offset").asInt(), c.offset);
    EXPECT_EQ(result.member("limit").asInt(), c.limit);
    std::vector<std::int64_t> ats;
    for (const Json& record : result.member("deliveries").items()) ats.push_back(record.member("at").asInt());
    EXPECT_EQ(ats, c.ats) << c.offset << " " << c.limit;
  }
  // One step outside each bound: a limit of 0, a limit one above the maximum, and an offset of -1.
  // These throw instead of being adjusted.
  const std::pair<std::int64_t, std::int64_t> bad[] = {{0, 0}, {0, limits::kMaxPageItems + 1}, {-1, 10}};
  for (auto [offset, limit] : bad) {
    try {
      page(log, offset, limit);
      ADD_FAILURE() << offset << " " << limit;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(*e.message(), "offset must be nonnegative and limit must be between 1 and " +
                                  std::to_string(limits::kMaxPageItems));
    }
  }
}

// Four writers add 40 records each while a fifth thread pages. The order between writers is not
// fixed, so the test compares only counts and whether memory and file agree.
TEST(WebhookLog, ConcurrentWritersAllReachMemoryAndFile) {
  TempDir dir;
  WebhookLog log(dir / "log.json");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 40; ++i) log.record(call("http://w" + std::to_string(t) + "/", i));
    });
  }
  threads.emplace_back([&log] {
    for (int i = 0; i < 40; ++i) page(log, 0, 100);
  });
  // All threads must be joined before the checks, or a late record could fall between reading
  // memory and reading the file.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(page(log, 0, 1).member("total").asInt(), 160);
  Json records = fileRecords(dir / "log.json");
  EXPECT_EQ(records.size(), 160u);
  Json fromMemory = Json::array();
  // Two pages, offsets 0 and 100, cover the 160 records. Equality with the file shows that the
  // last write held them all, in the order memory has them.
  for (std::int64_t offset = 0; offset < 160; offset += 100) {
    Json part = page(log, offset, 100);
    for (const Json& record : part.member("deliveries").items()) fromMemory.push(record);
  }
  EXPECT_EQ(fromMemory, records);
}

TEST(WebhookLog, OlderLogFileMovesOnlyWhenLogJsonIsAbsent) {
  TempDir dir;
  std::filesystem::path older = dir / "tidecaster.json.log.json";
  std::filesystem::path current = dir / "log.json";
  {
    console::Capture capture;
    WebhookLog::moveLegacyLog(older, current);
    EXPECT_EQ(capture.outText(), "");
    EXPECT_FALSE(std::filesystem::exists(current));
  }
  // The space inside the brackets shows that the bytes are moved as they are, not parsed and
  // written again.
  writeFile(older, "[ ]");
  {
    console::Capture capture;
    WebhookLog::moveLegacyLog(older, current);
    EXPECT_EQ(capture.outText(), "Moved webhook log from tidecaster.json.log.json to log.json\n");
    EXPECT_FALSE(std::filesystem::exists(older));
    EXPECT_EQ(readFile(current), "[ ]");
  }
  // Now both files exist. The current log wins, the older one stays in place, and nothing is
  // printed.
  writeFile(older, "[1]");
  {
    console::Capture capture;
    WebhookLog::moveLegacyLog(older, current);
    EXPECT_EQ(capture.outText(), "");
    EXPECT_EQ(readFile(older), "[1]");
    EXPECT_EQ(readFile(current), "[ ]");
  }
}

}  // namespace
}  // namespace tidecaster
