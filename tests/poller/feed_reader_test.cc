/*
 * Checks the path from the bytes of a feed to its link and its entries, each with a key and a JSON
 * payload. Most of the payload rules live in pairs of fixture files; the tests here add format
 * detection, error texts, titles, hashes, size limits and use from several threads. The reader has
 * to be initialised once before any of this, which a global test environment does.
 */
#include "poller/feed_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/error.h"
#include "core/hash.h"
#include "core/json_codec.h"
#include "testing/temp_dir.h"

namespace tidecaster {
namespace {

constexpr const char* kFeedUrl = "https://example.com/feed.xml";
// The directory comes from a macro that the build has to define.
const std::filesystem::path kFixtures = READER_FIXTURES;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override { FeedReader::initialize(); }
};
// Registered while the program's static objects are set up, so no main function is needed here.
// The test framework takes ownership of the object and runs SetUp before the first test.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

std::string fixture(std::string_view name) { return testing::readFile(kFixtures / name); }

// The document as the fixtures' expected files write it.
Json asJson(const FeedReader::Document& doc) {
  // Entry keys are left out here, since the expected files do not hold them; the fixture test
  // checks them separately.
  Json entries = Json::array();
  for (const FeedReader::Entry& e : doc.entries) entries.push(e.payload);
  Json out = Json::object();
  // A missing link is written as null, so the member is present in either case.
  out.append("link", doc.link ? Json(*doc.link) : Json(nullptr));
  out.append("entries", std::move(entries));
  return out;
}

// Gives the error's type and message as one text, or "(read)" if reading succeeded. Other
// exceptions pass through and fail the test.
std::string failure(std::string_view bytes) {
  try {
    FeedReader::read(kFeedUrl, bytes);
  } catch (const Error& e) {
    return std::string(e.typeName()) + ": " + e.message().value_or("");
  }
  return "(read)";
}

// Every fixture NAME.xml is read and compared, member order included, with NAME.json.
TEST(FeedReader, FixturesGiveTheirExpectedPayloads) {
  int compared = 0;
  for (const auto& file : std::filesystem::directory_iterator(kFixtures)) {
    if (file.path().extension() != ".xml") continue;
    std::filesystem::path expectedFile = file.path();
    expectedFile.replace_extension(".json");
    const std::string name = file.path().filename().string();
    const FeedReader::Document doc = FeedReader::read(kFeedUrl, testing::readFile(file.path()));
    const Json expected = JsonCodec::parse(testing::readFile(expectedFile));
    // Both sides are written by the same codec, so spacing in the expected file does not matter
    // but the order of members does.
    EXPECT_EQ(JsonCodec::toText(asJson(doc)), JsonCodec::toText(expected)) << name;
    for (const FeedReader::Entry& e : doc.entries) {
      EXPECT_EQ(e.key, sha256Hex(e.payload.member("id").asString())) << name;
    }
    ++compared;
  }
  // Without this, an empty or wrong directory would pass with nothing compared.
  EXPECT_GT(compared, 0);
}

TEST(FeedReader, DetectsEachFormat) {
  struct Case {
    const char* xml;
    FeedFormat format;
  };
  const Case cases[] = {
      {"<rss/>", FeedFormat::Rss20},
      {"<rss version=' 2.0.1 '/>", FeedFormat::Rss20},
      {"<rss version='2.0'/>", FeedFormat::Rss20},
      {"<rss version='0.91'/>", FeedFormat::Rss091},
      {"<rss version='0.92'/>", FeedFormat::Rss092},
      {"<rss version='0.93'/>", FeedFormat::Rss093},
      {"<rss version='0.94'/>", FeedFormat::Rss094},
      {"<r:RDF xmlns:r='http://www.w3.org/1999/02/22-rdf-syntax-ns#'"
       " xmlns:n='http://my.netscape.com/rdf/simple/0.9/'/>",
       FeedFormat::Rss090},
      {"<r:RDF xmlns:r='http://www.w3.org/1999/02/22-rdf-syntax-ns#'"
       " xmlns:n='http://my.netscape.com/rdf/simple/0.9/'>"
       "<channel xmlns='http://purl.org/rss/1.0/'/></r:RDF>",
       FeedFormat::Rss090},
      {"<r:RDF xmlns:r='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
       "<channel xmlns='http://purl.org/rss/1.0/'/></r:RDF>",
       FeedFormat::Rss10},
      {"<feed xmlns='http://www.w3.org/2005/Atom'/>", FeedFormat::Atom10},
      {"<a:feed xmlns:a='http://purl.org/atom/ns#'/>", FeedFormat::Atom03},
  };
  for (const Case& c : cases) EXPECT_EQ(FeedReader::readFeed(c.xml).format, c.format) << c.xml;
}

// The namespace must fit as well as the name: rss must have none, feed and RDF need a known one.
// Versions 0.90 and 1.0 are refused on an rss element because those formats have an RDF root.
TEST(FeedReader, RefusesUnknownDocuments) {
  const char* documents[] = {
      "<html><body/></html>",
      "<rss version='3.0'><channel/></rss>",
      "<rss version='1.0'/>",
      "<rss version='0.90'/>",
      "<x:rss xmlns:x='urn:x' version='2.0'/>",
      "<feed/>",
      "<feed xmlns='http://example.com/not-atom'/>",
      "<RDF/>",
      "<r:RDF xmlns:r='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><channel/></r:RDF>",
      "<channel><item/></channel>",
  };
  for (const char* doc : documents) {
    EXPECT_EQ(failure(doc), "ArgumentError: Invalid document") << doc;
  }
}

TEST(FeedReader, ReportsXmlFailuresAsIoErrors) {
  // The document is 20 characters long, so column 21 is the position just after the closing tag.
  EXPECT_EQ(failure("<rss><channel></rss>"),
            "IoError: XML error at line 1, column 21: Opening and ending tag mismatch: channel "
            "line 1 and rss");
  EXPECT_EQ(failure("<!DOCTYPE rss [<!ENTITY x 'y'>]><rss/>"),
            "IoError: XML error at line 1: DOCTYPE is not allowed in feeds");
}

TEST(FeedReader, TitleIsTheFeedTitleAsWritten) {
  EXPECT_EQ(FeedReader::title(fixture("rss20_markup_dates.xml")), "  Spaced title  ");
  EXPECT_EQ(FeedReader::title(fixture("atom10.xml")), "Atom &lt;Feed&gt;");
  // No title element gives nullopt, while an empty one gives an empty string.
  EXPECT_EQ(FeedReader::title("<rss><channel/></rss>"), std::nullopt);
  EXPECT_EQ(FeedReader::title("<feed xmlns='http://www.w3.org/2005/Atom'><title/></feed>"), "");
  EXPECT_THROW(FeedReader::title("<feed/>"), ArgumentError);
}

TEST(FeedReader, HashIsLowercaseSha256) {
  EXPECT_EQ(FeedReader::hash(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(FeedReader::hash("T\n\n"),
            "82f4643a79f0b6ec66a1b686828358dd908a63f7931f7411bcf81e82b0c7d739");
  // The input is hashed as it is, so surrounding spaces lead to a different key.
  EXPECT_NE(FeedReader::hash(" urn:uuid:1 "), FeedReader::hash("urn:uuid:1"));
}

TEST(FeedReader, CapsEntriesAndRepeatedText) {
  std::string many = "<rss><channel>";
  // The "<=" makes one entry more than the limit allows.
  for (std::size_t i = 0; i <= FeedParser::kMaxEntries; ++i) many += "<item/>";
  many += "</channel></rss>";
  EXPECT_EQ(failure(many), "IoError: Feed has more than " + std::to_string(FeedParser::kMaxEntries) + " entries");

  // A 100 kB title repeated in 100 payloads passes; in 100 times as many it would not.
  const std::string title(100'000, 't');
  std::string repeated = "<rss><channel><title>" + title + "</title>";
  for (int i = 0; i < 100; ++i) repeated += "<item/>";
  // The closing tags go on a copy, so the text itself stays open for the further items below.
  EXPECT_EQ(FeedReader::read(kFeedUrl, repeated + "</channel></rss>").entries.size(), 100u);
  // Now 10,000 entries with 100,000 bytes of title each, about 1 GB of payload from a document of
  // under 200 kB. The entry limit must not be below 10,000, or its message would come first.
  for (int i = 0; i < 9'900; ++i) repeated += "<item/>";
  EXPECT_EQ(failure(repeated + "</channel></rss>"),
            "IoError: Feed text is larger than 67108864 bytes");
}

TEST(FeedReader, ReadsConcurrently) {
  const std::string bytes = fixture("atom10.xml");
  const std::string expected = JsonCodec::toText(asJson(FeedReader::read(kFeedUrl, bytes)));
  std::vector<std::thread> threads;
  // Each thread adds to its own element, which needs no lock. With bool elements the vector would
  // pack them into shared bytes, and the threads would race.
  std::vector<int> same(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        same[t] += JsonCodec::toText(asJson(FeedReader::read(kFeedUrl, bytes))) == expected;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : same) EXPECT_EQ(count, 50);
}

}  // namespace
}  // namespace tidecaster
