/*
 * Parses CSS declaration lists and keeps the cascaded values of an element in the same kind of
 * small list. Every write goes through putDeclaration, which holds a list to one entry per
 * property. The later write wins, so callers must apply their sources from the weakest to the
 * strongest.
 */
#include "svg/property_map.h"

#include <re2/re2.h>

#include <array>

#include "svg/text.h"

namespace tidecaster::svg {
namespace {

// Indexed by the enum's value, so the order must match Property exactly: kStrokeWidth is 2 and
// finds "stroke-width".
constexpr std::array<std::string_view, kPropertyCount> kNames = {
    "fill",           "stroke",          "stroke-width",      "fill-opacity", "stroke-opacity",
    "opacity",        "fill-rule",       "clip-rule",         "color",        "stroke-linecap",
    "stroke-linejoin", "stroke-miterlimit", "display",         "visibility",   "clip-path",
    "stop-color",     "stop-opacity",
};

// RE2's \s lacks the vertical tab, so the class is written out.
const RE2& importantPattern() {
  static const RE2 pattern(R"((?i)![\t\n\v\f\r ]*important)");
  return pattern;
}

// A replaced value keeps the position of the property's first declaration.
void putDeclaration(Declarations& declarations, Property property, SharedText value) {
  for (auto& [existing, existingValue] : declarations) {
    if (existing == property) {
      existingValue = std::move(value);
      return;
    }
  }
  declarations.emplace_back(property, std::move(value));
}

}  // namespace

std::string_view propertyName(Property property) { return kNames[static_cast<size_t>(property)]; }

std::optional<Property> propertyNamed(std::string_view lowerName) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == lowerName) return static_cast<Property>(i);
  }
  return std::nullopt;
}

Declarations parseDeclarations(std::string_view text) {
  Declarations declarations;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(pos, end - pos);
    // Without a closing semicolon this is one past the end, which ends the loop.
    pos = end + 1;
    size_t colon = piece.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::optional<Property> property = propertyNamed(asciiLower(trimControl(piece.substr(0, colon))));
    if (!property) continue;
    std::string value(piece.substr(colon + 1));
    // Cut before trimming: "red !important" leaves "red ", which the trim turns into "red".
    RE2::GlobalReplace(&value, importantPattern(), "");
    putDeclaration(declarations, *property, SharedText(std::string(trimControl(value))));
  }
  return declarations;
}

std::optional<std::string_view> PropertyMap::get(Property property) const {
  const SharedText* value = find(property);
  if (!value) return std::nullopt;
  return value->view();
}

// The pointer leads into values_, so a later put or putAll that grows the list invalidates it.
const SharedText* PropertyMap::find(Property property) const {
  for (const auto& [existing, value] : values_) {
    if (existing == property) return &value;
  }
  return nullptr;
}

void PropertyMap::put(Property property, SharedText value) {
  putDeclaration(values_, property, std::move(value));
}

void PropertyMap::putAll(const Declarations& declarations) {
  for (const auto& [property, value] : declarations) putDeclaration(values_, property, value);
}

// A text shared with other maps counts in full here.
size_t PropertyMap::textSize() const {
  size_t size = 0;
  for (const auto& entry : values_) size += entry.second.size();
  return size;
}

}  // namespace tidecaster::svg
