// The JSON API: request-body rules in their order, configuration and
// settings saves, paging, feed-title look-up and test send.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "admin/admin_servlet.h"
#include "admin_harness.h"
#include "core/console.h"
#include "core/hash.h"
#include "core/json_codec.h"
#include "net/if_match.h"
#include "poller/limits.h"
#include "testing/process.h"
#include "testing/test_http_server.h"

namespace tidecaster {
namespace {

using testing::AdminHarness;
using testing::errorOf;
using testing::Headers;
using testing::jsonOf;
using testing::member;
using testing::RawResponse;

// The refusal of /api/entries, built from the constant so that the text follows a changed page
// limit. /api/deliveries words its refusal differently.
const std::string kEntriesPaging = "Invalid pagination: offset must be nonnegative and limit must be between 1 and " +
                                   std::to_string(limits::kMaxPageItems);

// Runs against a server with a password, signed in afresh for each test. Tests add the cookie
// themselves, so a case can leave it out to stand for a request without a session.
class AdminBodyRules : public ::testing::Test {
 protected:
  AdminHarness admin{"secret"};
  // Initialised after admin, as members are in declaration order, since signing in needs the
  // running server. The pair is a header name and its value, so it goes into a header list as it
  // is, while hand-written requests take cookie.second.
  std::pair<std::string, std::string> cookie = admin.signIn("secret");
};

// Session, Origin, Content-Type, size and syntax are checked in that order:
// each case breaks every later rule as well.
TEST_F(AdminBodyRules, ApplyInOrder) {
  struct Case {
    const char* name;
    bool session;
    const char* origin;  // nullptr: none
    // A null pointer leaves the header out; an empty string still sends it, without a value.
    const char* contentType;
    std::string body;
    int status;
    std::string error;
  };
  std::string sameOrigin = admin.origin();
  // Differs from the server's own origin in the port alone, as otherScheme does in the scheme
  // alone, so each shows that this one part is compared.
  std::string otherPort = "http://127.0.0.1:" + std::to_string(admin.port() + 1);
  std::string otherScheme = "https://127.0.0.1:" + std::to_string(admin.port());
  // One byte over the cap and made of spaces: were the size check skipped, the body would be
  // refused as blank with 400 instead of 413.
  std::string tooLarge(AdminServlet::kMaxBodyBytes + 1, ' ');
  // The first failing rule decides the reply: the first row breaks session, origin, type and size
  // and gets 401. Positions count from 1: in the syntax row the second line has two spaces, eleven
  // characters of quoted name, a colon and a space, so the brace is column 16. The deep row is
  // exactly as long as the cap, which lets it through to the parser, where the 513th bracket
  // fails. The last row passes each earlier rule, with a type in mixed case and a parameter, and
  // fails on its shape.
  const Case cases[] = {
      {"no session", false, "null", "text/plain", tooLarge, 401, "Authentication required"},
      {"origin null", true, "null", "text/plain", tooLarge, 403, "Cross-origin requests are not allowed"},
      {"other port", true, otherPort.c_str(), "text/plain", "", 403, "Cross-origin requests are not allowed"},
      {"other scheme", true, otherScheme.c_str(), "", "", 403, "Cross-origin requests are not allowed"},
      {"other host", true, "http://evil.example", "", "", 403, "Cross-origin requests are not allowed"},
      {"text/plain", true, sameOrigin.c_str(), "text/plain", tooLarge, 415, "Content-Type must be application/json"},
      {"no type", true, nullptr, nullptr, "{}", 415, "Content-Type must be application/json"},
      {"prefix only", true, nullptr, "application/jsonp", "{}", 415, "Content-Type must be application/json"},
      {"too large", true, sameOrigin.c_str(), "application/json", tooLarge, 413, "Request body is too large"},
      {"empty", true, nullptr, "application/json", "", 400, "JSON body is required"},
      {"blank", true, nullptr, "application/json", " \r\n\t ", 400, "JSON body is required"},
      {"syntax", true, nullptr, "application/json", "{\n  \"publicUrl\": }", 400,
       "Unexpected '}', expected a JSON value at line 2, column 16"},
      {"repeated key", true, nullptr, "application/json", "{\"a\":1,\"a\":2}", 400,
       "Duplicate member \"a\" at line 1, column 8"},
      {"second value", true, nullptr, "application/json", "{} {}", 400,
       "Unexpected text after the root value at line 1, column 4"},
      {"deep", true, nullptr, "application/json", std::string(AdminServlet::kMaxBodyBytes, '['), 400,
       "Nesting deeper than 512 levels at line 1, column 513"},
      {"shape", true, sameOrigin.c_str(), "Application/JSON ; charset=UTF-8", "null", 400,
       "Provide a publicUrl string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headers headers;
    if (c.session) headers.push_back(cookie);
    if (c.origin) headers.emplace_back("Origin", c.origin);
    if (c.contentType) headers.emplace_back("Content-Type", c.contentType);
    // Plain send is used because sendJson supplies the JSON content type itself, which would hide
    // the rows about a wrong or absent type.
    RawResponse reply = admin.send("PUT", "/api/settings", headers, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(errorOf(reply), c.error);
  }
}

// Behind a proxy that ends TLS the request's scheme and port are the
// forwarded ones; an Origin without a port means its scheme's default port.
TEST(AdminSameOrigin, AnOriginWithoutAPortMeansItsSchemesDefault) {
  struct Case {
    const char* origin;
    const char* scheme;
    int port;
    bool same;
  };
  // An absent port becomes 443 for https and 80 for http before ports are compared, so an https
  // origin without one matches https on 443 but neither 8443 nor 80. Scheme and host are compared
  // without regard to case, and an origin that names the default port equals one that leaves it
  // out.
  const Case cases[] = {
      {"https://tc.example", "https", 443, true},
      {"HTTPS://TC.Example", "https", 443, true},
      {"https://tc.example:443", "https", 443, true},
      {"http://tc.example", "http", 80, true},
      {"https://tc.example:8443", "https", 8443, true},
      {"https://tc.example", "https", 8443, false},
      {"https://tc.example", "https", 80, false},
      {"http://tc.example", "http", 443, false},
      {"http://tc.example", "https", 443, false},
      {"https://tc.example", "http", 80, false},
  };
  for (const Case& c : cases) {
    // The check is called directly on a request with three fields set, so no server or session
    // takes part.
    HttpRequest request;
    request.scheme = c.scheme;
    request.serverName = "tc.example";
    request.serverPort = c.port;
    EXPECT_EQ(AdminServlet::sameOrigin(c.origin, request), c.same) << c.origin << " " << c.scheme << " " << c.port;
  }
}

// Checks both sides of the cap with one valid document that differs in trailing spaces alone, then
// a body whose length is not declared.
TEST_F(AdminBodyRules, AcceptBodiesUpToOneMebibyte) {
  std::string body = "{\"publicUrl\": \"https://tc.example/\"}";
  // White space after the root value is valid JSON, so the padding brings the body up to the cap
  // without changing what it says.
  body.append(AdminServlet::kMaxBodyBytes - body.size(), ' ');
  RawResponse exact = admin.sendJson("PUT", "/api/settings", body, {cookie});
  EXPECT_EQ(exact.status, 200);
  EXPECT_EQ(exact.body, "{\n  \"publicUrl\" : \"https://tc.example/\"\n}");
  RawResponse over = admin.sendJson("PUT", "/api/settings", body + " ", {cookie});
  EXPECT_EQ(over.status, 413);
  // Without a declared length the cap holds as the body arrives.
  std::string chunked = "PUT /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nCookie: " +
                        cookie.second + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each chunk holds hexadecimal 10000, or 65 536, bytes. Sixteen make 1 048 576, exactly a
  // mebibyte, and the seventeenth goes past it.
  for (int i = 0; i < 17; ++i) chunked += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  // The zero-length chunk ends the body, so the request is well formed and its size is the reason
  // for the refusal.
  chunked += "0\r\n\r\n";
  RawResponse streamed = testing::parseResponse(testing::rawExchange(admin.port(), chunked));
  EXPECT_EQ(streamed.status, 413);
  EXPECT_EQ(errorOf(streamed), "Request body is too large");
}

// Refusals that the head decides get no body read: the plan's limit is 0, and
// the handler then answers with the refusal.
TEST_F(AdminBodyRules, HeadDecidesBeforeTheBody) {
  // Calls the servlet's plan directly with hand-made requests, so the result rests on the method,
  // path and headers; there is no body at this point.
  struct Case {
    std::string method;
    std::string path;
    Headers headers;
    std::size_t maxBodyBytes;
    // True for the two endpoints that contact other sites, once the request gets past the checks
    // of its head: test-send without a session expects false.
    bool waitsOnNetwork;
  };
  const Headers json = {{"Content-Type", "application/json"}};
  // A limit of 0 has two reasons here: a refusal (no session, foreign origin, wrong type) or a
  // method and path with no body to read, such as the GET, the sign-out and the PUT on
  // /api/status. Sign-in needs no cookie, but it must still be JSON and has a cap of its own.
  const Case cases[] = {
      {"PUT", "/api/config", {{"Content-Type", "application/json"}}, 0, false},  // no session
      {"PUT", "/api/config", {cookie, {"Origin", "null"}, {"Content-Type", "application/json"}}, 0, false},
      {"PUT", "/api/config", {cookie, {"Content-Type", "text/plain"}}, 0, false},
      {"PUT", "/api/config", {cookie, {"Content-Type", "application/json"}}, AdminServlet::kMaxBodyBytes, false},
      {"PUT", "/api/settings", {cookie, {"Content-Type", "application/json"}}, AdminServlet::kMaxBodyBytes, false},
      {"POST", "/api/feed-title", {cookie, {"Content-Type", "application/json"}}, AdminServlet::kMaxBodyBytes, true},
      {"POST", "/api/test-send", {cookie, {"Content-Type", "application/json"}}, AdminServlet::kMaxBodyBytes, true},
      {"POST", "/api/test-send", {{"Content-Type", "application/json"}}, 0, false},
      {"POST", "/login", json, AdminServlet::kMaxSignInBodyBytes, false},
      {"POST", "/login", {{"Content-Type", "text/plain"}}, 0, false},
      {"POST", "/logout", {cookie}, 0, false},
      {"GET", "/api/config", {cookie}, 0, false},
      {"PUT", "/api/status", {cookie, {"Content-Type", "application/json"}}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    HttpRequest request;
    request.method = c.method;
    request.path = c.path;
    // No connection stands behind this request, so the fields a server would take from one are
    // filled in by hand.
    request.clientAddress = request.peerAddress = "127.0.0.1";
    request.serverName = "127.0.0.1";
    request.serverPort = admin.port();
    for (const auto& [name, value] : c.headers) request.headers.add(name, value);
    HttpHandler::Plan plan = admin.servlet->plan(request);
    EXPECT_EQ(plan.maxBodyBytes, c.maxBodyBytes);
    EXPECT_EQ(plan.waitsOnNetwork, c.waitsOnNetwork);
  }
}

// A 413 decided from the head goes out without "100 Continue" and without
// reading the body; a client that sends its body anyway still reads it.
TEST_F(AdminBodyRules, RefusesOversizedBodiesBeforeReadingThem) {
  // Left without the blank line that ends a head, so that each use below can add its own last
  // lines. The declared 20 000 000 bytes are far over the cap.
  const std::string head = "PUT /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie.second +
                           "\r\nContent-Type: application/json\r\nContent-Length: 20000000\r\n";
  testing::RawConnection asking(admin.port());
  // The body is not sent: a server that waited for it would leave this exchange without its 413.
  ASSERT_TRUE(asking.send(head + "Expect: 100-continue\r\n\r\n"));
  std::string reply = asking.receive();
  // The first bytes received must be the 413; an interim 100 reply would come before it and fail
  // here.
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 413 ")) << reply.substr(0, 40);
  EXPECT_EQ(errorOf(testing::parseResponse(reply)), "Request body is too large");

  // Here the whole body follows the head. A server that closed with those bytes unread could cause
  // a connection reset, and the client would lose the reply.
  RawResponse blind = testing::parseResponse(testing::rawExchange(admin.port(), head + "\r\n" + std::string(20'000'000, ' ')));
  EXPECT_EQ(blind.status, 413);
  EXPECT_EQ(errorOf(blind), "Request body is too large");
}

// Runs without a password, so requests need no cookie and the tests can concentrate on what is
// saved and answered.
class AdminApi : public ::testing::Test {
 protected:
  // Read from disk at each call, so a test can compare the file before and after a request.
  std::string fileText() { return testing::readFile(admin.store->path()); }
  AdminHarness admin{std::nullopt};
};

TEST_F(AdminApi, SettingsAreValidatedAndWrittenBeforeTheReply) {
  // Saved addresses are normalised: outer spaces go and the path gains a final slash. An empty
  // text is accepted and clears the address, whereas null, an extra member or a bare array is
  // refused for its shape. The cases share one server, so each starts from what the last accepted
  // one stored.
  struct Case {
    std::string body;
    int status;
    std::string reply;  // publicUrl, or the error message
  } cases[] = {
      {R"({"publicUrl": "https://tc.example/base"})", 200, "https://tc.example/base/"},
      {R"({"publicUrl": "  https://tc.example/  "})", 200, "https://tc.example/"},
      {R"({"publicUrl": ""})", 200, ""},
      {R"({"publicUrl": "https://tc.example/", "x": 1})", 400, "Provide a publicUrl string"},
      {R"({"publicUrl": null})", 400, "Provide a publicUrl string"},
      {R"(["https://tc.example/"])", 400, "Provide a publicUrl string"},
      {R"({"publicUrl": "https://tc.example/?q=1"})", 400,
       "Public URL must not include a query string: https://tc.example/?q=1"},
      {R"({"publicUrl": "ftp://tc.example/"})", 400,
       "Use an absolute HTTP(S) URL without credentials or a fragment: ftp://tc.example/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Taken anew for each case, since accepted cases rewrite the file.
    std::string before = fileText();
    RawResponse reply = admin.sendJson("PUT", "/api/settings", c.body);
    EXPECT_EQ(reply.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(errorOf(reply), c.reply);
      EXPECT_EQ(fileText(), before);
      continue;
    }
    // An accepted value must agree in four places: the reply, the configuration in memory, the
    // file and a later GET.
    EXPECT_EQ(member(jsonOf(reply), "publicUrl").asString(), c.reply);
    EXPECT_EQ(admin.store->get()->publicUrl(), c.reply);
    // The file is parsed back, which also shows that what was written can be loaded again.
    EXPECT_EQ(AppConfig::parse(JsonCodec::parse(fileText())).publicUrl(), c.reply);
    EXPECT_EQ(admin.send("GET", "/api/settings").body, reply.body);
  }
}

TEST_F(AdminApi, ConfigurationSaveKeepsThePublicUrlUnlessGiven) {
  admin.sendJson("PUT", "/api/settings", R"({"publicUrl": "https://tc.example/"})");
  // A fragment without the outer braces, so that the same feeds and webhooks can be sent with and
  // without a publicUrl member.
  const std::string feeds = R"("feeds": [{"url": "https://a.example/feed", "name": "A", "intervalSeconds": 600}],
      "webhooks": [{"url": "https://hook.example/", "feedUrls": ["https://a.example/feed"]}])";
  RawResponse kept = admin.sendJson("PUT", "/api/config", "{" + feeds + "}");
  EXPECT_EQ(kept.status, 200);
  Json stored = jsonOf(kept);
  EXPECT_EQ(member(stored, "publicUrl").asString(), "https://tc.example/");
  EXPECT_EQ(member(stored, "feeds").items().size(), 1u);
  EXPECT_EQ(kept.body, admin.send("GET", "/api/config").body);
  // Compared as JSON values, so the layout of the text plays no part.
  EXPECT_EQ(JsonCodec::parse(fileText()), stored);

  RawResponse cleared = admin.sendJson("PUT", "/api/config", "{\"publicUrl\": \"\", " + feeds + "}");
  EXPECT_EQ(cleared.status, 200);
  // Clearing drops the member from the document instead of keeping an empty string, though
  // publicUrl() then reads as empty.
  EXPECT_FALSE(jsonOf(cleared).contains("publicUrl"));
  EXPECT_EQ(admin.store->get()->publicUrl(), "");
  EXPECT_EQ(JsonCodec::parse(fileText()), jsonOf(cleared));
}

TEST_F(AdminApi, ConfigurationErrorsChangeNothing) {
  // All four bodies are well-formed JSON, so the refusals come from reading the configuration: the
  // type of the root, a feed listed twice, and the scheme of the public address.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"null", "Configuration must be a JSON object"},
      {"[]", "Configuration must be a JSON object"},
      {R"({"feeds": [{"url": "https://a.example/"}, {"url": "https://a.example/"}], "webhooks": []})",
       "Duplicate feed URL: https://a.example/"},
      {R"({"feeds": [], "webhooks": [], "publicUrl": "ftp://x/"})",
       "Use an absolute HTTP(S) URL without credentials or a fragment: ftp://x/"},
  };
  // One copy serves all the cases, as none of them may write.
  std::string before = fileText();
  for (const Case& c : cases) {
    RawResponse reply = admin.sendJson("PUT", "/api/config", c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_EQ(errorOf(reply), c.error);
  }
  EXPECT_EQ(fileText(), before);
}

TEST_F(AdminApi, FailedWritesKeepTheOldConfiguration) {
  std::string before = admin.send("GET", "/api/config").body;
  // A directory where the file goes makes the final rename fail.
  std::filesystem::remove(admin.store->path());
  std::filesystem::create_directory(admin.store->path());
  console::Capture capture;
  // The new address would show in the last GET if memory were updated before the write had
  // succeeded.
  RawResponse config = admin.sendJson("PUT", "/api/config", R"({"feeds": [], "webhooks": [], "publicUrl": "https://x.example/"})");
  EXPECT_EQ(config.status, 500);
  EXPECT_EQ(errorOf(config), "Unable to persist configuration; see server log");
  RawResponse settings = admin.sendJson("PUT", "/api/settings", R"({"publicUrl": "https://x.example/"})");
  EXPECT_EQ(settings.status, 500);
  EXPECT_EQ(errorOf(settings), "Unable to persist settings; see server log");
  // The reply stays general and points to the log. Position 0 and the leading line break show that
  // each message starts a line, in the order of the requests.
  std::string err = capture.errText();
  EXPECT_EQ(err.find("Configuration save failed: "), 0u) << err;
  EXPECT_NE(err.find("\nSettings save failed: "), std::string::npos) << err;
  // The path now holds a directory, so this answer has to come from memory, which must still be
  // the old version.
  EXPECT_EQ(admin.send("GET", "/api/config").body, before);
}

// A save may name the stored version it was made from (If-Match with the
// ETag of GET /api/config or /api/settings); a save without one replaces
// whatever is stored, as scripts expect.
TEST_F(AdminApi, ConditionalSavesReplaceOnlyTheVersionTheyName) {
  // At this point it is the current version; the first row of the table saves without a condition,
  // which makes it stale for the rows after it.
  const std::string stale = admin.send("GET", "/api/config").header("ETag");
  // The tag is the SHA-256 of the document's text in quotes, so the same text gives the same tag.
  ASSERT_EQ(stale, "\"" + sha256Hex(admin.send("GET", "/api/config").body) + "\"");
  const std::string config = "/api/config";
  const std::string settings = "/api/settings";
  const std::string malformed(IfMatch::kMalformedMessage);
  const std::string changed(AdminServlet::kChangedSinceReadMessage);
  struct Case {
    // Also selects the body below: a feed list for config, a publicUrl for settings.
    const std::string& path;
    // {current} and {stale} stand for the stored version's tag and an older one.
    std::vector<std::string> ifMatch;
    int status;
    // Empty for accepted saves, where errorOf is expected to find no message.
    const std::string& error;
  };
  const std::string none;
  // One matching tag is enough, whether it stands in a list or in a header line of its own, and *
  // matches whatever is stored. A weak tag (W/) fails even with the current value, because
  // If-Match compares strongly. Text after a tag, an empty field and * within a list are malformed
  // and get 400, not 412. An empty list of fields sends no header, unlike a list holding one empty
  // field.
  const Case cases[] = {
      {config, {}, 200, none},
      {config, {"{current}"}, 200, none},
      {config, {"{stale}"}, 412, changed},
      {config, {"*"}, 200, none},
      {config, {"W/{current}"}, 412, changed},
      {config, {"{stale}, {current}"}, 200, none},
      {config, {"{stale}", "{current}"}, 200, none},
      {config, {"{current}x"}, 400, malformed},
      {config, {""}, 400, malformed},
      {settings, {"{current}"}, 200, none},
      {settings, {"{stale}"}, 412, changed},
      {settings, {"W/{current}"}, 412, changed},
      {settings, {"*, {current}"}, 400, malformed},
      {settings, {}, 200, none},
  };
  int round = 0;
  for (const Case& c : cases) {
    ++round;
    // Read again in each round because accepted saves change it. /api/config serves for the
    // settings rows too, as both documents carry the same tag.
    const std::string current = admin.send("GET", "/api/config").header("ETag");
    Headers headers;
    std::string trace = c.path;
    // Copied, since the placeholders are replaced in place and the table is const.
    for (std::string field : c.ifMatch) {
      for (auto [token, tag] : {std::pair{"{current}", current}, std::pair{"{stale}", stale}}) {
        // Swaps the placeholder for the quoted tag, keeping what surrounds it: "{stale},
        // {current}" becomes two tags with the comma between them, and W/ stays in front.
        if (std::size_t at = field.find(token); at != std::string::npos) field.replace(at, std::string(token).size(), tag);
      }
      headers.emplace_back("If-Match", field);
      trace += " If-Match: " + field;
    }
    SCOPED_TRACE(trace);
    // Each body changes the configuration, so every save makes a new version.
    std::string name = "round " + std::to_string(round);
    std::string body = c.path == config
                           ? R"({"feeds": [{"url": "https://a.example/feed", "name": ")" + name + R"("}], "webhooks": []})"
                           : R"({"publicUrl": "https://tc.example/)" + std::to_string(round) + R"(/"})";
    std::string file = fileText();
    RawResponse reply = admin.sendJson("PUT", c.path, body, headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(errorOf(reply), c.error);
    // A refusal must leave both the file and the tag that clients see as they were.
    if (c.status != 200) {
      EXPECT_EQ(fileText(), file);
      EXPECT_EQ(admin.send("GET", "/api/config").header("ETag"), current);
      // Refusals keep the reply rules of every answer.
      EXPECT_EQ(reply.header("Content-Type"), "application/json;charset=utf-8");
      EXPECT_EQ(reply.header("Cache-Control"), "no-store");
      EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
      EXPECT_NE(reply.header("Content-Security-Policy"), "");
      continue;
    }
    // The reply names the new version, which both documents carry from now on.
    std::string stored = "\"" + sha256Hex(fileText()) + "\"";
    // Without this, the tag checks below could pass on a save that stored nothing new.
    EXPECT_NE(stored, current);
    EXPECT_EQ(reply.header("ETag"), stored);
    EXPECT_EQ(admin.send("GET", "/api/config").header("ETag"), stored);
    EXPECT_EQ(admin.send("GET", "/api/settings").header("ETag"), stored);
  }
}

// Saves made from one version at the same time: the first one stored wins and
// every other one is refused, not applied over it.
TEST_F(AdminApi, OfConcurrentSavesFromOneVersionOneIsStored) {
  // The eight saves all name this version, read before the first of them starts.
  const std::string version = admin.send("GET", "/api/config").header("ETag");
  constexpr int kSaves = 8;
  std::vector<std::future<int>> replies;
  for (int i = 0; i < kSaves; ++i) {
    // The async policy gives each save a thread of its own; a deferred one would run inside get(),
    // one after another. i is captured by value because the loop changes it.
    replies.push_back(std::async(std::launch::async, [&, i] {
      // The feed's address differs per save, so each would store a different version if it were
      // let through.
      std::string body = R"({"feeds": [{"url": "https://a.example/)" + std::to_string(i) + R"("}], "webhooks": []})";
      return admin.sendJson("PUT", "/api/config", body, {{"If-Match", version}}).status;
    }));
  }
  int stored = 0;
  for (auto& reply : replies) {
    int status = reply.get();
    EXPECT_TRUE(status == 200 || status == 412) << status;
    // The comparison adds 1 for a 200 and 0 for a 412.
    stored += status == 200;
  }
  // None stored would mean that the first save was refused as well; more than one, that a save was
  // applied over another made from the same version.
  EXPECT_EQ(stored, 1);
}

TEST_F(AdminApi, PagingParametersAreChecked) {
  // %2B is a plus sign, so +7 is read as 7, and -0 as 0, while %20 is a space, which is not
  // trimmed. 2147483648 and -2147483649 lie one beyond either end of a 32-bit integer. An empty
  // limit is refused, but an empty feedUrl or webhookUrl is accepted. Without parameters a page
  // holds 50 entries or 25 deliveries. Entries report an unreadable number and one out of range in
  // the same words.
  struct Case {
    std::string target;
    int status;
    std::string expected;  // "offset/limit" echoed, or the error message
  } cases[] = {
      {"/api/entries", 200, "0/50"},
      {"/api/entries?offset=40&limit=20&feedUrl=", 200, "40/20"},
      {"/api/entries?offset=%2B7&limit=" + std::to_string(limits::kMaxPageItems), 200,
       "7/" + std::to_string(limits::kMaxPageItems)},
      {"/api/entries?limit=" + std::to_string(limits::kMaxPageItems + 1), 400, kEntriesPaging},
      {"/api/entries?offset=abc", 400, kEntriesPaging},
      {"/api/entries?limit=1.5", 400, kEntriesPaging},
      {"/api/entries?limit=", 400, kEntriesPaging},
      {"/api/entries?limit=%201", 400, kEntriesPaging},
      {"/api/entries?offset=2147483648", 400, kEntriesPaging},
      {"/api/deliveries", 200, "0/25"},
      {"/api/deliveries?offset=-0&limit=%2B1&webhookUrl=&failed=TRUE", 200, "0/1"},
      {"/api/deliveries?offset=2147483648", 400, "offset and limit must be integers"},
      {"/api/deliveries?limit=x", 400, "offset and limit must be integers"},
      {"/api/deliveries?offset=1e3", 400, "offset and limit must be integers"},
      {"/api/deliveries?offset=-2147483649", 400, "offset and limit must be integers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    RawResponse reply = admin.send("GET", c.target);
    EXPECT_EQ(reply.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(errorOf(reply), c.expected);
      continue;
    }
    Json page = jsonOf(reply);
    // The reply echoes the paging it applied, which shows defaults and parsed values even when
    // there are no rows.
    EXPECT_EQ(std::to_string(member(page, "offset").asInt()) + "/" + std::to_string(member(page, "limit").asInt()),
              c.expected);
  }
}

TEST_F(AdminApi, FeedTitleChecksItsRequestAndReportsLookUpFailures) {
  // The first three fail on their shape: a number instead of a string, an additional member, a
  // bare string. The next two are strings but not usable feed addresses. The last is padded with
  // white space and still accepted, so its failure comes from the download.
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {R"({"url": 5})", 400, "Provide a feed URL string"},
      {R"({"url": "https://a.example/", "name": "x"})", 400, "Provide a feed URL string"},
      {R"("https://a.example/")", 400, "Provide a feed URL string"},
      {R"({"url": "ftp://a.example/feed"})", 400,
       "Use an absolute HTTP(S) URL without credentials or a fragment: ftp://a.example/feed"},
      {R"({"url": "https://a.example/feed#top"})", 400,
       "Use an absolute HTTP(S) URL without credentials or a fragment: https://a.example/feed#top"},
      // A closed port on the loopback address: the download's failure is the
      // 502 reply, whatever the network layer's own words.
      {R"({"url": "  http://127.0.0.1:9/feed \n"})", 502, "Unable to look up feed title: "},
  };
  // Opened before the loop, so the log check at the end covers every case.
  console::Capture capture;
  for (const Case& c : cases) {
    RawResponse reply = admin.sendJson("POST", "/api/feed-title", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    // The rest of the message is the network layer's and may vary, so just its start is compared.
    if (c.status == 502) {
      EXPECT_TRUE(errorOf(reply).starts_with(c.error)) << errorOf(reply);
    } else {
      EXPECT_EQ(errorOf(reply), c.error);
    }
  }
  // The log begins with the last case's failure, so the refused requests before it wrote nothing.
  // The address appears without the padding it was sent with.
  EXPECT_TRUE(capture.errText().starts_with("Feed title lookup failed (http://127.0.0.1:9/feed): ")) << capture.errText();
}

TEST_F(AdminApi, TestSendChecksItsRequestAndReportsSendFailures) {
  // Both members must be present, both must be strings, and no other member may join them. The
  // last body passes those checks and is refused because its webhook is not configured.
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {R"({"entryId": "e1"})", 400, "Provide entryId and webhookUrl strings"},
      {R"({"entryId": "e1", "webhookUrl": null})", 400, "Provide entryId and webhookUrl strings"},
      {R"({"entryId": "e1", "webhookUrl": "https://hook.example/", "x": 1})", 400,
       "Provide entryId and webhookUrl strings"},
      // The poller's own argument errors are relayed as they are.
      {R"({"entryId": "e1", "webhookUrl": "https://hook.example/"})", 400, "Select a configured webhook endpoint"},
  };
  console::Capture capture;
  for (const Case& c : cases) {
    RawResponse reply = admin.sendJson("POST", "/api/test-send", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(errorOf(reply), c.error);
  }
  // Refusals caused by the request itself are answered but not logged, unlike a send that fails at
  // the receiver.
  EXPECT_EQ(capture.errText(), "");
}

// The look-up and the test send end to end: a real feed site, the real poller
// importing its entry, and a real receiver.
TEST(AdminApiLive, LooksUpTitlesAndSendsTestDeliveries) {
  // The spaces around the channel title show that the look-up trims it.
  const std::string feed =
      "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>  Example Feed  </title>"
      "<item><title>One</title><guid>1</guid></item></channel></rss>";
  // The handler captures feed by reference, so feed is declared first and outlives the site. Paths
  // other than /feed and /hook get a 500, which makes /broken a failing receiver and also answers
  // icon requests.
  testing::TestHttpServer site([&](testing::TestHttpServer::Exchange& exchange) {
    const std::string& target = exchange.request().target;
    if (target == "/feed") exchange.write(testing::httpReply(200, feed, {{"Content-Type", "application/rss+xml"}}));
    else if (target == "/hook") exchange.write(testing::httpReply(202, "ok"));
    else exchange.write(testing::httpReply(500, "broken"));
  });
  // Declared after the site and so destroyed before it, while background requests can still be
  // answered.
  AdminHarness admin(std::nullopt);
  RawResponse title = admin.sendJson("POST", "/api/feed-title", "{\"url\": \"" + site.url("/feed") + "\"}");
  EXPECT_EQ(title.status, 200);
  EXPECT_EQ(title.body, "{\n  \"title\" : \"Example Feed\"\n}");

  // The /hook endpoint is disabled, yet the test send to it below succeeds: a test goes out
  // whether or not the endpoint is enabled.
  std::string config = "{\"feeds\":[{\"url\":\"" + site.url("/feed") + "\"}],\"webhooks\":[{\"url\":\"" +
                       site.url("/hook") + "\",\"enabled\":false},{\"url\":\"" + site.url("/broken") + "\"}]}";
  ASSERT_EQ(admin.sendJson("PUT", "/api/config", config).status, 200);
  // The import is finished when tick returns, so the entry can be read at once without waiting for
  // a scheduled poll.
  admin.poller->tick();
  Json entries = jsonOf(admin.send("GET", "/api/entries"));
  // Asserted, because the next line takes the first item and would read past the end of an empty
  // list.
  ASSERT_EQ(member(entries, "total").asInt(), 1);
  std::string entryId = member(member(entries, "entries").items()[0], "id").asString();

  RawResponse sent = admin.sendJson("POST", "/api/test-send",
                                    "{\"entryId\": \"" + entryId + "\", \"webhookUrl\": \"" + site.url("/hook") + "\"}");
  ASSERT_EQ(sent.status, 200) << sent.body;
  Json result = jsonOf(sent);
  // The receiver's own status is passed on inside the result: 202, as the site replied, while the
  // API itself answers 200.
  EXPECT_EQ(member(result, "statusCode").asInt(), 202);
  EXPECT_EQ(member(result, "entryId").asString(), entryId);
  EXPECT_TRUE(member(result, "deliveryId").asString().starts_with("test-"));
  // The feed's icon import asks the same site in the background.
  std::vector<testing::ReceivedRequest> requests = site.requests();
  // Searched from the newest backwards, because an icon request may have arrived after the
  // delivery and be last in the list.
  auto received = std::find_if(requests.rbegin(), requests.rend(),
                               [](const testing::ReceivedRequest& r) { return r.target == "/hook"; });
  ASSERT_NE(received, requests.rend());
  EXPECT_EQ(received->header("X-RSS-Test"), "true");
  // The receiver and the API's caller see the same id, so a delivery can be matched from either
  // side.
  EXPECT_EQ(received->header("X-RSS-Delivery-ID"), member(result, "deliveryId").asString());

  console::Capture capture;
  // The receiver's 500 becomes a 502 from the API, with the original status in the message and the
  // same text in the log.
  RawResponse failed = admin.sendJson(
      "POST", "/api/test-send", "{\"entryId\": \"" + entryId + "\", \"webhookUrl\": \"" + site.url("/broken") + "\"}");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(errorOf(failed), "Test send failed: Test webhook returned HTTP 500");
  // Icon lines are taken out first, as the background import can log at any moment and would break
  // the exact comparison.
  EXPECT_EQ(testing::withoutIconLines(capture.errText()), "Test send failed: Test webhook returned HTTP 500\n");
  // The webhook is configured this time, so the unknown entry id is what gets refused, with a 400
  // and not a 502.
  RawResponse missing = admin.sendJson(
      "POST", "/api/test-send", "{\"entryId\": \"" + std::string(64, 'a') + "\", \"webhookUrl\": \"" + site.url("/hook") + "\"}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(errorOf(missing), "Imported entry not found");

  Json log = jsonOf(admin.send("GET", "/api/deliveries"));
  // The totals are exact: one success and one failure fill the log, so an additional row for the
  // refused request or the import would fail the test.
  EXPECT_EQ(member(log, "total").asInt(), 2);
  EXPECT_EQ(member(jsonOf(admin.send("GET", "/api/deliveries?failed=true")), "total").asInt(), 1);
}

}  // namespace
}  // namespace tidecaster
