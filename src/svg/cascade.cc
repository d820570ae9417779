/*
 * Builds an element's property map in layers: presentation attributes first, matching style-sheet
 * rules over them, the style attribute last. Every style sheet must be added and sort() called
 * before the first declarations() call, because a map is cached on first request and later rules
 * would not reach it.
 */
#include "svg/cascade.h"

#include <optional>
#include <string>

#include "core/error.h"
#include "svg/limits.h"
#include "svg/text.h"

namespace tidecaster::svg {

void Cascade::addStylesheet(std::string_view text) {
  if (!parseStylesheet(text, rules_, limits::kMaxCssRules)) throw IoError("SVG is too complex");
}

void Cascade::sort() { sortIntoCascadeOrder(rules_); }

const PropertyMap& Cascade::declarations(Element element) {
  auto found = computed_.find(element);
  if (found != computed_.end()) return found->second;
  // References handed out earlier stay valid as the map grows, since rehashing an unordered_map
  // does not move its elements.
  return computed_.emplace(element, cascade(element)).first->second;
}

PropertyMap Cascade::cascade(Element element) {
  PropertyMap map;
  for (size_t i = 0; i < kPropertyCount; ++i) {
    auto property = static_cast<Property>(i);
    std::optional<std::string> value = element.attribute(propertyName(property));
    if (value) map.put(property, SharedText(std::string(trimControl(*value))));
  }
  if (!rules_.empty()) {
    // Charged in full before matching, whether or not rules match: 200 rules and 50 elements add
    // 10000 tests.
    ruleTests_ += static_cast<int64_t>(rules_.size());
    if (ruleTests_ > limits::kMaxCssRuleTests) throw IoError("SVG is too complex");
    SelectorSubject subject(element);
    for (const CssRule& rule : rules_) {
      if (rule.matches(subject)) map.putAll(*rule.declarations);
    }
  }
  if (std::optional<std::string> style = element.attribute("style")) {
    map.putAll(parseDeclarations(*style));
  }
  return map;
}

}  // namespace tidecaster::svg
