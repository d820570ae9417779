// Routing, security headers, embedded files, cached icons and the Host guard,
// over real connections.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "admin/admin_servlet.h"
#include "admin/embedded_files.h"
#include "admin_harness.h"
#include "core/console.h"

namespace tidecaster {
namespace {

using testing::AdminHarness;
using testing::errorOf;
using testing::RawResponse;

// Compared as a whole string, so a change in the order or spacing of the directives fails too.
constexpr const char* kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; frame-ancestors 'none'; "
    "base-uri 'none'; form-action 'self'";

// Checks the headers that successes and errors alike must carry. Only the cache rule varies:
// "no-store" unless the caller names another, as the tests of public icons do.
void expectSecurityHeaders(const RawResponse& reply, const std::string& cacheControl = "no-store") {
  EXPECT_EQ(reply.header("Cache-Control"), cacheControl);
  EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(reply.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(reply.header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(reply.header("Content-Security-Policy"), kCsp);
}

// One request and its expected answer. How resource is read depends on status: with 200 it names
// the embedded file whose bytes must come back, otherwise it is the text of the "error" member. A
// row that leaves out allow expects no Allow value.
struct RouteCase {
  const char* method;
  const char* path;
  bool session;
  int status;
  const char* contentType;
  const char* resource;  // embedded file served, or the error message
  const char* allow = "";
};

constexpr const char* kJson = "application/json;charset=utf-8";

// The rows fix the order of the checks. Without a session, known and unknown paths both answer
// 401, so the reply does not tell which exist. With one, a GET that finds nothing is 404, even on
// a path that takes only POST, while another method is 405 with the methods allowed there. Paths
// and methods match exactly: "/api/config/" is not "/api/config", so its Allow lacks PUT, and
// "get" is not GET. The GET rows are used again by the HEAD test, so a new one is checked there as
// well.
const RouteCase kRoutes[] = {
    // Open to anyone.
    {"GET", "/", false, 200, "text/html;charset=utf-8", "/admin/login.html"},
    {"GET", "/login.js", false, 200, "text/javascript;charset=utf-8", "/admin/login.js"},
    {"GET", "/style.css", false, 200, "text/css;charset=utf-8", "/admin/style.css"},
    {"GET", "/favicon.ico", false, 200, "image/x-icon", "/tidecaster.ico"},
    {"GET", "/libpng-license.txt", false, 200, "text/plain;charset=utf-8", "/libpng-LICENSE.txt"},
    {"GET", "/login.js", true, 200, "text/javascript;charset=utf-8", "/admin/login.js"},
    // The session gate.
    {"GET", "/app.js", false, 401, kJson, "Authentication required"},
    {"GET", "/api/config", false, 401, kJson, "Authentication required"},
    {"GET", "/api/session", false, 401, kJson, "Authentication required"},
    {"GET", "/login", false, 401, kJson, "Authentication required"},
    {"DELETE", "/api/config", false, 401, kJson, "Authentication required"},
    {"GET", "/nothing-here", false, 401, kJson, "Authentication required"},
    {"GET", "/res/" "0000000000000000000000000000000000000000000000000000000000000000.png", false, 401, kJson,
     "Authentication required"},
    // Signed in.
    {"GET", "/", true, 200, "text/html;charset=utf-8", "/admin/index.html"},
    {"GET", "/app.js", true, 200, "text/javascript;charset=utf-8", "/admin/app.js"},
    {"GET", "/api/config/", true, 404, kJson, "Not found"},
    {"GET", "/API/config", true, 404, kJson, "Not found"},
    {"GET", "/api/test-send", true, 404, kJson, "Not found"},
    {"GET", "/login", true, 404, kJson, "Not found"},
    {"GET", "/logout", true, 404, kJson, "Not found"},
    {"GET", "/nothing-here", true, 404, kJson, "Not found"},
    {"PUT", "/api/config/", true, 405, kJson, "Method not allowed", "GET, HEAD"},
    {"DELETE", "/api/config", true, 405, kJson, "Method not allowed", "GET, HEAD, PUT"},
    {"POST", "/api/settings", true, 405, kJson, "Method not allowed", "GET, HEAD, PUT"},
    {"get", "/api/config", true, 405, kJson, "Method not allowed", "GET, HEAD, PUT"},
    {"head", "/api/status", true, 405, kJson, "Method not allowed", "GET, HEAD"},
    {"PUT", "/api/status", true, 405, kJson, "Method not allowed", "GET, HEAD"},
    {"PUT", "/api/test-send", true, 405, kJson, "Method not allowed", "POST"},
    {"GET", "/api/feed-title", true, 404, kJson, "Not found"},
    {"DELETE", "/api/feed-title", true, 405, kJson, "Method not allowed", "POST"},
    {"PUT", "/login", true, 405, kJson, "Method not allowed", "GET, HEAD"},
    {"OPTIONS", "/logout", true, 405, kJson, "Method not allowed", "GET, HEAD"},
    {"POST", "/nothing-here", true, 405, kJson, "Method not allowed", "GET, HEAD"},
};

TEST(AdminRoutes, AnswerByMethodPathAndSession) {
  AdminHarness admin("secret");
  // One session serves all signed-in rows; the clock stands still here, so it cannot lapse on the
  // way.
  auto cookie = admin.signIn("secret");
  for (const RouteCase& c : kRoutes) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + (c.session ? " signed in" : ""));
    testing::Headers headers;
    if (c.session) headers.push_back(cookie);
    RawResponse reply = admin.send(c.method, c.path, headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("Content-Type"), c.contentType);
    EXPECT_EQ(reply.header("Allow"), c.allow);
    expectSecurityHeaders(reply);
    if (c.status == 200) {
      // Compares the whole body, so "/" must give the login page without a session and the index
      // page with one.
      EXPECT_EQ(reply.body, std::string(*embeddedFile(c.resource)));
    } else {
      EXPECT_EQ(errorOf(reply), c.resource);
    }
  }
}

// HEAD is answered as GET, without the body: the same status, type, length,
// cache rule and Allow, on every route a GET answers, signed in or not.
TEST(AdminRoutes, HeadAnswersAsGetWithoutTheBody) {
  AdminHarness admin("secret");
  // The form of a cached icon's name: 64 lowercase hexadecimal digits and ".png". The file is
  // written straight into the resource directory, as if it had been fetched before.
  std::string icon = std::string(64, 'a') + ".png";
  testing::writeFile(admin.store->resourceDirectory() / icon, "PNG bytes");
  auto cookie = admin.signIn("secret");
  struct Case {
    std::string path;
    bool session;
  };
  std::vector<Case> cases;
  for (const RouteCase& c : kRoutes) {
    // The std::string makes this compare text, not pointers. It is case-sensitive, so the "get"
    // row stays out.
    if (std::string(c.method) == "GET") cases.push_back({c.path, c.session});
  }
  // Routes that kRoutes does not ask for with a session, some with a query, so that HEAD is also
  // compared where the query shapes the answer.
  for (const char* path : {"/api/config", "/api/settings", "/api/status", "/api/session", "/api/entries?limit=2",
                           "/api/deliveries?failed=true", "/api/entries?limit=0", "/favicon.ico", "/style.css"}) {
    cases.push_back({path, true});
  }
  cases.push_back({"/res/" + icon, true});
  // No such file exists, so this pair compares the answers for a missing icon.
  cases.push_back({"/res/" + std::string(64, 'b') + ".png", true});
  // Captures by reference and sends both requests afresh, so the same lambda serves before and
  // after the public URL is set.
  auto compare = [&](const Case& c) {
    SCOPED_TRACE(c.path + (c.session ? " signed in" : ""));
    testing::Headers headers;
    if (c.session) headers.push_back(cookie);
    RawResponse get = admin.send("GET", c.path, headers);
    RawResponse head = admin.send("HEAD", c.path, headers);
    EXPECT_EQ(head.status, get.status);
    EXPECT_EQ(head.body, "");
    // HEAD must announce the length GET would send: 9 for the icon "PNG bytes", though its own
    // body is empty.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size()));
    for (const char* name : {"Content-Type", "Cache-Control", "Allow", "ETag", "Content-Security-Policy"}) {
      EXPECT_EQ(head.header(name), get.header(name)) << name;
    }
  };
  for (const Case& c : cases) compare(c);
  // With a public URL, icons are open to HEAD as to GET, with their cache rule.
  admin.store->save(admin.store->get()->withPublicUrl("https://tc.example/"));
  compare({"/res/" + icon, false});
  compare({"/res/" + std::string(64, 'b') + ".png", false});
  // compare() only shows that HEAD equals GET; this pins the value itself.
  EXPECT_EQ(admin.send("HEAD", "/res/" + icon).header("Cache-Control"), "public, max-age=86400");
}

// A HEAD passes the session test as a GET does, and renews the session.
TEST(AdminRoutes, HeadRenewsTheSession) {
  // The session is used exactly at its expiry, when it is still valid, and then one full lifetime
  // later. Had HEAD not renewed it, the GET would come at twice the lifetime after sign-in and get
  // 401.
  AdminHarness admin("secret");
  auto cookie = admin.signIn("secret");
  admin.advance(SessionTable::kLifetimeMillis);
  EXPECT_EQ(admin.send("HEAD", "/api/session", {cookie}).status, 200);
  admin.advance(SessionTable::kLifetimeMillis);
  EXPECT_EQ(admin.send("GET", "/api/session", {cookie}).status, 200);
}

TEST(AdminRoutes, JsonRepliesUseTheSharedLayout) {
  AdminHarness admin("secret");
  RawResponse reply = admin.send("GET", "/api/session", {admin.signIn("secret")});
  // The exact text matters: two spaces of indent, a space on both sides of the colon, "[ ]" for an
  // empty array and no newline at the end.
  EXPECT_EQ(reply.body, "{\n  \"passwordProtected\" : true\n}");
  reply = admin.send("GET", "/api/config", {admin.signIn("secret")});
  EXPECT_EQ(reply.body, "{\n  \"feeds\" : [ ],\n  \"webhooks\" : [ ]\n}");
  reply = admin.send("GET", "/api/status", {admin.signIn("secret")});
  EXPECT_EQ(reply.status, 200);
  // Only the status and type are checked here, not the body.
  EXPECT_EQ(reply.header("Content-Type"), kJson);
}

TEST(AdminRoutes, WithoutPasswordEveryRouteIsOpen) {
  AdminHarness admin(std::nullopt);
  RawResponse page = admin.send("GET", "/");
  // With no password there is nothing to sign in to, so "/" gives the index page, not the login
  // page.
  EXPECT_EQ(page.body, std::string(*embeddedFile("/admin/index.html")));
  EXPECT_EQ(admin.send("GET", "/app.js").status, 200);
  EXPECT_EQ(admin.send("GET", "/api/session").body, "{\n  \"passwordProtected\" : false\n}");
  // Open does not mean that any method is taken: the 405 and its Allow are those of a signed-in
  // client.
  RawResponse wrongMethod = admin.send("DELETE", "/api/settings");
  EXPECT_EQ(wrongMethod.status, 405);
  EXPECT_EQ(wrongMethod.header("Allow"), "GET, HEAD, PUT");
}

// Only requests addressed to this machine by a local name reach an open
// interface; with a password, any Host is served.
TEST(AdminRoutes, OpenInterfaceAnswersOnlyLocalHostNames) {
  AdminHarness open(std::nullopt, "tidebox");
  struct Case {
    const char* host;
    int status;
  } cases[] = {
      {"localhost", 200},       {"LocalHost:8080", 200},     {"localhost.", 200},  {"127.0.0.1", 200},
      {"127.3.4.5:99", 200},    {"[::1]:28215", 200},        {"tidebox:28215", 200}, {"TIDEBOX", 200},
      {"evil.example", 403},    {"localhost.evil.example", 403}, {"127.0.0.1.nip.example", 403},
      {"10.0.0.1", 403},        {"tidebox.example", 403},    {"localhost:x", 403},
  };
  // The accepted names show that letter case, a numeric port and a final dot after localhost do
  // not matter, and that all of 127.x.x.x counts as loopback. The refused ones show that a local
  // name must be the whole host, not its beginning, and that a port must be a number.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    RawResponse reply = open.send("GET", "/api/session", {{"Host", c.host}});
    EXPECT_EQ(reply.status, c.status);
    expectSecurityHeaders(reply);
    if (c.status == 403) {
      EXPECT_EQ(errorOf(reply), "Host not allowed");
    }
  }
  // No Host at all (HTTP/1.0) is refused too; so are the open files.
  RawResponse bare = testing::parseResponse(
      testing::rawExchange(open.port(), "GET /favicon.ico HTTP/1.0\r\n\r\n"));
  // The request is written by hand because send() adds a Host when it is given none.
  EXPECT_EQ(bare.status, 403);

  AdminHarness guarded("secret");
  EXPECT_EQ(guarded.send("GET", "/", {{"Host", "evil.example"}}).status, 200);
}

// A password-protected harness with one cached icon and, at first, no public URL, so that each
// test decides whether icons are open.
class AdminIcons : public ::testing::Test {
 protected:
  void SetUp() override {
    icon = std::string(64, 'a') + ".png";
    testing::writeFile(admin.store->resourceDirectory() / icon, "PNG bytes");
  }
  // Saves a changed copy of the current configuration. The running server follows it from the next
  // request on, without a restart.
  void setPublicUrl(const std::string& url) { admin.store->save(admin.store->get()->withPublicUrl(url)); }

  AdminHarness admin{"secret"};
  std::string icon;
};

TEST_F(AdminIcons, PublicUrlOpensIconsToEveryone) {
  // The same request before and after the URL is set, so the setting alone explains the change
  // from 401 to 200.
  EXPECT_EQ(admin.send("GET", "/res/" + icon).status, 401);
  setPublicUrl("https://tc.example/");
  RawResponse reply = admin.send("GET", "/res/" + icon);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "image/png");
  EXPECT_EQ(reply.body, "PNG bytes");
  expectSecurityHeaders(reply, "public, max-age=86400");
  RawResponse missing = admin.send("GET", "/res/" + std::string(64, 'b') + ".png");
  EXPECT_EQ(missing.status, 404);
  // The 404 for a missing icon carries the public cache rule too.
  expectSecurityHeaders(missing, "public, max-age=86400");
  // Only GET is open.
  EXPECT_EQ(admin.send("PUT", "/res/" + icon).status, 401);
}

TEST_F(AdminIcons, SignedInIconsStayUncached) {
  RawResponse reply = admin.send("GET", "/res/" + icon, {admin.signIn("secret")});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "PNG bytes");
  // Without a public URL an icon needs a session, so it keeps the default "no-store" and no shared
  // cache may hold it.
  expectSecurityHeaders(reply);
}

TEST_F(AdminIcons, OnlyRegularFilesWithExactNamesAreServed) {
  // Opens the route, so the 404s below come from the check of the name or file and not from the
  // session gate, which would answer 401.
  setPublicUrl("https://tc.example/");
  std::filesystem::path res = admin.store->resourceDirectory();
  std::string hex(64, 'c');
  // The link leads to a valid icon, so being a link is the only reason to refuse it.
  std::filesystem::create_symlink(res / icon, res / (std::string(64, 'd') + ".png"));
  std::filesystem::create_directory(res / (std::string(64, 'e') + ".png"));
  // Asserted because without the FIFO its name would give 404 merely for being absent, and the
  // test would prove nothing.
  ASSERT_EQ(mkfifo((res / (std::string(64, 'f') + ".png")).c_str(), 0600), 0);
  // These two files do exist, so their 404s come from the rule for names.
  testing::writeFile(res / (std::string(64, 'A') + ".png"), "upper");
  testing::writeFile(res / (std::string(64, 'a') + ".PNG"), "upper");
  // Lies outside the resource directory, for the names below that try to climb out of it.
  testing::writeFile(admin.dir / "secret.png", "outside");
  testing::writeFile(res / (std::string(64, '9') + ".png"), "");
  // Grows the empty file to one byte over the cap without writing its contents.
  std::filesystem::resize_file(res / (std::string(64, '9') + ".png"), AdminServlet::kMaxIconFileBytes + 1);
  const std::string names[] = {
      std::string(64, 'A') + ".png",  // uppercase digits
      std::string(64, 'a') + ".PNG",  // uppercase extension
      std::string(63, 'a') + ".png",
      std::string(64, 'd') + ".png",  // symbolic link to a valid icon
      std::string(64, 'e') + ".png",  // directory
      std::string(64, 'f') + ".png",  // FIFO: must not block
      std::string(64, '9') + ".png",  // larger than any cached icon: not read
      "../secret.png",
      "..%2Fsecret.png",
      "../res/" + icon,
      icon + "/",
      "",
  };
  // "../res/" with the icon's name shows that a path is refused for its form, even where it would
  // lead back to a valid icon.
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    RawResponse reply = admin.send("GET", "/res/" + name);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(errorOf(reply), "Not found");
  }
}

TEST(AdminResources, MissingResourceIsA500) {
  // Must exist before the call, as it collects the message that the call writes to the error
  // output.
  console::Capture capture;
  HttpResponse response;
  // Called directly with a path that is not embedded, so no server or session is involved. The
  // client gets a general message; the path appears only in the error output.
  AdminServlet::resource(response, "/admin/nothing.html", "text/html");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "{\n  \"error\" : \"Admin resource is missing\"\n}");
  EXPECT_EQ(capture.errText(), "Missing admin resource: /admin/nothing.html\n");
}

}  // namespace
}  // namespace tidecaster
