// Turns the bytes of a downloaded feed (RSS 0.90 to 2.0, Atom 0.3 and 1.0) into
// entries with their webhook payloads, and holds the system's one identifier
// function. Stateless: every operation may run on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "poller/feed_parser.h"

namespace tidecaster {

class FeedReader {
 public:
  struct Entry {
    std::string key;  // hash of the payload's "id"
    Json payload;     // members: feedUrl, feedTitle, id, title, link, author,
                      // publishedAt, updatedAt, summary, content, categories
  };

  struct Document {
    std::optional<std::string> link;  // the feed's site link, as written
    std::vector<Entry> entries;       // in document order, duplicates kept
  };

  // Sets the XML library up; the entry point calls it once on the main thread
  // before any other thread starts.
  static void initialize();

  // The hardened parse and the format mapping. Throws IoError for bytes that
  // are not well-formed XML, a DOCTYPE or a document past the size caps, and
  // ArgumentError "Invalid document" for a document of no known format.
  static ParsedFeed readFeed(std::string_view bytes);

  // One entry per feed entry, or a failure as readFeed; never a partial list.
  static Document read(std::string_view feedUrl, std::string_view bytes);

  // The feed's title as written; absent when it has none. Fails as readFeed.
  static std::optional<std::string> title(std::string_view bytes);

  // SHA-256 of the text's UTF-8 bytes as 64 lowercase hex digits. Throws
  // StateError "SHA-256 is unavailable" (with the cause nested) when the
  // platform cannot compute it.
  static std::string hash(std::string_view text);
};

}  // namespace tidecaster
