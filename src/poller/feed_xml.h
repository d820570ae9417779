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
inline constexpr std::size_t kMaxBytes = 16 << 20;
// Most attributes (namespace declarations included) in one start tag.
inline constexpr std::size_t kMaxAttributesPerTag = 256;
// Most namespace declarations in scope at any element: with this many, a
// feed of 5 MiB that looks every prefix up parses in under a second.
inline constexpr std::size_t kMaxNamespacesInScope = 1024;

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
