// One import against a local site: discovery on the site page and the root
// page with their manifests, ranking, the favicon.ico fallbacks, the download
// limit, the notes, and the page download rules.
#include "icons/icon_import.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <filesystem>

#include "core/hash.h"
#include "core/json_codec.h"
#include "icon_fixtures.h"
#include "icon_site.h"
#include "icons/charset_text.h"
#include "icons/limits.h"

namespace tidecaster {
namespace {

using testing::failureOf;
using testing::httpHead;
using testing::httpReply;
using testing::IconSite;
using testing::TestHttpServer;

// This text ends the note of each download or inline icon below whose bytes are no picture the
// decoder takes.
const char* const kUnsupported = "Unsupported favicon format; expected ICO, PNG, or SVG";

// EVP_EncodeBlock writes four characters for every started group of three bytes and then a NUL,
// which is why the buffer has one more byte. It returns the length without that NUL, and the
// resize cuts it off. For 4 bytes the buffer holds 4 * 2 + 1 = 9 characters and the result has 8.
std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The message of a failure of the call, without its type.
template <typename Call>
std::string messageOf(Call call) {
  std::string failure = failureOf(call);
  // Cuts behind the first ": ", so "IoError: x: y" gives "x: y". The call has to fail with a text
  // of that form, since the position is not checked.
  return failure.substr(failure.find(": ") + 2);
}

// Each test gets its own site, directory and client, so the request log starts empty and no icon
// is left from another test. The feed address itself needs no handler: an import uses it to look
// up the site link, to name the file and to derive the fallback addresses.
class IconImportTest : public ::testing::Test {
 protected:
  // Runs once, before the first fixture and thus before any HttpClient of this suite is built.
  static void SetUpTestSuite() { HttpClient::globalInit(); }
  void SetUp() override {
    client.start();
    // Without this address every request to the site would be refused, because it listens on
    // 127.0.0.1.
    links.setFeedAddress(site.endpoint());  // the feeds live on the site
  }

  // Returns the failure as type and message, such as "IoError: " followed by the notes joined with
  // "; ". The tests compare it whole, so an extra, missing or reordered note shows up.
  std::string importFailure(const std::string& feedUrl) {
    return failureOf([&] { icons.importIcon(feedUrl); });
  }
  // The files of the icon directory.
  std::vector<std::string> files() const {
    // A directory iterator has no fixed order. The callers expect one name or none; a test with
    // several files would have to sort them.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    return names;
  }
  // Calls the download step alone, without discovery or ranking, and gives the site's own endpoint
  // as the local address it may reach.
  FeedIcons::Fetched fetch(std::string_view target, std::size_t cap, bool stopAtHeadEnd) {
    return icons.fetch(Uri::parse(site.url(target)), "text/html", cap, stopAtHeadEnd, site.endpoint(), {});
  }

  testing::TempDir dir;
  IconSite site;
  HttpClient client;
  testing::SiteLinks links;
  // Built from the directory, client and links, so it is declared after them: members are
  // constructed in this order and destroyed in reverse.
  FeedIcons icons{dir.path(), client, links};
  // Has no slash at the end, so expected notes append the whole target, as in origin +
  // "/favicon.ico".
  const std::string origin = site.origin();
};

TEST_F(IconImportTest, TakesTheBestRankedIconOfTheSitePageAndItsManifest) {
  const std::string feedUrl = site.url("/feeds/main.xml");
  // The blanks and the line break around the address have to be dropped before it is used.
  links.put(feedUrl, "  " + site.url("/site/") + "\n");
  site.serve("/site/",
             "<html><head><link rel=icon sizes=16x16 href=small.png><link rel=manifest href=/app.webmanifest>"
             "</head><body><link rel=icon sizes=128x128 href=/never.png>",
             "text/html; charset=utf-8");
  site.serve("/app.webmanifest", R"({"icons": [{"src": "/icons/big.png", "sizes": "192x192", "type": "image/png"}]})");
  site.serve("/icons/big.png", iconFixture("rgba8.png"), "image/png");

  icons.importIcon(feedUrl);

  // The exact list also shows what was not asked: the 16x16 icon, which ranks below the manifest's
  // 192x192 one, the link behind the head, the root page and the favicon.ico fallbacks.
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/site/", "/app.webmanifest", "/icons/big.png"}));
  EXPECT_EQ(site.request("/site/")->header("Accept"), "text/html, application/xhtml+xml;q=0.9, */*;q=0.1");
  EXPECT_EQ(site.request("/app.webmanifest")->header("Accept"),
            "application/manifest+json, application/json;q=0.9, */*;q=0.1");
  EXPECT_EQ(site.request("/icons/big.png")->header("Accept"), std::nullopt);

  // The file is named by the hash of the feed address, not of the site link or the icon address,
  // so a feed keeps its file name when its site changes.
  const std::string name = sha256Hex(feedUrl) + ".png";
  EXPECT_EQ(icons.iconPath(feedUrl), dir.path() / name);
  EXPECT_EQ(icons.relativePath(feedUrl), "res/" + name);
  // One name in the whole directory also means that writing left no temporary file behind.
  EXPECT_EQ(files(), std::vector<std::string>{name});
  // Compares the full permission set, so any bit for group or others fails the test.
  EXPECT_EQ(std::filesystem::status(dir / name).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The served fixture is 2x2, so these sizes show that the import scales the picture before
  // writing it.
  IconRaster written = IconRaster::readPng(testing::readFile(dir / name));
  EXPECT_EQ(written.width(), 128);
  EXPECT_EQ(written.height(), 128);
}

TEST_F(IconImportTest, NotesEveryFailureInOrder) {
  // With no site link stored, the import starts at the root page. The first fallback lies beside
  // the feed, at /feeds/favicon.ico, and the feed's query is not carried over to it.
  const std::string feedUrl = site.url("/feeds/a.xml?format=rss");
  site.serve("/favicon.ico", "not an icon");
  EXPECT_EQ(importFailure(feedUrl), "IoError: " + origin + "/: HTTP 404; " + origin + "/feeds/favicon.ico: HTTP 404; " +
                                        origin + "/favicon.ico: " + kUnsupported);
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/", "/feeds/favicon.ico", "/favicon.ico"}));
  EXPECT_TRUE(files().empty());
  // A feed address that does not parse fails the import with its own type instead of becoming a
  // note. The 17 characters cover the type and the first letter of the message, which leaves the
  // rest of the wording open.
  EXPECT_EQ(failureOf([&] { icons.importIcon("http://exa mple.com/"); }).substr(0, 17), "UriSyntaxError: I");
}

TEST_F(IconImportTest, SiteLinks) {
  site.serve("/", "<link rel=icon href=/favicon.ico>");
  site.serve("/favicon.ico", iconFixture("magick.ico"));

  // A site link naming the root page: one page download.
  const std::string rootFeed = site.url("/feed.xml");
  // The link has no path, yet it has to count as the same address as the root page "/", or that
  // page would be requested twice.
  links.put(rootFeed, origin);
  icons.importIcon(rootFeed);
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/", "/favicon.ico"}));

  // Characters beyond ASCII in a site link go out as escapes.
  const std::string unicodeFeed = site.url("/u.xml");
  // The two UTF-8 bytes C3 A9 go out as %C3%A9, and the relative i.png is resolved below the
  // escaped path.
  links.put(unicodeFeed, site.url("/caf\xC3\xA9/"));
  site.serve("/caf%C3%A9/", "<link rel=icon href=i.png>");
  site.serve("/caf%C3%A9/i.png", iconFixture("rgba8.png"));
  icons.importIcon(unicodeFeed);
  EXPECT_EQ(site.count("/caf%C3%A9/i.png"), 1u);

  // Links that name no HTTP(S) site, blank or not, give no note; one that is no
  // URI gives one.
  site.on("/favicon.ico", [](TestHttpServer::Exchange& e) { e.write(httpReply(404, "")); });
  std::string bad = "http://exa mple.com/";
  // The expected message comes from parsing the address without the leading blanks that its case
  // below adds.
  std::string badMessage = messageOf([&] { Uri::parse(bad); });
  struct Case {
    std::optional<std::string> link;
    std::string firstNote;
  };
  // The second case contains U+3000, so blank means more than ASCII white space. The fourth is an
  // HTTP address, but one with user information does not count as a site either.
  const Case cases[] = {{std::nullopt, ""},
                        {" \t\xE3\x80\x80\n", ""},
                        {"ftp://example.com/", ""},
                        {"http://user@example.com/", ""},
                        {"  " + bad, "site link: " + badMessage + "; "}};
  for (const Case& c : cases) {
    const std::string feedUrl = site.url("/f.xml");
    links.put(feedUrl, c.link);
    // The root page still links /favicon.ico, and for a feed at the top level both fallbacks are
    // that same address. It is downloaded once, hence a single 404 note after the optional first
    // one.
    EXPECT_EQ(importFailure(feedUrl), "IoError: " + c.firstNote + origin + "/favicon.ico: HTTP 404")
        << c.link.value_or("-");
  }
}

// Addresses that pages name are chosen by their sites: the only local target
// an import may reach is the address and port where the feed's poll connected.
TEST_F(IconImportTest, ReachesNoLocalTargetButTheOneTheFeedsPollConnectedTo) {
  IconSite other;  // another port of this host
  const std::string feedUrl = site.url("/feed.xml");
  // The larger icon ranks first, so the import has to get past its refusal before it reaches the
  // small one.
  site.serve("/", "<link rel=icon sizes=64x64 href=" + other.url("/big.png") + "><link rel=icon href=/small.png>");
  site.serve("/small.png", iconFixture("rgba8.png"));
  other.serve("/big.png", iconFixture("rgba8.png"));
  const std::string refusal = ": IoError: Refusing to connect to a local address: 127.0.0.1";

  links.setFeedAddress(std::nullopt);  // not polled yet
  EXPECT_EQ(importFailure(feedUrl), "IoError: " + origin + "/" + refusal + "; " + origin + "/favicon.ico" + refusal);
  // The host is the same and only the port differs, which is enough for a refusal.
  links.setFeedAddress(other.endpoint());
  EXPECT_EQ(importFailure(feedUrl), "IoError: " + origin + "/" + refusal + "; " + origin + "/favicon.ico" + refusal);
  // The refusals come before any request is sent, so the site has logged nothing so far.
  EXPECT_TRUE(site.targets().empty());

  links.setFeedAddress(site.endpoint());
  icons.importIcon(feedUrl);
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/", "/small.png"}));
  // The refused icon cost only a note: the import went on to /small.png, and the other port never
  // saw a request.
  EXPECT_TRUE(other.targets().empty());
}

TEST_F(IconImportTest, DownloadsEachAddressOnce) {
  const std::string feedUrl = site.url("/feeds/x.xml");
  links.put(feedUrl, site.url("/s/"));
  site.serve("/s/", "<link rel=icon href=/favicon.ico>");
  // Both links are other spellings of the address that already failed: one has its scheme in
  // capitals, the other a "/s/.." to be removed. The port is the part of the origin after its last
  // colon.
  site.serve("/", "<link rel=icon href=HTTP://127.0.0.1:" + origin.substr(origin.rfind(':') + 1) +
                      "/favicon.ico><link rel=icon href=/s/../favicon.ico>");
  site.serve("/favicon.ico", "junk");
  EXPECT_EQ(importFailure(feedUrl),
            "IoError: " + origin + "/favicon.ico: " + kUnsupported + "; " + origin + "/feeds/favicon.ico: HTTP 404");
  // The icon of the site page is tried before the root page is even loaded. After that, only the
  // fallback beside the feed is a new address.
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/s/", "/favicon.ico", "/", "/feeds/favicon.ico"}));
}

TEST_F(IconImportTest, RequestsAtMostEightIconDownloads) {
  std::string links10;
  // None of the ten links gives a size, so they rank equal and are tried in page order, /i1.png to
  // /i8.png.
  for (int i = 1; i <= 10; ++i) links10 += "<link rel=icon href=/i" + std::to_string(i) + ".png>";
  // The inline icons rank last (small rasters); they cost no download.
  site.serve("/", links10 + "<link rel=icon sizes=1x1 href='data:image/png;base64,QUJD'>");
  std::string expected = "IoError: ";
  constexpr int kDownloads = limits::kMaxIconDownloads;
  for (int i = 1; i <= kDownloads; ++i) expected += origin + "/i" + std::to_string(i) + ".png: HTTP 404; ";
  // The note about the limit stands where the ninth download would have been. The inline icon is
  // still tried after it, since it needs no request.
  expected += "stopped after " + std::to_string(kDownloads) + " icon downloads; inline icon: ";
  expected += kUnsupported;
  EXPECT_EQ(importFailure(site.url("/feed")), expected);
  // One page and eight icons: once the limit is reached, /favicon.ico is not requested.
  EXPECT_EQ(site.targets().size(), 1u + kDownloads);

  const std::string second = site.url("/second");
  links.put(second, site.url("/s2"));
  site.serve("/s2", links10 + "<link rel=icon sizes=1x1 href='data:image/png;base64," +
                        base64(iconFixture("rgba8.png")) + "'>");
  icons.importIcon(second);
  EXPECT_TRUE(icons.relativePath(second));
  // The log covers both imports, each with one page and eight icons. The limit therefore counts
  // per import, and the inline picture that succeeds spares the second one the root page.
  EXPECT_EQ(site.targets().size(), 9u + 9u);
}

TEST_F(IconImportTest, AFailedManifestKeepsTheIconsOfItsPage) {
  site.serve("/", "<link rel=manifest href=/m.json><link rel=icon href=/i.png>");
  // The repeated key is what makes this manifest fail. The expected message is taken from the same
  // parser, so the test does not fix its wording.
  site.serve("/m.json", R"({"icons": [], "icons": []})");
  site.serve("/i.png", "junk");
  std::string jsonMessage = messageOf([] { JsonCodec::parse(R"({"icons": [], "icons": []})"); });
  EXPECT_EQ(importFailure(site.url("/feed")), "IoError: " + origin + "/m.json: " + jsonMessage + "; " + origin +
                                                  "/i.png: " + kUnsupported + "; " + origin + "/favicon.ico: HTTP 404");

  // A blank manifest is one without icons; a missing one is a note.
  struct Case {
    std::string body;
    int status;
    std::string note;
  };
  const Case cases[] = {{" \r\n\t", 200, ""}, {"", 200, ""}, {"{}", 500, origin + "/m.json: HTTP 500; "}};
  for (const Case& c : cases) {
    // Replaces the handler of the previous round. The reply is copied into the handler, which the
    // server calls only during the import below.
    site.on("/m.json", [reply = httpReply(c.status, c.body)](TestHttpServer::Exchange& e) { e.write(reply); });
    EXPECT_EQ(importFailure(site.url("/feed")),
              "IoError: " + c.note + origin + "/i.png: " + kUnsupported + "; " + origin + "/favicon.ico: HTTP 404");
  }
}

// Each relative address is resolved against the last address of a redirect chain. With the
// requested addresses instead, the manifest would be looked for at /app.json and its icon at
// /deep/big.png.
TEST_F(IconImportTest, ResolvesAgainstTheAddressAfterRedirects) {
  const std::string feedUrl = site.url("/feed");
  links.put(feedUrl, site.url("/go"));
  site.on("/go", [](TestHttpServer::Exchange& e) {
    e.write(httpReply(302, "", {{"Location", "/deep/page.html"}}));
  });
  site.serve("/deep/page.html", "<link rel=manifest href=app.json><link rel=icon href=icon.png>");
  site.on("/deep/app.json", [](TestHttpServer::Exchange& e) {
    e.write(httpReply(301, "", {{"Location", "/other/app.json"}}));
  });
  site.serve("/other/app.json", R"({"icons": [{"src": "big.png", "sizes": "256x256"}]})");
  site.serve("/other/big.png", iconFixture("rgba8.png"));
  icons.importIcon(feedUrl);
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/go", "/deep/page.html", "/deep/app.json", "/other/app.json",
                                                      "/other/big.png"}));
}

TEST_F(IconImportTest, HostilePagesAndManifestsEndInNotes) {
  // A huge page of links: eight downloads, then the fallbacks are not asked.
  std::string page = "<head>";
  // The manifest link comes after about 500000 bytes of icon links, so the page cap has to leave
  // room for it, as the note checked below shows.
  for (int i = 0; page.size() < 500000; ++i) page += "<link rel=icon href=/x" + std::to_string(i) + ".png>";
  site.serve("/", page + "<link rel=manifest href=/deep.json>");
  // Tests both depth and length: the text is longer than the 262144 bytes kept of a manifest and
  // opens arrays without closing one. It has to end in a note, not exhaust the parser.
  std::string deep(300000, '[');
  site.serve("/deep.json", deep);
  std::string failure = importFailure(site.url("/feed"));
  EXPECT_NE(failure.find(origin + "/deep.json: "), std::string::npos) << failure.substr(0, 300);
  EXPECT_NE(failure.find("stopped after " + std::to_string(limits::kMaxIconDownloads) + " icon downloads"),
            std::string::npos);
  EXPECT_EQ(site.targets().size(), 1u + 1u + limits::kMaxIconDownloads);

  // A manifest without end is cut at 256 KiB and fails to parse.
  site.serve("/", "<link rel=manifest href=/endless.json>");
  site.on("/endless.json", [](TestHttpServer::Exchange& e) {
    e.write(httpHead(200, {{"Transfer-Encoding", "chunked"}}));
    // The chunk size is hexadecimal: 2000 stands for 8192 bytes, so the cap is reached after 32 of
    // the 1000 chunks. No final chunk follows, and the import has to end the transfer itself.
    std::string chunk = "2000\r\n" + std::string(0x2000, '[') + "\r\n";
    for (int i = 0; i < 1000; ++i) e.write(chunk);
    e.waitForClose();
  });
  // Parses exactly as many brackets as the cap lets through, to get the message the cut manifest
  // must give.
  const std::string cut = messageOf([] { JsonCodec::parse(std::string(limits::kMaxManifestBytes, '[')); });
  EXPECT_EQ(importFailure(site.url("/feed")),
            "IoError: " + origin + "/endless.json: " + cut + "; " + origin + "/favicon.ico: HTTP 404");
}

TEST_F(IconImportTest, PageDownloadsStopAtTheHeadEndOrTheCap) {
  site.serve("/long", std::string(600000, 'a'), "text/html");
  FeedIcons::Fetched long_ = fetch("/long", limits::kMaxSitePageBytes, true);
  EXPECT_EQ(long_.status, 200);
  // Reaching the cap is no failure: the status stays 200 and the body is exactly the first part.
  EXPECT_EQ(long_.body.size(), limits::kMaxSitePageBytes);
  EXPECT_EQ(long_.contentType, "text/html");
  EXPECT_EQ(long_.uri, Uri::parse(site.url("/long")));

  // Bodies that never end: the cap, or the end of the head, ends the read.
  site.on("/endless", [](TestHttpServer::Exchange& e) {
    e.write(httpHead(200, {{"Transfer-Encoding", "chunked"}}));
    std::string chunk = "1000\r\n" + std::string(0x1000, 'b') + "\r\n";
    for (int i = 0; i < 200; ++i) e.write(chunk);
    e.waitForClose();
  });
  // The cap falls inside the third chunk of 4096 bytes (8192 < 10000 < 12288), so the body has to
  // be cut within a chunk and not at its end.
  EXPECT_EQ(fetch("/endless", 10000, false).body, std::string(10000, 'b'));
  site.on("/head", [](TestHttpServer::Exchange& e) {
    // One chunk, and the body never ends.
    std::string chunks = testing::chunked("<html><HEAD><link rel=icon href=/i.png></head>", 1000);
    // The last five characters are the closing "0\r\n\r\n" of a chunked body. Without them the
    // response stays unfinished, and only the head end can stop the read.
    e.write(httpHead(200, {{"Transfer-Encoding", "chunked"}}) + chunks.substr(0, chunks.size() - 5));
    e.waitForClose();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch("/head", limits::kMaxSitePageBytes, true).body, "<html><HEAD><link rel=icon href=/i.png></head>");
  // The server waits for the client to close, so a read that missed the marker would hang on; the
  // bound turns that into a failure.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  // Other statuses keep no body.
  site.on("/gone", [](TestHttpServer::Exchange& e) { e.write(httpReply(410, "body")); });
  FeedIcons::Fetched gone = fetch("/gone", limits::kMaxSitePageBytes, true);
  EXPECT_EQ(gone.status, 410);
  EXPECT_EQ(gone.body, "");
}

TEST(HeadEndWatch, FindsMarkersAcrossChunks) {
  struct Case {
    std::vector<std::string> chunks;
    int endsAt;  // index of the chunk that shows the marker, -1 for none
  };
  // The markers are "</head" and "<body" in any letter case, without the closing bracket, which is
  // why "</headline>" counts. An empty chunk keeps a started match, while a foreign byte breaks
  // it. The split literal in the last case keeps the "d" out of the hex escape.
  const Case cases[] = {
      {{"<html><head><title>x</title></he", "ad><body>"}, 1},
      {{"<html><head></HEAD>"}, 0},
      {{"<", "B", "o", "D", "y"}, 4},
      {{"</headline>"}, 0},
      {{"</hea", "xd>", "<bod"}, -1},
      {{"</h", "", "ead"}, 2},
      {{"<bo", "\xE9" "dy>"}, -1},
  };
  for (const Case& c : cases) {
    HeadEndWatch watch;
    int endsAt = -1;
    // One watch sees all chunks of a case, because it carries a partial match from one chunk to
    // the next, and the loop ends at the first hit.
    for (std::size_t i = 0; i < c.chunks.size() && endsAt < 0; ++i) {
      if (watch.add(c.chunks[i])) endsAt = static_cast<int>(i);
    }
    EXPECT_EQ(endsAt, c.endsAt) << c.chunks[0];
  }
}

TEST(FetchedText, DecodesWithTheContentTypeCharset) {
  struct Case {
    std::optional<std::string> contentType;
    std::string body;
    std::string text;
  };
  // The last charset parameter with a known name wins, unknown ones are passed over, and UTF-8 is
  // the fallback. A blank before "=" spoils the parameter. Bytes that do not decode become U+FFFD:
  // C0 80 gives two, the cut-off E2 82 one. UTF-16 without a byte order mark is read as
  // big-endian, and its mark is dropped, while a UTF-8 mark stays. The UTF-16 bodies state their
  // length because they contain NULs.
  const Case cases[] = {
      {std::nullopt, "caf\xC3\xA9", "caf\xC3\xA9"},
      {"text/html; charset=\"ISO-8859-1\"", "caf\xE9", "caf\xC3\xA9"},
      {"text/html; charset=nonesuch", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"text/html; charset=UTF-8; charset=latin1", "caf\xE9", "caf\xC3\xA9"},
      {"text/html; charset=latin1; charset=bogus", "caf\xE9", "caf\xC3\xA9"},
      {"text/html; charset =latin1", "caf\xE9", "caf\xEF\xBF\xBD"},
      {"text/html;CHARSET=windows-1252", "\x80", "\xE2\x82\xAC"},
      {"text/html; charset=UTF-8//TRANSLIT", "\xE9", "\xEF\xBF\xBD"},
      {"text/html; charset=us-ascii", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
      {"text/html", "\xEF\xBB\xBF<a\xC0\x80>\xE2\x82", "\xEF\xBB\xBF<a\xEF\xBF\xBD\xEF\xBF\xBD>\xEF\xBF\xBD"},
      {"text/html; charset=utf-16", std::string("\0<\0a", 4), "<a"},
      {"text/html; charset=UTF-16", std::string("\xFF\xFE<\0a\0", 6), "<a"},
      {"text/html; charset=utf-16be", std::string("\0<\xD8\0\0a", 6), "<\xEF\xBF\xBD" "a"},
      // Beyond U+10FFFF, which iconv's UTF-8 reader lets through.
      {"text/html; charset=utf-8", "a\xF7\x84\x84\x84" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
  };
  for (const Case& c : cases) {
    FeedIcons::Fetched fetched{Uri::parse("http://h/"), 200, c.contentType, c.body};
    EXPECT_EQ(fetched.text(), c.text) << c.contentType.value_or("-");
  }
  EXPECT_TRUE(charset::isKnown("Shift_JIS"));
  EXPECT_FALSE(charset::isKnown(""));
  EXPECT_FALSE(charset::isKnown("-utf8"));
}

}  // namespace
}  // namespace tidecaster
