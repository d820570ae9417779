// Sign-in, sessions, sign-out and the failed sign-in throttle.
#include <gtest/gtest.h>

#include <thread>

#include "admin/session_table.h"
#include "admin/sign_in_throttle.h"
#include "admin_harness.h"

namespace tidecaster {
namespace {

using testing::AdminHarness;
using testing::errorOf;
using testing::Headers;
using testing::RawResponse;

constexpr std::int64_t kLifetime = SessionTable::kLifetimeMillis;

// "tdc_session=", a 43-character URL-safe token, then exactly the attributes.
bool isSessionCookie(const std::string& header, const std::string& attributes) {
  const std::string prefix = "tdc_session=";
  if (header.size() != prefix.size() + 43 + attributes.size() || !header.starts_with(prefix)) return false;
  std::string token = header.substr(prefix.size(), 43);
  return token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
             std::string::npos &&
         header.ends_with(attributes);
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

TEST_F(AdminSignIn, CookiesAreJudgedByTheFirstOfTheirName) {
  auto cookie = admin.signIn("correct horse");
  std::string token = cookie.second.substr(cookie.second.find('=') + 1);
  EXPECT_EQ(sessionStatus({"Cookie", "tdc_session=" + token + "; tdc_session=bogus"}), 200);
  EXPECT_EQ(sessionStatus({"Cookie", "tdc_session=bogus; tdc_session=" + token}), 401);
  EXPECT_EQ(sessionStatus({"Cookie", "TDC_SESSION=" + token}), 401);
  EXPECT_EQ(sessionStatus({"Cookie", "other=1; tdc_session=" + token}), 200);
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

TEST_F(AdminSignIn, ThrottlesFailuresPerClientAddress) {
  const Headers proxyA = {{"X-Forwarded-For", "203.0.113.7"}};
  const Headers proxyB = {{"X-Forwarded-For", "203.0.113.8"}};
  for (int i = 0; i < 5; ++i) {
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
  admin.advance(300'000 - 5000);
  RawResponse last = attempt("wrong", proxyA);
  EXPECT_EQ(last.status, 429);
  EXPECT_EQ(last.header("Retry-After"), "1");
  // Once the oldest failure has left the window, one more attempt is compared.
  admin.advance(1);
  EXPECT_EQ(attempt("wrong", proxyA).status, 401);
  EXPECT_EQ(attempt("wrong", proxyA).status, 429);
}

TEST_F(AdminSignIn, CorrectPasswordForgetsFailures) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("wrong").status, 401);
  EXPECT_EQ(attempt("correct horse").status, 200);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("wrong").status, 401);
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
  EXPECT_EQ(rejected, 5);
  EXPECT_EQ(throttled, 11);
}

// When the table is full, the address whose last failure is oldest makes room;
// everyone else stays blocked.
TEST(SignInThrottle, EvictsTheOldestAddressWhenFull) {
  SignInThrottle throttle;
  auto wrong = [] { return false; };
  std::int64_t now = 1'000'000;
  for (int i = 0; i < 5; ++i) {
    throttle.attempt("first", now, wrong);
    throttle.attempt("second", now + 1, wrong);
  }
  for (std::size_t i = 2; i < SignInThrottle::kMaxAddresses; ++i) {
    throttle.attempt("filler" + std::to_string(i), now + 2, wrong);
  }
  EXPECT_EQ(throttle.addressCount(), SignInThrottle::kMaxAddresses);
  EXPECT_EQ(throttle.attempt("first", now + 3, wrong).kind, SignInThrottle::Verdict::Blocked);
  EXPECT_EQ(throttle.attempt("newcomer", now + 3, wrong).kind, SignInThrottle::Verdict::Rejected);
  EXPECT_EQ(throttle.addressCount(), SignInThrottle::kMaxAddresses);
  EXPECT_EQ(throttle.attempt("second", now + 3, wrong).kind, SignInThrottle::Verdict::Blocked);
  // "first" made room: its failures are forgotten.
  EXPECT_EQ(throttle.attempt("first", now + 3, wrong).kind, SignInThrottle::Verdict::Rejected);
  // Everything leaves the table with the window.
  EXPECT_EQ(throttle.attempt("late", now + 3 + SignInThrottle::kWindowMillis + 1, wrong).kind,
            SignInThrottle::Verdict::Rejected);
  EXPECT_EQ(throttle.addressCount(), 1u);
}

}  // namespace
}  // namespace tidecaster
