// Webhook deliveries and test sends: the request on the wire, the pass limit,
// back-off, Retry-After, redirects, long answers, stopping, and the body with
// its icon link.
#include <sys/stat.h>

#include <future>

#include "core/hash.h"
#include "core/json_codec.h"
#include "poller/feed_reader.h"
#include "poller/limits.h"
#include "poller_test_support.h"
#include "testing/process.h"

namespace tidecaster::testing {
namespace {

using namespace std::chrono_literals;

// Counts down because a feed lists its newest entry first: guids(3) gives e2, e1, e0, so e0 is the
// oldest. The condition tests i before lowering it, so the body sees count - 1 down to 0, and a
// count of 0 gives an empty list.
std::vector<std::string> guids(int count) {
  std::vector<std::string> newestFirst;
  for (int i = count; i-- > 0;) newestFirst.push_back("e" + std::to_string(i));
  return newestFirst;
}

// Runs the poller against two local servers: site serves the feeds and receiver plays the webhook
// endpoints. Keeping them apart means that receiver.requestCount() counts webhook calls only,
// never feed fetches.
class DeliveryTest : public PollerTest {
 protected:
  // Polls the feed empty once, then with count entries, so that they are
  // queued (and attempted) in the second step.
  void queue(int count, std::vector<AppConfig::Webhook> webhooks = {}) {
    // An empty list stands for the one default webhook, so a test that wants no webhooks has to
    // call configure() itself.
    if (webhooks.empty()) webhooks.push_back(webhookOf(hook));
    configure({feedOf(feed)}, webhooks);
    site.on("/feed", httpReply(200, rss({})));
    poller().tick();
    site.on("/feed", httpReply(200, rss(guids(count))));
    // The clock counts milliseconds, so this is 900 seconds, enough for the next tick to fetch the
    // feed again and find the entries.
    clock.advance(900'000);
    poller().tick();
  }

  // One new entry on a feed of its own at path, queued and attempted in the
  // second step; the step drops the queue of the feed configured before.
  void deliverOneOnFeed(const std::string& path) {
    // Replacing the feed list is what clears leftovers: a failed item of an earlier call is gone,
    // so item() without an index means the entry delivered by this call.
    configure({feedOf(site.url(path))}, {webhookOf(hook)});
    site.on(path, httpReply(200, rss({})));
    clock.advance(1'000'000);
    poller().tick();
    site.on(path, httpReply(200, rss({"x"})));
    clock.advance(900'000);
    poller().tick();
  }

  // Asks stateFile() anew on each call, so a Json that a test keeps is a snapshot which later
  // calls can be compared with.
  Json pending() { return stateFile().member("pending"); }
  Json item(std::size_t i = 0) { return pending().items().at(i); }

  LocalSite site;
  LocalSite receiver;
  // These must stay below the two servers: members are initialised in the order of declaration,
  // and both initialisers call url() on a server.
  const std::string feed = site.url("/feed");
  const std::string hook = receiver.url("/hook");
};

TEST_F(DeliveryTest, PostsThePayloadWithExactlyTheListedHeadersTwentyAStep) {
  receiver.on("/hook", httpReply(204, ""));
  // The tick inside queue() finds 25 due items but sends only 20, which leaves 5 for the next
  // step.
  queue(25);
  auto requests = receiver.requests("/hook");
  ASSERT_EQ(requests.size(), 20u);
  EXPECT_EQ(pending().size(), 5u);
  // One second is enough because the 5 leftovers were never attempted, so no retry delay holds
  // them back.
  clock.advance(1000);
  poller().tick();
  requests = receiver.requests("/hook");
  ASSERT_EQ(requests.size(), 25u);
  EXPECT_EQ(pending().size(), 0u);

  // Oldest entry first, each body the payload in the file layout.
  FeedReader::Document document = FeedReader::read(feed, rss(guids(25)));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // Entries are listed newest first but sent oldest first, so the index runs backwards: request
    // 0 belongs to entry 24 and request 24 to entry 0.
    const auto& entry = document.entries[document.entries.size() - 1 - i];
    const auto& request = requests[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(request.method, "POST");
    // Comparing whole sets makes an additional header fail the test just as a missing one does.
    EXPECT_EQ(request.headerNames(), (std::set<std::string>{"Host", "User-Agent", "Accept-Encoding", "Content-Type",
                                                            "Content-Length", "X-RSS-Delivery-ID"}));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "Tidecaster/1.0");
    // The ID depends only on the feed URL, the entry key and the webhook URL, so each retry of an
    // item carries the same one.
    EXPECT_EQ(request.header("X-RSS-Delivery-ID"), sha256Hex(feed + "\n" + entry.key + "\n" + hook));
    // The comparison is on text, so member order and white space count as well as the values.
    EXPECT_EQ(request.body, JsonCodec::toText(entry.payload));
  }
}

TEST_F(DeliveryTest, BacksOffUpToAnHourAndCapsTheAttemptsCount) {
  receiver.on("/hook", httpReply(500, "no"));
  queue(1);
  const std::string id = *receiver.requests("/hook").at(0).header("X-RSS-Delivery-ID");
  // Seconds to wait after attempts 1 to 9; the last value also serves all later attempts.
  const std::int64_t delays[] = {30, 60, 120, 240, 480, 960, 1920, 3600, 3600};
  for (int attempt = 1; attempt <= 31; ++attempt) {
    SCOPED_TRACE(attempt);
    // queue() has already made the first attempt, so the loop must not tick again before checking
    // it.
    if (attempt > 1) poller().tick();
    Json queued = item();
    // The stored count stops at 30: after the 31st failure it still reads 30, although the retries
    // go on.
    EXPECT_EQ(queued.member("attempts").asInt(), std::min(attempt, 30));
    // Keeps the index within the nine values: attempt 1 reads delays[0], which is 30, and attempts
    // 9 to 31 all read delays[8], which is 3600.
    std::int64_t delay = delays[std::min(attempt, 9) - 1];
    EXPECT_EQ(queued.member("nextAttemptAt").asInt(), clock.now() + delay * 1000);
    EXPECT_EQ(queued.member("error").asString(), "Webhook returned HTTP 500");
    EXPECT_EQ(errLines().back(), "Webhook delivery failed (" + hook + "): Webhook returned HTTP 500");
    // Not due a millisecond early.
    clock.advance(delay * 1000 - 1);
    poller().tick();
    EXPECT_EQ(receiver.requests("/hook").size(), static_cast<std::size_t>(attempt));
    // Completes the delay exactly. After attempt 1 the clock moves 29,999 ms, the tick above sends
    // nothing, and this last millisecond makes the item due for the tick of the next round.
    clock.advance(1);
  }
  receiver.on("/hook", httpReply(204, ""));
  poller().tick();
  EXPECT_EQ(pending().size(), 0u);
  auto requests = receiver.requests("/hook");
  ASSERT_EQ(requests.size(), 32u);
  for (const auto& request : requests) EXPECT_EQ(request.header("X-RSS-Delivery-ID"), id);

  // One log record per attempt, newest first; the success counts 31 failures before it.
  Json log = poller().deliveries(0, 100, std::nullopt, false);
  EXPECT_EQ(log.member("total").asInt(), 32);
  const auto& records = log.member("deliveries").items();
  EXPECT_EQ(records[0].member("attempt").asInt(), 31);
  EXPECT_TRUE(records[0].member("success").asBool());
  EXPECT_EQ(records[0].member("statusCode").asInt(), 204);
  EXPECT_FALSE(records[0].contains("error"));
  for (std::size_t i = 1; i < records.size(); ++i) {
    // Record i belongs to request 32 - i: record 1 is request 31 and shows the capped 30, record 2
    // is request 30, and record 31 is the first attempt.
    EXPECT_EQ(records[i].member("attempt").asInt(), std::min<std::int64_t>(32 - static_cast<std::int64_t>(i), 30));
    EXPECT_EQ(records[i].member("statusCode").asInt(), 500);
    EXPECT_EQ(records[i].member("error").asString(), "Webhook returned HTTP 500");
    EXPECT_EQ(records[i].member("deliveryId").asString(), id);
    EXPECT_FALSE(records[i].member("test").asBool());
  }
}

// Gives each kind of answer to a fresh entry on a feed of its own and checks whether the item
// leaves the queue or when it is due again.
TEST_F(DeliveryTest, RetryAfterRedirectsAndLongAnswers) {
  struct Case {
    std::string reply;
    std::string error;  // "" when delivered
    std::int64_t delay;
  };
  // Three times the limit, so the page is too long whatever value the limit has.
  const std::string page(3 * limits::kMaxWebhookAnswerBytes, 'p');
  // Retry-After can only lengthen the wait. 7200 seconds beat the first back-off of 30 and even
  // exceed its one-hour ceiling, while 10 seconds lose to it and the delay stays at 30,000 ms.
  const std::vector<Case> cases = {
      {httpReply(429, "", {{"Retry-After", "7200"}}), "Webhook returned HTTP 429", 7'200'000},
      {httpReply(503, "", {{"Retry-After", "10"}}), "Webhook returned HTTP 503", 30'000},
      {httpReply(301, "", {{"Location", receiver.url("/target")}}), "Webhook returned HTTP 301", 30'000},
      {httpReply(500, page),
       "ArgumentError: Buffering capacity " + std::to_string(limits::kMaxWebhookAnswerBytes) + " exceeded", 30'000},
      // An endpoint that took the entry but answers with a long page has it.
      {httpReply(200, page), "", 0},
      {httpHead(200, {{"Transfer-Encoding", "chunked"}, {"Connection", "close"}}) + chunked(page, 1000), "", 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    receiver.on("/hook", c.reply);
    deliverOneOnFeed("/feed" + std::to_string(i));
    // One request for each case so far. A leftover item from an earlier case would push the count
    // above i + 1.
    EXPECT_EQ(receiver.requests("/hook").size(), i + 1);
    if (c.error.empty()) {
      EXPECT_EQ(pending().size(), 0u);
      continue;
    }
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(item().member("error").asString(), c.error);
    EXPECT_EQ(item().member("nextAttemptAt").asInt(), clock.now() + c.delay);
  }
  // A 301 is a failed answer like any other; its Location is not requested.
  EXPECT_EQ(receiver.requests("/target").size(), 0u);
}

// Once a 2xx status has arrived the entry counts as delivered, even if the body stalls or breaks
// off. Trying again would hand the receiver the same entry twice.
TEST_F(DeliveryTest, A2xxHeadIsDeliveredWhateverItsBodyDoesAfterwards) {
  struct Case {
    std::string reply;
    bool stall;  // the receiver then holds the connection silently
    int status;
  };
  // Announces 1,000,000 bytes but carries ten, so the body can never be complete.
  const std::string declared = httpHead(200, {{"Content-Length", "1000000"}}) + "0123456789";
  // In the chunked case "a" is hexadecimal for ten bytes, and the closing chunk of size zero never
  // comes.
  const std::vector<Case> cases = {
      {declared, true, 200},
      {declared, false, 200},  // broken off
      {httpHead(202, {{"Transfer-Encoding", "chunked"}}) + "a\r\n0123456789\r\n", true, 202},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    if (c.stall) {
      receiver.onThenStall("/hook", c.reply);
    } else {
      receiver.on("/hook", c.reply);
    }
    deliverOneOnFeed("/feed" + std::to_string(i));
    EXPECT_EQ(receiver.requests("/hook").size(), i + 1);
    EXPECT_EQ(pending().size(), 0u);
    // The log is newest first, so a page of one record holds the delivery just made.
    Json record = poller().deliveries(0, 1, std::nullopt, false).member("deliveries").items().at(0);
    EXPECT_TRUE(record.member("success").asBool());
    EXPECT_EQ(record.member("statusCode").asInt(), c.status);
    EXPECT_FALSE(record.contains("error"));
    // Ended by the silence after the head, not by the request's total timeout.
    EXPECT_LT(record.member("durationMs").asInt(), 30'000);
  }

  // A test send follows the same rule.
  receiver.onThenStall("/test", declared);
  // Leaves no feed configured. The entries imported by the loop above can still be listed and
  // sent, so the test needs no further poll.
  configure({}, {webhookOf(receiver.url("/test"))});
  const std::string entryId =
      poller().entries(0, 1, std::nullopt).member("entries").items().at(0).member("id").asString();
  EXPECT_EQ(poller().testSend(entryId, receiver.url("/test")).member("statusCode").asInt(), 200);
  Json record = poller().deliveries(0, 1, std::nullopt, false).member("deliveries").items().at(0);
  EXPECT_TRUE(record.member("test").asBool());
  EXPECT_TRUE(record.member("success").asBool());
  EXPECT_LT(record.member("durationMs").asInt(), 30'000);
}

// Disables first one webhook and then the whole feed, each time with the clock moved far enough
// that only the disabling can hold an item back.
TEST_F(DeliveryTest, SkipsItemsOfDisabledWebhooksAndFeedsUntouched) {
  receiver.on("/hook", httpReply(500, ""));
  receiver.on("/other", httpReply(500, ""));
  const std::string other = receiver.url("/other");
  queue(1, {webhookOf(hook), webhookOf(other)});
  Json before = pending();
  ASSERT_EQ(before.size(), 2u);
  configure({feedOf(feed)}, {webhookOf(hook, false), webhookOf(other)});
  // Exactly the delay after a first failure, so both items are due and differ only in whether
  // their webhook is enabled.
  clock.advance(30'000);
  poller().tick();
  // Compares the whole item, so a changed count, error or due time would be noticed.
  EXPECT_EQ(pending().items()[0], before.items()[0]);
  EXPECT_EQ(pending().items()[1].member("attempts").asInt(), 2);
  configure({feedOf(feed, 900, false)}, {webhookOf(hook), webhookOf(other)});
  // The item for /other has failed twice and waits 60 seconds, so both items are due by time
  // again. Only the disabled feed stops them now.
  clock.advance(60'000);
  poller().tick();
  EXPECT_EQ(receiver.requests("/hook").size(), 1u);
  EXPECT_EQ(receiver.requests("/other").size(), 2u);
}

// A stop request must cut short an attempt that is waiting for its answer, record it, and start no
// other.
TEST_F(DeliveryTest, AStopEndsThePassAfterTheAttemptInFlight) {
  std::promise<void> release;
  // A shared_future can be copied into the handler and waited on by more than one call, which a
  // plain future does not allow.
  std::shared_future<void> released = release.get_future().share();
  receiver.on("/hook", [released](const ReceivedRequest&) {
    released.wait();
    return httpReply(204, "");
  });
  // Repeats the steps of queue() by hand, because here the second tick has to run on another
  // thread with a stop token.
  configure({feedOf(feed)}, {webhookOf(hook)});
  site.on("/feed", httpReply(200, rss({})));
  poller().tick();
  site.on("/feed", httpReply(200, rss(guids(3))));
  clock.advance(900'000);
  std::stop_source stop;
  auto step = std::async(std::launch::async, [&] { poller().tick(stop.get_token()); });
  // The stop has to come while an attempt is in flight. Requested earlier, it could end the pass
  // before the first attempt.
  ASSERT_TRUE(waitFor([&] { return receiver.requestCount() == 1; }));
  stop.request_stop();
  EXPECT_EQ(step.wait_for(10s), std::future_status::ready);
  // Only now may the handler answer. Released before the wait above, the tick could have ended
  // through a normal 204 instead of the stop.
  release.set_value();

  // The interrupted attempt counts as failed and is saved; the rest wait.
  Json queued = pending();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued.items()[0].member("error").asString(), "InterruptedError");
  EXPECT_EQ(queued.items()[0].member("attempts").asInt(), 1);
  EXPECT_EQ(queued.items()[1].member("attempts").asInt(), 0);
  EXPECT_EQ(receiver.requestCount(), 1u);
}

// Accepts connections and reads each request but never answers, until it is
// destroyed.
class SilentReceiver {
 public:
  // The handler waits on released_ and then returns without writing an answer, so a client sees
  // silence until its own timeout.
  SilentReceiver() : server_([this](TestHttpServer::Exchange&) { released_.wait(); }) {}
  // The destructor body runs before the members are destroyed, so handlers that still wait are let
  // go before server_ is torn down.
  ~SilentReceiver() { release_.set_value(); }
  std::string url(const std::string& path) const { return server_.url(path); }
  std::size_t requestCount() const { return server_.requests().size(); }

 private:
  // The order of these members matters: released_ is made from release_, and both must exist
  // before server_ can run its handler and until it is gone.
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  TestHttpServer server_;
};

TEST_F(DeliveryTest, AnEndpointThatGaveNoAnswerIsNotTriedAgainInThatPass) {
  settings.webhookTimeout = 300ms;
  SilentReceiver silent;
  const std::string quiet = silent.url("/hook");
  // Nothing listens on this port, so the connection is refused, a failure without an answer that
  // is quicker than the timeout.
  const std::string closed = "http://127.0.0.1:" + std::to_string(freePort()) + "/hook";
  const std::string failing = receiver.url("/failing"), healthy = receiver.url("/healthy");
  receiver.on("/failing", httpReply(500, "no"));
  receiver.on("/healthy", httpReply(204, ""));
  // Two entries, each queued for the four endpoints in this order.
  queue(2, {webhookOf(quiet), webhookOf(closed), webhookOf(failing), webhookOf(healthy)});

  // The timed-out and the refused endpoint got one attempt each; an answer,
  // even a failing one, keeps its endpoint in the pass.
  EXPECT_EQ(silent.requestCount(), 1u);
  EXPECT_EQ(receiver.requests("/failing").size(), 2u);
  EXPECT_EQ(receiver.requests("/healthy").size(), 2u);
  struct Expected {
    std::string webhookUrl;
    int attempts;
  };
  // Eight items were queued, entry by entry. The two for /healthy are delivered and gone, which
  // leaves six. The second entry's items for the silent and the closed endpoint stand at 0 because
  // the first entry's attempt there got no answer.
  const std::vector<Expected> expected = {{quiet, 1}, {closed, 1}, {failing, 1}, {quiet, 0}, {closed, 0}, {failing, 1}};
  Json queued = pending();
  ASSERT_EQ(queued.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const Json& item = queued.items()[i];
    EXPECT_EQ(item.member("webhookUrl").asString(), expected[i].webhookUrl);
    EXPECT_EQ(item.member("attempts").asInt(), expected[i].attempts);
    EXPECT_EQ(item.contains("error"), expected[i].attempts > 0);
  }
  EXPECT_EQ(queued.items()[0].member("error").asString(), "TimeoutError: Total timeout 300 ms elapsed");
  // One record for each real attempt: one silent, one refused, two failing, two healthy. Items
  // passed over leave no record.
  EXPECT_EQ(poller().deliveries(0, 100, std::nullopt, false).member("total").asInt(), 6);

  // The passed-over items are due in the next pass, which tries each once.
  clock.advance(1000);
  // After one second the items already attempted are still within their 30-second delay, so only
  // items 3 and 4 are due. Neither succeeds, so the positions in the queue stay the same.
  poller().tick();
  EXPECT_EQ(silent.requestCount(), 2u);
  Json next = pending();
  EXPECT_EQ(next.items()[3].member("attempts").asInt(), 1);
  EXPECT_EQ(next.items()[4].member("attempts").asInt(), 1);
}

// The limit on a pass is checked between attempts: one that has started runs to its own timeout,
// and the items behind it wait with their count unchanged.
TEST_F(DeliveryTest, APassStartsNoAttemptOnceItsTimeIsUp) {
  settings.webhookTimeout = 500ms;
  settings.maxDeliveryPass = 500ms;  // used up by one unanswered attempt
  SilentReceiver silent;
  const std::string first = silent.url("/first"), second = silent.url("/second");
  receiver.on("/hook", httpReply(204, ""));
  // One entry makes three items in this order. The attempt at /first takes the full 500 ms, so
  // neither /second nor the healthy /hook gets its turn.
  queue(1, {webhookOf(first), webhookOf(second), webhookOf(hook)});
  EXPECT_EQ(silent.requestCount(), 1u);
  EXPECT_EQ(receiver.requestCount(), 0u);
  Json queued = pending();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued.items()[1].member("attempts").asInt(), 0);
  EXPECT_EQ(queued.items()[2].member("attempts").asInt(), 0);

  // Each following pass gets one attempt further.
  clock.advance(1000);
  // The item for /first is now in its back-off, so /second is the first one due and uses up this
  // pass in turn. The third tick then reaches /hook, whose delivery leaves two items.
  poller().tick();
  EXPECT_EQ(silent.requestCount(), 2u);
  EXPECT_EQ(receiver.requestCount(), 0u);
  clock.advance(1000);
  poller().tick();
  EXPECT_EQ(receiver.requestCount(), 1u);
  EXPECT_EQ(pending().size(), 2u);
}

// Calls outgoing() directly, without a queue, and puts different things in the place where the
// icon is expected.
TEST_F(DeliveryTest, TheBodyLinksTheIconOnlyWithAPublicUrlAndAnIconFile) {
  HttpClient client;
  SiteLinks links;
  FeedIcons icons(dir / "res", client, links);
  Json payload = JsonCodec::parse(R"({"feedUrl": "f", "title": "T"})");
  // An icon is found by the hash of its feed's URL, so no stored link between feed and file is
  // needed.
  const std::string name = sha256Hex("f") + ".png";
  AppConfig withUrl({}, {}, "https://pub.example/base/");
  AppConfig withoutUrl;

  EXPECT_EQ(FeedPoller::outgoing(payload, withUrl, "f", icons), payload);
  // Creates a directory under the icon's own name, so a check for mere existence would be fooled.
  std::filesystem::create_directories(dir / "res" / name);
  EXPECT_EQ(FeedPoller::outgoing(payload, withUrl, "f", icons), payload);  // a directory is no icon
  std::filesystem::remove(dir / "res" / name);
  std::filesystem::create_symlink(dir / "elsewhere.png", dir / "res" / name);
  // The link now leads to a real file, so it is refused for being a link and not for having no
  // target.
  writeFile(dir / "elsewhere.png", "png");
  EXPECT_EQ(FeedPoller::outgoing(payload, withUrl, "f", icons), payload);  // a link is no icon
  EXPECT_EQ(icons.available({feedOf("f")}).size(), 0u);
  std::filesystem::remove(dir / "res" / name);
  writeFile(dir / "res" / name, "png");
  // The link is the public URL, then res/ and the file name, added as the last member. The base
  // already ends in a slash, and no second one appears.
  EXPECT_EQ(JsonCodec::toText(FeedPoller::outgoing(payload, withUrl, "f", icons)),
            "{\n  \"feedUrl\" : \"f\",\n  \"title\" : \"T\",\n  \"iconUrl\" : \"https://pub.example/base/res/" + name +
                "\"\n}");
  EXPECT_EQ(FeedPoller::outgoing(payload, withoutUrl, "f", icons), payload);
  writeFile(dir / "res" / (sha256Hex("g") + ".png"), "png");
  // A feed without an icon file is left out, and the others keep the order in which they were
  // passed: g before f.
  EXPECT_EQ(JsonCodec::toText(icons.available({feedOf("g"), feedOf("none"), feedOf("f")})),
            "{\n  \"g\" : \"res/" + sha256Hex("g") + ".png\",\n  \"f\" : \"res/" + name + "\"\n}");
  // A payload that is not an object has no place for a member and comes back as it is.
  EXPECT_EQ(FeedPoller::outgoing(Json("text"), withUrl, "f", icons), Json("text"));
  // outgoing() leaves its argument alone, so the icon link does not get into the payload it was
  // given.
  EXPECT_FALSE(payload.contains("iconUrl"));
}

TEST_F(DeliveryTest, TestSendsNeedAConfiguredWebhookAndAnImportedEntry) {
  configure({feedOf(feed)}, {webhookOf(hook, false)});
  struct Case {
    std::string entryId;
    std::string webhookUrl;
    std::string error;
  };
  // The ID is unknown in all three cases, yet the first two complain about the webhook, so that
  // check comes first. The URL must match exactly, trailing slash included, and a disabled webhook
  // passes.
  const std::vector<Case> cases = {
      {std::string(64, 'a'), hook + "/", "Select a configured webhook endpoint"},
      {std::string(64, 'a'), receiver.url("/unknown"), "Select a configured webhook endpoint"},
      {std::string(64, 'a'), hook, "Imported entry not found"},
  };
  for (const auto& c : cases) {
    try {
      poller().testSend(c.entryId, c.webhookUrl);
      ADD_FAILURE() << "no failure for " << c.webhookUrl;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(*e.message(), c.error);
    }
  }
  // Both refusals come before anything is sent or logged.
  EXPECT_EQ(receiver.requestCount(), 0u);
  EXPECT_EQ(poller().deliveries(0, 100, std::nullopt, false).member("total").asInt(), 0);
}

TEST_F(DeliveryTest, ATestSendPostsOneImportedEntryMarkedAsATestAndLogsIt) {
  receiver.on("/hook", httpReply(500, ""));
  receiver.on("/test", httpReply(202, "queued"));
  receiver.on("/missing", httpReply(404, ""));
  receiver.on("/moved", httpReply(302, "", {{"Location", receiver.url("/test")}}));
  // A disabled webhook that does not receive the feed can still be tested.
  const std::string test = receiver.url("/test");
  // The endpoint for tests is disabled and has an empty feed list, so only the other three get a
  // queued item, and all three fail their first attempt.
  queue(1, {webhookOf(hook), webhookOf(test, false, std::vector<std::string>{}),
            webhookOf(receiver.url("/missing")), webhookOf(receiver.url("/moved"))});
  Json queued = pending();
  Json entries = poller().entries(0, 10, std::nullopt);
  ASSERT_EQ(entries.member("total").asInt(), 1);
  const std::string entryId = entries.member("entries").items()[0].member("id").asString();

  Json result = poller().testSend(entryId, test);
  const std::string deliveryId = result.member("deliveryId").asString();
  EXPECT_TRUE(deliveryId.starts_with("test-")) << deliveryId;
  // Five characters of prefix and 36 that follow it.
  EXPECT_EQ(deliveryId.size(), 41u);
  EXPECT_EQ(JsonCodec::toText(result), "{\n  \"statusCode\" : 202,\n  \"entryId\" : \"" + entryId +
                                           "\",\n  \"webhookUrl\" : \"" + test + "\",\n  \"deliveryId\" : \"" +
                                           deliveryId + "\"\n}");
  auto sent = receiver.requests("/test");
  ASSERT_EQ(sent.size(), 1u);
  const ReceivedRequest real = receiver.requests("/hook").at(0);
  EXPECT_EQ(sent[0].header("X-RSS-Test"), "true");
  EXPECT_EQ(sent[0].header("X-RSS-Delivery-ID"), deliveryId);
  EXPECT_EQ(sent[0].body, real.body);  // the same body as a real delivery
  // Apart from the marker header a test send has the same header names as a real delivery.
  auto names = sent[0].headerNames();
  names.erase("X-RSS-Test");
  EXPECT_EQ(names, real.headerNames());
  // Each test send gets a new ID, unlike a real delivery, whose ID stays the same. This second
  // call also counts in the totals below.
  EXPECT_NE(poller().testSend(entryId, test).member("deliveryId").asString(), deliveryId);

  struct Failing {
    std::string path;
    std::string error;
  };
  // A bad answer is thrown to the caller as an IoError, whereas a wrong argument gives an
  // ArgumentError.
  for (const Failing& f : {Failing{"/missing", "Test webhook returned HTTP 404"},
                           Failing{"/moved", "Test webhook returned HTTP 302"}}) {
    try {
      poller().testSend(entryId, receiver.url(f.path));
      ADD_FAILURE() << "no failure for " << f.path;
    } catch (const IoError& e) {
      EXPECT_EQ(*e.message(), f.error);
    }
  }
  // /moved points to /test, so a followed redirect would have made this three.
  EXPECT_EQ(receiver.requests("/test").size(), 2u);  // the redirect was not followed

  // The queue is untouched; every test call is logged, failures too, and
  // nothing is printed for them.
  EXPECT_EQ(pending(), queued);
  Json log = poller().deliveries(0, 100, std::nullopt, false);
  ASSERT_EQ(log.member("total").asInt(), 7);  // three queued deliveries before the four tests
  const auto& records = log.member("deliveries").items();
  EXPECT_EQ(records[0].member("error").asString(), "Test webhook returned HTTP 302");
  EXPECT_EQ(records[0].member("statusCode").asInt(), 302);
  EXPECT_EQ(records[1].member("error").asString(), "Test webhook returned HTTP 404");
  // Counting back from the newest: /moved, /missing, the second send to /test, then the first one,
  // whose ID was kept above.
  EXPECT_EQ(records[3].member("deliveryId").asString(), deliveryId);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(records[i].member("test").asBool());
    EXPECT_EQ(records[i].member("attempt").asInt(), 1);
  }
  // The failures of the queued deliveries are still among these lines, so the check looks for the
  // test wording instead of expecting no output.
  for (const auto& line : errLines()) EXPECT_FALSE(line.starts_with("Test")) << line;
}

// The delay is 30 seconds doubled for each further attempt: the 7th gives 1920, and the 8th would
// give 3840 but is held at 3600. The entry for 30 covers the highest count the queue stores.
TEST(RetryDelay, DoublesFromThirtySecondsToAnHour) {
  const std::vector<std::pair<int, std::int64_t>> table = {{1, 30},    {2, 60},    {3, 120},  {4, 240},  {5, 480},
                                                           {6, 960},   {7, 1920},  {8, 3600}, {9, 3600}, {30, 3600}};
  for (auto [attempts, seconds] : table) EXPECT_EQ(FeedPoller::retryDelaySeconds(attempts), seconds) << attempts;
}

}  // namespace
}  // namespace tidecaster::testing
