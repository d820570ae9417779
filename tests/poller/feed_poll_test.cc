// Feed polls: the request, conditional headers, 304, 429/503 with
// Retry-After, stored errors, the site link, and the title look-up.
#include "core/hash.h"
#include "core/json_codec.h"
#include "poller/limits.h"
#include "poller/site_links.h"
#include "poller_test_support.h"

namespace tidecaster::testing {
namespace {

// Each test scripts replies on a local site, names its feeds with configure, and runs polls by
// hand: advance the clock, then tick. Results are read from the state file, the requests the site
// received and the error output.
class FeedPollTest : public PollerTest {
 protected:
  // The stored feed state of the one configured feed.
  Json feedState() { return stateFile().member("feeds").member(url); }

  LocalSite site;
  // Must stay below site: members are initialised in the order of declaration, and this one calls
  // site.
  const std::string url = site.url("/feed");
};

TEST_F(FeedPollTest, SendsTheFeedRequestAndConditionalHeadersOnlyAfterAFullDownload) {
  site.on("/feed", httpReply(200, rss({"a"}), {{"ETag", "\"e1\""}, {"Last-Modified", "Tue, 10 Jun 2003 04:00:00 GMT"}}));
  // The 60 is the poll interval in seconds; further down it appears as 60'000 ms between the poll
  // and nextPollAt.
  configure({feedOf(url, 60)});
  poller().tick();
  site.on("/feed", httpReply(304, ""));
  // Lands exactly on the stored nextPollAt, so a feed counts as due at that moment and not only
  // after it.
  clock.advance(60'000);
  poller().tick();

  auto requests = site.requests("/feed");
  // Stops the test here on a wrong count, since the lines below index into the list.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  // The whole set of names is compared, so this also proves that the first request has no
  // conditional header. A header added to feed requests has to be added here too.
  EXPECT_EQ(requests[0].headerNames(), (std::set<std::string>{"Host", "User-Agent", "Accept-Encoding", "Accept"}));
  EXPECT_EQ(requests[0].header("Accept"), "application/rss+xml, application/atom+xml, application/xml, text/xml;q=0.9");
  EXPECT_EQ(requests[0].header("User-Agent"), "Tidecaster/1.0");
  EXPECT_EQ(requests[1].header("If-None-Match"), "\"e1\"");
  EXPECT_EQ(requests[1].header("If-Modified-Since"), "Tue, 10 Jun 2003 04:00:00 GMT");

  // The 304 changes only the times and keeps everything else in place.
  const std::int64_t now = clock.now();
  Json state = feedState();
  std::vector<std::string> order;
  for (const auto& member : state.members()) order.push_back(member.name);
  // Compared as a list, so the order of the members in the stored state counts as well as their
  // names.
  EXPECT_EQ(order, (std::vector<std::string>{"initialized", "seen", "archived", "lastCheckedAt", "nextPollAt",
                                             "siteUrl", "etag", "lastModified", "lastSuccessAt"}));
  EXPECT_EQ(state.member("lastCheckedAt").asInt(), now);
  EXPECT_EQ(state.member("nextPollAt").asInt(), now + 60'000);
  // A 304 counts as a success, although it brings no document.
  EXPECT_EQ(state.member("lastSuccessAt").asInt(), now);
  EXPECT_EQ(state.member("etag").asString(), "\"e1\"");
  EXPECT_EQ(state.member("lastModified").asString(), "Tue, 10 Jun 2003 04:00:00 GMT");
  EXPECT_EQ(state.member("seen").size(), 1u);
}

// The second poll has nothing to make it conditional and is a full download again.
TEST_F(FeedPollTest, ResponsesWithoutValidatorsStoreNullAndSendNoConditionalHeaders) {
  site.on("/feed", httpReply(200, rss({"a"}, "")));
  configure({feedOf(url, 60)});
  poller().tick();
  clock.advance(60'000);
  poller().tick();
  auto requests = site.requests("/feed");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[1].header("If-None-Match"));
  EXPECT_FALSE(requests[1].header("If-Modified-Since"));
  Json state = feedState();
  EXPECT_TRUE(state.member("etag").isNull());
  EXPECT_TRUE(state.member("lastModified").isNull());
  EXPECT_EQ(state.member("siteUrl").asString(), "");  // the document names no site link
}

// A state without "archived" is polled as if it had no validators, although "initialized" is true:
// a 304 would bring no entries to work with. The full download then sets "archived", and from the
// next poll on conditional headers are sent again.
TEST_F(FeedPollTest, AFeedStateOfTheOlderLayoutGetsOneUnconditionalDownload) {
  // Written before start: "archived" absent, validators stored.
  writeFile(statePath(), "{\"feeds\": {\"" + url +
                             "\": {\"initialized\": true, \"seen\": {}, \"etag\": \"\\\"old\\\"\", "
                             "\"lastModified\": \"Mon, 01 Jan 2024 00:00:00 GMT\"}}, \"pending\": []}");
  site.on("/feed", httpReply(200, rss({"a"}), {{"ETag", "\"new\""}}));
  configure({feedOf(url, 60)});
  poller().tick();
  clock.advance(60'000);
  poller().tick();
  auto requests = site.requests("/feed");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].header("If-None-Match"));
  EXPECT_FALSE(requests[0].header("If-Modified-Since"));
  EXPECT_EQ(requests[1].header("If-None-Match"), "\"new\"");
  // The new reply had no Last-Modified, so the old stored date is gone too and does not live on
  // beside the new ETag.
  EXPECT_FALSE(requests[1].header("If-Modified-Since"));
  EXPECT_TRUE(feedState().member("archived").asBool());
}

// Without an interval in the configuration the next poll comes after 900'000 ms. Retry-After can
// only lengthen that wait: 7200 seconds give 7'200'000 ms, while 60 seconds are less than the
// normal wait and change nothing. On a 500 the header is ignored.
TEST_F(FeedPollTest, StoresAndPrintsFailuresAndHonoursRetryAfterOnlyFor429And503) {
  struct Case {
    std::string reply;
    std::string error;
    std::int64_t nextPoll;  // after now
  };
  // One byte more than the limit, the smallest body that must be refused.
  const std::string big(limits::kMaxFeedDownloadBytes + 1, 'x');
  const std::string overCap =
      "ArgumentError: Buffering capacity " + std::to_string(limits::kMaxFeedDownloadBytes) + " exceeded";
  const std::vector<Case> cases = {
      {httpReply(304, ""), "Feed returned HTTP 304", 900'000},  // 304 before any success
      {httpReply(429, "", {{"Retry-After", "7200"}}), "Feed returned HTTP 429", 7'200'000},
      {httpReply(503, "", {{"Retry-After", "60"}}), "Feed returned HTTP 503", 900'000},
      {httpReply(429, ""), "Feed returned HTTP 429", 900'000},
      {httpReply(500, "", {{"Retry-After", "7200"}}), "Feed returned HTTP 500", 900'000},
      {httpReply(200, big), overCap, 900'000},
      {httpReply(200, "<html>not a feed</html>"), "Invalid document", 900'000},
  };
  // All rows share one feed and one poller, so state carries over from row to row. That works
  // because no row succeeds: the first good download would turn "initialized" on for the rest.
  configure({feedOf(url)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    site.on("/feed", c.reply);
    // Longer than the longest wait in the table, 7'200'000 ms, so the feed is due again in every
    // row.
    clock.advance(10'000'000);
    poller().tick();
    Json state = feedState();
    EXPECT_EQ(state.member("error").asString(), c.error);
    EXPECT_EQ(state.member("nextPollAt").asInt(), clock.now() + c.nextPoll);
    EXPECT_EQ(state.member("lastCheckedAt").asInt(), clock.now());
    EXPECT_FALSE(state.member("initialized").asBool());
    EXPECT_EQ(errLines().back(), "Feed fetch failed (" + url + "): " + c.error);
  }
  // The next good download removes the error.
  site.on("/feed", httpReply(200, rss({"a"})));
  clock.advance(10'000'000);
  poller().tick();
  // The member is removed, not set to null.
  EXPECT_FALSE(feedState().contains("error"));
  EXPECT_TRUE(feedState().member("initialized").asBool());
}

// A failure adds its error beside the earlier findings. If it dropped "seen", known entries could
// pass for new ones at the next good poll; if it dropped the validators, that poll would be a full
// download.
TEST_F(FeedPollTest, AFailedPollAfterSuccessKeepsWhatItHad) {
  site.on("/feed", httpReply(200, rss({"a"}), {{"ETag", "\"e1\""}}));
  configure({feedOf(url)});
  poller().tick();
  Json before = feedState();
  site.on("/feed", httpReply(500, ""));
  clock.advance(900'000);
  poller().tick();
  Json after = feedState();
  for (const char* kept : {"initialized", "seen", "etag", "lastModified", "siteUrl", "lastSuccessAt"}) {
    EXPECT_EQ(after.member(kept), before.member(kept)) << kept;
  }
  EXPECT_EQ(after.member("error").asString(), "Feed returned HTTP 500");
}

// Header bytes are read as Latin-1, one byte for one code point: byte E9 is stored as U+00E9 and
// goes out as byte E9 again. Sending the stored text as UTF-8 would give two bytes, and the server
// would no longer recognise its own validator.
TEST_F(FeedPollTest, ValidatorsAreLatin1TextAndGoBackAsTheSameBytes) {
  struct Case {
    std::string name;       // the response header
    std::string received;   // its value's bytes
    Json stored;            // in the feed state
    std::optional<std::string> sentBack;  // the conditional header's bytes at the next poll
  };
  const std::vector<Case> cases = {
      {"ETag", "\"caf\xE9\"", Json("\"caf\u00E9\""), "\"caf\xE9\""},
      {"Last-Modified", "Di, 10 J\xE4n 2003", Json("Di, 10 J\u00E4n 2003"), "Di, 10 J\xE4n 2003"},
      // A bare CR cannot go back unchanged: the feed is polled without it.
      {"ETag", "a\rb", Json(), std::nullopt},
      {"Last-Modified", "a\rb", Json(), std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    // A path for each row keeps its requests and its feed state apart from the other rows, so the
    // count of three below holds for every row.
    const std::string path = "/validator" + std::to_string(i);
    const std::string feedUrl = site.url(path);
    site.on(path, httpReply(200, rss({"a"}), {{c.name, c.received}}));
    configure({feedOf(feedUrl, 60)});
    poller().tick();
    Json state = stateFile().member("feeds").member(feedUrl);
    // The pointer from find is dereferenced, so the member has to be present even where the
    // expected value is null.
    EXPECT_EQ(*state.find(c.name == "ETag" ? "etag" : "lastModified"), c.stored) << JsonCodec::toText(state);

    site.on(path, httpReply(200, rss({"a"})));
    // The first of these polls sends back what was stored. The second shows that polling goes on
    // normally afterwards, also for the rows whose validator was dropped.
    for (int poll = 0; poll < 2; ++poll) {
      clock.advance(60'000);
      poller().tick();
    }
    auto requests = site.requests(path);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].header(c.name == "ETag" ? "If-None-Match" : "If-Modified-Since"), c.sentBack);
    state = stateFile().member("feeds").member(feedUrl);
    EXPECT_FALSE(state.contains("error")) << JsonCodec::toText(state);
    EXPECT_EQ(state.member("lastSuccessAt").asInt(), clock.now());
  }
}

// The file says "archived": true, so the rule for older layouts does not apply here. The headers
// are missing only because neither value can be sent. The poll still runs, without conditions, and
// its reply replaces both values.
TEST_F(FeedPollTest, AStoredValidatorThatCannotBeSentIsLeftOut) {
  // From an older file: a code point above U+00FF has no single byte.
  writeFile(statePath(), "{\"feeds\": {\"" + url +
                             "\": {\"initialized\": true, \"seen\": {}, \"archived\": true, "
                             "\"etag\": \"\\\"\u20AC\\\"\", \"lastModified\": \"a\\rb\"}}, \"pending\": []}");
  site.on("/feed", httpReply(200, rss({"a"}), {{"ETag", "\"e2\""}}));
  configure({feedOf(url, 60)});
  poller().tick();
  auto requests = site.requests("/feed");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].header("If-None-Match"));
  EXPECT_FALSE(requests[0].header("If-Modified-Since"));
  EXPECT_FALSE(feedState().contains("error"));
  EXPECT_EQ(feedState().member("etag").asString(), "\"e2\"");
}

// A 304 lies in the 3xx range, but its Location must not be followed like that of a redirect.
TEST_F(FeedPollTest, A304WithALocationIsNotModified) {
  site.on("/feed", httpReply(200, rss({"a"})));
  configure({feedOf(url, 60)});
  poller().tick();
  site.on("/feed", httpReply(304, "", {{"Location", site.url("/elsewhere")}}));
  clock.advance(60'000);
  poller().tick();
  EXPECT_EQ(site.requests("/elsewhere").size(), 0u);
  EXPECT_FALSE(feedState().contains("error"));
  EXPECT_EQ(feedState().member("lastSuccessAt").asInt(), clock.now());
}

// The icon imports see what the latest poll that got a feed found: its site
// link together with where it connected, replaced together; a link kept from
// an earlier run has nothing to vouch for it.
TEST(SiteLinks, HoldWhatTheLatestPollThatGotAFeedFound) {
  SiteLinks links;
  const std::string feed = "http://feed.example/rss";
  // A feed nobody has reported has no link at all, which is different from the empty link further
  // down.
  EXPECT_EQ(links.siteLink(feed), std::nullopt);
  EXPECT_EQ(links.findings(feed).feedAddress, std::nullopt);
  EXPECT_FALSE(links.findings(feed).polled);
  links.putKept(feed, "http://kept.example/");
  EXPECT_EQ(links.findings(feed).siteLink, "http://kept.example/");
  EXPECT_EQ(links.findings(feed).feedAddress, std::nullopt);
  EXPECT_FALSE(links.findings(feed).polled);

  const IpEndpoint first{*parseIpAddress("127.0.0.1"), 8081};
  links.putPolled(feed, "http://site.example/", first);
  // Both values are replaced as a pair. Keeping the first address here would join it to a link
  // that was not found with it.
  links.putPolled(feed, "", std::nullopt);  // a poll whose feed a redirect brought
  // An empty link means that the feed was read and names no site; nullopt means that nothing is
  // known.
  EXPECT_EQ(links.siteLink(feed), "");
  EXPECT_EQ(links.findings(feed).siteLink, "");
  EXPECT_EQ(links.findings(feed).feedAddress, std::nullopt);
  EXPECT_TRUE(links.findings(feed).polled);
  const IpEndpoint moved{*parseIpAddress("203.0.113.7"), 8081};
  links.putPolled(feed, "http://moved.example/", moved);
  EXPECT_EQ(links.findings(feed).siteLink, "http://moved.example/");
  EXPECT_EQ(links.findings(feed).feedAddress, moved);
  EXPECT_FALSE(links.findings("http://other.example/").polled);
}

// After a restart, an intranet feed that is not yet due and has no icon: its
// import meets the feed's own local address, which no poll of this run has
// opened yet. The line says so; the import waits for the feed's first poll
// of this run (a full download, since a 304 gets no feed) and runs right
// after it, not a day later.
TEST_F(FeedPollTest, AnImportThatMeetsTheFeedsOwnAddressBeforeItsFirstPollRunsRightAfterIt) {
  // The feed answers 304 to any request that carries a validator, so a conditional poll after the
  // restart would get no document. It names no site link, which leaves the root of its own address
  // for the icon import.
  site.on("/feed", [](const ReceivedRequest& request) {
    return request.header("If-None-Match") ? httpReply(304, "") : httpReply(200, rss({"a"}, ""), {{"ETag", "\"e1\""}});
  });
  // An hour between polls, so that the feed is not due when the second run starts a minute later.
  configure({feedOf(url, 3600)});
  const std::string failed = "Unable to import feed icon (" + url + "): ";
  poller().tick();
  // The import finishes in its own time after tick returns, so its line has to be waited for.
  ASSERT_TRUE(waitFor([&] { return console.errText().find(failed) != std::string::npos; }));
  dropPoller();
  // Set only after the first run has ended, so that run cannot find an icon.
  site.on("/favicon.ico", httpReply(200, "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'/>"));

  // The console still holds the first run's failure, which starts with the same words. Only text
  // after this point belongs to the second run.
  const std::size_t before = console.errText().size();
  auto said = [&] { return console.errText().substr(before); };
  clock.advance(60'000);
  poller().tick();
  ASSERT_TRUE(waitFor([&] { return said().find(failed) != std::string::npos; }));
  EXPECT_NE(said().find(site.url("/") + ": IoError: Refusing to connect to a local address: 127.0.0.1"),
            std::string::npos)
      << said();
  EXPECT_NE(said().find("; tried again after the feed's first successful poll since the start"), std::string::npos)
      << said();
  // Taken after the refusal, which happens before any connection is made.
  const std::size_t requests = site.requestCount();
  for (int step = 0; step < 3; ++step) {
    clock.advance(1000);
    poller().tick();
  }
  EXPECT_EQ(site.requestCount(), requests);  // neither a poll nor another import

  clock.advance(3600'000);
  poller().tick();
  ASSERT_EQ(site.requests("/feed").size(), 2u);
  // The ETag from the first run is stored, yet it is not sent, because this run still needs a full
  // download.
  EXPECT_FALSE(site.requests("/feed")[1].header("If-None-Match"));
  // Icon files are named after the hash of the feed's URL.
  const std::filesystem::path icon = dir / "res" / (sha256Hex(url) + ".png");
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(icon); })) << said();
  // The refused attempt never reached the site, so it does not count here.
  EXPECT_EQ(site.requests("/favicon.ico").size(), 2u);  // one import in each run
}

// Unlike the reader's own title function, this one trims the text and gives an empty string for a
// missing title. Failures reach the caller as exceptions.
TEST_F(FeedPollTest, TheTitleLookUpTrimsAndPassesFailuresOn) {
  site.on("/titled", httpReply(200, "<rss version=\"2.0\"><channel><title>\n  News \t</title></channel></rss>"));
  site.on("/untitled", httpReply(200, "<rss version=\"2.0\"><channel></channel></rss>"));
  site.on("/missing", httpReply(404, ""));
  EXPECT_EQ(poller().feedTitle(site.url("/titled")), "News");
  EXPECT_EQ(poller().feedTitle(site.url("/untitled")), "");
  try {
    poller().feedTitle(site.url("/missing"));
    ADD_FAILURE() << "no failure";
  } catch (const IoError& e) {
    EXPECT_EQ(*e.message(), "Feed returned HTTP 404");
  }
  // Replacing the first four characters turns "http" into "ftp", a scheme the look-up refuses.
  EXPECT_THROW(poller().feedTitle(site.url("/titled").replace(0, 4, "ftp")), ExchangeError);
}

}  // namespace
}  // namespace tidecaster::testing
