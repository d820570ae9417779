// The style cascade of one document: presentation attributes, then the
// matching style-sheet rules in cascade order, then the style attribute.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "svg/css_rule.h"
#include "svg/element.h"
#include "svg/property_map.h"

namespace tidecaster::svg {

class Cascade {
 public:
  // Appends the rules of one style element's text; call sort() after the last.
  // Throws IoError "SVG is too complex" beyond limits::kMaxCssRules.
  void addStylesheet(std::string_view text);
  void sort();

  // The element's property map. The cascade depends on nothing but the element,
  // so it is computed once per element however often the walk reaches it.
  // Throws IoError "SVG is too complex" beyond limits::kMaxCssRuleTests.
  const PropertyMap& declarations(Element element);

  size_t ruleCount() const { return rules_.size(); }

 private:
  PropertyMap cascade(Element element);

  std::vector<CssRule> rules_;
  std::unordered_map<Element, PropertyMap> computed_;
  int64_t ruleTests_ = 0;
};

}  // namespace tidecaster::svg
