/*
 * Turns feed bytes into an XML tree, the tree into a ParsedFeed, and its entries into pairs of a
 * key and a JSON payload. read() runs the whole path: it checks the size of the repeated text,
 * derives the ids and keys, then moves the parsed texts into the payloads. title() and readFeed()
 * stop after the mapping. Nothing is kept between calls, and a failure at one step leaves as an
 * exception, so no partial document is returned.
 */
#include "poller/feed_reader.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "core/calendar.h"
#include "core/error.h"
#include "core/hash.h"
#include "core/text.h"
#include "poller/feed_xml.h"

namespace tidecaster {
namespace {

std::optional<std::string> dateText(const std::optional<std::int64_t>& millis) {
  if (!millis) return std::nullopt;
  return calendar::formatInstant(*millis);
}

Json textOrNull(std::optional<std::string> text) {
  return text ? Json(std::move(*text)) : Json(nullptr);
}

// The identifier, else the link, else a digest of the entry's texts.
std::string entryId(const ParsedEntry& e) {
  // A blank identifier or link counts as missing, so entries that carry only white space there
  // don't all share one id. The chosen text is returned untrimmed.
  if (e.identifier && !isBlank(*e.identifier)) return *e.identifier;
  if (e.link && !isBlank(*e.link)) return *e.link;
  // A missing title or content value is hashed as "null", a missing date or summary as empty text.
  // Title "A", no date, summary "B" and one content without a value give "A\n\nB\nnull". Changing
  // this layout changes the ids, and with them the keys, of such entries.
  std::string text = e.title.value_or("null");
  text += '\n';
  text += dateText(e.published).value_or("");
  text += '\n';
  text += e.summary.value_or("");
  for (const ParsedEntry::Content& part : e.contents) {
    text += '\n';
    text += part.value.value_or("null");
  }
  return FeedReader::hash(text);
}

// The entry is taken by value so its texts can be moved out; the feed title is copied, because the
// next entry needs it too.
Json payload(std::string_view feedUrl, const std::optional<std::string>& feedTitle, std::string id,
             ParsedEntry e) {
  Json content = Json::array();
  for (ParsedEntry::Content& part : e.contents) {
    Json item = Json::object();
    item.append("type", textOrNull(std::move(part.type)));
    item.append("value", textOrNull(std::move(part.value)));
    content.push(std::move(item));
  }
  Json categories = Json::array();
  for (std::optional<std::string>& category : e.categories) {
    categories.push(textOrNull(std::move(category)));
  }
  Json p = Json::object(11);
  p.append("feedUrl", Json(feedUrl));
  p.append("feedTitle", textOrNull(feedTitle));
  p.append("id", Json(std::move(id)));
  p.append("title", textOrNull(std::move(e.title)));
  p.append("link", textOrNull(std::move(e.link)));
  p.append("author", Json(std::move(e.author)));
  p.append("publishedAt", textOrNull(dateText(e.published)));
  p.append("updatedAt", textOrNull(dateText(e.updated)));
  p.append("summary", textOrNull(std::move(e.summary)));
  p.append("content", std::move(content));
  p.append("categories", std::move(categories));
  return p;
}

// Every payload repeats the feed URL and title: keep a long title times many
// entries within the text cap.
void checkRepeatedText(std::string_view feedUrl, const ParsedFeed& feed) {
  const std::uint64_t perEntry = feedUrl.size() + (feed.title ? feed.title->size() : 0);
  // A 100-byte URL and a 1,900-byte title over 50,000 entries make 100,000,000 bytes, past the cap
  // of 67,108,864, so the feed is refused before a payload is built.
  if (perEntry * feed.entries.size() > limits::kMaxFeedTextBytes) {
    throw IoError("Feed text is larger than " + std::to_string(limits::kMaxFeedTextBytes) +
                  " bytes");
  }
}

}  // namespace

void FeedReader::initialize() { FeedXml::initialize(); }

ParsedFeed FeedReader::readFeed(std::string_view bytes) {
  const FeedXml::Document doc = FeedXml::parse(bytes);
  return FeedParser::parse(*doc);
}

FeedReader::Document FeedReader::read(std::string_view feedUrl, std::string_view bytes) {
  const FeedXml::Document doc = FeedXml::parse(bytes);
  ParsedFeed feed = FeedParser::parse(*doc);
  checkRepeatedText(feedUrl, feed);
  // Keys first: hashing frees many small blocks, and interleaving those frees
  // with the payloads' allocations costs the allocator dearly.
  std::vector<std::string> ids;
  std::vector<std::string> keys;
  ids.reserve(feed.entries.size());
  keys.reserve(feed.entries.size());
  for (const ParsedEntry& e : feed.entries) {
    ids.push_back(entryId(e));
    // The key hashes the id even when the id is already a digest, and must be taken before the id
    // is moved into its payload below.
    keys.push_back(hash(ids.back()));
  }
  Document document;
  document.link = std::move(feed.link);
  document.entries.reserve(feed.entries.size());
  for (std::size_t i = 0; i < feed.entries.size(); ++i) {
    document.entries.push_back({std::move(keys[i]), payload(feedUrl, feed.title, std::move(ids[i]),
                                                            std::move(feed.entries[i]))});
  }
  return document;
}

std::optional<std::string> FeedReader::title(std::string_view bytes) {
  return readFeed(bytes).title;
}

std::string FeedReader::hash(std::string_view text) {
  try {
    return sha256Hex(text);
  } catch (const IoError&) {
    // Must be thrown inside the handler: that is where the current IoError gets attached as the
    // nested cause.
    std::throw_with_nested(StateError("SHA-256 is unavailable"));
  }
}

}  // namespace tidecaster
