// The hardened parse of feed documents with libxml2: any DOCTYPE is refused,
// entities are never expanded, nothing is loaded from files or the network,
// and the library prints nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "poller/limits.h"

struct _xmlDoc;

namespace tidecaster::FeedXml {

// The parse's limits (poller/limits.h) under the parser's names.
inline constexpr std::size_t kMaxBytes = limits::kMaxFeedDocumentBytes;
inline constexpr std::size_t kMaxAttributesPerTag = limits::kMaxFeedAttributesPerTag;
inline constexpr std::size_t kMaxNamespacesInScope = limits::kMaxFeedNamespacesInScope;

struct DocumentFree {
  void operator()(_xmlDoc* doc) const;
};
using Document = std::unique_ptr<_xmlDoc, DocumentFree>;

// Sets libxml2 up; call once on the main thread before other threads start.
void initialize();

// Parses one namespace-aware document tree; the encoding comes from the
// byte-order mark or the XML declaration. Throws IoError with the parser's
// message (line, column, reason) for anything not well formed or with a
// DOCTYPE, and with a message naming the limit for markup beyond the caps
// above.
Document parse(std::string_view bytes);

}  // namespace tidecaster::FeedXml
