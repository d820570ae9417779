// Text out of feed elements: an element's own character content, and its
// child nodes written back out as XML text (raw, nothing added), for the HTML
// and XHTML that feeds carry inside their elements.
#pragma once

#include <cstddef>
#include <string>

struct _xmlNode;

namespace tidecaster::XmlText {

// The element's text and CDATA children joined, exactly as written.
std::string text(const _xmlNode* element);

// How the element's own text and CDATA children are written.
enum class TopText {
  Markup,  // escaped as XML, CDATA kept as CDATA, comments and instructions kept
  Plain,   // as plain text; comments and instructions dropped
};

// Appends the element's child nodes to out as XML. Child elements in the
// namespace unqualify (when not null) are written in no namespace. Declares
// the namespaces each written element needs. False when out would grow past
// limit bytes (out is then incomplete).
bool writeChildren(const _xmlNode* element, TopText top, const char* unqualify, std::string& out,
                   std::size_t limit);

}  // namespace tidecaster::XmlText
