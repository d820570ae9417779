// The poller's life: construction, the scheduler thread, closing (also while
// an exchange is in flight, also twice at once) and the older log file.
#include <future>

#include "core/json_codec.h"
#include "poller_test_support.h"

namespace tidecaster::testing {
namespace {

using namespace std::chrono_literals;

class LifecycleTest : public PollerTest {
 protected:
  LocalSite site;
};

TEST_F(LifecycleTest, RunsTheFirstStepAtOnceAndClosesOnceEvenWhenCalledTwiceAtOnce) {
  site.on("/feed", httpReply(200, rss({"a"})));
  configure({feedOf(site.url("/feed"))});
  poller().start();
  // Waiting for the feed to appear in the status makes sure that the first step has got through
  // before the closing starts.
  ASSERT_TRUE(waitFor([&] { return poller().status().member("feeds").contains(site.url("/feed")); }));
  // The async policy forces two real threads; a deferred call would only run inside get(), one
  // after the other.
  auto first = std::async(std::launch::async, [&] { poller().close(); });
  auto second = std::async(std::launch::async, [&] { poller().close(); });
  first.get();
  second.get();
  poller().close();
  EXPECT_EQ(site.requests("/feed").size(), 1u);
  EXPECT_EQ(errLines(), std::vector<std::string>{});
}

TEST_F(LifecycleTest, ClosingInterruptsAnExchangeInFlight) {
  std::promise<void> release;
  // The handler keeps its own copy of this future and holds the reply back until release is set,
  // which leaves the poll hanging.
  std::shared_future<void> released = release.get_future().share();
  site.on("/feed", [released](const ReceivedRequest&) {
    released.wait();
    return httpReply(200, rss({}));
  });
  configure({feedOf(site.url("/feed"))});
  poller().start();
  ASSERT_TRUE(waitFor([&] { return site.requests("/feed").size() == 1; }));
  auto closing = std::async(std::launch::async, [&] { poller().close(); });
  // Well before the request's own 30-second timeout.
  EXPECT_EQ(closing.wait_for(10s), std::future_status::ready);
  // Lets the site's handler finish. The check above is an EXPECT, so this line is reached even
  // when closing took too long.
  release.set_value();
  closing.get();
  EXPECT_EQ(console.errText().find("did not stop"), std::string::npos);
}

TEST_F(LifecycleTest, ClosingAPollerThatNeverStartedActsTheSame) {
  poller().close();
  poller().close();
  EXPECT_EQ(JsonCodec::toText(poller().status()),
            "{\n  \"feedIcons\" : { },\n  \"feeds\" : { },\n  \"pendingCount\" : 0,\n  \"failures\" : [ ]\n}");
}

TEST_F(LifecycleTest, MovesTheOlderLogFileIntoPlaceOnlyWhenThereIsNoLog) {
  writeFile(dir / "tidecaster.json.log.json", "[]");
  poller();
  EXPECT_EQ(console.outText(), "Moved webhook log from tidecaster.json.log.json to log.json\n");
  EXPECT_EQ(readFile(dir / "log.json"), "[]");
  EXPECT_FALSE(std::filesystem::exists(dir / "tidecaster.json.log.json"));
  // Drops the poller so that the next poller() call goes through construction again, this time
  // with a log.json in place.
  dropPoller();

  // The extra space tells the two files apart, so the checks below can see that neither replaced
  // the other.
  writeFile(dir / "tidecaster.json.log.json", "[ ]");
  poller();
  // The output still holds the single line from the first move, so the second construction
  // reported none.
  EXPECT_EQ(console.outText(), "Moved webhook log from tidecaster.json.log.json to log.json\n");
  EXPECT_EQ(readFile(dir / "tidecaster.json.log.json"), "[ ]");
  EXPECT_EQ(readFile(dir / "log.json"), "[]");
}

}  // namespace
}  // namespace tidecaster::testing
