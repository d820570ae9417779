// The scheduler step: reconciliation, the working copy and its save, the
// failure path, stopping, and the status document.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <tuple>
#include <thread>

#include "core/hash.h"
#include "core/json_codec.h"
#include "core/json_files.h"
#include "core/lasting_failures.h"
#include "poller/feed_reader.h"
#include "poller/limits.h"
#include "poller_test_support.h"
#include "testing/raw_http.h"

namespace tidecaster::testing {
namespace {

using namespace std::chrono_literals;

Json parse(std::string_view text) { return JsonCodec::parse(text); }

// The state after reconcile on a draft of the state text, as the commit writes it.
std::string reconciled(const std::string& state, const AppConfig& config) {
  TempDir dir;
  JsonFiles::write(dir / "state.json", parse(state));
  EntryArchive archive(dir / "entries");
  DeliveryState delivery(dir / "state.json", dir / "older.json");
  delivery.load(archive);
  DeliveryState::Draft draft = delivery.draft();
  FeedPoller::reconcile(draft, config);
  delivery.commit(draft);
  EXPECT_EQ(readFile(dir / "state.json"), JsonCodec::toText(delivery.tree()));
  return readFile(dir / "state.json");
}

// A queued delivery as the state file holds it.
std::string queued(const std::string& feed, const std::string& webhook, int id) {
  return R"({"feedUrl": ")" + feed + R"(", "webhookUrl": ")" + webhook + R"(", "deliveryId": ")" +
         std::to_string(id) + R"(", "payload": {}, "attempts": 0, "nextAttemptAt": 0})";
}

TEST(Reconcile, DropsWhatTheConfigurationNoLongerLists) {
  const std::string feeds = R"("feeds": {"f1": {"initialized": true, "seen": {}}, )";
  const std::string state = "{" + feeds + R"("gone": {"initialized": true, "seen": {}},
              "off": {"initialized": true, "seen": {}}},
    "pending": [)" + queued("f1", "w1", 1) + ", " + queued("gone", "w1", 2) + ", " + queued("f1", "removed", 3) +
                            ", " + queued("off", "w2", 4) + ", " + queued("f1", "w1", 5) + R"(],
    "extra": 1})";
  // "off" and "w2" are only disabled: they keep everything.
  AppConfig config({feedOf("f1"), feedOf("off", 900, false)}, {webhookOf("w1"), webhookOf("w2", false)}, "");
  EXPECT_EQ(reconciled(state, config), JsonCodec::toText(parse("{" + feeds + R"("off": {"initialized": true, "seen": {}}},
    "pending": [)" + queued("f1", "w1", 1) + ", " + queued("off", "w2", 4) + ", " + queued("f1", "w1", 5) + R"(],
    "extra": 1})")));

  EXPECT_EQ(reconciled(state, AppConfig()), "{\n  \"feeds\" : { },\n  \"pending\" : [ ],\n  \"extra\" : 1\n}");
}

class StepTest : public PollerTest {
 protected:
  // The feed's first download, then one with a new entry, which is queued
  // and attempted once in that step.
  void queueOneEntry() {
    site.on("/feed", httpReply(200, rss({"a"})));
    configure({feedOf(site.url("/feed"))}, {webhookOf(hooks.url("/hook"))});
    poller().tick();
    clock.advance(900'000);
    site.on("/feed", httpReply(200, rss({"b", "a"})));
    poller().tick();
    EXPECT_EQ(hooks.requestCount(), 1u);
  }

  LocalSite site;
  LocalSite hooks;
};

TEST_F(StepTest, ANewFeedIsCreatedAndPolledAtOnceAndItsFirstEntriesAreOnlySeen) {
  site.on("/feed", httpReply(200, rss({"a", "b"}), {{"ETag", "\"v1\""}}));
  hooks.on("/hook", httpReply(200, ""));
  const std::string url = site.url("/feed");
  configure({feedOf(url)}, {webhookOf(hooks.url("/hook"))});
  poller().tick();

  const std::int64_t now = clock.now();
  Json expected = parse(R"({"feeds": {}, "pending": []})");
  Json feedState = parse(R"({"initialized": true, "seen": {}, "archived": true})");
  feedState.set("lastCheckedAt", now);
  feedState.set("nextPollAt", now + 900'000);
  feedState.set("siteUrl", "http://127.0.0.1:9/");
  feedState.set("etag", "\"v1\"");
  feedState.set("lastModified", nullptr);
  feedState.set("lastSuccessAt", now);
  feedState.member("seen").append(entryKey("b"), true);
  feedState.member("seen").append(entryKey("a"), true);
  expected.member("feeds").append(url, feedState);
  EXPECT_EQ(JsonCodec::toText(stateFile()), JsonCodec::toText(expected));
  EXPECT_EQ(hooks.requestCount(), 0u);

  // The status lists the feed state without its bulky members.
  Json status = poller().status();
  EXPECT_EQ(JsonCodec::toText(status.member("feeds").member(url)),
            "{\n  \"initialized\" : true,\n  \"lastCheckedAt\" : " + std::to_string(now) +
                ",\n  \"nextPollAt\" : " + std::to_string(now + 900'000) +
                ",\n  \"siteUrl\" : \"http://127.0.0.1:9/\",\n  \"etag\" : \"\\\"v1\\\"\",\n"
                "  \"lastModified\" : null,\n  \"lastSuccessAt\" : " +
                std::to_string(now) + ",\n  \"seenCount\" : 2\n}");
}

TEST_F(StepTest, NewEntriesAreQueuedOncePerEnabledReceivingWebhookInOrder) {
  site.on("/feed", httpReply(200, rss({"a"})));
  hooks.on("/one", httpReply(500, "no"));
  hooks.on("/two", httpReply(500, "no"));
  const std::string url = site.url("/feed");
  const std::string one = hooks.url("/one"), two = hooks.url("/two");
  configure({feedOf(url), feedOf(site.url("/other"), 900, false)},
            {webhookOf(one), webhookOf(hooks.url("/off"), false), webhookOf(hooks.url("/elsewhere"), true, std::vector<std::string>{"x"}),
             webhookOf(two, true, std::vector<std::string>{url})});
  poller().tick();
  clock.advance(900'000);
  // Newest first in the document: the oldest new entry is queued first; a
  // key that occurs twice is queued once.
  site.on("/feed", httpReply(200, rss({"c", "b", "b", "a"})));
  poller().tick();

  Json state = stateFile();
  const Json& pending = state.member("pending");
  std::vector<std::pair<std::string, std::string>> queued;
  for (const Json& item : pending.items()) {
    queued.emplace_back(item.member("webhookUrl").asString(), item.member("payload").member("id").asString());
    EXPECT_EQ(item.member("deliveryId").asString(),
              FeedReader::hash(url + "\n" + entryKey(item.member("payload").member("id").asString()) + "\n" +
                               item.member("webhookUrl").asString()));
    EXPECT_EQ(item.member("attempts").asInt(), 1);  // the receivers answered 500
  }
  const std::vector<std::pair<std::string, std::string>> expected = {{one, "b"}, {two, "b"}, {one, "c"}, {two, "c"}};
  EXPECT_EQ(queued, expected);
  EXPECT_EQ(hooks.requests("/off").size() + hooks.requests("/elsewhere").size(), 0u);
  EXPECT_EQ(site.requests("/other").size(), 0u);
}

TEST_F(StepTest, RemovingAFeedOrWebhookDropsItsStateQueueAndEntriesDisablingKeepsThem) {
  site.on("/a", httpReply(200, rss({"a1"})));
  site.on("/b", httpReply(200, rss({"b1"})));
  hooks.on("/hook", httpReply(500, ""));
  const std::string a = site.url("/a"), b = site.url("/b"), hook = hooks.url("/hook");
  configure({feedOf(a), feedOf(b)}, {webhookOf(hook)});
  poller().tick();
  site.on("/a", httpReply(200, rss({"a2", "a1"})));
  site.on("/b", httpReply(200, rss({"b2", "b1"})));
  clock.advance(900'000);
  poller().tick();
  auto count = [&](const std::string& feed) {
    Json state = stateFile();
    std::size_t items = 0;
    for (const Json& item : state.member("pending").items()) items += item.member("feedUrl").asString() == feed;
    return std::make_tuple(state.member("feeds").contains(feed), items,
                           poller().entries(0, 100, feed).member("total").asInt());
  };
  EXPECT_EQ(count(a), std::make_tuple(true, std::size_t{1}, std::int64_t{2}));

  configure({feedOf(a, 900, false), feedOf(b)}, {webhookOf(hook)});
  poller().tick();
  EXPECT_EQ(count(a), std::make_tuple(true, std::size_t{1}, std::int64_t{2}));
  configure({feedOf(b)}, {webhookOf(hook)});
  poller().tick();
  EXPECT_EQ(count(a), std::make_tuple(false, std::size_t{0}, std::int64_t{0}));
  EXPECT_EQ(count(b), std::make_tuple(true, std::size_t{1}, std::int64_t{2}));
  configure({feedOf(b)}, {});
  poller().tick();
  EXPECT_EQ(count(b), std::make_tuple(true, std::size_t{0}, std::int64_t{2}));
}

TEST_F(StepTest, AnIdleStepWritesNothingButStillDeliversAndPublishes) {
  hooks.on("/hook", httpReply(503, "busy"));
  queueOneEntry();

  // Nothing due: no file is written, the queue still runs once its item is
  // due (the delivery rewrites the file itself), and the status is fresh.
  std::filesystem::remove(statePath());
  clock.advance(1000);
  poller().tick();
  EXPECT_FALSE(std::filesystem::exists(statePath()));
  clock.advance(29'000);
  poller().tick();
  EXPECT_EQ(hooks.requestCount(), 2u);
  EXPECT_EQ(site.requests("/feed").size(), 2u);
  EXPECT_EQ(stateFile().member("pending").items().at(0).member("attempts").asInt(), 2);
  EXPECT_EQ(poller().status().member("failures").items().at(0).member("nextAttemptAt").asInt(),
            clock.now() + 60'000);
}

TEST_F(StepTest, AnIdleStepStillShowsIconsThatAppearedOrWent) {
  site.on("/feed", httpReply(200, rss({})));
  const std::string url = site.url("/feed");
  configure({feedOf(url)});
  poller().tick();
  EXPECT_EQ(poller().status().member("feedIcons").size(), 0u);
  const auto icon = dir / "res" / (sha256Hex(url) + ".png");
  writeFile(icon, "png");
  clock.advance(1000);
  poller().tick();
  EXPECT_EQ(poller().status().member("feedIcons").member(url).asString(), "res/" + icon.filename().string());
  std::filesystem::remove(icon);
  clock.advance(1000);
  poller().tick();
  EXPECT_EQ(poller().status().member("feedIcons").size(), 0u);
  EXPECT_EQ(site.requests("/feed").size(), 1u);
}

TEST_F(StepTest, TheStatusFollowsTheStateOrderAndListsOnlyFailedDeliveries) {
  configure({});
  poller().tick();
  EXPECT_EQ(JsonCodec::toText(poller().status()),
            "{\n  \"feedIcons\" : { },\n  \"feeds\" : { },\n  \"pendingCount\" : 0,\n  \"failures\" : [ ]\n}");

  site.on("/a", httpReply(200, rss({})));
  site.on("/b", httpReply(404, "gone"));
  configure({feedOf(site.url("/a"))});
  poller().tick();
  // A feed added later comes after the older one, whatever the configuration order.
  configure({feedOf(site.url("/b"), 60, false), feedOf(site.url("/a"))});
  poller().tick();
  configure({feedOf(site.url("/b"), 60), feedOf(site.url("/a"))});
  poller().tick();
  Json status = poller().status();
  std::vector<std::string> order;
  for (const auto& feed : status.member("feeds").members()) order.push_back(feed.name);
  EXPECT_EQ(order, (std::vector<std::string>{site.url("/a"), site.url("/b")}));
  EXPECT_EQ(status.member("feeds").find(site.url("/b"))->member("error").asString(), "Feed returned HTTP 404");
  EXPECT_EQ(errLines().back(), "Feed fetch failed (" + site.url("/b") + "): Feed returned HTTP 404");
}

// The status document's "error", "" when it has none.
std::string statusError(FeedPoller& poller) {
  const Json status = poller.status();
  const Json* error = status.find("error");
  return error == nullptr ? "" : error->asString();
}

// Puts a directory where "state.json" belongs, so that every save fails.
void breakStateFile(const std::filesystem::path& path) {
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
}

TEST_F(StepTest, WhileSavesFailEachStepReportsItAndTheFirstGoodSaveAdoptsEverything) {
  site.on("/feed", httpReply(200, rss({"a"})));
  hooks.on("/hook", httpReply(200, ""));
  const std::string url = site.url("/feed");
  configure({feedOf(url, 60)}, {webhookOf(hooks.url("/hook"))});
  poller().tick();
  const std::int64_t firstPoll = clock.now();
  clock.advance(60'000);
  site.on("/feed", httpReply(200, rss({"b", "a"})));
  breakStateFile(statePath());

  // Every step while the file cannot be written shows it in the status (the
  // line is printed at LastingFailures' pace), delivers nothing and polls no
  // feed before its time; the unsaved polls are kept.
  auto expectFailing = [&](std::size_t polls) {
    ASSERT_FALSE(errLines().empty());
    const std::string line = errLines().back();
    EXPECT_TRUE(line.starts_with("Polling/state error: ")) << line;
    EXPECT_EQ(statusError(poller()), line);
    EXPECT_EQ(site.requests("/feed").size(), polls);
    EXPECT_EQ(hooks.requestCount(), 0u);
  };
  poller().tick();
  expectFailing(2);
  for (int step = 0; step < 3; ++step) {
    clock.advance(1000);
    poller().tick();
    expectFailing(2);
  }
  // The kept copy's feed state decides when the feed is due again.
  clock.set(firstPoll + 120'000);
  site.on("/feed", httpReply(200, rss({"c", "b", "a"})));
  poller().tick();
  expectFailing(3);

  // The first good save takes everything in at once and delivers it.
  std::filesystem::remove(statePath());
  clock.advance(1000);
  poller().tick();
  EXPECT_EQ(statusError(poller()), "");
  EXPECT_EQ(site.requests("/feed").size(), 3u);
  auto delivered = hooks.requests("/hook");
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(JsonCodec::parse(delivered[0].body).member("id").asString(), "b");
  EXPECT_EQ(JsonCodec::parse(delivered[1].body).member("id").asString(), "c");
  Json saved = stateFile();
  ASSERT_TRUE(saved.member("feeds").contains(url));
  const Json& feedState = saved.member("feeds").member(url);
  EXPECT_EQ(feedState.member("seen").size(), 3u);
  EXPECT_EQ(feedState.member("nextPollAt").asInt(), firstPoll + 180'000);
  EXPECT_EQ(saved.member("pending").size(), 0u);

  // The step after the recovery works from the saved state, not from the
  // copy kept while saves failed: nothing is sent twice or undone.
  clock.advance(1000);
  poller().tick();
  EXPECT_EQ(statusError(poller()), "");
  EXPECT_EQ(hooks.requestCount(), 2u);
  EXPECT_EQ(stateFile(), saved);
}

TEST_F(StepTest, AQueueWriteThatFailedIsTriedAgainByTheFollowingSteps) {
  const std::filesystem::path path = statePath();
  // The receiver breaks the file while the attempt is in flight, so the
  // write that follows the attempt fails.
  hooks.on("/hook", [path](const ReceivedRequest&) {
    breakStateFile(path);
    return httpReply(500, "no");
  });
  queueOneEntry();
  const std::string failure = statusError(poller());
  EXPECT_TRUE(failure.starts_with("Polling/state error: ")) << failure;

  // Nothing new to save, but the file is still behind: the error stays.
  clock.advance(1000);
  poller().tick();
  EXPECT_EQ(statusError(poller()), failure);
  EXPECT_EQ(errLines().back(), failure);

  std::filesystem::remove(path);
  clock.advance(1000);
  poller().tick();
  EXPECT_EQ(statusError(poller()), "");
  ASSERT_EQ(stateFile().member("pending").size(), 1u);
  const Json item = stateFile().member("pending").items()[0];
  EXPECT_EQ(item.member("attempts").asInt(), 1);
  EXPECT_EQ(item.member("error").asString(), "Webhook returned HTTP 500");
  EXPECT_EQ(hooks.requestCount(), 1u);
}

// The lines of this run that start with prefix.
std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

// A save that keeps failing is said once, not every second; again once the
// slower pace allows; and once more when it works again. The status shows
// the failure all along.
TEST_F(StepTest, ALastingStepFailureIsPrintedOnceThenAtItsPaceAndOnceWhenItClears) {
  site.on("/feed", httpReply(200, rss({"a"})));
  configure({feedOf(site.url("/feed"), 60)});
  poller().tick();
  site.on("/feed", httpReply(200, rss({"b", "a"})));
  clock.advance(60'000);
  breakStateFile(statePath());
  const std::string failure = "Polling/state error: Cannot replace " + statePath().string() + ": Is a directory";
  for (int step = 0; step < 30; ++step) {
    poller().tick();
    EXPECT_EQ(statusError(poller()), failure);
    clock.advance(1000);
  }
  EXPECT_EQ(linesStartingWith(errLines(), "Polling/state error"), std::vector<std::string>{failure});
  clock.advance(LastingFailures::kLastingFailureRepeat.count());
  poller().tick();
  poller().tick();
  EXPECT_EQ(linesStartingWith(errLines(), "Polling/state error"), (std::vector<std::string>{failure, failure}));

  std::filesystem::remove(statePath());
  poller().tick();
  poller().tick();
  EXPECT_EQ(statusError(poller()), "");
  EXPECT_EQ(linesStartingWith(errLines(), "Polling/state error"),
            (std::vector<std::string>{failure, failure, "Polling/state error cleared"}));
  EXPECT_EQ(stateFile().member("feeds").member(site.url("/feed")).member("seen").size(), 2u);
}

// The reporter's case: the configuration directory made read-only under the
// running service (a read-only bind mount; only inside the mount namespace
// that ctest makes for this test, see CMakeLists.txt). Each failed write
// names the directory, not a temporary file's random name, so the failure
// reads the same every step and is said once.
TEST_F(StepTest, AReadOnlyDirectoryIsReportedOnceAndWhenItIsWritableAgain) {
  if (!insideTestNamespace()) GTEST_SKIP() << "needs a mount namespace of its own";
  site.on("/feed", httpReply(200, rss({"a"})));
  hooks.on("/hook", httpReply(200, ""));
  configure({feedOf(site.url("/feed"), 60)}, {webhookOf(hooks.url("/hook"))});
  poller().tick();
  const std::string path = dir.path().string();
  ASSERT_EQ(::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  site.on("/feed", httpReply(200, rss({"b", "a"})));
  // Two polls of the feed meet the archive's directory; every step meets the
  // state's.
  for (int poll = 0; poll < 2; ++poll) {
    clock.advance(60'000);
    for (int step = 0; step < 20; ++step) {
      poller().tick();
      clock.advance(1000);
    }
  }
  EXPECT_EQ(site.requests("/feed").size(), 3u);
  const std::string readOnly = ": Read-only file system";
  EXPECT_EQ(linesStartingWith(errLines(), "Polling/state error"),
            std::vector<std::string>{"Polling/state error: Cannot create a temporary file in " + path + readOnly});
  EXPECT_EQ(linesStartingWith(errLines(), "Cannot archive entries"),
            std::vector<std::string>{"Cannot archive entries of feed (" + site.url("/feed") +
                                     "): Cannot archive entry b: Cannot create a temporary file in " +
                                     (dir / "entries").string() + readOnly});
  EXPECT_EQ(hooks.requestCount(), 0u);

  ASSERT_EQ(::umount2(path.c_str(), 0), 0) << std::strerror(errno);
  clock.advance(60'000);
  poller().tick();
  EXPECT_EQ(statusError(poller()), "");
  EXPECT_EQ(linesStartingWith(errLines(), "Polling/state error").back(), "Polling/state error cleared");
  EXPECT_EQ(linesStartingWith(errLines(), "Entries of feed").size(), 1u);
  EXPECT_EQ(hooks.requestCount(), 1u);
}

// The reporter's other case: "ln -sf /dev/null log.json" under the running
// service, and the same for the state and an entry's record. The device nodes
// are made in a tmpfs of the test's own, inside the mount namespace that
// ctest makes for this test (CMakeLists.txt), so no device of the host is at
// stake. No write replaces a device; each kind of failure is said once, and
// again when it clears; the entry is still delivered.
TEST_F(StepTest, ADeviceBehindAKeptLinkIsNeverReplacedAndItsFailureIsSaidOnce) {
  namespace fs = std::filesystem;
  if (!insideTestNamespace()) GTEST_SKIP() << "needs a mount namespace of its own";
  TempDir devices;
  ASSERT_EQ(::mount("tmpfs", devices.path().c_str(), "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
  const fs::path null = devices / "null";
  const fs::path zero = devices / "zero";
  ASSERT_EQ(::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
  ASSERT_EQ(::mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)), 0) << std::strerror(errno);
  auto isDevice = [](const fs::path& path, dev_t device) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device;
  };

  const std::string url = site.url("/feed");
  site.on("/feed", httpReply(200, rss({"a"})));
  hooks.on("/hook", httpReply(200, ""));
  configure({feedOf(url, 60)}, {webhookOf(hooks.url("/hook"))});
  poller().tick();
  const fs::path log = dir / "log.json";
  const fs::path record = dir / "entries" / (EntryArchive::entryId(url, entryKey("b")) + ".json");
  fs::remove(log);
  fs::create_symlink(null, log);
  fs::create_symlink(null, record);
  auto steps = [&](const std::vector<std::string>& guids) {
    site.on("/feed", httpReply(200, rss(guids)));
    for (int poll = 0; poll < 2; ++poll) {
      clock.advance(60'000);
      for (int step = 0; step < 5; ++step) poller().tick();
    }
  };
  steps({"b", "a"});
  EXPECT_EQ(hooks.requestCount(), 1u);
  const std::string notRegular = "Not a regular file: ";
  EXPECT_EQ(linesStartingWith(errLines(), "Unable to write webhook log"),
            std::vector<std::string>{"Unable to write webhook log: " + notRegular + log.string() + " -> " +
                                     null.string()});
  EXPECT_EQ(linesStartingWith(errLines(), "Cannot archive entries"),
            std::vector<std::string>{"Cannot archive entries of feed (" + url + "): Cannot archive entry b: " +
                                     notRegular + record.string() + " -> " + null.string()});

  fs::remove(statePath());
  fs::create_symlink(zero, statePath());
  steps({"c", "b", "a"});
  EXPECT_EQ(linesStartingWith(errLines(), "Polling/state error"),
            std::vector<std::string>{"Polling/state error: " + notRegular + statePath().string() + " -> " +
                                     zero.string()});
  EXPECT_EQ(hooks.requestCount(), 1u);
  EXPECT_TRUE(isDevice(null, makedev(1, 3)));
  EXPECT_TRUE(isDevice(zero, makedev(1, 5)));

  for (const fs::path& link : {log, record, statePath()}) fs::remove(link);
  steps({"c", "b", "a"});
  EXPECT_EQ(hooks.requestCount(), 2u);
  const std::vector<std::string> lines = errLines();
  const std::string cleared[] = {"Polling/state error cleared", "Webhook log written again: " + log.string(),
                                 "Entries of feed (" + url + ") archived again"};
  for (const std::string& line : cleared) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
  }
  EXPECT_TRUE(fs::is_regular_file(record));
  EXPECT_EQ(::umount2(devices.path().c_str(), 0), 0) << std::strerror(errno);
}

// A symbolic link in place of "state.json" stays a link: every save replaces
// the file it leads to.
TEST_F(StepTest, AStateFileLinkIsWrittenThrough) {
  const std::filesystem::path kept = dir / "elsewhere" / "state.json";
  writeFile(kept, R"({"feeds": {}, "pending": []})");
  std::filesystem::create_symlink(kept, statePath());
  site.on("/feed", httpReply(200, rss({"a"})));
  configure({feedOf(site.url("/feed"))});
  poller().tick();
  EXPECT_TRUE(std::filesystem::is_symlink(statePath()));
  EXPECT_EQ(JsonFiles::read(kept, limits::kMaxStateFileBytes).member("feeds").size(), 1u);
}

// One entry whose record cannot be written (its file's name taken by a
// directory) holds up none of the feed's other entries: they are archived
// and every new one is delivered, the entry included. The feed shows which
// entry failed, the next poll downloads the whole feed to try it again, and
// the line about it is not repeated while nothing changes.
TEST_F(StepTest, AnEntryThatCannotBeArchivedHoldsUpNoOtherAndIsTriedAgain) {
  const std::string url = site.url("/feed");
  site.on("/feed", httpReply(200, rss({"a"}), {{"ETag", "\"e1\""}}));
  hooks.on("/hook", httpReply(200, ""));
  configure({feedOf(url, 60)}, {webhookOf(hooks.url("/hook"))});
  poller().tick();
  const std::filesystem::path blocked = dir / "entries" / (EntryArchive::entryId(url, entryKey("c")) + ".json");
  std::filesystem::create_directories(blocked / "inside");

  site.on("/feed", httpReply(200, rss({"d", "c", "b", "a"}), {{"ETag", "\"e2\""}}));
  const std::string error = "Cannot archive entry c: Cannot replace " + blocked.string() + ": Is a directory";
  const std::string line = "Cannot archive entries of feed (" + url + "): " + error;
  for (int poll = 0; poll < 2; ++poll) {
    clock.advance(60'000);
    poller().tick();
    const Json feedState = stateFile().member("feeds").member(url);
    EXPECT_EQ(feedState.member("error").asString(), error);
    EXPECT_TRUE(feedState.member("etag").isNull());
    EXPECT_EQ(feedState.member("seen").size(), 4u);
  }
  for (const char* guid : {"b", "d"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "entries" / (EntryArchive::entryId(url, entryKey(guid)) + ".json")))
        << guid;
  }
  std::vector<std::string> delivered;
  for (const auto& request : hooks.requests("/hook")) delivered.push_back(JsonCodec::parse(request.body).member("id").asString());
  EXPECT_EQ(delivered, (std::vector<std::string>{"b", "c", "d"}));
  const auto polls = site.requests("/feed");
  ASSERT_EQ(polls.size(), 3u);
  EXPECT_EQ(polls[1].header("If-None-Match"), "\"e1\"");
  EXPECT_FALSE(polls[2].header("If-None-Match"));
  EXPECT_EQ(linesStartingWith(errLines(), "Cannot archive"), std::vector<std::string>{line});

  std::filesystem::remove_all(blocked);
  clock.advance(60'000);
  poller().tick();
  const Json feedState = stateFile().member("feeds").member(url);
  EXPECT_FALSE(feedState.contains("error"));
  EXPECT_EQ(feedState.member("etag").asString(), "\"e2\"");
  EXPECT_TRUE(std::filesystem::is_regular_file(blocked));
  EXPECT_EQ(errLines().back(), "Entries of feed (" + url + ") archived again");
  EXPECT_EQ(hooks.requestCount(), 3u);
}

TEST_F(StepTest, AStopEndsTheStepWithoutFailingTheRemainingWork) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  site.on("/slow", [released](const ReceivedRequest&) {
    released.wait();
    return httpReply(200, rss({}));
  });
  site.on("/fast", httpReply(200, rss({})));
  configure({feedOf(site.url("/slow")), feedOf(site.url("/fast"))});
  poller();
  std::stop_source stop;
  auto step = std::async(std::launch::async, [&] { poller().tick(stop.get_token()); });
  ASSERT_TRUE(waitFor([&] { return site.requests("/slow").size() == 1; }));
  stop.request_stop();
  EXPECT_EQ(step.wait_for(10s), std::future_status::ready);
  release.set_value();

  EXPECT_EQ(site.requests("/fast").size(), 0u);
  if (std::filesystem::exists(statePath())) {
    EXPECT_EQ(stateFile().member("feeds").size(), 0u);
  }
  for (const auto& line : errLines()) EXPECT_FALSE(line.starts_with("Polling/state error")) << line;
}

}  // namespace
}  // namespace tidecaster::testing
