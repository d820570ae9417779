// The hardened parse of feed documents with libxml2: any DOCTYPE is refused,
// entities are never expanded, nothing is loaded from files or the network,
// and the library prints nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

struct _xmlDoc;

namespace tidecaster::FeedXml {

// Largest document accepted, well above the feed download cap.
inline constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;

struct DocumentFree {
  void operator()(_xmlDoc* doc) const;
};
using Document = std::unique_ptr<_xmlDoc, DocumentFree>;

// Sets libxml2 up; call once on the main thread before other threads start.
void initialize();

// Parses one namespace-aware document tree; the encoding comes from the
// byte-order mark or the XML declaration. Throws IoError with the parser's
// message (line, column, reason) for anything not well formed or with a
// DOCTYPE.
Document parse(std::string_view bytes);

}  // namespace tidecaster::FeedXml
