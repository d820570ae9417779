// A linear pre-scan of XML bytes that bounds what libxml2 would spend
// quadratic time on: it compares every attribute of a start tag with the
// earlier ones, and looks prefixes up through every namespace declaration in
// scope. The scan reads the text as the parser will decode it.
#pragma once

#include <cstdint>
#include <string_view>

namespace tidecaster {

// Each caller names its own, from the limits header of its layer.
struct MarkupLimits {
  int64_t attributesPerTag;
  // Declarations of the open elements together; closed siblings do not count.
  int64_t namespacesInScope;
};

enum class MarkupExcess { None, Attributes, Namespaces };

// The first limit that the text exceeds: a start tag with more attributes
// (namespace declarations included), or more namespace declarations in scope
// at one element, than allowed.
MarkupExcess findMarkupExcess(std::string_view bytes, const MarkupLimits& limits);

// True when findMarkupExcess finds none.
bool withinMarkupLimits(std::string_view bytes, const MarkupLimits& limits);

}  // namespace tidecaster
