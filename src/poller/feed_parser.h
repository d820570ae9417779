// Maps a feed document tree (RSS 0.90 to 2.0, Atom 0.3 and 1.0) to the feed's
// title, site link and entries: which element of which format fills which field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "poller/limits.h"

struct _xmlDoc;

namespace tidecaster {

enum class FeedFormat { Rss090, Rss091, Rss092, Rss093, Rss094, Rss10, Rss20, Atom03, Atom10 };

// One entry of a parsed feed; dates are epoch milliseconds.
struct ParsedEntry {
  struct Content {
    std::optional<std::string> type;
    std::optional<std::string> value;
  };

  std::optional<std::string> identifier;
  std::optional<std::string> link;
  std::optional<std::string> title;
  std::string author;
  std::optional<std::int64_t> published;
  std::optional<std::int64_t> updated;
  std::optional<std::string> summary;
  std::vector<Content> contents;
  std::vector<std::optional<std::string>> categories;
};

struct ParsedFeed {
  FeedFormat format = FeedFormat::Rss20;
  std::optional<std::string> title;
  std::optional<std::string> link;
  std::vector<ParsedEntry> entries;
};

namespace FeedParser {

inline constexpr std::size_t kMaxEntries = limits::kMaxFeedEntries;

// Throws ArgumentError "Invalid document" for a document of no known format,
// IoError when a cap of poller/limits.h is passed (kMaxFeedEntries, and
// kMaxFeedTextBytes, which keep a hostile document from exhausting memory).
ParsedFeed parse(const _xmlDoc& doc);

}  // namespace FeedParser
}  // namespace tidecaster
