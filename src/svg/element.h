// A read-only view of one element of a parsed SVG document: its names, its
// attributes in no namespace and its text. Entity references are never
// expanded: they contribute no text.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct _xmlNode;

namespace tidecaster::svg {

class Element {
 public:
  Element() = default;
  explicit Element(const _xmlNode* node) : node_(node) {}

  explicit operator bool() const { return node_ != nullptr; }
  bool operator==(const Element&) const = default;
  const _xmlNode* node() const { return node_; }

  std::string_view localName() const;
  // The element's namespace name is empty or is the SVG namespace.
  bool isSvg() const;
  // The attribute with this local name in no namespace, or none.
  std::optional<std::string> attribute(std::string_view name) const;
  // The bytes of every attribute value.
  size_t attributeTextSize() const;
  // "href" in no namespace, else "href" in the XLink namespace; trimmed.
  std::optional<std::string> href() const;
  // Appends the text of every text and CDATA node below the element, in
  // document order; false, with text unchanged, when text would grow beyond limit bytes.
  bool appendTextContent(std::string& text, size_t limit) const;

  // Child elements of any namespace in document order; null after the last.
  Element firstChild() const;
  Element nextSibling() const;

 private:
  const _xmlNode* node_ = nullptr;
};

// A view of an attribute value that attribute() returned, or none; valid
// while that value lives.
inline std::optional<std::string_view> view(const std::optional<std::string>& value) {
  return value ? std::optional<std::string_view>(*value) : std::nullopt;
}

inline constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
inline constexpr std::string_view kXlinkNamespace = "http://www.w3.org/1999/xlink";

}  // namespace tidecaster::svg

template <>
struct std::hash<tidecaster::svg::Element> {
  size_t operator()(const tidecaster::svg::Element& e) const noexcept {
    return std::hash<const void*>()(e.node());
  }
};
