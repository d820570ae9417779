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
constexpr std::int64_t kWindow = SignInThrottle::kWindowMillis;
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

class AdminSignIn : public ::testing::Test {
 protected:
  RawResponse attempt(const std::string& password, Headers headers = {}) {
    return admin.sendJson("POST", "/login", "{\"password\": \"" + password + "\"}", std::move(headers));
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

  RawResponse out = admin.send("POST", "/logout");
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, "{\n  \"signedOut\" : true\n}");
  EXPECT_EQ(out.header("Set-Cookie"), "tdc_session=; Max-Age=0; HttpOnly; SameSite=Strict");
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
// gets kMaxFailuresPerPeer guesses in a window, then even the right password
// waits.
TEST(AdminSignInThrottle, HoldsWhateverForwardingHeadersAClientSends) {
  using HeadersOf = std::function<Headers(int)>;
  struct Way {
    const char* name;
    HeadersOf headers;
  };
  auto n = [](int i) { return std::to_string(i % 250 + 1); };
  const Way ways[] = {
      {"X-Forwarded-For", [&](int i) { return Headers{{"X-Forwarded-For", "203.0.113." + n(i)}}; }},
      {"Forwarded", [&](int i) { return Headers{{"Forwarded", "for=198.51.100." + n(i) + ";proto=https"}}; }},
      {"both", [&](int i) {
         return Headers{{"Forwarded", "for=\"[2001:db8:" + n(i) + "::1]\""}, {"X-Forwarded-For", "192.0.2." + n(i)}};
       }},
      {"IPv6 networks", [&](int i) { return Headers{{"X-Forwarded-For", "2001:db8:" + n(i) + "::1"}}; }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    AdminHarness admin("correct horse");
    int rejected = 0;
    for (int i = 0; i < 2 * static_cast<int>(SignInThrottle::kMaxFailuresPerPeer); ++i) {
      int status = admin.sendJson("POST", "/login", "{\"password\": \"wrong\"}", way.headers(i)).status;
      EXPECT_TRUE(status == 401 || status == 429) << status;
      rejected += status == 401;
    }
    EXPECT_EQ(rejected, static_cast<int>(SignInThrottle::kMaxFailuresPerPeer));
    EXPECT_EQ(admin.sendJson("POST", "/login", "{\"password\": \"correct horse\"}", way.headers(999)).status, 429);
  }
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
// password waits; a client that signed in through that proxy before keeps its
// own rule of five.
TEST_F(AdminSignIn, AClientThatSignedInKeepsItsOwnRuleWhenItsProxysBudgetIsSpent) {
  const Headers operatorClient = {{"X-Forwarded-For", "198.51.100.7"}};
  EXPECT_EQ(attempt("correct horse", operatorClient).status, 200);
  for (int i = 0; i < static_cast<int>(SignInThrottle::kMaxFailuresPerPeer); ++i) {
    EXPECT_EQ(attempt("wrong", {{"X-Forwarded-For", "203.0.113." + std::to_string(i + 1)}}).status, 401) << i;
  }
  EXPECT_EQ(attempt("correct horse", {{"X-Forwarded-For", "203.0.113.99"}}).status, 429);
  EXPECT_EQ(attempt("correct horse", operatorClient).status, 200);
  // The operator's own rule still holds.
  for (int i = 0; i < kFailures; ++i) EXPECT_EQ(attempt("wrong", operatorClient).status, 401);
  EXPECT_EQ(attempt("correct horse", operatorClient).status, 429);
}

// The longest password the command line accepts can be signed in with, even
// when JSON escapes every byte of it.
TEST(AdminSignInLongPassword, TheLongestPasswordFitsTheSignInCap) {
  std::string password(limits::kMaxPasswordBytes, '\x01');
  AdminHarness admin(password);
  std::string escaped;
  for (std::size_t i = 0; i < password.size(); ++i) escaped += "\\u0001";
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
// on, each client is counted by the address the proxy appends; a Forwarded
// header of the client's own choosing still buys it no more than the
// proxy's share. The clients come from the namespace's private network, as
// loopback addresses would all be one client.
TEST_F(AdminPrivatePeers, HoldsThroughAProxyThatPassesHeadersOn) {
  AdminHarness admin("correct horse");
  testing::ForwardingProxy proxy(admin.port());
  auto attempt = [&](const std::string& client, const std::string& password, Headers headers) {
    headers.emplace_back("Content-Type", "application/json");
    return proxy.send(client, "POST", "/login", "{\"password\": \"" + password + "\"}", headers);
  };
  // Well-behaved clients keep the rule of five each.
  for (int i = 0; i < kFailures; ++i) EXPECT_EQ(attempt("10.77.0.11", "wrong", {}).status, 401);
  EXPECT_EQ(attempt("10.77.0.11", "correct horse", {}).status, 429);
  EXPECT_EQ(attempt("10.77.0.12", "correct horse", {}).status, 200);
  // A client choosing a new Forwarded address for every guess gets the rest
  // of the proxy's twenty.
  int rejected = 0;
  for (int i = 0; i < 40; ++i) {
    rejected += attempt("10.77.0.13", "wrong", {{"Forwarded", "for=192.0.2." + std::to_string(i + 1)}}).status == 401;
  }
  EXPECT_EQ(rejected, static_cast<int>(SignInThrottle::kMaxFailuresPerPeer) - kFailures);
  EXPECT_EQ(attempt("10.77.0.13", "correct horse", {{"Forwarded", "for=192.0.2.200"}}).status, 429);
  // The client that signed in through the proxy is still let in.
  EXPECT_EQ(attempt("10.77.0.12", "correct horse", {}).status, 200);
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

// When the table is full, the address whose last failure is oldest makes room;
// everyone else stays blocked.
TEST(SignInThrottle, EvictsTheOldestAddressWhenFull) {
  SignInThrottle throttle;
  auto wrong = [] { return false; };
  std::int64_t now = 1'000'000;
  for (int i = 0; i < kFailures; ++i) {
    throttle.attempt("first", "first", now, wrong);
    throttle.attempt("second", "second", now + 1, wrong);
  }
  for (std::size_t i = 2; i < SignInThrottle::kMaxAddresses; ++i) {
    throttle.attempt("filler" + std::to_string(i), "filler" + std::to_string(i), now + 2, wrong);
  }
  EXPECT_EQ(throttle.addressCount(), SignInThrottle::kMaxAddresses);
  EXPECT_EQ(throttle.attempt("first", "first", now + 3, wrong).kind, SignInThrottle::Verdict::Blocked);
  EXPECT_EQ(throttle.attempt("newcomer", "newcomer", now + 3, wrong).kind, SignInThrottle::Verdict::Rejected);
  EXPECT_EQ(throttle.addressCount(), SignInThrottle::kMaxAddresses);
  EXPECT_EQ(throttle.attempt("second", "second", now + 3, wrong).kind, SignInThrottle::Verdict::Blocked);
  // "first" made room: its failures are forgotten.
  EXPECT_EQ(throttle.attempt("first", "first", now + 3, wrong).kind, SignInThrottle::Verdict::Rejected);
  // Everything leaves the table with the window.
  EXPECT_EQ(throttle.attempt("late", "late", now + 3 + SignInThrottle::kWindowMillis + 1, wrong).kind,
            SignInThrottle::Verdict::Rejected);
  EXPECT_EQ(throttle.addressCount(), 1u);
}

// The table is ordered by latest failure: with failures interleaved, a full
// table forgets the address that failed least recently, not the one that
// failed first.
TEST(SignInThrottle, EvictsTheAddressThatFailedLeastRecently) {
  SignInThrottle throttle;
  auto wrong = [] { return false; };
  std::int64_t now = 1'000'000;
  for (int i = 0; i < kFailures - 1; ++i) throttle.attempt("early", "early", now, wrong);
  for (int i = 0; i < kFailures; ++i) throttle.attempt("middle", "middle", now + 1, wrong);
  throttle.attempt("early", "early", now + 2, wrong);
  for (std::size_t i = 2; i < SignInThrottle::kMaxAddresses; ++i) {
    throttle.attempt("filler" + std::to_string(i), "filler" + std::to_string(i), now + 3, wrong);
  }
  throttle.attempt("newcomer", "newcomer", now + 4, wrong);
  EXPECT_EQ(throttle.attempt("early", "early", now + 4, wrong).kind, SignInThrottle::Verdict::Blocked);
  EXPECT_EQ(throttle.attempt("middle", "middle", now + 4, wrong).kind, SignInThrottle::Verdict::Rejected);
}

// A client that signed in through a peer keeps its own rule there once the
// peer's budget is spent; through another peer, or after the remembered
// time, it waits like everyone else.
TEST(SignInThrottle, RemembersAClientWithThePeerItSignedInThrough) {
  using Verdict = SignInThrottle::Verdict;
  auto right = [] { return true; };
  auto wrong = [] { return false; };
  auto spend = [&](SignInThrottle& throttle, const std::string& peer, std::int64_t at) {
    for (std::size_t i = 0; i < SignInThrottle::kMaxFailuresPerPeer; ++i) {
      throttle.attempt("stranger" + std::to_string(i), peer, at, wrong);
    }
  };
  const std::int64_t start = 1'000'000;
  struct Case {
    std::string name;
    std::string peer;        // through which the client tries after the budget is spent
    std::int64_t elapsed;    // since its sign-in
    Verdict::Kind verdict;
  };
  const Case cases[] = {
      {"same peer", "proxy", 0, Verdict::Accepted},
      {"same peer, IPv6 network", "2001:db8::2", 0, Verdict::Accepted},
      {"another peer", "other", 0, Verdict::Blocked},
      {"at the end of the remembered time", "proxy", SignInThrottle::kRememberMillis, Verdict::Accepted},
      {"after it", "proxy", SignInThrottle::kRememberMillis + 1, Verdict::Blocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignInThrottle throttle;
    std::string signedInPeer = c.peer == "2001:db8::2" ? "2001:db8::1" : "proxy";
    ASSERT_EQ(throttle.attempt("2001:db8:9:9::1", signedInPeer, start, right).kind, Verdict::Accepted);
    spend(throttle, c.peer, start + c.elapsed);
    EXPECT_EQ(throttle.attempt("2001:db8:9:9::2", c.peer, start + c.elapsed, right).kind, c.verdict);
    EXPECT_EQ(throttle.attempt("203.0.113.1", c.peer, start + c.elapsed, right).kind, Verdict::Blocked);
  }
}

// A remembered client's failures count for its peer too, past the peer's cap:
// the peer's newest failures alone say how long it waits, and its answer says
// no less than that.
TEST(SignInThrottle, APeersWaitFollowsItsNewestFailures) {
  SignInThrottle throttle;
  auto right = [] { return true; };
  auto wrong = [] { return false; };
  const std::int64_t start = 1'000'000;
  throttle.attempt("operator", "proxy", start, right);
  for (std::size_t i = 0; i < SignInThrottle::kMaxFailuresPerPeer; ++i) {
    throttle.attempt("stranger" + std::to_string(i), "proxy", start + static_cast<std::int64_t>(i) * 1000, wrong);
  }
  for (int i = 0; i < kFailures; ++i) throttle.attempt("operator", "proxy", start + 100'000, wrong);
  // The five strangers' failures of the first five seconds are no longer among the newest.
  SignInThrottle::Verdict verdict = throttle.attempt("newcomer", "proxy", start + 200'000, right);
  EXPECT_EQ(verdict.kind, SignInThrottle::Verdict::Blocked);
  EXPECT_EQ(verdict.retryAfterSeconds, 105);
}

// At most kMaxRemembered clients are remembered; a full memory forgets the
// one that signed in least recently.
TEST(SignInThrottle, ForgetsTheLeastRecentSignInWhenFull) {
  using Verdict = SignInThrottle::Verdict;
  SignInThrottle throttle;
  auto right = [] { return true; };
  auto wrong = [] { return false; };
  std::int64_t now = 1'000'000;
  throttle.attempt("first", "proxy", now, right);
  throttle.attempt("second", "proxy", now + 1, right);
  throttle.attempt("first", "proxy", now + 2, right);
  for (std::size_t i = 2; i <= SignInThrottle::kMaxRemembered; ++i) {
    throttle.attempt("client" + std::to_string(i), "proxy", now + 3, right);
  }
  for (std::size_t i = 0; i < SignInThrottle::kMaxFailuresPerPeer; ++i) {
    throttle.attempt("stranger" + std::to_string(i), "proxy", now + 4, wrong);
  }
  EXPECT_EQ(throttle.attempt("first", "proxy", now + 4, right).kind, Verdict::Accepted);
  EXPECT_EQ(throttle.attempt("second", "proxy", now + 4, right).kind, Verdict::Blocked);
  EXPECT_EQ(throttle.attempt("client3", "proxy", now + 4, right).kind, Verdict::Accepted);
}

}  // namespace
}  // namespace tidecaster
