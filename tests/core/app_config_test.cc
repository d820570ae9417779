/*
 * Drives AppConfig with whole JSON documents and checks the message for the first broken rule, the
 * text a valid document is written back as, and which feeds a parsed webhook receives. Each
 * document goes through JsonCodec::parse and then AppConfig::parse, so the cases exercise the
 * configuration rules and not JSON syntax. Small helpers wrap a feed in an otherwise valid
 * document and turn a refusal into text, which keeps the tables down to the part under test.
 */
#include "core/app_config.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/json_codec.h"
#include "core/limits.h"

namespace tidecaster {
namespace {

// Only ArgumentError is turned into text; an exception of another type escapes and fails the test.
// A document that parses gives "(valid)", which matches no expected message, so a rule that stops
// being enforced shows up as a mismatch.
std::string parseError(const std::string& text) {
  try {
    AppConfig::parse(JsonCodec::parse(text));
  } catch (const ArgumentError& e) {
    return *e.message();
  }
  return "(valid)";
}

// The empty webhook list keeps the rest of the document valid, so that the feed is its only
// possible fault. Passing "1" gives {"feeds":[1],"webhooks":[]}; several feeds are passed as one
// string with commas between them.
std::string feeds(const std::string& feedObjects) { return R"({"feeds":[)" + feedObjects + R"(],"webhooks":[]})"; }

std::string feedEvery(std::int64_t seconds) {
  return feeds(R"({"url":"http://a/","intervalSeconds":)" + std::to_string(seconds) + "}");
}

// Where a document breaks several rules, the expected message pins the order of the checks. {}
// lacks both lists and reports feeds; a document with publicUrl 5 and the feed URL "x" reports the
// feed, so feeds are checked before publicUrl.
TEST(AppConfig, RefusesTheFirstBrokenRule) {
  struct Case {
    std::string document;
    std::string message;
  };
  // Built from the limits so that the expected text follows them. The rows using feedEvery take
  // the nearest refused values, one below the minimum and one above the maximum.
  const std::string interval = "Polling interval must be between " +
                               std::to_string(limits::kMinPollIntervalSeconds) + " and " +
                               std::to_string(limits::kMaxPollIntervalSeconds) + " seconds";
  const Case cases[] = {
      {"[]", "Configuration must be a JSON object"},
      {"null", "Configuration must be a JSON object"},
      {"{}", "feeds must be an array"},
      {R"({"Feeds":[],"feeds":[],"webhooks":[]})", "Unknown configuration field: Feeds"},
      {R"({"feeds":{},"webhooks":[]})", "feeds must be an array"},
      {R"({"feeds":[]})", "webhooks must be an array"},
      {feeds("1"), "Feed must be a JSON object"},
      {feeds(R"({"url":"http://a/","color":1})"), "Unknown configuration field: color"},
      {feeds(R"({"name":"x"})"), "url must be a string"},
      {feeds(R"({"url":null})"), "url must be a string"},
      {feeds(R"({"url":" http://a/ "},{"url":"http://a/"})"), "Duplicate feed URL: http://a/"},
      {feeds(R"({"url":"http://a/","name":null})"), "Feed name must be a string"},
      {feedEvery(limits::kMinPollIntervalSeconds - 1), interval},
      {feedEvery(limits::kMaxPollIntervalSeconds + 1), interval},
      {feeds(R"({"url":"http://a/","intervalSeconds":-0})"), interval},
      {feeds(R"({"url":"http://a/","intervalSeconds":900.0})"), "intervalSeconds must be an integer"},
      {feeds(R"({"url":"http://a/","intervalSeconds":9e2})"), "intervalSeconds must be an integer"},
      {feeds(R"({"url":"http://a/","intervalSeconds":"900"})"), "intervalSeconds must be an integer"},
      {feeds(R"({"url":"http://a/","intervalSeconds":null})"), "intervalSeconds must be an integer"},
      {feeds(R"({"url":"http://a/","intervalSeconds":4294967296})"), "intervalSeconds must be an integer"},
      {feeds(R"({"url":"http://a/","enabled":null})"), "enabled must be a boolean"},
      {feeds(R"({"url":"ftp://a/"})"), "Use an absolute HTTP(S) URL without credentials or a fragment: ftp://a/"},
      {feeds(R"({"url":"/relative"})"), "Use an absolute HTTP(S) URL without credentials or a fragment: /relative"},
      {feeds(R"({"url":"http://u:p@a/"})"), "Use an absolute HTTP(S) URL without credentials or a fragment: http://u:p@a/"},
      {feeds(R"({"url":"http://a/#"})"), "Use an absolute HTTP(S) URL without credentials or a fragment: http://a/#"},
      {feeds(R"({"url":"http://a:0/"})"), "Use an absolute HTTP(S) URL without credentials or a fragment: http://a:0/"},
      {feeds(R"({"url":"http://a:65536/"})"), "Use an absolute HTTP(S) URL without credentials or a fragment: http://a:65536/"},
      {feeds(R"({"url":"mailto:a@b"})"), "Use an absolute HTTP(S) URL without credentials or a fragment: mailto:a@b"},
      {feeds(R"({"url":"http://ex ample.com/"})"), "Invalid URL: http://ex ample.com/"},
      {R"({"feeds":[],"webhooks":[1]})", "Webhook must be a JSON object"},
      {R"({"feeds":[],"webhooks":[{"url":"http://w/","x":1}]})", "Unknown configuration field: x"},
      {R"({"feeds":[],"webhooks":[{"url":"http://w/"},{"url":"http://w/"}]})", "Duplicate webhook URL: http://w/"},
      {R"({"feeds":[],"webhooks":[{"url":"http://w/","enabled":"yes"}]})", "enabled must be a boolean"},
      {R"({"feeds":[],"webhooks":[{"url":"http://w/","feedUrls":null}]})", "feedUrls must be an array of configured feed URLs"},
      {R"({"feeds":[],"webhooks":[{"url":"http://w/","feedUrls":[1]}]})", "feedUrls must contain strings"},
      {R"({"feeds":[],"webhooks":[{"url":"http://w/","feedUrls":[" http://a/ "]}]})", "Unknown feed URL in webhook: http://a/"},
      {R"({"feeds":[{"url":"http://a/"}],"webhooks":[{"url":"http://w/","feedUrls":["http://a/"," http://a/"]}]})",
       "Duplicate feed URL in webhook: http://a/"},
      {R"({"publicUrl":"http://p/?x","feeds":[],"webhooks":[]})", "Public URL must not include a query string: http://p/?x"},
      {R"({"publicUrl":"http://p/#x","feeds":[],"webhooks":[]})", "Use an absolute HTTP(S) URL without credentials or a fragment: http://p/#x"},
      {R"({"publicUrl":5,"feeds":[{"url":"x"}],"webhooks":[]})", "Use an absolute HTTP(S) URL without credentials or a fragment: x"},
      {R"({"publicUrl":5,"feeds":[],"webhooks":[]})", "publicUrl must be a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseError(c.document), c.message) << c.document;
}

TEST(AppConfig, AcceptsAndNormalisesValidDocuments) {
  struct Case {
    std::string document;
    // The exact output, spacing included: a change of field order, default or layout in the writer
    // breaks these rows.
    std::string written;
  };
  const Case cases[] = {
      {R"({"feeds":[],"webhooks":[]})", "{\n  \"feeds\" : [ ],\n  \"webhooks\" : [ ]\n}"},
      {R"({"publicUrl":"  ","feeds":[],"webhooks":[]})", "{\n  \"feeds\" : [ ],\n  \"webhooks\" : [ ]\n}"},
      {R"({"publicUrl":" https://p.example/base ","feeds":[],"webhooks":[]})",
       "{\n  \"publicUrl\" : \"https://p.example/base/\",\n  \"feeds\" : [ ],\n  \"webhooks\" : [ ]\n}"},
      {R"({"webhooks":[{"feedUrls":["HTTP://late/"],"url":"http://w/"}],"feeds":[{"url":" HTTP://late/ ","name":" N ","intervalSeconds":60,"enabled":false},{"url":"http://x:65535/","intervalSeconds":86400}]})",
       "{\n  \"feeds\" : [ {\n    \"url\" : \"HTTP://late/\",\n    \"name\" : \"N\",\n    \"intervalSeconds\" : 60,\n"
       "    \"enabled\" : false\n  }, {\n    \"url\" : \"http://x:65535/\",\n    \"name\" : \"\",\n"
       "    \"intervalSeconds\" : 86400,\n    \"enabled\" : true\n  } ],\n  \"webhooks\" : [ {\n"
       "    \"url\" : \"http://w/\",\n    \"enabled\" : true,\n    \"feedUrls\" : [ \"HTTP://late/\" ]\n  } ]\n}"},
      {R"({"feeds":[],"webhooks":[{"url":"http://w/","feedUrls":[]}]})",
       "{\n  \"feeds\" : [ ],\n  \"webhooks\" : [ {\n    \"url\" : \"http://w/\",\n    \"enabled\" : true,\n"
       "    \"feedUrls\" : [ ]\n  } ]\n}"},
  };
  for (const Case& c : cases) {
    AppConfig config = AppConfig::parse(JsonCodec::parse(c.document));
    std::string written = JsonCodec::toText(config.toJson());
    EXPECT_EQ(written, c.written) << c.document;
    // The normal form must read back as an equal configuration, so nothing may be lost or altered
    // in writing.
    EXPECT_EQ(AppConfig::parse(JsonCodec::parse(written)), config);
  }
}

TEST(AppConfig, ReadsFeedsBeforeWebhooksAndKeepsAbsentFeedListsAbsent) {
  AppConfig config = AppConfig::parse(JsonCodec::parse(
      R"({"webhooks":[{"url":"http://w/","feedUrls":["http://b/"]},{"url":"http://all/"}],
          "feeds":[{"url":"http://a/"},{"url":"http://b/"}]})"));
  ASSERT_EQ(config.webhooks().size(), 2u);
  EXPECT_FALSE(config.webhooks()[0].receives("http://a/"));
  EXPECT_TRUE(config.webhooks()[0].receives("http://b/"));
  EXPECT_FALSE(config.webhooks()[1].feedUrls.has_value());
  EXPECT_TRUE(config.webhooks()[1].receives("http://later/"));
  EXPECT_EQ(config.withPublicUrl("http://p/").publicUrl(), "http://p/");
  EXPECT_EQ(config.withPublicUrl("http://p/").feeds(), config.feeds());
}

}  // namespace
}  // namespace tidecaster
