// The program end to end: a local feed site and webhook receiver, a
// configuration written before start, the delivered requests byte for byte,
// the log and "state.json", and a queue that survives kill -9.
#include <signal.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>

#include "core/hash.h"
#include "core/json_codec.h"
#include "core/json_files.h"
#include "poller/delivery_state.h"
#include "poller_test_support.h"
#include "testing/process.h"

namespace tidecaster::testing {
namespace {

using namespace std::chrono_literals;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(conf);
    Json feed = Json::object();
    feed.append("url", feedUrl);
    feed.append("name", "Local");
    feed.append("intervalSeconds", 60);
    Json hook = Json::object();
    hook.append("url", hookUrl);
    Json config = Json::object();
    config.append("publicUrl", "https://pub.example/");
    config.append("feeds", Json(Json::Array{feed}));
    config.append("webhooks", Json(Json::Array{hook}));
    JsonFiles::write(conf / "tidecaster.json", config);
  }

  std::unique_ptr<Process> start() {
    auto process = std::make_unique<Process>(
        std::vector<std::string>{"-d", conf.string(), "-p", std::to_string(freePort())}, dir.path());
    EXPECT_TRUE(process->waitForOutput("Configuration directory")) << process->err();
    return process;
  }

  Json state() const { return JsonFiles::read(conf / "state.json"); }
  const Json& feedState(const Json& state) const { return *state.find("feeds")->find(feedUrl); }

  // As if the feed's interval had passed while the program was down.
  void makeFeedDue() {
    Json next = state();
    next.find("feeds")->find(feedUrl)->set("nextPollAt", 0);
    JsonFiles::write(conf / "state.json", next);
  }

  // As if the queued deliveries' back-off had passed.
  void makeDeliveriesDue() {
    Json next = state();
    for (Json& item : next.find("pending")->items()) item.set("nextAttemptAt", 0);
    JsonFiles::write(conf / "state.json", next);
  }

  // Runs the program until the feed has its first download.
  void initialise(const std::vector<std::string>& guids) {
    site.on("/feed", httpReply(200, rss(guids)));
    auto first = start();
    ASSERT_TRUE(waitFor([&] {
      return std::filesystem::exists(conf / "state.json") && state().find("feeds")->contains(feedUrl);
    })) << first->err();
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(), 143);
    EXPECT_EQ(testing::withoutIconLines(first->err()), "");
  }

  TempDir dir;
  const std::filesystem::path conf = dir / "conf";
  LocalSite site;
  LocalSite receiver;
  const std::string feedUrl = site.url("/feed");
  const std::string hookUrl = receiver.url("/hook");
};

TEST_F(ProgramTest, DeliversANewEntryWithItsIconLinkAndLogsIt) {
  initialise({"a"});
  EXPECT_EQ(receiver.requestCount(), 0u);
  EXPECT_TRUE(feedState(state()).find("initialized")->asBool());

  std::filesystem::create_directories(conf / "res");
  const std::string icon = sha256Hex(feedUrl) + ".png";
  writeFile(conf / "res" / icon, "png");
  makeFeedDue();
  site.on("/feed", httpReply(200, rss({"b", "a"})));
  receiver.on("/hook", httpReply(200, "thanks"));
  auto second = start();
  ASSERT_TRUE(receiver.waitForRequests(1)) << second->err();
  ASSERT_TRUE(waitFor([&] { return state().find("pending")->size() == 0; }));
  second->signal(SIGTERM);
  EXPECT_EQ(second->wait(), 143);
  EXPECT_EQ(testing::withoutIconLines(second->err()), "");

  auto requests = receiver.requests("/hook");
  ASSERT_EQ(requests.size(), 1u);
  const ReceivedRequest& request = requests[0];
  const std::string deliveryId = sha256Hex(feedUrl + "\n" + entryKey("b") + "\n" + hookUrl);
  const std::string body =
      "{\n"
      "  \"feedUrl\" : \"" + feedUrl + "\",\n"
      "  \"feedTitle\" : \"Local feed\",\n"
      "  \"id\" : \"b\",\n"
      "  \"title\" : \"Title b\",\n"
      "  \"link\" : \"https://site.example/b\",\n"
      "  \"author\" : \"\",\n"
      "  \"publishedAt\" : null,\n"
      "  \"updatedAt\" : null,\n"
      "  \"summary\" : null,\n"
      "  \"content\" : [ ],\n"
      "  \"categories\" : [ ],\n"
      "  \"iconUrl\" : \"https://pub.example/res/" + icon + "\"\n"
      "}";
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/hook");
  EXPECT_EQ(request.body, body);
  std::vector<std::pair<std::string, std::string>> headers = request.headers;
  std::sort(headers.begin(), headers.end());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Accept-Encoding", *request.header("Accept-Encoding")},
      {"Content-Length", std::to_string(body.size())},
      {"Content-Type", "application/json"},
      {"Host", hookUrl.substr(7, hookUrl.find("/hook") - 7)},
      {"User-Agent", "Tidecaster/1.0"},
      {"X-RSS-Delivery-ID", deliveryId},
  };
  EXPECT_EQ(headers, expected);

  // One log record, and the state that the next start reads.
  Json log = JsonFiles::read(conf / "log.json");
  ASSERT_EQ(log.size(), 1u);
  const Json& record = log.items()[0];
  std::vector<std::string> names;
  for (const auto& member : record.members()) names.push_back(member.name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "at", "durationMs", "feedUrl", "webhookUrl", "deliveryId", "title",
                                             "link", "test", "attempt", "success", "statusCode"}));
  EXPECT_EQ(record.find("deliveryId")->asString(), deliveryId);
  EXPECT_EQ(record.find("title")->asString(), "Title b");
  EXPECT_EQ(record.find("attempt")->asInt(), 1);
  EXPECT_EQ(record.find("statusCode")->asInt(), 200);
  EXPECT_TRUE(record.find("success")->asBool());
  Json after = state();
  EXPECT_EQ(after.find("pending")->size(), 0u);
  EXPECT_EQ(feedState(after).find("seen")->size(), 2u);
  EXPECT_EQ(site.requests("/feed").size(), 2u);
}

TEST_F(ProgramTest, TheQueueSurvivesKillNineIntactAndIsDeliveredAfterwards) {
  initialise({});
  std::vector<std::string> guids;
  for (int i = 0; i < 40; ++i) guids.push_back("g" + std::to_string(i));
  site.on("/feed", httpReply(200, rss(guids)));
  receiver.on("/hook", httpReply(500, "down"));
  makeFeedDue();

  // Every attempt rewrites "state.json"; kill the program at a few moments
  // while it is doing so and check that nothing queued was lost or mangled.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    auto running = start();
    std::size_t seen = receiver.requestCount();
    ASSERT_TRUE(receiver.waitForRequests(seen + 1 + round * 3)) << running->err();
    running->signal(SIGKILL);
    EXPECT_EQ(running->wait(), 128 + SIGKILL);
    Json queued = state();
    ASSERT_EQ(queued.find("pending")->size(), guids.size());
    std::set<std::string> ids;
    for (const Json& item : queued.find("pending")->items()) ids.insert(item.find("deliveryId")->asString());
    EXPECT_EQ(ids.size(), guids.size());
    makeDeliveriesDue();
  }

  receiver.on("/hook", httpReply(204, ""));
  auto last = start();
  ASSERT_TRUE(waitFor([&] { return state().find("pending")->size() == 0; }, 30s)) << last->err();
  last->signal(SIGTERM);
  EXPECT_EQ(last->wait(), 143);
  std::set<std::string> delivered;
  for (const auto& request : receiver.requests("/hook")) delivered.insert(*request.header("X-RSS-Delivery-ID"));
  EXPECT_EQ(delivered.size(), guids.size());
  for (const auto& guid : guids) {
    EXPECT_TRUE(delivered.contains(sha256Hex(feedUrl + "\n" + entryKey(guid) + "\n" + hookUrl))) << guid;
  }
}

TEST_F(ProgramTest, AKillDuringRewritesOfALargeStateLeavesItWholeWithEveryQueuedItem) {
  // 100,000 seen keys make each rewrite a file of about 8 MB.
  constexpr int kSeen = 100'000;
  Json seen = Json::object(kSeen);
  for (int i = 0; i < kSeen; ++i) seen.append(sha256Hex("old-" + std::to_string(i)), true);
  Json feed = Json::object();
  feed.append("initialized", true);
  feed.append("seen", std::move(seen));
  feed.append("archived", true);
  Json large = Json::object();
  large.append("feeds", Json::object());
  large.member("feeds").append(feedUrl, std::move(feed));
  large.append("pending", Json::array());
  JsonFiles::write(conf / "state.json", large);

  std::vector<std::string> guids;
  for (int i = 0; i < 30; ++i) guids.push_back("g" + std::to_string(i));
  site.on("/feed", httpReply(200, rss(guids)));
  receiver.on("/hook", httpReply(500, "down"));  // every attempt fails and rewrites the file

  std::mt19937 random(7);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto running = start();
    std::size_t seenRequests = receiver.requestCount();
    ASSERT_TRUE(receiver.waitForRequests(seenRequests + 1 + round)) << running->err();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(random)));
    running->signal(SIGKILL);
    EXPECT_EQ(running->wait(), 128 + SIGKILL);

    Json kept = state();  // whole and valid JSON, or this throws
    EXPECT_NO_THROW(DeliveryState::validateState(kept));
    EXPECT_EQ(feedState(kept).find("seen")->size(), static_cast<std::size_t>(kSeen) + guids.size());
    std::set<std::string> ids;
    for (const Json& item : kept.find("pending")->items()) ids.insert(item.find("deliveryId")->asString());
    ASSERT_EQ(ids.size(), guids.size());
    for (const auto& guid : guids) {
      EXPECT_TRUE(ids.contains(sha256Hex(feedUrl + "\n" + entryKey(guid) + "\n" + hookUrl))) << guid;
    }
    makeDeliveriesDue();
  }
}

TEST_F(ProgramTest, ABrokenStateFileEndsTheStartUp) {
  writeFile(conf / "state.json", R"({"feeds": {"x": {"initialized": true, "seen": {}, "nextPollAt": null}},
                                     "pending": []})");
  Outcome outcome = runProgram({"-d", conf.string(), "-p", std::to_string(freePort())}, dir.path());
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.err.starts_with("Unable to run Tidecaster: Invalid feed state timestamp\n")) << outcome.err;
  EXPECT_EQ(site.requestCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(conf / "log.json"));
}

}  // namespace
}  // namespace tidecaster::testing
