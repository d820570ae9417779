// Sign-in, sessions, sign-out and the failed sign-in throttle.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "admin/session_table.h"
#include "admin/sign_in_throttle.h"
#include "core/limits.h"
#include "admin_harness.h"
#include "forwarding_proxy.h"

namespace tidecaster {
namespace {

using testing::AdminHarness;
using testing::errorOf;
using testing::Headers;
using testing::RawResponse;

constexpr std::int64_t kLifetime = SessionTable::kLifetimeMillis;
constexpr int kFailures = static_cast<int>(SignInThrottle::kMaxFailures);
constexpr int kPeerFailures = static_cast<int>(SignInThrottle::kMaxFailuresPerPeer);
constexpr int kBrowserFailures = static_cast<int>(SignInThrottle::kMaxFailuresPerBrowser);
constexpr std::int64_t kWindow = SignInThrottle::kWindowMillis;
constexpr std::int64_t kRemembered = BrowserTokens::kMaxIdleMillis;
constexpr std::int64_t kDay = 24 * 60 * 60 * 1000;
// The waits in seconds below are written for five failures in five minutes.
static_assert(kFailures == 5 && kWindow == 300'000);

// "tdc_session=", a 43-character URL-safe token, then exactly the attributes.
bool isSessionCookie(const std::string& header, const std::string& attributes) {
  const std::string prefix = "tdc_session=";
  if (header.size() != prefix.size() + 43 + attributes.size() || !header.starts_with(prefix)) return false;
  std::string token = header.substr(prefix.size(), 43);
  return token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
             std::string::npos &&
         header.ends_with(attributes);
}

// The token of a "Cookie" header as AdminHarness::signIn returns it.
std::string tokenOf(const std::pair<std::string, std::string>& cookie) {
  return cookie.second.substr(cookie.second.find('=') + 1);
}

// The "Cookie" header that sends back the cookie of that name set by reply.
std::pair<std::string, std::string> cookieFrom(const RawResponse& reply, std::string_view name) {
  std::string header = testing::setCookie(reply, name);
  return {"Cookie", header.substr(0, header.find(';'))};
}

// The same headers and one more.
Headers with(Headers headers, std::pair<std::string, std::string> header) {
  headers.push_back(std::move(header));
  return headers;
}

class AdminSignIn : public ::testing::Test {
 protected:
  RawResponse attempt(const std::string& password, Headers headers = {}) {
    return admin.sendJson("POST", "/login", "{\"password\": \"" + password + "\"}", std::move(headers));
  }
  // Wrong passwords from strangers behind the proxy at 127.0.0.1 until its
  // budget is spent.
  void spendTheProxysBudget() {
    for (int i = 0; i < kPeerFailures; ++i) {
      ASSERT_EQ(attempt("wrong", {{"X-Forwarded-For", "203.0.113." + std::to_string(i + 1)}}).status, 401) << i;
    }
    ASSERT_EQ(attempt("correct horse", {{"X-Forwarded-For", "203.0.113.99"}}).status, 429);
  }
  int sessionStatus(const std::pair<std::string, std::string>& cookie) {
    return admin.send("GET", "/api/session", {cookie}).status;
  }
  AdminHarness admin{"correct horse"};
};

TEST_F(AdminSignIn, SetsSessionCookies) {
  RawResponse plain = attempt("correct horse");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, "{\n  \"passwordProtected\" : true\n}");
  EXPECT_TRUE(isSessionCookie(plain.header("Set-Cookie"), "; HttpOnly; SameSite=Strict")) << plain.header("Set-Cookie");
  RawResponse secure = attempt("correct horse", {{"X-Forwarded-Proto", "https"}});
  EXPECT_TRUE(isSessionCookie(secure.header("Set-Cookie"), "; HttpOnly; SameSite=Strict; Secure"));
  EXPECT_NE(plain.header("Set-Cookie"), secure.header("Set-Cookie"));
  // The browser's token: as long-lived as the browser is remembered, and
  // without Path, as the session's.
  const std::string maxAge = "; Max-Age=" + std::to_string(kRemembered / 1000);
  ASSERT_EQ(maxAge, "; Max-Age=2592000");
  std::string plainBrowser = testing::setCookie(plain, "tdc_browser");
  std::string secureBrowser = testing::setCookie(secure, "tdc_browser");
  EXPECT_EQ(plain.headers("Set-Cookie").size(), 2u);
  EXPECT_TRUE(plainBrowser.starts_with("tdc_browser=")) << plainBrowser;
  EXPECT_TRUE(isSessionCookie("tdc_session=" + plainBrowser.substr(std::string("tdc_browser=").size()),
                              maxAge + "; HttpOnly; SameSite=Strict"))
      << plainBrowser;
  EXPECT_TRUE(secureBrowser.ends_with(maxAge + "; HttpOnly; SameSite=Strict; Secure")) << secureBrowser;
  EXPECT_NE(plainBrowser.substr(0, 55), secureBrowser.substr(0, 55));

  // Signing out ends the session and leaves the browser remembered.
  RawResponse out = admin.send("POST", "/logout");
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, "{\n  \"signedOut\" : true\n}");
  EXPECT_EQ(out.headers("Set-Cookie"), std::vector<std::string>{"tdc_session=; Max-Age=0; HttpOnly; SameSite=Strict"});
  RawResponse secureOut = admin.send("POST", "/logout", {{"X-Forwarded-Proto", "https"}});
  EXPECT_EQ(secureOut.header("Set-Cookie"), "tdc_session=; Max-Age=0; HttpOnly; SameSite=Strict; Secure");
}

TEST_F(AdminSignIn, RefusesBodiesOfTheWrongShape) {
  for (const char* body : {"{}", "{\"password\": 1}", "{\"password\": \"x\", \"user\": \"a\"}", "[\"x\"]", "null"}) {
    RawResponse reply = admin.sendJson("POST", "/login", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(errorOf(reply), "Provide a password string");
  }
  RawResponse foreign = admin.sendJson("POST", "/login", "{\"password\": \"correct horse\"}",
                                       {{"Origin", "http://evil.example"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.header("Set-Cookie"), "");
}

TEST(AdminSignInOpen, WithoutPasswordNothingIsRecorded) {
  AdminHarness admin(std::nullopt);
  RawResponse reply = admin.sendJson("POST", "/login", "{\"password\": \"anything\"}");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\n  \"passwordProtected\" : false\n}");
  EXPECT_EQ(reply.header("Set-Cookie"), "");
  EXPECT_EQ(errorOf(admin.sendJson("POST", "/login", "{}")), "Provide a password string");
  EXPECT_EQ(admin.send("POST", "/logout").status, 200);
}

TEST_F(AdminSignIn, SessionsSlideAndLapse) {
  auto cookie = admin.signIn("correct horse");
  admin.advance(kLifetime);
  EXPECT_EQ(sessionStatus(cookie), 200);  // exactly at expiry: still valid, renewed
  admin.advance(kLifetime);
  EXPECT_EQ(sessionStatus(cookie), 200);
  // A route with a body too: the server reads it for a session at its expiry.
  admin.advance(kLifetime);
  EXPECT_EQ(admin.sendJson("PUT", "/api/settings", "{\"publicUrl\": \"\"}", {cookie}).status, 200);
  admin.advance(kLifetime + 1);
  EXPECT_EQ(sessionStatus(cookie), 401);
  admin.advance(-kLifetime);  // gone for good, even if the clock steps back
  EXPECT_EQ(sessionStatus(cookie), 401);
}

TEST_F(AdminSignIn, OpenRoutesDoNotRenewSessions) {
  auto cookie = admin.signIn("correct horse");
  admin.advance(kLifetime - 1);
  for (const char* path : {"/login.js", "/style.css", "/favicon.ico", "/libpng-license.txt"}) {
    EXPECT_EQ(admin.send("GET", path, {cookie}).status, 200);
  }
  EXPECT_EQ(admin.send("POST", "/logout", {{"Origin", "http://evil.example"}, cookie}).status, 403);
  admin.advance(2);
  EXPECT_EQ(sessionStatus(cookie), 401);
}

// A sibling subdomain can set a cookie of the same name that the browser
// sends first: any valid session among the cookies lets the request in, on
// routes with a body too (whose body the server reads only for a session).
TEST_F(AdminSignIn, AnyValidSessionAmongTheCookiesCounts) {
  std::string token = tokenOf(admin.signIn("correct horse"));
  struct Case {
    std::string cookie;
    int status;
  };
  const Case cases[] = {
      {"tdc_session=" + token, 200},
      {"tdc_session=" + token + "; tdc_session=bogus", 200},
      {"tdc_session=bogus; tdc_session=" + token, 200},
      {"tdc_session=; other=1; tdc_session=\"" + token + "\"", 200},
      {"tdc_session=bogus; tdc_session=also-bogus", 401},
      {"TDC_SESSION=" + token, 401},
      {"tdc_session=" + token + "x", 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookie);
    EXPECT_EQ(sessionStatus({"Cookie", c.cookie}), c.status);
    RawResponse save = admin.sendJson("PUT", "/api/settings", "{\"publicUrl\": \"\"}", {{"Cookie", c.cookie}});
    EXPECT_EQ(save.status, c.status);
    EXPECT_EQ(errorOf(save), c.status == 401 ? "Authentication required" : "");
  }
  // The stray cookie may come in a Cookie field of its own.
  EXPECT_EQ(sessionStatus({"Cookie", "tdc_session=stray"}), 401);
  RawResponse split =
      admin.send("GET", "/api/session", {{"Cookie", "tdc_session=stray"}, {"Cookie", "tdc_session=" + token}});
  EXPECT_EQ(split.status, 200);
}

// Each valid session a request presents is renewed, however many it presents;
// an unknown one changes nothing.
TEST_F(AdminSignIn, EveryPresentedSessionIsRenewed) {
  std::string first = tokenOf(admin.signIn("correct horse"));
  std::string second = tokenOf(admin.signIn("correct horse"));
  admin.advance(kLifetime);
  EXPECT_EQ(sessionStatus({"Cookie", "tdc_session=bogus; tdc_session=" + first + "; tdc_session=" + second}), 200);
  admin.advance(kLifetime);
  EXPECT_EQ(sessionStatus({"Cookie", "tdc_session=" + second}), 200);
  EXPECT_EQ(sessionStatus({"Cookie", "tdc_session=" + first}), 200);
}

TEST_F(AdminSignIn, SignOutEndsOnlyItsOwnSession) {
  auto first = admin.signIn("correct horse");
  auto second = admin.signIn("correct horse");
  EXPECT_NE(first.second, second.second);
  // A cross-origin sign-out is refused and the session stays.
  EXPECT_EQ(admin.send("POST", "/logout", {first, {"Origin", "http://evil.example"}}).status, 403);
  EXPECT_EQ(sessionStatus(first), 200);
  // Neither a content type nor a body is needed.
  RawResponse out = admin.send("POST", "/logout", {first, {"Origin", admin.origin()}}, "ignored");
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(sessionStatus(first), 401);
  EXPECT_EQ(sessionStatus(second), 200);
}

// Sign-out ends every session the browser presents, not only the first
// cookie of the name, which may be a stray one.
TEST_F(AdminSignIn, SignOutEndsEverySessionItPresents) {
  std::string first = tokenOf(admin.signIn("correct horse"));
  std::string second = tokenOf(admin.signIn("correct horse"));
  std::string kept = tokenOf(admin.signIn("correct horse"));
  RawResponse out = admin.send(
      "POST", "/logout", {{"Cookie", "tdc_session=stray; tdc_session=" + first}, {"Cookie", "tdc_session=" + second}});
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.header("Set-Cookie"), "tdc_session=; Max-Age=0; HttpOnly; SameSite=Strict");
  EXPECT_EQ(sessionStatus({"Cookie", "tdc_session=" + first}), 401);
  EXPECT_EQ(sessionStatus({"Cookie", "tdc_session=" + second}), 401);
  EXPECT_EQ(sessionStatus({"Cookie", "tdc_session=" + kept}), 200);
}

TEST_F(AdminSignIn, ThrottlesFailuresPerClientAddress) {
  const Headers proxyA = {{"X-Forwarded-For", "203.0.113.7"}};
  const Headers proxyB = {{"X-Forwarded-For", "203.0.113.8"}};
  for (int i = 0; i < kFailures; ++i) {
    RawResponse wrong = attempt("wrong", proxyA);
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(errorOf(wrong), "Incorrect password");
    admin.advance(1000);
  }
  // Blocked even with the right password; the oldest failure is 5 s old.
  RawResponse blocked = attempt("correct horse", proxyA);
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.header("Retry-After"), "295");
  EXPECT_EQ(errorOf(blocked), "Too many failed sign-in attempts. Try again in 295 seconds.");
  EXPECT_EQ(blocked.header("Set-Cookie"), "");
  // Other addresses are counted apart.
  EXPECT_EQ(attempt("correct horse", proxyB).status, 200);
  // At the very end of the window the wait rounds up to one second.
  admin.advance(kWindow - kFailures * 1000);
  RawResponse last = attempt("wrong", proxyA);
  EXPECT_EQ(last.status, 429);
  EXPECT_EQ(last.header("Retry-After"), "1");
  // Once the oldest failure has left the window, one more attempt is compared.
  admin.advance(1);
  EXPECT_EQ(attempt("wrong", proxyA).status, 401);
  EXPECT_EQ(attempt("wrong", proxyA).status, 429);
}

// The wait is the time until the oldest failure leaves the window, rounded up
// to whole seconds; the clock moves by fractions of a second here.
TEST_F(AdminSignIn, RoundsTheWaitUpToWholeSeconds) {
  for (int i = 0; i < kFailures; ++i) EXPECT_EQ(attempt("wrong").status, 401);
  struct Case {
    std::int64_t elapsedMillis;  // since the five failures
    std::string wait;            // "" when the attempt is compared again
  } cases[] = {
      {1, "300"}, {1500, "299"}, {150'250, "150"}, {kWindow - 999, "1"}, {kWindow, "1"}, {kWindow + 1, ""},
  };
  std::int64_t elapsed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsedMillis);
    admin.advance(c.elapsedMillis - elapsed);
    elapsed = c.elapsedMillis;
    RawResponse reply = attempt("wrong");
    if (c.wait.empty()) {
      EXPECT_EQ(reply.status, 401);
      continue;
    }
    EXPECT_EQ(reply.status, 429);
    EXPECT_EQ(reply.header("Retry-After"), c.wait);
    EXPECT_EQ(errorOf(reply), "Too many failed sign-in attempts. Try again in " + c.wait + " seconds.");
  }
}

// Windows and waits run on the monotonic clock: setting the system time
// either way neither stretches a block nor lifts it.
TEST_F(AdminSignIn, SettingTheSystemTimeMovesNoWindow) {
  for (int i = 0; i < kFailures; ++i) EXPECT_EQ(attempt("wrong").status, 401);
  admin.advance(200'000);
  for (std::int64_t step : {-kDay, 2 * kDay}) {
    SCOPED_TRACE(step);
    admin.setWallClockBy(step);
    RawResponse blocked = attempt("correct horse");
    EXPECT_EQ(blocked.status, 429);
    EXPECT_EQ(blocked.header("Retry-After"), "100");
  }
  admin.advance(100'001);
  EXPECT_EQ(attempt("correct horse").status, 200);
}

// So do sessions: a session lapses after 12 hours without a request, however
// the system time is set meanwhile.
TEST_F(AdminSignIn, SettingTheSystemTimeEndsNoSessionAndKeepsNoneAlive) {
  auto cookie = admin.signIn("correct horse");
  admin.setWallClockBy(kLifetime + kDay);
  EXPECT_EQ(sessionStatus(cookie), 200);
  // The server reads a body for that session too.
  EXPECT_EQ(admin.sendJson("PUT", "/api/settings", "{\"publicUrl\": \"\"}", {cookie}).status, 200);
  admin.setWallClockBy(-3 * kDay);
  admin.advance(kLifetime + 1);
  EXPECT_EQ(sessionStatus(cookie), 401);
}

// Sign-in bodies have a small cap of their own: their JSON is parsed before
// any password is known.
TEST_F(AdminSignIn, CapsSignInBodies) {
  std::string body = "{\"password\": \"wrong\"}";
  body.append(AdminServlet::kMaxSignInBodyBytes - body.size(), ' ');
  EXPECT_EQ(admin.sendJson("POST", "/login", body).status, 401);
  RawResponse over = admin.sendJson("POST", "/login", body + " ");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(errorOf(over), "Request body is too large");
  // A body of nested arrays the size of the general cap is refused unread.
  RawResponse nested = admin.sendJson("POST", "/login", std::string(AdminServlet::kMaxBodyBytes, '['));
  EXPECT_EQ(nested.status, 413);
}

TEST_F(AdminSignIn, CountsIpv6ClientsPerNetwork) {
  for (int i = 1; i <= 10; ++i) {
    RawResponse reply = attempt("wrong", {{"X-Forwarded-For", "2001:db8:1:2::" + std::to_string(i)}});
    EXPECT_EQ(reply.status, i <= 5 ? 401 : 429) << i;
  }
  EXPECT_EQ(attempt("wrong", {{"X-Forwarded-For", "2001:db8:1:3::1"}}).status, 401);
}

// Forging forwarding headers gains a client nothing: whatever it sends, it
// gets kMaxFailuresPerPeer guesses in a window at most, then even the right
// password waits. Headers that disagree, or name no address last, name no
// client: such guesses count for the peer alone.
TEST(AdminSignInThrottle, HoldsWhateverForwardingHeadersAClientSends) {
  using HeadersOf = std::function<Headers(int)>;
  struct Way {
    const char* name;
    HeadersOf headers;
    int guesses;
  };
  auto n = [](int i) { return std::to_string(i % 250 + 1); };
  const Way ways[] = {
      {"X-Forwarded-For", [&](int i) { return Headers{{"X-Forwarded-For", "203.0.113." + n(i)}}; }, kPeerFailures},
      {"Forwarded", [&](int i) { return Headers{{"Forwarded", "for=198.51.100." + n(i) + ";proto=https"}}; },
       kPeerFailures},
      {"both, agreeing",
       [&](int i) { return Headers{{"Forwarded", "for=192.0.2." + n(i)}, {"X-Forwarded-For", "192.0.2." + n(i)}}; },
       kPeerFailures},
      {"both, differing",
       [&](int i) {
         return Headers{{"Forwarded", "for=\"[2001:db8:" + n(i) + "::1]\""}, {"X-Forwarded-For", "192.0.2." + n(i)}};
       },
       kPeerFailures},
      {"a new address, then unknown",
       [&](int i) { return Headers{{"X-Forwarded-For", "192.0.2." + n(i) + ", unknown"}}; }, kPeerFailures},
      {"IPv6 networks", [&](int i) { return Headers{{"X-Forwarded-For", "2001:db8:" + n(i) + "::1"}}; },
       kPeerFailures},
      {"translated IPv4", [&](int i) { return Headers{{"X-Forwarded-For", "64:ff9b::192.0.2." + n(i)}}; },
       kPeerFailures},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    AdminHarness admin("correct horse");
    int rejected = 0;
    for (int i = 0; i < 2 * kPeerFailures; ++i) {
      int status = admin.sendJson("POST", "/login", "{\"password\": \"wrong\"}", way.headers(i)).status;
      EXPECT_TRUE(status == 401 || status == 429) << status;
      rejected += status == 401;
    }
    EXPECT_EQ(rejected, way.guesses);
    EXPECT_EQ(admin.sendJson("POST", "/login", "{\"password\": \"correct horse\"}", way.headers(999)).status, 429);
  }
}

// Through a proxy that appends X-Forwarded-For (here at 127.0.0.1), a client
// that adds headers naming no usable client (a Forwarded that disagrees, a
// nearest entry that is no address) is no client at all: its guesses spend
// the proxy's budget only, never the rule of five of a client it names, nor
// that of the proxy's own host signing in directly.
TEST_F(AdminSignIn, HeadersNamingNoUsableClientLockOutNoClient) {
  const std::string appended = "203.0.113.5";
  const std::vector<Headers> unusable = {
      {{"Forwarded", "for=unknown"}, {"X-Forwarded-For", appended}},
      {{"Forwarded", "for=198.51.100.7"}, {"X-Forwarded-For", appended}},
      {{"Forwarded", "for=_hidden"}, {"X-Forwarded-For", appended}},
      {{"Forwarded", "for="}, {"X-Forwarded-For", appended}},
      {{"Forwarded", "for=\"198.51.100.7, for=" + appended + "\""}, {"X-Forwarded-For", appended}},
  };
  const int rounds = 3;
  static_assert(5 * rounds > kFailures && 5 * rounds < kPeerFailures);
  for (int round = 0; round < rounds; ++round) {
    for (const Headers& headers : unusable) EXPECT_EQ(attempt("wrong", headers).status, 401) << headers[0].second;
  }
  // The host's own sign-in, and the clients named.
  EXPECT_EQ(attempt("correct horse").status, 200);
  EXPECT_EQ(attempt("correct horse", {{"X-Forwarded-For", appended}}).status, 200);
  EXPECT_EQ(attempt("correct horse", {{"X-Forwarded-For", "198.51.100.7"}}).status, 200);
  // The proxy's budget is all such guesses get.
  int rejected = 0;
  for (int i = 0; i < kPeerFailures; ++i) rejected += attempt("wrong", unusable[i % unusable.size()]).status == 401;
  EXPECT_EQ(rejected, kPeerFailures - static_cast<int>(unusable.size()) * rounds);
  EXPECT_EQ(attempt("correct horse").status, 429);
}

// Every loopback address is this host: one client, whichever of them it
// connects from.
TEST_F(AdminSignIn, CountsLoopbackAddressesAsOneClient) {
  int rejected = 0;
  for (int source = 2; source <= 7; ++source) {
    for (int i = 0; i < kFailures; ++i) {
      RawResponse reply = admin.sendFrom("127.0.0." + std::to_string(source), "POST", "/login",
                                         {{"Content-Type", "application/json"}}, "{\"password\": \"wrong\"}");
      rejected += reply.status == 401;
    }
  }
  EXPECT_EQ(rejected, kFailures);
}

// Strangers behind a proxy can spend its budget, after which even the right
// password waits; a browser that signed in before keeps its own rule of five,
// wherever it now comes from.
TEST_F(AdminSignIn, ABrowserThatSignedInKeepsItsOwnRuleWhenItsProxysBudgetIsSpent) {
  const Headers operatorClient = {{"X-Forwarded-For", "198.51.100.7"}};
  RawResponse first = attempt("correct horse", operatorClient);
  ASSERT_EQ(first.status, 200);
  auto browser = cookieFrom(first, "tdc_browser");
  spendTheProxysBudget();
  // Its address alone is nothing: the token is.
  EXPECT_EQ(attempt("correct horse", operatorClient).status, 429);
  RawResponse again = attempt("correct horse", {{"X-Forwarded-For", "192.0.2.1"}, browser});
  EXPECT_EQ(again.status, 200);
  // Each sign-in hands the browser a new token; the old one is forgotten.
  auto renewed = cookieFrom(again, "tdc_browser");
  EXPECT_NE(renewed, browser);
  EXPECT_EQ(attempt("correct horse", {browser}).status, 429);
  // The browser's own rule still holds, and its failures are its own.
  for (int i = 0; i < kBrowserFailures; ++i) EXPECT_EQ(attempt("wrong", {renewed}).status, 401);
  RawResponse blocked = attempt("correct horse", {renewed});
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.header("Retry-After"), "300");
}

// A wrong password with a valid token spends the browser's budget only: the
// address it comes through keeps its own, and the browser's stays for it.
TEST_F(AdminSignIn, ABrowsersFailuresCountForItAlone) {
  auto browser = cookieFrom(attempt("correct horse"), "tdc_browser");
  for (int i = 0; i < kBrowserFailures; ++i) EXPECT_EQ(attempt("wrong", {browser}).status, 401);
  EXPECT_EQ(attempt("wrong", {browser}).status, 429);
  // The same address without the token: the address's rule of five is whole.
  for (int i = 0; i < kFailures; ++i) EXPECT_EQ(attempt("wrong").status, 401);
  EXPECT_EQ(attempt("wrong").status, 429);
  // Once its failures leave the window, the browser signs in.
  admin.advance(kWindow + 1);
  EXPECT_EQ(attempt("correct horse", {browser}).status, 200);
}

// A token the table does not hold, or one among planted ones, changes
// nothing: unknown ones fall back to the address rules, and any valid one
// among several cookies of the name is the browser's.
TEST_F(AdminSignIn, OnlyAValidTokenIsABrowsersIdentity) {
  auto browser = cookieFrom(attempt("correct horse"), "tdc_browser");
  const std::string token = browser.second.substr(std::string("tdc_browser=").size());
  spendTheProxysBudget();
  struct Case {
    std::string cookie;
    int status;
  } cases[] = {
      {"tdc_browser=" + std::string(43, 'A'), 429},
      {"tdc_browser=", 429},
      {"TDC_BROWSER=" + token, 429},
      {"tdc_session=" + token, 429},
      {"tdc_browser=planted; tdc_browser=" + token, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookie);
    RawResponse reply = attempt("correct horse", {{"Cookie", c.cookie}});
    EXPECT_EQ(reply.status, c.status);
    if (reply.status == 200) {
      EXPECT_FALSE(testing::setCookie(reply, "tdc_browser").empty());
    }
  }
}

// Forging a remembered browser's address buys a stranger nothing: the proxy's
// budget is all it gets, and the browser, which holds its token, still signs
// in even though the forged failures named its address.
TEST_F(AdminSignIn, ForgingASignedInClientsAddressGainsNothing) {
  const Headers operatorClient = {{"X-Forwarded-For", "198.51.100.7"}};
  RawResponse signedIn = attempt("correct horse", operatorClient);
  ASSERT_EQ(signedIn.status, 200);
  auto browser = cookieFrom(signedIn, "tdc_browser");
  // Strangers first, then the signed-in client's name once the proxy's budget
  // is spent.
  int rejected = 0;
  for (int i = 0; i < 2 * kPeerFailures; ++i) {
    Headers forged = i >= kPeerFailures ? operatorClient : Headers{{"X-Forwarded-For", "203.0.113." + std::to_string(i)}};
    rejected += attempt("wrong", forged).status == 401;
  }
  EXPECT_EQ(rejected, kPeerFailures);
  EXPECT_EQ(attempt("correct horse", operatorClient).status, 429);
  EXPECT_EQ(attempt("correct horse", with(operatorClient, browser)).status, 200);
}

// A script that signs in the way the README shows (keeping only tdc_session)
// takes a slot of the remembered browsers each time but never brings its token
// back: however often it signs in, a browser that keeps its cookie, and so
// presents it on its next request, stays remembered.
TEST_F(AdminSignIn, AScriptsSignInsPushOutNoBrowserThatKeepsItsCookie) {
  RawResponse signedIn = attempt("correct horse");
  auto browser = cookieFrom(signedIn, "tdc_browser");
  auto session = cookieFrom(signedIn, "tdc_session");
  ASSERT_EQ(sessionStatus({"Cookie", session.second + "; " + browser.second}), 200);
  for (std::size_t i = 0; i < BrowserTokens::kMaxBrowsers; ++i) ASSERT_EQ(attempt("correct horse").status, 200) << i;
  spendTheProxysBudget();
  EXPECT_EQ(attempt("correct horse", {browser}).status, 200);
}

// A wall clock that is briefly far off, either way, forgets no browser: not
// when someone signs in meanwhile, nor when the service starts meanwhile.
TEST_F(AdminSignIn, ABrieflyWrongClockForgetsNoBrowser) {
  auto browser = cookieFrom(attempt("correct horse"), "tdc_browser");
  const std::int64_t off = kRemembered + 10 * kDay;
  for (std::int64_t step : {off, -off}) {
    SCOPED_TRACE(step);
    admin.setWallClockBy(step);
    EXPECT_EQ(attempt("correct horse").status, 200);
    admin.restart();
    EXPECT_EQ(attempt("correct horse").status, 200);
    admin.setWallClockBy(-step);
    spendTheProxysBudget();
    RawResponse again = attempt("correct horse", {browser});
    EXPECT_EQ(again.status, 200);
    browser = cookieFrom(again, "tdc_browser");
    admin.restart();  // the throttle forgets the spent budget
  }
}

// Remembered browsers survive a restart: strangers who spend the proxy's
// budget right after it do not lock the operator out.
TEST_F(AdminSignIn, RemembersBrowsersAcrossARestart) {
  auto browser = cookieFrom(attempt("correct horse"), "tdc_browser");
  admin.restart();
  spendTheProxysBudget();
  EXPECT_EQ(attempt("correct horse", {browser}).status, 200);
}

// A browser is remembered for 30 days after its last sign-in: signing in
// again renews them. The days pass on both clocks.
TEST_F(AdminSignIn, ASignInRenewsTheBrowsersThirtyDays) {
  auto day0 = cookieFrom(attempt("correct horse"), "tdc_browser");
  admin.advance(29 * kDay);
  RawResponse renewed = attempt("correct horse", {day0});
  ASSERT_EQ(renewed.status, 200);
  auto day29 = cookieFrom(renewed, "tdc_browser");
  admin.advance(2 * kDay);
  spendTheProxysBudget();
  EXPECT_EQ(attempt("correct horse", {day29}).status, 200);

  EXPECT_EQ(attempt("correct horse", {day0}).status, 429);
}

// Without a renewal the 30 days end: at their very end the browser is still
// remembered, a millisecond later it is a stranger.
TEST(AdminSignInBrowsers, TheThirtyDaysEnd) {
  for (std::int64_t elapsed : {kRemembered, kRemembered + 1}) {
    SCOPED_TRACE(elapsed);
    AdminHarness admin("correct horse");
    auto attempt = [&](const std::string& password, Headers headers) {
      return admin.sendJson("POST", "/login", "{\"password\": \"" + password + "\"}", std::move(headers)).status;
    };
    auto browser = cookieFrom(admin.sendJson("POST", "/login", "{\"password\": \"correct horse\"}"), "tdc_browser");
    admin.advance(elapsed);
    for (int i = 0; i < kPeerFailures; ++i) {
      ASSERT_EQ(attempt("wrong", {{"X-Forwarded-For", "203.0.113." + std::to_string(i + 1)}}), 401);
    }
    EXPECT_EQ(attempt("correct horse", {browser}), elapsed == kRemembered ? 200 : 429);
  }
}

// The longest password the command line accepts can be signed in with, even
// when the client escapes every byte of it in JSON.
TEST(AdminSignInLongPassword, TheLongestPasswordFitsTheSignInCap) {
  std::string password(limits::kMaxPasswordBytes, 'A');
  AdminHarness admin(password);
  std::string escaped;
  for (std::size_t i = 0; i < password.size(); ++i) escaped += "\\u0041";
  EXPECT_EQ(admin.sendJson("POST", "/login", "{\"password\": \"" + escaped + "\"}").status, 200);
}

// Peers that connect from a private network or from many addresses of one
// IPv6 network. These run inside a network namespace that the suite's
// "private peers" entry makes (10.77.0.0/24 and 2001:db8:77:1::/64 local on its
// loopback device); elsewhere they skip.
class AdminPrivatePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::insideTestNamespace()) GTEST_SKIP() << "needs the suite's network namespace";
  }
  static int attemptFrom(AdminHarness& admin, const std::string& source, const std::string& password,
                         Headers headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    return admin.sendFrom(source, "POST", "/login", headers, "{\"password\": \"" + password + "\"}").status;
  }
};

TEST_F(AdminPrivatePeers, ForgedHeadersFromAPrivateAddressGainNothing) {
  AdminHarness admin("correct horse", "", "10.77.0.1");
  // A well-behaved private-range client meets the rule of five.
  for (int i = 0; i < kFailures; ++i) EXPECT_EQ(attemptFrom(admin, "10.77.0.2", "wrong"), 401);
  EXPECT_EQ(attemptFrom(admin, "10.77.0.2", "wrong"), 429);
  // A new X-Forwarded-For per guess from another one: twenty in all.
  int rejected = 0;
  for (int i = 0; i < 40; ++i) {
    rejected += attemptFrom(admin, "10.77.0.3", "wrong", {{"X-Forwarded-For", "203.0.113." + std::to_string(i + 1)}}) == 401;
  }
  EXPECT_EQ(rejected, static_cast<int>(SignInThrottle::kMaxFailuresPerPeer));
  EXPECT_EQ(attemptFrom(admin, "10.77.0.3", "correct horse", {{"X-Forwarded-For", "203.0.113.250"}}), 429);
}

// Behind a proxy that appends X-Forwarded-For and passes every other header
// on, each client is counted by the address the proxy appends. A Forwarded
// header of the client's own choosing disagrees with it and names no usable
// client: such guesses count for the proxy's budget alone, never for the
// client they name nor for the proxy's host signing in directly (127.0.0.1 or
// ::1). The clients come from the namespace's private network, as loopback
// addresses would all be one client.
TEST_F(AdminPrivatePeers, HoldsThroughAProxyThatPassesHeadersOn) {
  AdminHarness admin("correct horse", "", "::");
  testing::ForwardingProxy proxy(admin.port());
  auto attempt = [&](const std::string& client, const std::string& password, Headers headers) {
    headers.emplace_back("Content-Type", "application/json");
    return proxy.send(client, "POST", "/login", "{\"password\": \"" + password + "\"}", headers).status;
  };
  auto direct = [&](const std::string& address) {
    return admin.sendBetween(address, address, "POST", "/login", {{"Content-Type", "application/json"}},
                             "{\"password\": \"correct horse\"}").status;
  };
  // Well-behaved clients keep the rule of five each.
  for (int i = 0; i < kFailures; ++i) EXPECT_EQ(attempt("10.77.0.11", "wrong", {}), 401);
  EXPECT_EQ(attempt("10.77.0.11", "correct horse", {}), 429);
  EXPECT_EQ(attempt("10.77.0.12", "correct horse", {}), 200);
  // A client naming another in Forwarded takes neither its name nor the
  // proxy's.
  const int named = 2 * kFailures;
  for (int i = 0; i < named; ++i) EXPECT_EQ(attempt("10.77.0.13", "wrong", {{"Forwarded", "for=10.77.0.14"}}), 401);
  EXPECT_EQ(attempt("10.77.0.14", "correct horse", {}), 200);
  EXPECT_EQ(direct("127.0.0.1"), 200);
  EXPECT_EQ(direct("::1"), 200);
  // A new Forwarded address for every guess gets what is left of the proxy's
  // budget, and then the proxy's clients wait.
  int rejected = 0;
  for (int i = 0; i < 40; ++i) {
    rejected += attempt("10.77.0.13", "wrong", {{"Forwarded", "for=192.0.2." + std::to_string(i + 1)}}) == 401;
  }
  EXPECT_EQ(rejected, kPeerFailures - kFailures - named);
  EXPECT_EQ(attempt("10.77.0.12", "correct horse", {}), 429);
}

// Any host of the private network may forge failures in a client's name; they
// count with the address it connected from, so the client seen through
// another address (its proxy) is not locked out, signed in before or not.
TEST_F(AdminPrivatePeers, ForgedFailuresFromOneAddressLockOutNoClientOfAnother) {
  AdminHarness admin("correct horse", "", "10.77.0.1");
  const Headers newcomer = {{"X-Forwarded-For", "198.51.100.7"}};
  const Headers signedIn = {{"X-Forwarded-For", "198.51.100.8"}};
  EXPECT_EQ(attemptFrom(admin, "10.77.0.5", "correct horse", signedIn), 200);
  for (const Headers& victim : {newcomer, signedIn}) {
    for (int i = 0; i < kFailures; ++i) EXPECT_EQ(attemptFrom(admin, "10.77.0.99", "wrong", victim), 401);
    EXPECT_EQ(attemptFrom(admin, "10.77.0.99", "correct horse", victim), 429);
    EXPECT_EQ(attemptFrom(admin, "10.77.0.5", "correct horse", victim), 200);
  }
}

// IPv4 clients that reach the service through a translator each count as
// their IPv4 address, not all together as one IPv6 /64.
TEST_F(AdminPrivatePeers, TranslatedIpv4ClientsCountApart) {
  for (std::string prefix : {"64:ff9b::", "::"}) {
    SCOPED_TRACE(prefix);
    AdminHarness admin("correct horse", "", prefix + "192.0.2.1");
    for (int i = 0; i < kFailures; ++i) EXPECT_EQ(attemptFrom(admin, prefix + "198.51.100.1", "wrong"), 401);
    EXPECT_EQ(attemptFrom(admin, prefix + "198.51.100.1", "wrong"), 429);
    EXPECT_EQ(attemptFrom(admin, prefix + "198.51.100.2", "wrong"), 401);
    EXPECT_EQ(attemptFrom(admin, prefix + "198.51.100.3", "correct horse"), 200);
  }
}

// An IPv6 address that carries a loopback or private IPv4 address (6to4,
// translated, IPv4-compatible, Teredo) is anyone's to send from: it is neither
// this host nor the proxy whose address it carries, so its guesses lock out
// neither the operator signing in on this host nor the proxy's clients.
TEST_F(AdminPrivatePeers, CarriedLocalAddressesAreNeitherThisHostNorAProxy) {
  AdminHarness admin("correct horse", "", "::");
  auto attempt = [&](const std::string& source, const std::string& destination, const std::string& password,
                     Headers headers) {
    headers.emplace_back("Content-Type", "application/json");
    return admin.sendBetween(source, destination, "POST", "/login", headers,
                             "{\"password\": \"" + password + "\"}").status;
  };
  const char* forms[] = {
      // 127.0.0.1
      "2002:7f00:1::1", "64:ff9b::7f00:1", "::7f00:1", "2001:0:4136:e378:8000:63bf:80ff:fffe",
      // 10.77.0.1, the proxy
      "2002:a4d:1::99", "64:ff9b::a4d:1", "::a4d:1", "2001:0:4136:e378:8000:63bf:f5b2:fffe",
  };
  for (const char* form : forms) {
    for (int i = 0; i < kPeerFailures; ++i) EXPECT_NE(attempt(form, "::1", "wrong", {}), 200) << form;
  }
  EXPECT_EQ(attempt("127.0.0.1", "127.0.0.1", "correct horse", {}), 200);
  EXPECT_EQ(attempt("::1", "::1", "correct horse", {}), 200);
  EXPECT_EQ(attempt("10.77.0.1", "10.77.0.1", "correct horse", {}), 200);
  EXPECT_EQ(attempt("10.77.0.1", "10.77.0.1", "correct horse", {{"X-Forwarded-For", "198.51.100.7"}}), 200);
}

TEST_F(AdminPrivatePeers, AddressesOfOneIpv6NetworkCountAsOne) {
  AdminHarness admin("correct horse", "", "2001:db8:77:1::1");
  int rejected = 0;
  for (int i = 2; i < 42; ++i) rejected += attemptFrom(admin, "2001:db8:77:1::" + std::to_string(i), "wrong") == 401;
  EXPECT_EQ(rejected, static_cast<int>(SignInThrottle::kMaxFailures));
}

TEST_F(AdminSignIn, CorrectPasswordForgetsFailures) {
  for (int i = 0; i < kFailures - 1; ++i) EXPECT_EQ(attempt("wrong").status, 401);
  EXPECT_EQ(attempt("correct horse").status, 200);
  for (int i = 0; i < kFailures; ++i) EXPECT_EQ(attempt("wrong").status, 401);
  EXPECT_EQ(attempt("wrong").status, 429);
}

// Concurrent attempts from one address are counted one after the other:
// exactly five passwords are compared.
TEST_F(AdminSignIn, ConcurrentFailuresAreCountedExactly) {
  std::atomic<int> rejected = 0;
  std::atomic<int> throttled = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      int status = attempt("wrong").status;
      if (status == 401) ++rejected;
      if (status == 429) ++throttled;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(rejected, kFailures);
  EXPECT_EQ(throttled, 16 - kFailures);
}

// The service's table holds kMaxSessions: one sign-in more ends the session
// used least recently, and only that one.
TEST(SessionTable, EndsTheLeastRecentlyUsedSessionWhenFull) {
  SessionTable table;
  std::int64_t now = AdminHarness::kStart;
  std::string oldest = table.create(now);
  std::string renewed = table.create(now);
  std::vector<std::string> others;
  for (std::size_t i = 2; i < SessionTable::kMaxSessions; ++i) others.push_back(table.create(now + 1));
  EXPECT_TRUE(table.renew(renewed, now + 2));
  EXPECT_TRUE(table.valid(oldest, now + 2));
  std::string newest = table.create(now + 3);
  EXPECT_FALSE(table.valid(oldest, now + 3));
  EXPECT_TRUE(table.valid(renewed, now + 3));
  EXPECT_TRUE(table.valid(others.front(), now + 3));
  EXPECT_TRUE(table.valid(newest, now + 3));
  EXPECT_EQ(table.size(), SessionTable::kMaxSessions);
  // The next sign-in ends the next least recently used.
  table.create(now + 4);
  EXPECT_FALSE(table.valid(others.front(), now + 4));
  EXPECT_TRUE(table.valid(others[1], now + 4));
}

// Lapsed sessions leave at the next sign-in, so they never crowd out live
// ones; a session left behind in the order after the clock stepped back is
// still refused once it lapses.
TEST(SessionTable, DropsLapsedSessions) {
  SessionTable table(3);
  const std::int64_t start = AdminHarness::kStart;
  std::string first = table.create(start);
  std::string second = table.create(start + 1);
  table.create(start + kLifetime + 1);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_FALSE(table.renew(first, start + kLifetime + 1));
  EXPECT_TRUE(table.renew(second, start + kLifetime + 1));

  SessionTable stepped(3);
  std::string later = stepped.create(start);
  std::string earlier = stepped.create(start - 60'000);  // the clock stepped back a minute
  const std::int64_t lapsed = start - 60'000 + kLifetime + 1;
  EXPECT_FALSE(stepped.valid(earlier, lapsed));
  EXPECT_FALSE(stepped.renew(earlier, lapsed));
  EXPECT_TRUE(stepped.renew(later, lapsed));
  EXPECT_EQ(stepped.size(), 1u);
}

// An attempt that connects straight from its own address.
SignInThrottle::Attempt direct(const std::string& address) { return {.peer = address, .client = address}; }

// When the table is full, the address whose last failure is oldest makes room;
// everyone else stays blocked.
TEST(SignInThrottle, EvictsTheOldestAddressWhenFull) {
  SignInThrottle throttle;
  auto wrong = [] { return false; };
  std::int64_t now = 1'000'000;
  for (int i = 0; i < kFailures; ++i) {
    throttle.attempt(direct("first"), now, wrong);
    throttle.attempt(direct("second"), now + 1, wrong);
  }
  for (std::size_t i = 2; i < SignInThrottle::kMaxKeys; ++i) {
    throttle.attempt(direct("filler" + std::to_string(i)), now + 2, wrong);
  }
  EXPECT_EQ(throttle.clientCount(), SignInThrottle::kMaxKeys);
  EXPECT_EQ(throttle.attempt(direct("first"), now + 3, wrong).kind, SignInThrottle::Verdict::Blocked);
  EXPECT_EQ(throttle.attempt(direct("newcomer"), now + 3, wrong).kind, SignInThrottle::Verdict::Rejected);
  EXPECT_EQ(throttle.clientCount(), SignInThrottle::kMaxKeys);
  EXPECT_EQ(throttle.attempt(direct("second"), now + 3, wrong).kind, SignInThrottle::Verdict::Blocked);
  // "first" made room: its failures are forgotten.
  EXPECT_EQ(throttle.attempt(direct("first"), now + 3, wrong).kind, SignInThrottle::Verdict::Rejected);
  // Everything leaves the table with the window.
  EXPECT_EQ(throttle.attempt(direct("late"), now + 3 + SignInThrottle::kWindowMillis + 1, wrong).kind,
            SignInThrottle::Verdict::Rejected);
  EXPECT_EQ(throttle.clientCount(), 1u);
}

// The table is ordered by latest failure: with failures interleaved, a full
// table forgets the address that failed least recently, not the one that
// failed first.
TEST(SignInThrottle, EvictsTheAddressThatFailedLeastRecently) {
  SignInThrottle throttle;
  auto wrong = [] { return false; };
  std::int64_t now = 1'000'000;
  for (int i = 0; i < kFailures - 1; ++i) throttle.attempt(direct("early"), now, wrong);
  for (int i = 0; i < kFailures; ++i) throttle.attempt(direct("middle"), now + 1, wrong);
  throttle.attempt(direct("early"), now + 2, wrong);
  for (std::size_t i = 2; i < SignInThrottle::kMaxKeys; ++i) {
    throttle.attempt(direct("filler" + std::to_string(i)), now + 3, wrong);
  }
  throttle.attempt(direct("newcomer"), now + 4, wrong);
  EXPECT_EQ(throttle.attempt(direct("early"), now + 4, wrong).kind, SignInThrottle::Verdict::Blocked);
  EXPECT_EQ(throttle.attempt(direct("middle"), now + 4, wrong).kind, SignInThrottle::Verdict::Rejected);
}

// Who an attempt counts for. Five failures of a client through one peer block
// that pair only; twenty through a peer block everyone without a browser
// token there; a browser's failures count for it alone, and no address's
// block reaches it.
TEST(SignInThrottle, CountsEachAttemptForItsOwnKeys) {
  using Verdict = SignInThrottle::Verdict;
  using Attempt = SignInThrottle::Attempt;
  auto right = [] { return true; };
  auto wrong = [] { return false; };
  const std::int64_t now = 1'000'000;
  struct Case {
    std::string name;
    std::vector<Attempt> failures;  // made first, all at now
    Attempt then;
    Verdict::Kind verdict;
  };
  auto times = [](int count, const Attempt& attempt) { return std::vector<Attempt>(count, attempt); };
  const Attempt viaProxy = {.peer = "10.0.0.5", .client = "198.51.100.7"};
  const Attempt viaOther = {.peer = "10.0.0.99", .client = "198.51.100.7"};
  const Attempt browser = {.peer = "10.0.0.5", .client = "198.51.100.7", .browser = std::string(64, 'a')};
  const Attempt unknown = {.peer = "10.0.0.5", .client = std::nullopt, .browser = std::nullopt};
  std::vector<Attempt> strangers;
  for (int i = 0; i < kPeerFailures; ++i) {
    strangers.push_back({.peer = "10.0.0.5", .client = "203.0.113." + std::to_string(i)});
  }
  const Case cases[] = {
      {"the pair", times(kFailures, viaProxy), viaProxy, Verdict::Blocked},
      {"the pair, one short", times(kFailures - 1, viaProxy), viaProxy, Verdict::Accepted},
      {"another peer's pair", times(kFailures, viaOther), viaProxy, Verdict::Accepted},
      {"the same /64 through the same /64",
       times(kFailures, {.peer = "2001:db8:1:1::1", .client = "2001:db8:9:9::1"}),
       {.peer = "2001:db8:1:1::2", .client = "2001:db8:9:9::2"}, Verdict::Blocked},
      {"the peer's budget", strangers, viaProxy, Verdict::Blocked},
      {"the peer's budget, spent by no usable client", times(kPeerFailures, unknown), viaProxy, Verdict::Blocked},
      {"no usable client, for the peer's own pair", times(kFailures, unknown), direct("10.0.0.5"), Verdict::Accepted},
      {"no usable client, for another", times(kPeerFailures - 1, unknown), viaProxy, Verdict::Accepted},
      {"no usable client, for itself", times(kPeerFailures - 1, unknown), unknown, Verdict::Accepted},
      {"the peer's budget, for a browser", strangers, browser, Verdict::Accepted},
      {"the pair's block, for a browser", times(kFailures, viaProxy), browser, Verdict::Accepted},
      {"the browser", times(kBrowserFailures, browser), browser, Verdict::Blocked},
      {"the browser's failures, for its address", times(kBrowserFailures, browser), viaProxy, Verdict::Accepted},
      {"another browser's failures", times(kBrowserFailures, browser),
       {.peer = "10.0.0.5", .client = "198.51.100.7", .browser = std::string(64, 'b')}, Verdict::Accepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignInThrottle throttle;
    for (const Attempt& failure : c.failures) ASSERT_EQ(throttle.attempt(failure, now, wrong).kind, Verdict::Rejected);
    EXPECT_EQ(throttle.attempt(c.then, now, right).kind, c.verdict);
  }
}

// A match forgets the failures of the key that judged it, so the next wrong
// guess counts as the first; the peer's failures stay.
TEST(SignInThrottle, AMatchForgetsItsOwnFailuresOnly) {
  using Verdict = SignInThrottle::Verdict;
  SignInThrottle throttle;
  auto right = [] { return true; };
  auto wrong = [] { return false; };
  const std::int64_t now = 1'000'000;
  const SignInThrottle::Attempt browser = {.peer = "proxy", .client = "a", .browser = std::string(64, 'c')};
  for (int i = 0; i < kBrowserFailures - 1; ++i) throttle.attempt(browser, now, wrong);
  EXPECT_EQ(throttle.attempt(browser, now, right).kind, Verdict::Accepted);
  for (int i = 0; i < kBrowserFailures; ++i) EXPECT_EQ(throttle.attempt(browser, now, wrong).kind, Verdict::Rejected);
  EXPECT_EQ(throttle.attempt(browser, now, wrong).kind, Verdict::Blocked);

  for (int round = 0; round < kPeerFailures / kFailures; ++round) {
    SignInThrottle::Attempt client = {.peer = "proxy", .client = "client" + std::to_string(round)};
    for (int i = 0; i < kFailures - 1; ++i) EXPECT_EQ(throttle.attempt(client, now, wrong).kind, Verdict::Rejected);
    EXPECT_EQ(throttle.attempt(client, now, right).kind, Verdict::Accepted);
    EXPECT_EQ(throttle.attempt(client, now, wrong).kind, Verdict::Rejected);
  }
  // Twenty failures through the proxy in all: its budget is spent.
  EXPECT_EQ(throttle.attempt(direct("proxy"), now, right).kind, Verdict::Blocked);

  // Without a pair of its own, a match forgets nothing: the peer's failures
  // are everyone's behind it.
  SignInThrottle shared;
  const SignInThrottle::Attempt unknown = {.peer = "proxy", .client = std::nullopt, .browser = std::nullopt};
  for (int i = 0; i < kPeerFailures - 1; ++i) EXPECT_EQ(shared.attempt(unknown, now, wrong).kind, Verdict::Rejected);
  EXPECT_EQ(shared.attempt(unknown, now, right).kind, Verdict::Accepted);
  EXPECT_EQ(shared.attempt(unknown, now, wrong).kind, Verdict::Rejected);
  EXPECT_EQ(shared.attempt(unknown, now, right).kind, Verdict::Blocked);
}

}  // namespace
}  // namespace tidecaster
