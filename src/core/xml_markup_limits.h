// A linear pre-scan of XML bytes that bounds what libxml2 would spend
// quadratic time on: it compares every attribute of a start tag with the
// earlier ones, and looks prefixes up through every namespace declaration in
// scope. The scan reads the text as the parser will decode it.
#pragma once

#include <cstdint>
#include <string_view>

namespace tidecaster {

struct MarkupLimits {
  int64_t attributesPerTag = 256;
  int64_t namespaceDeclarations = 1024;
};

// True when no start tag holds more attributes (namespace declarations
// included) and the whole text no more namespace declarations than allowed.
bool withinMarkupLimits(std::string_view bytes, const MarkupLimits& limits = MarkupLimits());

}  // namespace tidecaster
