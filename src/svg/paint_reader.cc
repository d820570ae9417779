/*
 * Resolves the fill or stroke text of a shape to a Paint, or to null when nothing is to be drawn.
 * paint walks the url( references at the front of the text and passes the first that names a
 * gradient to gradient; otherwise it ends in a solid colour. gradient collects the href chain,
 * takes its stops from one member and each attribute from the first member that has it, and
 * inverts the combined matrix. Parsed stops are cached per element without the shape's opacity,
 * which may differ from call to call.
 */
#include "svg/paint_reader.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "svg/color.h"
#include "svg/limits.h"
#include "svg/text.h"
#include "svg/transform.h"

namespace tidecaster::svg {
namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

uint32_t alphaOf(uint32_t argb) { return argb >> 24; }

// alpha must lie in 0 to 255, since the cast and the shift do not check it; both callers clamp
// first.
uint32_t withAlpha(uint32_t argb, double alpha) {
  return (argb & 0xFFFFFFu) | (static_cast<uint32_t>(roundHalfUp(alpha)) << 24);
}

// The gradient element, then the gradients it names through href, in order.
std::vector<Element> chainOf(Element gradient, const SvgDocument& document) {
  std::vector<Element> chain;
  // The find stops a cycle: a naming b naming a yields a, b. The length limit keeps the walk and
  // this linear search short.
  for (Element e = gradient; e && chain.size() < limits::kMaxGradientChain &&
                             std::find(chain.begin(), chain.end(), e) == chain.end() &&
                             e.localName().ends_with("Gradient");
       e = document.reference(e.href())) {
    chain.push_back(e);
  }
  return chain;
}

// The attribute of the first chain member that has it, as written.
std::optional<std::string> chainAttribute(const std::vector<Element>& chain, std::string_view name) {
  for (Element e : chain) {
    if (std::optional<std::string> value = e.attribute(name)) return value;
  }
  return std::nullopt;
}

std::unique_ptr<const Paint> solidOrNone(uint32_t argb) {
  if (alphaOf(argb) == 0) return nullptr;
  return std::make_unique<SolidPaint>(argb);
}

}  // namespace

std::unique_ptr<const Paint> PaintReader::paint(std::string_view value, const Style& style,
                                                const Matrix& matrix, const Bounds& bounds, double opacity) {
  document_.work().text(value.size() + style.color.size());
  std::string_view t = trimControl(value);
  // A reference without a gradient falls back to the text after it, which may
  // be another reference: followed in a loop, however long the text.
  while (true) {
    if (t.empty() || equalsIgnoreAsciiCase(t, "none") || !(opacity > 0)) return nullptr;
    if (!equalsIgnoreAsciiCase(t.substr(0, 4), "url(")) break;
    size_t close = t.find(')');
    if (close == std::string_view::npos) return nullptr;
    Element target = document_.reference(t.substr(0, close + 1));
    if (target && (target.localName() == "linearGradient" || target.localName() == "radialGradient")) {
      // A gradient that is found settles the result: if it has no stops, null is returned and a
      // fallback colour after it is not tried.
      return gradient(target, matrix, bounds, opacity);
    }
    // With "url(#a) url(#b) red" and neither id naming a gradient, t becomes "url(#b) red" and
    // then "red"; it shrinks on each pass, so the loop ends.
    t = trimControl(t.substr(close + 1));
    if (t.empty()) return nullptr;
  }
  std::optional<uint32_t> c = equalsIgnoreAsciiCase(t, "currentcolor") ? color(style.color) : color(t);
  uint32_t argb = c.value_or(kOpaqueBlack);
  // Alpha 128 at opacity 0.5 gives 64. The clamp keeps an opacity above 1 from pushing alpha past
  // its byte.
  double a = roundHalfUp(alphaOf(argb) * std::clamp(opacity, 0.0, 1.0));
  if (a == 0) return nullptr;
  return std::make_unique<SolidPaint>(withAlpha(argb, a));
}

// An empty list is cached too. The returned reference stays valid while other gradients are added,
// because unordered_map does not move its elements when it rehashes.
const std::vector<PaintReader::Stop>& PaintReader::stops(Element gradient) {
  auto found = stops_.find(gradient);
  if (found != stops_.end()) return found->second;
  std::vector<Stop> list;
  double previous = 0;
  for (Element child : document_.svgChildren(gradient)) {
    if (child.localName() != "stop") continue;
    const PropertyMap& declarations = document_.declarations(child);
    std::optional<std::string> offsetText = child.attribute("offset");
    // Offsets never decrease: 0.5, 0.2, 0.8 are stored as 0.5, 0.5, 0.8.
    double offset = std::max(fraction(offsetText ? *offsetText : "0", 0), previous);
    previous = offset;
    std::optional<std::string_view> stopColor = declarations.get(Property::kStopColor);
    std::optional<std::string_view> stopOpacity = declarations.get(Property::kStopOpacity);
    list.push_back({offset, color(stopColor ? *stopColor : "black").value_or(kOpaqueBlack),
                    fraction(stopOpacity ? *stopOpacity : "1", 1)});
  }
  return stops_.emplace(gradient, std::move(list)).first->second;
}

std::unique_ptr<const Paint> PaintReader::gradient(Element g, const Matrix& m, const Bounds& bounds,
                                                   double opacity) {
  std::vector<Element> chain = chainOf(g, document_);
  for (Element member : chain) document_.work().text(document_.textSize(member));
  const std::vector<Stop>* found = nullptr;
  for (Element member : chain) {
    const std::vector<Stop>& list = stops(member);
    if (!list.empty()) {
      found = &list;
      break;
    }
  }
  if (!found) return nullptr;
  document_.work().stops(found->size());
  GradientStops gradientStops;
  for (const Stop& stop : *found) {
    double alpha = std::clamp(alphaOf(stop.colour) * stop.opacity * opacity, 0.0, 255.0);
    gradientStops.offsets.push_back(stop.offset);
    gradientStops.colours.push_back(withAlpha(stop.colour, alpha));
  }
  uint32_t lastColour = gradientStops.colours.back();
  if (gradientStops.colours.size() == 1) return solidOrNone(lastColour);

  // An absent attribute compares unequal as well, so the bounding box is the default.
  bool boundingBox = chainAttribute(chain, "gradientUnits") != "userSpaceOnUse";
  Matrix base = m;
  if (boundingBox) {
    double bw = bounds.maxX - bounds.minX;
    double bh = bounds.maxY - bounds.minY;
    // A horizontal or vertical line has no area and gets null here. The negated tests also catch
    // the NaN bounds left by an overflowing arc.
    if (!(bw > 0) || !(bh > 0)) return nullptr;
    // Maps the unit square onto the box: with x from 10 to 30, a gradient x of 0.5 becomes 0.5 ·
    // 20 + 10 = 20.
    base = m.times(Matrix(bw, 0, 0, bh, bounds.minX, bounds.minY));
  }
  Matrix gradientTransform;
  // Transforms along the chain are not multiplied; only the nearest one counts.
  for (Element member : chain) {
    if (member.attribute("gradientTransform")) {
      gradientTransform = document_.transformOf(member, true);
      break;
    }
  }
  // Paint::argb receives device points, so the paint needs the way back from the device to
  // gradient space. A matrix that cannot be inverted leaves the last colour.
  std::optional<Matrix> inverse = base.times(gradientTransform).inverse();
  if (!inverse) return solidOrNone(lastColour);
  std::optional<std::string> method = chainAttribute(chain, "spreadMethod");
  const Viewport& viewport = document_.viewport();
  auto attribute = [&](std::string_view name) { return chainAttribute(chain, name); };
  // The kind comes from g itself, even when its stops or attributes come from a gradient of the
  // other kind.
  if (g.localName() == "linearGradient") {
    double x1 = coordinate(view(attribute("x1")), "0%", boundingBox, viewport.width);
    double y1 = coordinate(view(attribute("y1")), "0%", boundingBox, viewport.height);
    double x2 = coordinate(view(attribute("x2")), "100%", boundingBox, viewport.width);
    double y2 = coordinate(view(attribute("y2")), "0%", boundingBox, viewport.height);
    double dx = x2 - x1, dy = y2 - y1;
    double len2 = dx * dx + dy * dy;
    if (len2 == 0) return solidOrNone(lastColour);
    return std::make_unique<LinearGradientPaint>(std::move(gradientStops), *inverse, method,
                                                 LinearGeometry{x1, y1, dx, dy, len2});
  }
  double cx = coordinate(view(attribute("cx")), "50%", boundingBox, viewport.width);
  double cy = coordinate(view(attribute("cy")), "50%", boundingBox, viewport.height);
  double r = coordinate(view(attribute("r")), "50%", boundingBox, viewport.diagonal());
  if (!(r > 0)) return solidOrNone(lastColour);
  return std::make_unique<RadialGradientPaint>(std::move(gradientStops), *inverse, method,
                                               RadialGeometry{cx, cy, r});
}

double coordinate(OptionalText value, std::string_view fallback, bool boundingBox, double reference) {
  std::string_view s = value ? trimControl(*value) : fallback;
  if (!boundingBox) return length(s, reference, 0);
  // In box units "50%" and "0.5" both give 0.5.
  if (!s.empty() && s.back() == '%') return number(s.substr(0, s.size() - 1), 0) / 100;
  return number(s, 0);
}

}  // namespace tidecaster::svg
