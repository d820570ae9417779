// Style-sheet rules of the CSS subset: compound selectors of one optional
// type name and any number of class and id parts, no combinators,
// pseudo-classes, attribute parts or at-rules.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "svg/element.h"
#include "svg/property_map.h"

namespace tidecaster::svg {

// What selectors test of one element: its local name, trimmed id and classes.
struct SelectorSubject {
  explicit SelectorSubject(Element element);

  std::string_view localName;
  std::optional<std::string> id;
  std::vector<std::string> classes;
};

// One selector of a rule block with the block's declarations.
struct CssRule {
  int ids = 0;      // id parts
  int classes = 0;  // class parts
  int tags = 0;     // 1 when the selector names an element type
  int order = 0;    // source position across all style sheets of a document
  std::optional<std::string> tag;  // none for no type or "*"
  std::vector<std::string> classNames;
  std::vector<std::string> idNames;
  std::shared_ptr<const Declarations> declarations;  // shared by a block's selectors

  bool matches(const SelectorSubject& subject) const;
};

// Appends the rules of one style sheet text. Malformed pieces are skipped, and
// an unterminated block ends the text. Blocks without a declaration the
// renderer reads add no rule. False, once the rules would exceed maxRules.
bool parseStylesheet(std::string_view text, std::vector<CssRule>& rules, size_t maxRules);

// Ascending by ids, classes, tags, then order: later rules override earlier ones.
void sortIntoCascadeOrder(std::vector<CssRule>& rules);

}  // namespace tidecaster::svg
