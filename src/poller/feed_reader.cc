#include "poller/feed_reader.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "core/error.h"
#include "core/hash.h"
#include "poller/feed_date.h"
#include "poller/feed_xml.h"

namespace tidecaster {
namespace {

// White space for entry ids: the ASCII controls and Unicode separators, but
// not the no-break spaces U+00A0, U+2007 and U+202F.
bool isBlankCodePoint(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A && c != 0x2007) || c == 0x2028 || c == 0x2029 || c == 0x205F ||
         c == 0x3000;
}

// Empty or only white space; the text is UTF-8 from the XML parser.
bool isBlank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!isBlankCodePoint(c)) return false;
    i += length;
  }
  return true;
}

std::optional<std::string> dateText(const std::optional<std::int64_t>& millis) {
  if (!millis) return std::nullopt;
  return FeedDate::format(*millis);
}

Json textOrNull(std::optional<std::string> text) {
  return text ? Json(std::move(*text)) : Json(nullptr);
}

// The identifier, else the link, else a digest of the entry's texts.
std::string entryId(const ParsedEntry& e) {
  if (e.identifier && !isBlank(*e.identifier)) return *e.identifier;
  if (e.link && !isBlank(*e.link)) return *e.link;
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
  if (perEntry * feed.entries.size() > FeedParser::kMaxTextBytes) {
    throw IoError("Feed text is larger than " + std::to_string(FeedParser::kMaxTextBytes) +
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
    std::throw_with_nested(StateError("SHA-256 is unavailable"));
  }
}

}  // namespace tidecaster
