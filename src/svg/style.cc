/*
 * Derives an element's style from a copy of its parent's, overwriting property by property, so
 * whatever is absent or says "inherit" keeps the copied value. Paint texts are taken over as
 * shared texts and parsed elsewhere; numbers and keywords are evaluated on the spot. The byte
 * total covers only the five text fields.
 */
#include "svg/style.h"

#include <algorithm>

#include "svg/text.h"
#include "svg/values.h"

namespace tidecaster::svg {

Style apply(const Style& parent, const PropertyMap& properties, const Viewport& viewport) {
  Style s = parent;
  auto shared = [&](Property property) -> const SharedText* {
    const SharedText* v = properties.find(property);
    return v && !equalsIgnoreAsciiCase(*v, "inherit") ? v : nullptr;
  };
  auto value = [&](Property property) -> std::optional<std::string_view> {
    const SharedText* v = shared(property);
    if (!v) return std::nullopt;
    return v->view();
  };
  if (auto v = shared(Property::kFill)) s.fill = *v;
  if (auto v = shared(Property::kStroke)) s.stroke = *v;
  if (auto v = shared(Property::kColor)) s.color = *v;
  if (auto v = value(Property::kStrokeWidth)) {
    // The fallback -1 makes the test below drop unparsable and negative widths alike. With a
    // diagonal of 200, "5%" gives 10.
    double width = length(*v, viewport.diagonal(), -1);
    if (width >= 0) s.strokeWidth = width;
  }
  if (auto v = value(Property::kFillOpacity)) s.fillOpacity = fraction(*v, s.fillOpacity);
  if (auto v = value(Property::kStrokeOpacity)) s.strokeOpacity = fraction(*v, s.strokeOpacity);
  // Opacity multiplies instead of replacing: 0.5 under a parent at 0.5 gives 0.25. An unparsable
  // text counts as 1 and so leaves the parent's product.
  if (auto v = value(Property::kOpacity)) s.opacity = fraction(*v, 1) * parent.opacity;
  if (auto v = value(Property::kFillRule)) s.fillEvenOdd = equalsIgnoreAsciiCase(*v, "evenodd");
  if (auto v = value(Property::kClipRule)) s.clipEvenOdd = equalsIgnoreAsciiCase(*v, "evenodd");
  if (auto v = value(Property::kStrokeLinecap)) s.lineCap = SharedText(asciiLower(*v));
  if (auto v = value(Property::kStrokeLinejoin)) s.lineJoin = SharedText(asciiLower(*v));
  // A limit below 1 is raised to 1; an unparsable one keeps the parent's.
  if (auto v = value(Property::kStrokeMiterlimit)) s.miterLimit = std::max(number(*v, s.miterLimit), 1.0);
  if (auto v = value(Property::kVisibility)) s.visible = equalsIgnoreAsciiCase(*v, "visible");
  return s;
}

size_t textSize(const Style& s) {
  return s.fill.size() + s.stroke.size() + s.color.size() + s.lineCap.size() + s.lineJoin.size();
}

}  // namespace tidecaster::svg
