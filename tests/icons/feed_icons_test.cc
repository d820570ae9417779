// The icon cache: file names, the status listing, the crash-safe icon write,
// and the scheduling of imports on the workers with the retry pause and close.
#include "icons/feed_icons.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/console.h"
#include "core/hash.h"
#include "core/json_codec.h"
#include "icon_fixtures.h"
#include "icon_site.h"

namespace tidecaster {
namespace {

using testing::httpReply;
using testing::IconSite;
using testing::TestHttpServer;

// Polls until the condition holds (true) or 10 seconds pass (false).
template <typename Condition>
bool eventually(Condition condition) {
  // The steady clock keeps the limit at 10 seconds even if the system time is changed. The
  // condition is run again on each round, so one with side effects must bear being repeated.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Looks only at the directory itself, not below it, so it finds leftovers of icons whose target
// lies directly in that directory.
std::vector<std::string> temporaryFiles(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename();
    if (name.starts_with(".feed-icon-")) names.push_back(name);
  }
  return names;
}

// One opaque red pixel, with alpha in the top byte: 0xFF alpha, 0xFF red, 0x00 green, 0x00 blue.
const IconRaster kRed(1, 1, {0xFFFF0000});

// Gives each test its own directory, web site, HTTP client and a clock that moves only when the
// test stores a new time. The order of the members matters: icons is built from dir, client, links
// and now, so it must be declared after them, which also makes it the first of these to be
// destroyed.
class FeedIconsTest : public ::testing::Test {
 protected:
  // Runs once, before the first fixture is built, so the global set-up comes before any client is
  // constructed.
  static void SetUpTestSuite() { HttpClient::globalInit(); }
  void SetUp() override {
    client.start();
    links.setFeedAddress(site.endpoint());  // the feeds live on the site
  }

  std::string errors() const { return capture.errText(); }

  testing::TempDir dir;
  IconSite site;
  HttpClient client;
  testing::SiteLinks links;
  // Atomic because the test may move the time while a worker reads it; shared because both clock
  // functions hold their own pointer to the one value.
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000);
  console::Capture capture;
  // Time moves on both readings together.
  FeedIcons icons{dir.path(), client, links, Clock([now = now] { return now->load(); }, [now = now] { return now->load(); })};
  const std::string origin = site.origin();
};

TEST_F(FeedIconsTest, NamesIconFilesAfterTheFeedUrl) {
  const std::string a = "http://example.com/a.xml";
  const std::string b = "http://example.com/b.xml";
  // Differs from a only in the case of the host. The file name is the hash of the URL text as
  // written, so the two feeds get separate icon files, although as addresses they would compare
  // equal.
  const std::string c = "http://EXAMPLE.com/a.xml";
  const std::string name = sha256Hex(a) + ".png";
  EXPECT_EQ(icons.iconPath(a), dir.path() / name);
  EXPECT_EQ(icons.relativePath(a), std::nullopt);
  EXPECT_EQ(JsonCodec::toText(icons.available({})), "{ }");

  FeedIcons::writeIcon(icons.iconPath(c), kRed);
  FeedIcons::writeIcon(icons.iconPath(a), kRed);
  EXPECT_EQ(icons.relativePath(a), "res/" + name);
  EXPECT_FALSE(icons.needsIcon(a));
  std::vector<AppConfig::Feed> feeds(3);
  feeds[0].url = c;
  feeds[1].url = b;
  feeds[2].url = a;
  // The listing follows the order of the feeds, not of the names or of the writes: c comes before
  // a, and b is left out because it has no icon yet.
  EXPECT_EQ(JsonCodec::toText(icons.available(feeds)),
            "{\n  \"" + c + "\" : \"res/" + sha256Hex(c) + ".png\",\n  \"" + a + "\" : \"res/" + name + "\"\n}");

  // A directory or a symbolic link at the icon path is no icon.
  std::filesystem::create_directory(icons.iconPath(b));
  EXPECT_EQ(icons.relativePath(b), std::nullopt);
  EXPECT_TRUE(icons.needsIcon(b));
  const std::string d = "http://example.com/d.xml";
  testing::writeFile(dir / "elsewhere.png", "linked");
  std::filesystem::create_symlink(dir / "elsewhere.png", icons.iconPath(d));
  EXPECT_EQ(icons.relativePath(d), std::nullopt);
  EXPECT_TRUE(icons.needsIcon(d));
  // d takes the place of b in the list; its path holds only a link at this point, so just c and a
  // are counted.
  feeds[1].url = d;
  EXPECT_EQ(icons.available(feeds).size(), 2u);
  // Writing replaces the link itself, not what it points to.
  FeedIcons::writeIcon(icons.iconPath(d), kRed);
  EXPECT_EQ(icons.relativePath(d), "res/" + sha256Hex(d) + ".png");
  EXPECT_EQ(testing::readFile(dir / "elsewhere.png"), "linked");
}

TEST_F(FeedIconsTest, WritesIconsThroughATemporaryFile) {
  const std::filesystem::path target = dir / "icon.png";
  FeedIcons::writeIcon(target, kRed);
  IconRaster written = IconRaster::readPng(testing::readFile(target));
  // The raster given was 1 by 1, so the width of 128 shows that the image is scaled up before it
  // is stored.
  EXPECT_EQ(written.width(), 128);
  EXPECT_EQ(written.pixels()[0], 0xFFFF0000u);
  EXPECT_EQ(std::filesystem::status(target).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Failed writes leave the old icon and no temporary file.
  const std::string before = testing::readFile(target);
  // Three writes fail for different reasons: a raster without pixels, a target that is a directory
  // with something in it, and a parent that is a plain file.
  EXPECT_THROW(FeedIcons::writeIcon(target, IconRaster(0, 0, {})), IoError);
  EXPECT_EQ(testing::readFile(target), before);
  std::filesystem::create_directories(dir / "busy" / "inside");
  EXPECT_THROW(FeedIcons::writeIcon(dir / "busy", kRed), IoError);
  testing::writeFile(dir / "plain", "x");
  EXPECT_THROW(FeedIcons::writeIcon(dir / "plain" / "icon.png", kRed), IoError);
  EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
  // A cleared icon cache (its directory removed) is made again.
  FeedIcons::writeIcon(dir / "cleared" / "icon.png", kRed);
  // The same raster gives the same bytes, so the new file can be compared with the one written at
  // the start.
  EXPECT_EQ(testing::readFile(dir / "cleared" / "icon.png"), before);
}

TEST_F(FeedIconsTest, RetriesAFailedImportAfter24Hours) {
  const std::string feedUrl = site.url("/feed.xml");
  // Nothing is served yet, so both the page and /favicon.ico answer 404. The time is read before
  // the import starts, and the clock stands still, so it is also the time of the failure.
  const std::int64_t failedAt = now->load();
  icons.ensure(feedUrl);
  const std::string line =
      "Unable to import feed icon (" + feedUrl + "): " + origin + "/: HTTP 404; " + origin + "/favicon.ico: HTTP 404\n";
  // ensure() only schedules the import; the message on the error output is the sign that the
  // worker has finished trying.
  ASSERT_TRUE(eventually([&] { return errors() == line; })) << errors();

  EXPECT_FALSE(icons.needsIcon(feedUrl));
  icons.ensure(feedUrl);
  // The end of the pause is inclusive: one millisecond before failedAt + kRetryDelayMillis the
  // feed must still wait, and exactly at that time it may be tried again.
  now->store(failedAt + FeedIcons::kRetryDelayMillis - 1);
  EXPECT_FALSE(icons.needsIcon(feedUrl));
  now->store(failedAt + FeedIcons::kRetryDelayMillis);
  EXPECT_TRUE(icons.needsIcon(feedUrl));

  // The retry succeeds: the icon is there and no retry time is left behind.
  site.serve("/favicon.ico", iconFixture("rgba8.png"));
  // ensure() is called on each poll, and the exact list of requests below proves that the repeats
  // start no further import.
  ASSERT_TRUE(eventually([&] {
    icons.ensure(feedUrl);
    return icons.relativePath(feedUrl).has_value();
  }));
  // Two rounds of page and favicon: the first failed and the second found the icon. The ensure()
  // call made during the pause has added no request.
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/", "/favicon.ico", "/", "/favicon.ico"}));
  icons.ensure(feedUrl);
  // With the file gone the feed needs an icon at once. A retry time left over from the first
  // failure could hide that.
  std::filesystem::remove(icons.iconPath(feedUrl));
  EXPECT_TRUE(icons.needsIcon(feedUrl));
  EXPECT_EQ(errors(), line);
}

// Removing the icon directory under the running service clears the cache:
// the next import makes it again. A directory that cannot be written at all
// is said once, not by every import, and once more when icons are written
// again.
TEST_F(FeedIconsTest, AnImportMakesTheIconDirectoryAgainAndReportsOneThatCannotBeWrittenOnce) {
  const std::filesystem::path res = dir / "res";
  // A separate cache on a directory that does not exist yet. importIcon() is called directly, so
  // there is nothing to poll for and its exceptions reach the test.
  FeedIcons cache(res, client, links, Clock([now = now] { return now->load(); }, [now = now] { return now->load(); }));
  site.serve("/favicon.ico", iconFixture("rgba8.png"));
  const std::string a = site.url("/a.xml");
  const std::string b = site.url("/b.xml");
  const std::string c = site.url("/c.xml");
  ASSERT_FALSE(std::filesystem::exists(res));
  cache.importIcon(a);
  EXPECT_TRUE(cache.relativePath(a));
  EXPECT_EQ(errors(), "");

  std::filesystem::remove_all(res);
  // A plain file where the directory belongs makes each write fail, even for root, whom permission
  // bits would not stop.
  testing::writeFile(res, "in the way");
  EXPECT_THROW(cache.importIcon(b), IoError);
  EXPECT_THROW(cache.importIcon(c), IoError);
  // Two imports have thrown, but the cause is printed once: the second failure finds it already
  // reported.
  EXPECT_EQ(errors(), "Unable to write feed icons: Not a directory: " + res.string() + "\n");

  std::filesystem::remove(res);
  // The import of b that failed before does not block this one, and the first success after the
  // failures prints the line that icons are written again.
  cache.importIcon(b);
  EXPECT_TRUE(cache.relativePath(b));
  EXPECT_EQ(errors(), "Unable to write feed icons: Not a directory: " + res.string() + "\nFeed icons written again: " +
                          res.string() + "\n");
}

TEST_F(FeedIconsTest, SchedulesOneImportPerFeedOnTwoWorkers) {
  // Links each feed to a page of its own, so that the requests for a feed can be counted by path.
  auto feed = [&](const std::string& name) {
    std::string url = site.url("/" + name + ".xml");
    links.put(url, site.url("/" + name));
    return url;
  };
  const std::string a = feed("a"), b = feed("b"), c = feed("c");
  auto notFound = [](TestHttpServer::Exchange& e) { e.write(httpReply(404, "")); };
  // The gated replies are held back until openGate(), which keeps both imports running for as long
  // as the test needs.
  site.on("/a", site.gated(notFound));
  site.on("/b", site.gated(notFound));
  icons.ensure(a);
  icons.ensure(b);
  // Both requests can be open together only if two workers run at once, since neither is answered
  // before the gate opens.
  ASSERT_TRUE(eventually([&] { return site.count("/a") == 1 && site.count("/b") == 1; }));
  // Both workers are busy: c waits in the queue, once.
  icons.ensure(c);
  icons.ensure(c);
  icons.ensure(a);
  site.openGate();
  // The message for c comes after its import has run, so the counts below are taken when c has had
  // its turn.
  ASSERT_TRUE(eventually([&] { return errors().find("(" + c + ")") != std::string::npos; }));
  EXPECT_EQ(site.count("/a"), 1u);
  EXPECT_EQ(site.count("/c"), 1u);
}

TEST_F(FeedIconsTest, CloseInterruptsImportsAndEndsScheduling) {
  const std::string feedUrl = site.url("/stalled.xml");
  links.put(feedUrl, site.url("/stall"));
  // The handler sends no answer and waits for the client to hang up, so the import can end early
  // only by being interrupted.
  site.on("/stall", [](TestHttpServer::Exchange& e) { e.waitForClose(); });
  icons.ensure(feedUrl);
  // The request must have arrived before close(), or the test would close an idle service instead
  // of a running import.
  ASSERT_TRUE(site.waitForRequests(1));

  auto started = std::chrono::steady_clock::now();
  icons.close();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // An import cut off by close() is not reported as a failure.
  EXPECT_EQ(errors(), "");
  // There is still no icon file, but after closing no import is wanted any more; the ensure() call
  // that follows must not reach the site.
  EXPECT_FALSE(icons.needsIcon(feedUrl));
  icons.ensure(site.url("/other.xml"));
  EXPECT_EQ(site.targets(), std::vector<std::string>{"/stall"});

  // Path queries keep working.
  FeedIcons::writeIcon(icons.iconPath(feedUrl), kRed);
  EXPECT_TRUE(icons.relativePath(feedUrl));
  // Closing a second time has to be harmless.
  icons.close();
}

TEST(WorkerPool, RunsTasksInOrderOnAtMostItsThreads) {
  std::mutex mutex;
  std::vector<int> order;
  std::set<std::string> names;
  {
    // With a single thread, the order in which tasks run is the order in which they were
    // submitted.
    WorkerPool pool(1, "tc-order-");
    for (int i = 0; i < 5; ++i) {
      // i is captured by value because the loop moves on before the task runs; the mutex and the
      // vector are shared by reference.
      ASSERT_TRUE(pool.submit([&, i](std::stop_token) {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }));
    }
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return order.size() == 5;
    }));
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

  WorkerPool pool(2, "tc-icons-");
  std::atomic<int> done = 0;
  for (int i = 0; i < 20; ++i) {
    pool.submit([&](std::stop_token) {
      // Linux thread names have at most 15 characters and a terminating zero, so 16 bytes hold any
      // of them.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard lock(mutex);
      names.insert(name);
      // Counted after the name is stored, so once done reaches 20 the set is complete and can be
      // read without the lock.
      ++done;
    });
  }
  // A task that throws does not end its thread.
  pool.submit([](std::stop_token) { throw std::runtime_error("task failure"); });
  ASSERT_TRUE(eventually([&] { return done == 20; }));
  for (const std::string& name : names) EXPECT_TRUE(name == "tc-icons-1" || name == "tc-icons-2") << name;
  // The throwing task adds nothing to done, so a count of 21 shows that this later task was
  // accepted and has run.
  ASSERT_TRUE(pool.submit([&](std::stop_token) { ++done; }));
  ASSERT_TRUE(eventually([&] { return done == 21; }));
}

TEST(WorkerPool, StopDropsQueuedTasksAndInterruptsRunningOnes) {
  // One thread only: the first task occupies it, so the second is certain to be still in the queue
  // when the pool is stopped.
  WorkerPool pool(1, "tc-stop-");
  std::atomic<bool> running = false, sawStop = false, release = false, queuedRan = false;
  pool.submit([&](std::stop_token stop) {
    running = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sawStop = true;
    // Ignores the stop for a while: the bounded wait runs out.
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  pool.submit([&](std::stop_token) { queuedRan = true; });
  // Without this wait, stop() could come before the first task has started, and that task would be
  // dropped from the queue as well.
  ASSERT_TRUE(eventually([&] { return running.load(); }));
  pool.stop();
  EXPECT_FALSE(pool.submit([&](std::stop_token) { queuedRan = true; }));
  ASSERT_TRUE(eventually([&] { return sawStop.load(); }));
  // The task has seen the stop but still waits for release, so 20 milliseconds run out and the
  // answer is false. Once released it ends, and the longer wait gives true.
  EXPECT_FALSE(pool.awaitEnd(std::chrono::milliseconds(20)));
  release = true;
  EXPECT_TRUE(pool.awaitEnd(std::chrono::seconds(10)));
  // Checked after the thread has ended, when nothing could still run the queued task.
  EXPECT_FALSE(queuedRan);
}

}  // namespace
}  // namespace tidecaster
