// The inherited drawing properties of one SVG element. Every element gets a
// copy of its parent's style with its own cascaded properties applied.
#pragma once

#include "svg/property_map.h"
#include "svg/shared_text.h"
#include "svg/viewport.h"

namespace tidecaster::svg {

// Default-constructed, the initial style: the parent style of the root.
struct Style {
  SharedText fill{"black"};      // paint text
  SharedText stroke{"none"};     // paint text
  SharedText color{"black"};     // the colour that currentColor names
  SharedText lineCap{"butt"};    // lower-cased
  SharedText lineJoin{"miter"};  // lower-cased
  double strokeWidth = 1;       // user units
  double fillOpacity = 1;       // 0 … 1
  double strokeOpacity = 1;     // 0 … 1
  double opacity = 1;           // multiplied down the tree
  double miterLimit = 4;        // at least 1
  bool fillEvenOdd = false;
  bool clipEvenOdd = false;
  bool visible = true;
};

// The parent's style with the element's properties applied; "inherit" and
// unusable values keep the parent's. Percentage stroke widths refer to the
// viewport's normalised diagonal.
Style apply(const Style& parent, const PropertyMap& properties, const Viewport& viewport);

// The bytes of the style's texts.
size_t textSize(const Style& style);

}  // namespace tidecaster::svg
