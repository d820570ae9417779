// Addresses that a remote document chose (redirect hops, site pages, icon
// links, manifests) never reach the service's own host or its networks, unless
// the operator's own URL points there.
//
// These tests need an address that counts as public. CTest runs this binary in
// a network namespace of its own (unshare -n) in which 203.0.113.7 is one more
// address of the loopback interface: the "public" site listens there, and the
// canaries on 127.0.0.1 and [::1] count every connection they are offered.
#include "icons/feed_icons.h"
#include "poller_test_support.h"

namespace tidecaster::testing {
namespace {

constexpr const char* kPublicAddress = "203.0.113.7";
constexpr const char* kRefusal = "IoError: Refusing to connect to a local address: ";
constexpr const char* kSvgIcon =
    "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'><rect width='16' height='16'/></svg>";

class MapLinks : public FeedIcons::SiteLookup {
 public:
  explicit MapLinks(std::map<std::string, std::string> links) : links_(std::move(links)) {}
  std::optional<std::string> siteLink(const std::string& feedUrl) const override {
    auto link = links_.find(feedUrl);
    return link == links_.end() ? std::nullopt : std::optional<std::string>(link->second);
  }

 private:
  std::map<std::string, std::string> links_;
};

class LocalTargetTest : public PollerTest {
 protected:
  int canaryConnections() const { return canary.connections() + canary6.connections(); }
  std::string localhostUrl(const std::string& path) const {
    return "http://localhost:" + std::to_string(canary.port()) + path;
  }

  static void answer(TestHttpServer::Exchange& exchange) { exchange.write(httpReply(200, kSvgIcon)); }

  LocalSite site{kPublicAddress};
  TestHttpServer canary{answer};
  TestHttpServer canary6{answer, "::1"};
  const std::string feed = site.url("/feed");
};

TEST_F(LocalTargetTest, RedirectsOfAPublicFeedNeverReachLocalAddresses) {
  struct Case {
    std::string location;
    std::string refused;  // "" when either loopback address may be named
  };
  const std::vector<Case> cases = {
      {canary.url("/canary"), "127.0.0.1"},
      {canary6.url("/canary"), "::1"},
      {localhostUrl("/canary"), ""},  // a name is judged by the address it leads to
  };
  configure({feedOf(feed, 60)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    site.on("/feed", httpReply(307, "", {{"Location", c.location}}));
    clock.advance(60'000);
    poller().tick();
    std::string error = stateFile().member("feeds").find(feed)->member("error").asString();
    EXPECT_TRUE(error.starts_with(kRefusal)) << error;
    if (!c.refused.empty()) {
      EXPECT_EQ(error, kRefusal + c.refused);
    }
    EXPECT_THROW(poller().feedTitle(feed), ExchangeError);
  }
  // A hop to another public address is followed.
  site.on("/feed", httpReply(307, "", {{"Location", site.url("/moved")}}));
  site.on("/moved", httpReply(200, rss({"a"}, "")));
  clock.advance(60'000);
  poller().tick();
  EXPECT_FALSE(stateFile().member("feeds").find(feed)->contains("error"));
  EXPECT_EQ(canaryConnections(), 0);
}

TEST_F(LocalTargetTest, IconsOfAPublicFeedNeverComeFromLocalAddresses) {
  site.on("/", httpReply(200, "<link rel=icon sizes=512x512 href=" + canary.url("/big.png") + ">" +
                                  "<link rel=icon sizes=256x256 href=" + canary6.url("/big.png") + ">" +
                                  "<link rel=apple-touch-icon href=" + localhostUrl("/apple.png") + ">" +
                                  "<link rel=icon sizes=200x200 href=/moved.png>" +
                                  "<link rel=icon href=/small.svg>" + "<link rel=manifest href=/app.json>"));
  site.on("/moved.png", httpReply(307, "", {{"Location", canary.url("/big.png")}}));
  site.on("/app.json", httpReply(200, R"({"icons": [{"src": ")" + canary.url("/m.png") + R"(", "sizes": "300x300"}]})"));
  HttpClient client;
  client.start();
  // The feed names a site page on a local address.
  MapLinks links(std::map<std::string, std::string>{{feed, canary.url("/page.html")}});
  FeedIcons icons(dir / "res", client, links);

  std::string notes;
  try {
    icons.importIcon(feed);
    ADD_FAILURE() << "imported";
  } catch (const IoError& e) {
    notes = *e.message();
  }
  for (const std::string& refused :
       {canary.url("/page.html"), canary.url("/m.png"), canary.url("/big.png"), canary6.url("/big.png"),
        localhostUrl("/apple.png"), site.url("/moved.png"), canary.url("/favicon.ico")}) {
    EXPECT_NE(notes.find(refused + ": " + kRefusal), std::string::npos) << refused << " in " << notes;
  }
  EXPECT_NE(notes.find(site.url("/small.svg") + ": HTTP 404"), std::string::npos) << notes;

  // The public icon still serves.
  site.on("/small.svg", httpReply(200, kSvgIcon));
  icons.importIcon(feed);
  EXPECT_TRUE(icons.relativePath(feed));
  EXPECT_EQ(canaryConnections(), 0);
}

}  // namespace
}  // namespace tidecaster::testing
