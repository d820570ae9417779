// The guarded XML parse of SVG bytes with libxml2: no entity is declared or
// expanded, no DTD or other resource is loaded and nothing is printed.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "svg/element.h"

struct _xmlDoc;

namespace tidecaster::svg {

class XmlDocument {
 public:
  // The root element: an SVG "svg" element.
  Element root() const;

 private:
  struct Free {
    void operator()(_xmlDoc* doc) const;
  };
  explicit XmlDocument(_xmlDoc* doc) : doc_(doc) {}
  friend XmlDocument parseSvgXml(std::string_view bytes);

  std::unique_ptr<_xmlDoc, Free> doc_;
};

// Parses SVG bytes. Fails with IoError "Unsupported SVG encoding" (UTF-16 or
// UTF-32 input), "SVG entity declarations are not supported", "Invalid SVG: "
// and the parser's message, "Document is not an SVG image", "SVG has too many
// elements" or "SVG is too complex" (markup beyond what the parser handles in
// linear time), at the limits of svg/limits.h.
XmlDocument parseSvgXml(std::string_view bytes);

// libxml2's one-time set-up: call it on the main thread before any other thread.
void initializeXmlParser();

}  // namespace tidecaster::svg
