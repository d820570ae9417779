// The cascaded properties of one SVG element and the CSS declaration lists
// they come from. Only the 17 properties that the renderer reads are kept:
// every other name has no effect anywhere, so it is dropped when read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "svg/shared_text.h"

namespace tidecaster::svg {

// The presentation attributes, in cascade order. The first 13 feed the
// inherited style; display, clip-path, stop-color and stop-opacity do not inherit.
enum class Property {
  kFill,
  kStroke,
  kStrokeWidth,
  kFillOpacity,
  kStrokeOpacity,
  kOpacity,
  kFillRule,
  kClipRule,
  kColor,
  kStrokeLinecap,
  kStrokeLinejoin,
  kStrokeMiterlimit,
  kDisplay,
  kVisibility,
  kClipPath,
  kStopColor,
  kStopOpacity,
};
inline constexpr size_t kPropertyCount = 17;

// The property's name ("stroke-width").
std::string_view propertyName(Property property);
// The property of a lower-case name, or none for names the renderer never reads.
std::optional<Property> propertyNamed(std::string_view lowerName);

// Declarations in source order, one value per property (a repeated name takes
// the later value).
using Declarations = std::vector<std::pair<Property, SharedText>>;

// "name: value; ..." of a rule block or a style attribute: names trimmed and
// lower-cased, values trimmed with every "!important" marker removed; pieces
// without a name are skipped.
Declarations parseDeclarations(std::string_view text);

// One element's cascaded value per property, trimmed, case as written.
class PropertyMap {
 public:
  std::optional<std::string_view> get(Property property) const;
  // The shared value, or null when absent.
  const SharedText* find(Property property) const;
  void put(Property property, SharedText value);
  void putAll(const Declarations& declarations);
  // The bytes of all values.
  size_t textSize() const;

 private:
  Declarations values_;  // few per element, so a list
};

}  // namespace tidecaster::svg
