// Addresses that a remote document chose (redirect hops, site pages, icon
// links, manifests) never reach the service's own host or its networks, unless
// the operator's own URL points there.
//
// These tests need an address that counts as public. CTest runs this binary in
// a network namespace of its own (unshare -n) in which 203.0.113.7 is one more
// address of the loopback interface: the "public" site listens there, and the
// canaries on 127.0.0.1 and [::1] count every connection they are offered. The
// interface also carries 203.0.113.8 (another public host) and one address of
// each kind of local target below, and fixtures/local_targets.hosts is the
// namespace's hosts file.
#include <filesystem>
#include <sstream>

#include "core/hash.h"
#include "icons/feed_icons.h"
#include "poller_test_support.h"
#include "testing/temp_dir.h"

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
  // The notes of an import of the feed that must fail.
  std::string failedImport(const FeedIcons& icons) const {
    try {
      icons.importIcon(feed);
    } catch (const IoError& e) {
      return *e.message();
    }
    ADD_FAILURE() << "imported";
    return "";
  }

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

  std::string notes = failedImport(icons);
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

// Ranges that are neither loopback nor private, and IPv6 forms that carry a
// local IPv4 address, each as an icon link and as a redirect hop.
TEST_F(LocalTargetTest, IconLinksReachNoKindOfLocalTarget) {
  HttpClient client;
  client.start();
  MapLinks links({});
  FeedIcons icons(dir / "res", client, links);
  for (const char* address : {"100.100.100.200", "198.18.0.1", "192.0.0.1", "240.0.0.1", "169.254.169.254", "fec0::1",
                              "::127.0.0.1", "64:ff9b::7f00:1", "2002:7f00:1::"}) {
    SCOPED_TRACE(address);
    TestHttpServer target(answer, address);
    site.on("/", httpReply(200, "<link rel=icon sizes=64x64 href=" + target.url("/direct.svg") + ">" +
                                    "<link rel=icon href=/hop.svg>"));
    site.on("/hop.svg", httpReply(307, "", {{"Location", target.url("/hop.svg")}}));
    std::string notes = failedImport(icons);
    for (const std::string& refused : {target.url("/direct.svg"), site.url("/hop.svg")}) {
      EXPECT_NE(notes.find(refused + ": " + kRefusal + address), std::string::npos) << refused << " in " << notes;
    }
    EXPECT_EQ(target.connections(), 0);
  }
}

// The feed's own address lifts the rule for its icons, but only the address
// and port that its poll connected to. In the hosts file mixed.test names
// 127.0.0.1 and 203.0.113.7, local.test only 127.0.0.1.
TEST_F(LocalTargetTest, AFeedOpensOnlyTheAddressAndPortItsPollConnectedTo) {
  TestHttpServer metadata(answer, "169.254.169.254");
  const std::string p19 = metadata.url("/p19");
  LocalSite local;  // 127.0.0.1
  // The mixed feed's site, at a port that nothing holds on 127.0.0.1: its
  // poll tries 127.0.0.1 first, finds nothing there and connects to the
  // public address.
  auto portOf = [](const LocalSite& s) { return s.url("").substr(s.url("").rfind(':')); };
  auto mixed = std::make_unique<LocalSite>(kPublicAddress);
  while (portOf(*mixed) == portOf(local) || portOf(*mixed) == ":" + std::to_string(canary.port())) {
    mixed = std::make_unique<LocalSite>(kPublicAddress);
  }
  const std::string mixedFeed = "http://mixed.test" + portOf(*mixed) + "/feed";
  const std::string localFeed = "http://local.test" + portOf(local) + "/feed";

  // The mixed feed names a site on another public host, whose page names a
  // local address as its icon.
  LocalSite other("203.0.113.8");
  other.on("/", httpReply(200, "<link rel=icon href=" + p19 + ">"));
  mixed->on("/feed", httpReply(200, rss({"a"}, other.url("/"))));
  // The local feed's root page names its own icon, a local address on another
  // host and one on another port of its own host.
  local.on("/feed", httpReply(200, rss({"a"}, "")));
  local.on("/", httpReply(200, "<link rel=icon sizes=512x512 href=" + p19 + ">" + "<link rel=icon sizes=256x256 href=" +
                                   canary.url("/other-port.svg") + ">" + "<link rel=icon href=/icon.svg>"));
  local.on("/icon.svg", httpReply(200, kSvgIcon));

  configure({feedOf(mixedFeed), feedOf(localFeed)});
  poller().tick();
  const std::string failed = "Unable to import feed icon (" + mixedFeed + "): ";
  ASSERT_TRUE(waitFor([&] { return console.errText().find(failed) != std::string::npos; })) << console.errText();
  const std::filesystem::path localIcon = dir / "res" / (sha256Hex(localFeed) + ".png");
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(localIcon); })) << console.errText();

  const std::string err = console.errText();
  EXPECT_NE(err.find(p19 + ": " + kRefusal + "169.254.169.254"), std::string::npos) << err;
  EXPECT_EQ(metadata.connections(), 0);
  EXPECT_EQ(canaryConnections(), 0);
  EXPECT_EQ(local.requests("/icon.svg").size(), 1u);
  for (const std::string& url : {mixedFeed, localFeed}) {
    EXPECT_FALSE(stateFile().member("feeds").find(url)->contains("error")) << url;
  }
}

// The hosts file of the test's mount namespace, rewritten for a while: the
// original comes back at the end of the test.
class HostsFile {
 public:
  HostsFile() : original_(readFile("/etc/hosts")) {}
  ~HostsFile() { writeFile("/etc/hosts", original_); }
  // Points name at address, in place of any line that named it.
  void point(const std::string& name, const std::string& address) {
    std::istringstream lines(original_);
    std::string text;
    for (std::string line; std::getline(lines, line);) {
      if (!line.ends_with(" " + name)) text += line + "\n";
    }
    writeFile("/etc/hosts", text + address + " " + name + "\n");
  }

 private:
  std::string original_;
};

// Only a poll of this run that got a feed from the feed URL's own connection
// opens that address to the feed's icons, and only for what that poll found.
// evil.test first resolves to a public address, whose feed names a local
// page as its site link. Then the name is pointed at 127.0.0.1, where a local
// service holds the same port and answers the poll with no feed: the kept
// site link must stay public-only, whatever that answer was.
TEST_F(LocalTargetTest, ASiteLinkKeptFromAnotherPollNeverReachesTheAddressOfALaterOne) {
  const std::string localPage = "/admin/reboot?now=1";
  for (const std::string& answer : {httpReply(200, "<html>not a feed</html>"), httpReply(304, ""),
                                     httpReply(503, "", {{"Retry-After", "5"}})}) {
    SCOPED_TRACE(answer.substr(0, answer.find('\r')));
    dropPoller();
    std::filesystem::remove_all(dir / "state.json");
    HostsFile hosts;
    // The local service and the public site on one port.
    std::unique_ptr<LocalSite> local;
    std::unique_ptr<LocalSite> remote;
    for (int tries = 0; !remote && tries < 20; ++tries) {
      local = std::make_unique<LocalSite>();
      try {
        remote = std::make_unique<LocalSite>(kPublicAddress, local->port());
      } catch (const std::runtime_error&) {
        // That port is taken on the public address: another one.
      }
    }
    ASSERT_TRUE(remote);
    const std::string port = std::to_string(local->port());
    local->on("/feed", answer);
    local->on(localPage, httpReply(200, "rebooting"));
    const std::string feedUrl = "http://evil.test:" + port + "/feed";
    remote->on("/feed", httpReply(200, rss({"a"}, "http://127.0.0.1:" + port + localPage), {{"ETag", "\"v1\""}}));
    configure({feedOf(feedUrl, 60)});
    poller().tick();
    ASSERT_EQ(remote->requests("/feed").size(), 1u);
    dropPoller();

    hosts.point("evil.test", "127.0.0.1");
    clock.advance(60'000);
    const std::size_t before = console.errText().size();
    auto said = [&] { return console.errText().substr(before); };
    poller().tick();
    ASSERT_TRUE(waitFor([&] { return said().find("Unable to import feed icon (" + feedUrl + ")") != std::string::npos; }));
    dropPoller();
    EXPECT_EQ(local->requests("/feed").size(), 1u);
    EXPECT_EQ(local->requests(localPage).size(), 0u);
    EXPECT_NE(said().find("http://127.0.0.1:" + port + localPage + ": " + kRefusal + "127.0.0.1"), std::string::npos)
        << said();
  }
}

// A local feed URL whose server redirects the poll to a public host: the feed
// that comes back was written there, and opens the local address to nothing.
TEST_F(LocalTargetTest, AFeedThatARedirectBroughtOpensNoAddress) {
  LocalSite local;
  const std::string localPage = "/admin/reboot?now=1";
  local.on("/feed", httpReply(307, "", {{"Location", site.url("/feed")}}));
  local.on(localPage, httpReply(200, "rebooting"));
  site.on("/feed", httpReply(200, rss({"a"}, local.url(localPage))));
  const std::string feedUrl = local.url("/feed");
  configure({feedOf(feedUrl)});
  poller().tick();
  EXPECT_FALSE(stateFile().member("feeds").find(feedUrl)->contains("error"));
  ASSERT_TRUE(waitFor([&] {
    return console.errText().find("Unable to import feed icon (" + feedUrl + ")") != std::string::npos;
  }));
  EXPECT_EQ(local.requests(localPage).size(), 0u);
  EXPECT_NE(console.errText().find(local.url(localPage) + ": " + kRefusal + "127.0.0.1"), std::string::npos)
      << console.errText();
}

}  // namespace
}  // namespace tidecaster::testing
