// The program end to end: a local feed site and webhook receiver, a
// configuration written before start, the delivered requests byte for byte,
// the log and "state.json", a queue that survives kill -9, and files that
// load again whatever bytes the servers sent.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "core/hash.h"
#include "core/json_codec.h"
#include "core/json_files.h"
#include "poller/delivery_state.h"
#include "poller/limits.h"
#include "poller_test_support.h"
#include "testing/process.h"
#include "testing/raw_http.h"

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

  Json state() const { return JsonFiles::read(conf / "state.json", limits::kMaxStateFileBytes); }
  const Json& feedState(const Json& state) const { return state.member("feeds").member(feedUrl); }

  // As if the feed's interval had passed while the program was down.
  void makeFeedDue() {
    Json next = state();
    next.member("feeds").find(feedUrl)->set("nextPollAt", 0);
    JsonFiles::write(conf / "state.json", next);
  }

  // As if the queued deliveries' back-off had passed.
  void makeDeliveriesDue() {
    Json next = state();
    for (Json& item : next.member("pending").items()) item.set("nextAttemptAt", 0);
    JsonFiles::write(conf / "state.json", next);
  }

  // Runs the program until the feed has its first download.
  void initialise(const std::vector<std::string>& guids) {
    site.on("/feed", httpReply(200, rss(guids)));
    auto first = start();
    ASSERT_TRUE(waitFor([&] {
      return std::filesystem::exists(conf / "state.json") && state().member("feeds").contains(feedUrl);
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
  EXPECT_TRUE(feedState(state()).member("initialized").asBool());

  std::filesystem::create_directories(conf / "res");
  const std::string icon = sha256Hex(feedUrl) + ".png";
  writeFile(conf / "res" / icon, "png");
  makeFeedDue();
  site.on("/feed", httpReply(200, rss({"b", "a"})));
  receiver.on("/hook", httpReply(200, "thanks"));
  auto second = start();
  ASSERT_TRUE(receiver.waitForRequests(1)) << second->err();
  ASSERT_TRUE(waitFor([&] { return state().member("pending").size() == 0; }));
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
  Json log = JsonFiles::read(conf / "log.json", limits::kMaxLogFileBytes);
  ASSERT_EQ(log.size(), 1u);
  const Json& record = log.items()[0];
  std::vector<std::string> names;
  for (const auto& member : record.members()) names.push_back(member.name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "at", "durationMs", "feedUrl", "webhookUrl", "deliveryId", "title",
                                             "link", "test", "attempt", "success", "statusCode"}));
  EXPECT_EQ(record.member("deliveryId").asString(), deliveryId);
  EXPECT_EQ(record.member("title").asString(), "Title b");
  EXPECT_EQ(record.member("attempt").asInt(), 1);
  EXPECT_EQ(record.member("statusCode").asInt(), 200);
  EXPECT_TRUE(record.member("success").asBool());
  Json after = state();
  EXPECT_EQ(after.member("pending").size(), 0u);
  EXPECT_EQ(feedState(after).member("seen").size(), 2u);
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
    ASSERT_EQ(queued.member("pending").size(), guids.size());
    std::set<std::string> ids;
    for (const Json& item : queued.member("pending").items()) ids.insert(item.member("deliveryId").asString());
    EXPECT_EQ(ids.size(), guids.size());
    makeDeliveriesDue();
  }

  receiver.on("/hook", httpReply(204, ""));
  auto last = start();
  ASSERT_TRUE(waitFor([&] { return state().member("pending").size() == 0; }, 30s)) << last->err();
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
    EXPECT_EQ(feedState(kept).member("seen").size(), static_cast<std::size_t>(kSeen) + guids.size());
    std::set<std::string> ids;
    for (const Json& item : kept.member("pending").items()) ids.insert(item.member("deliveryId").asString());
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

// Bytes that no well-behaved server sends: invalid UTF-8 (a Latin-1 byte, a
// cut sequence, overlong forms, encoded surrogates, a value past U+10FFFF,
// stray bytes), CR and NUL, mixed with ordinary and multi-byte text.
class ArbitraryBytes {
 public:
  explicit ArbitraryBytes(unsigned seed) : random_(seed) {}

  // Some pieces; without NUL and CR where the text must pass HTTP intact.
  std::string next(std::size_t pieces, bool controls = true) {
    static const std::vector<std::string> kPieces = {
        "\xE9", "\xC3", "\xE2\x82", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xED\xBF\xBF",
        "\xF4\x90\x80\x80", "\xFF\xFE", "\x80", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "a", " ", "\"", "\\",
        "\r", std::string(1, '\0')};
    std::string text;
    for (std::size_t i = 0; i < pieces; ++i) {
      text += kPieces[random_() % (kPieces.size() - (controls ? 0 : 2))];
    }
    return text;
  }
  std::size_t below(std::size_t bound) { return random_() % bound; }

 private:
  std::mt19937 random_;
};

// Latin-1 bytes as XML character data: markup characters escaped, the bytes
// that XML forbids left out, a CR written as a character reference.
std::string latin1Text(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (c == '&') text += "&amp;";
    else if (c == '<') text += "&lt;";
    else if (c == '\r') text += "&#13;";
    else if (b >= 0x20 || c == '\t') text += c;
  }
  return text;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t chunk = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      chunk = chunk << 8 | (i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      text += k <= (bytes.size() - i) ? kAlphabet[chunk >> (18 - 6 * k) & 63] : '=';
    }
  }
  return text;
}

// The feeds of one run, each serving what one path of arbitrary bytes needs.
struct OddFeeds {
  // Documents and header values for one round; round 1 adds two new entries
  // to each feed that parses.
  static std::map<std::string, std::string> replies(ArbitraryBytes& bytes, int round) {
    const std::string site = "<link>http://127.0.0.1:9/</link>";
    std::map<std::string, std::string> replies;
    std::string items;
    for (int i = 0; i <= 2 * round; ++i) {
      items += "<item><guid>g" + std::to_string(i) + "</guid><title>" + latin1Text(bytes.next(12)) +
               "</title><description>" + latin1Text(bytes.next(20)) + "</description></item>";
    }
    // Header values take any byte but a line feed; NUL and CR only where the
    // poll may fail on them.
    replies["/latin1"] = httpReply(
        200, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss version=\"2.0\"><channel><title>" +
                 latin1Text(bytes.next(8)) + "</title>" + site + items + "</channel></rss>",
        {{"ETag", "\"" + bytes.next(6, false) + "\""}, {"Last-Modified", bytes.next(6, false)}});
    std::string entries;
    for (int i = 0; i <= 2 * round; ++i) {
      entries += "<entry><id>e" + std::to_string(i) + "</id><title>t</title><content mode=\"base64\">" +
                 base64(bytes.next(10)) + "</content></entry>";
    }
    replies["/base64"] = httpReply(
        200, "<feed version=\"0.3\" xmlns=\"http://purl.org/atom/ns#\"><title>b</title>" + entries + "</feed>",
        {{"ETag", bytes.next(4, false)}});
    replies["/raw-utf8"] = httpReply(
        200, "<rss version=\"2.0\"><channel><item><title>" + bytes.next(8) + "</title></item></channel></rss>");
    replies["/header-controls"] = httpReply(
        200, "<rss version=\"2.0\"><channel>" + site + "<item><guid>h" + std::to_string(round) +
                 "</guid></item></channel></rss>",
        {{"ETag", bytes.next(6)}, {"Last-Modified", bytes.next(6)}});
    // The XML library cuts its messages at byte counts, and so the document
    // text that they quote: an unterminated comment (quoted to 50 bytes) and
    // a long mismatched name.
    std::string comment(bytes.below(3), 'a');
    comment.append(30 + bytes.below(30), '\x80');  // the euro sign in windows-1252
    replies["/cut-message"] = httpReply(
        200, "<?xml version=\"1.0\" encoding=\"windows-1252\"?><rss><!--" + comment);
    std::string wide;
    for (std::size_t i = 12'000; i > 0; --i) {
      wide += std::vector<std::string>{"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}[bytes.below(3)];
    }
    replies["/cut-wide"] = httpReply(200, "<a" + wide + "></b" + wide + ">");
    return replies;
  }
  // Feeds whose documents hold no invalid byte: their errors must not either.
  static bool cleanInput(const std::string& path) { return path == "/cut-message" || path == "/cut-wide"; }
};

// Webhook answers of every kind, taken in turn.
std::string oddAnswer(ArbitraryBytes& bytes, std::size_t turn) {
  switch (turn % 5) {
    case 0: return "HTTP/1.1 200 " + bytes.next(4, false) + "\r\nX-Odd: " + bytes.next(4, false) +
                   "\r\nContent-Length: 3\r\nConnection: close\r\n\r\n" + bytes.next(1);
    case 1: return httpReply(500, bytes.next(6));
    case 2: return httpReply(429, "", {{"Retry-After", bytes.next(4, false)}});
    case 3: return httpReply(503, "", {{"Retry-After", "Wed, 21 Oct 2065 07:28:00 GMT"}});
    default: return "\xFF\xFE" + bytes.next(4, false) + "\r\n\r\n";
  }
}

std::optional<Json> readIfValid(const std::filesystem::path& path) {
  try {
    return JsonFiles::read(path, limits::kMaxStateFileBytes);
  } catch (const IoError&) {
    return std::nullopt;
  }
}

// Bytes of any kind from the servers the service talks to (in header values,
// feed fields, XML error messages and webhook answers) go through polls,
// deliveries and log writes; every file written is valid and is loaded again
// by the real program at its next start, and failure texts keep whole
// characters.
TEST_F(ProgramTest, ArbitraryBytesFromServersNeverBreakAFileOrTheNextStart) {
  for (unsigned seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    ArbitraryBytes bytes(seed);
    const std::filesystem::path home = dir / ("odd" + std::to_string(seed));
    std::map<std::string, std::string> replies = OddFeeds::replies(bytes, 0);
    Json feeds = Json::array();
    for (const auto& [path, reply] : replies) {
      Json feed = Json::object();
      feed.append("url", site.url(path));
      feeds.push(std::move(feed));
    }
    Json hook = Json::object();
    hook.append("url", receiver.url("/odd-hook"));
    Json config = Json::object();
    config.append("feeds", std::move(feeds));
    config.append("webhooks", Json(Json::Array{hook}));
    JsonFiles::write(home / "tidecaster.json", config);
    std::atomic<std::size_t> turns = 0;
    std::mutex answerMutex;
    receiver.on("/odd-hook", [&](const ReceivedRequest&) {
      std::lock_guard lock(answerMutex);
      return oddAnswer(bytes, turns++);
    });
    auto run = [&](const std::function<bool()>& until) {
      int port = freePort();
      Process process({"-d", home.string(), "-p", std::to_string(port)}, dir.path());
      EXPECT_TRUE(process.waitForOutput("Configuration directory")) << process.err();
      EXPECT_TRUE(waitFor(until, 20s)) << process.err();
      // The admin replies use the same writer.
      for (const char* target : {"/api/status", "/api/deliveries?limit=100", "/api/entries?limit=100"}) {
        RawResponse reply = parseResponse(rawExchange(
            port, std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
        EXPECT_EQ(reply.status, 200) << target;
        EXPECT_NO_THROW(JsonCodec::parse(reply.body)) << target;
      }
      process.signal(SIGTERM);
      EXPECT_EQ(process.wait(), 143);
      return withoutIconLines(process.err());
    };

    // First downloads; then, with every feed due again, new entries to deliver.
    for (const auto& [path, reply] : replies) site.on(path, reply);
    run([&] {
      std::optional<Json> state = readIfValid(home / "state.json");
      const Json* states = state ? state->find("feeds") : nullptr;
      return states && states->size() == replies.size() &&
             std::all_of(states->members().begin(), states->members().end(),
                         [](const Json::Member& m) { return m.value.contains("lastCheckedAt"); });
    });
    std::optional<Json> due = readIfValid(home / "state.json");
    ASSERT_TRUE(due);
    Json* dueFeeds = due->find("feeds");
    ASSERT_NE(dueFeeds, nullptr);
    std::vector<std::string> urls;
    for (const Json::Member& feed : dueFeeds->members()) urls.push_back(feed.name);
    for (const std::string& url : urls) dueFeeds->member(url).set("nextPollAt", 0);
    JsonFiles::write(home / "state.json", *due);
    for (const auto& [path, reply] : OddFeeds::replies(bytes, 1)) site.on(path, reply);
    run([&] {
      std::optional<Json> log = readIfValid(home / "log.json");
      return log && log->size() >= 4;
    });

    // The restart loads every file with the program's own loaders; deliveries
    // left over from the last run may go on and fail as before.
    std::string restart = run([] { return true; });
    EXPECT_EQ(restart.find("Ignoring "), std::string::npos) << restart;
    EXPECT_EQ(restart.find("Unable to run"), std::string::npos) << restart;

    std::optional<Json> finalState = readIfValid(home / "state.json");
    ASSERT_TRUE(finalState);
    ASSERT_TRUE(readIfValid(home / "log.json"));
    for (const auto& entry : std::filesystem::directory_iterator(home / "entries")) {
      EXPECT_TRUE(readIfValid(entry.path())) << entry.path();
    }
    const Json* finalFeeds = finalState->find("feeds");
    ASSERT_NE(finalFeeds, nullptr);
    for (const auto& [path, reply] : replies) {
      if (!OddFeeds::cleanInput(path)) continue;
      const Json* feedState = finalFeeds->find(site.url(path));
      ASSERT_NE(feedState, nullptr) << path;
      const Json* error = feedState->find("error");
      ASSERT_TRUE(error && error->isString()) << path;
      EXPECT_EQ(error->asString().find("\xEF\xBF\xBD"), std::string::npos) << error->asString();
    }
  }
}

}  // namespace
}  // namespace tidecaster::testing
