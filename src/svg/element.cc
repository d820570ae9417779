/*
 * Reads names, attributes, text and child links straight from libxml2's node structures and
 * changes nothing in the tree. Attribute lookups share one search over the node's property list,
 * and child and sibling steps share one skip over nodes that are not elements. An Element holds a
 * bare node pointer, so the parsed document must outlive it, and the methods here need that
 * pointer to be non-null.
 */
#include "svg/element.h"

#include <libxml/tree.h>

#include "svg/text.h"

namespace tidecaster::svg {
namespace {

// A string_view built from a null pointer is undefined behaviour, so a null libxml2 string reads
// as empty text.
std::string_view view(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

bool sameName(const xmlChar* name, std::string_view wanted) { return view(name) == wanted; }

// The attribute's value: its text children only, so an unexpanded entity
// reference contributes nothing.
std::string attributeValue(const xmlAttr* attribute) {
  std::string value;
  for (const xmlNode* child = attribute->children; child; child = child->next) {
    if (child->type == XML_TEXT_NODE) value += view(child->content);
  }
  return value;
}

std::optional<std::string> findAttribute(const xmlNode* node, std::string_view name,
                                         std::optional<std::string_view> namespaceName) {
  for (const xmlAttr* a = node->properties; a; a = a->next) {
    if (!sameName(a->name, name)) continue;
    // With no namespace asked for, the attribute must have none: a search for plain href passes
    // over xlink:href, which has the same local name.
    if (namespaceName ? a->ns && sameName(a->ns->href, *namespaceName) : !a->ns) {
      return attributeValue(a);
    }
  }
  return std::nullopt;
}

const xmlNode* elementFrom(const xmlNode* node) {
  while (node && node->type != XML_ELEMENT_NODE) node = node->next;
  return node;
}

}  // namespace

std::string_view Element::localName() const { return view(node_->name); }

bool Element::isSvg() const {
  std::string_view namespaceName = node_->ns ? view(node_->ns->href) : std::string_view();
  return namespaceName.empty() || namespaceName == kSvgNamespace;
}

std::optional<std::string> Element::attribute(std::string_view name) const {
  return findAttribute(node_, name, std::nullopt);
}

size_t Element::attributeTextSize() const {
  size_t size = 0;
  for (const xmlAttr* a = node_->properties; a; a = a->next) {
    for (const xmlNode* child = a->children; child; child = child->next) {
      if (child->type == XML_TEXT_NODE) size += view(child->content).size();
    }
  }
  return size;
}

std::optional<std::string> Element::href() const {
  std::optional<std::string> value = findAttribute(node_, "href", std::nullopt);
  // A plain href that is present but empty still wins; the XLink one is read only when the plain
  // one is absent.
  if (!value) value = findAttribute(node_, "href", kXlinkNamespace);
  if (!value) return std::nullopt;
  return std::string(trimControl(*value));
}

bool Element::appendTextContent(std::string& text, size_t limit) const {
  size_t start = text.size();
  // Iterative, in document order: the tree may be as deep as the parser allows.
  const xmlNode* node = node_->children;
  while (node) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      std::string_view piece = view(node->content);
      // The limit counts only the bytes this call adds. With start 10, limit 5 and text now at 13
      // bytes, a piece of 2 fits, while a piece of 3 cuts text back to 10.
      if (text.size() - start + piece.size() > limit) {
        text.resize(start);
        return false;
      }
      text += piece;
    }
    if (node->type == XML_ELEMENT_NODE && node->children) {
      node = node->children;
      continue;
    }
    // After a last sibling, climb until an ancestor has a next one. Meeting node_ on the way ends
    // the walk before it can leave the subtree.
    while (!node->next) {
      node = node->parent;
      if (node == node_) return true;
    }
    node = node->next;
  }
  return true;
}

Element Element::firstChild() const { return Element(elementFrom(node_->children)); }

Element Element::nextSibling() const { return Element(elementFrom(node_->next)); }

}  // namespace tidecaster::svg
