#include "svg/style.h"

#include <algorithm>

#include "svg/text.h"
#include "svg/values.h"

namespace tidecaster::svg {

Style apply(const Style& parent, const PropertyMap& properties, const Viewport& viewport) {
  Style s = parent;
  auto value = [&](Property property) -> std::optional<std::string_view> {
    std::optional<std::string_view> v = properties.get(property);
    if (!v || asciiLower(*v) == "inherit") return std::nullopt;
    return v;
  };
  if (auto v = value(Property::kFill)) s.fill = *v;
  if (auto v = value(Property::kStroke)) s.stroke = *v;
  if (auto v = value(Property::kColor)) s.color = *v;
  if (auto v = value(Property::kStrokeWidth)) {
    double width = length(*v, viewport.diagonal(), -1);
    if (width >= 0) s.strokeWidth = width;
  }
  if (auto v = value(Property::kFillOpacity)) s.fillOpacity = fraction(*v, s.fillOpacity);
  if (auto v = value(Property::kStrokeOpacity)) s.strokeOpacity = fraction(*v, s.strokeOpacity);
  if (auto v = value(Property::kOpacity)) s.opacity = fraction(*v, 1) * parent.opacity;
  if (auto v = value(Property::kFillRule)) s.fillEvenOdd = asciiLower(*v) == "evenodd";
  if (auto v = value(Property::kClipRule)) s.clipEvenOdd = asciiLower(*v) == "evenodd";
  if (auto v = value(Property::kStrokeLinecap)) s.lineCap = asciiLower(*v);
  if (auto v = value(Property::kStrokeLinejoin)) s.lineJoin = asciiLower(*v);
  if (auto v = value(Property::kStrokeMiterlimit)) s.miterLimit = std::max(number(*v, s.miterLimit), 1.0);
  if (auto v = value(Property::kVisibility)) s.visible = asciiLower(*v) == "visible";
  return s;
}

}  // namespace tidecaster::svg
