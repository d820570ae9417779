/*
 * Parses style-sheet text into one CssRule per selector and tests those rules against elements.
 * parseStylesheet() strips comments, then walks block by block, splitting the text before each
 * brace at commas; the selectors of a block share one declarations object. sortIntoCascadeOrder()
 * then arranges the collected rules so that applying them front to back lets the strongest win.
 */
#include "svg/css_rule.h"

#include <re2/re2.h>

#include <algorithm>
#include <tuple>

#include "svg/text.h"

namespace tidecaster::svg {
namespace {

// Must match the whole selector: "rect.a#b" splits into the tag "rect" and the parts ".a#b", while
// "g rect" and "a:hover" do not match. An empty text would match as well, so the caller filters it
// out first.
const RE2& selectorPattern() {
  static const RE2 pattern(R"(([a-zA-Z][\w-]*|\*)?((?:[.#][\w-]+)*))");
  return pattern;
}

const RE2& partPattern() {
  static const RE2 pattern(R"(([.#])([\w-]+))");
  return pattern;
}

const RE2& commentPattern() {
  static const RE2 pattern(R"((?s)/\*.*?\*/)");
  return pattern;
}

// The rule of one selector, or none when it is outside the grammar.
std::optional<CssRule> selectorRule(std::string_view selector) {
  re2::StringPiece tag, parts;
  if (!RE2::FullMatch(re2::StringPiece(selector.data(), selector.size()), selectorPattern(), &tag,
                      &parts)) {
    return std::nullopt;
  }
  CssRule rule;
  // A "*" leaves the tag unset, so it matches every element type and adds nothing to the rule's
  // weight.
  if (!tag.empty() && tag != "*") rule.tag = std::string(tag.data(), tag.size());
  std::string mark, name;
  // Each round takes one part off the front: ".a#b.c" gives the classes a and c and the id b.
  while (RE2::FindAndConsume(&parts, partPattern(), &mark, &name)) {
    (mark == "." ? rule.classNames : rule.idNames).push_back(name);
  }
  rule.ids = static_cast<int>(rule.idNames.size());
  rule.classes = static_cast<int>(rule.classNames.size());
  rule.tags = rule.tag ? 1 : 0;
  return rule;
}

// The index after the "}" that closes the at-rule block opening at open.
size_t skipAtRule(std::string_view css, size_t open) {
  int depth = 0;
  // Starts on the opening brace itself, so depth is 1 at once and inner blocks raise it to 2 and
  // back. A block that is never closed uses up the rest of the text.
  for (size_t i = open; i < css.size(); ++i) {
    if (css[i] == '{') {
      ++depth;
    } else if (css[i] == '}') {
      if (depth == 1) return i + 1;
      --depth;
    }
  }
  return css.size();
}

}  // namespace

SelectorSubject::SelectorSubject(Element element) : localName(element.localName()) {
  if (std::optional<std::string> value = element.attribute("id")) id = std::string(trimControl(*value));
  std::optional<std::string> classText = element.attribute("class");
  if (classText) {
    for (std::string_view word : splitAtRuns(*classText, isAsciiSpace)) {
      if (!word.empty()) classes.emplace_back(word);
    }
  }
}

bool CssRule::matches(const SelectorSubject& subject) const {
  if (tag && *tag != subject.localName) return false;
  for (const std::string& name : idNames) {
    if (!subject.id || *subject.id != name) return false;
  }
  for (const std::string& name : classNames) {
    if (std::find(subject.classes.begin(), subject.classes.end(), name) == subject.classes.end()) {
      return false;
    }
  }
  return true;
}

bool parseStylesheet(std::string_view text, std::vector<CssRule>& rules, size_t maxRules) {
  if (text.empty()) return true;
  std::string css(text);
  RE2::GlobalReplace(&css, commentPattern(), "");
  size_t pos = 0;
  while (pos < css.size()) {
    size_t open = css.find('{', pos);
    if (open == std::string::npos) break;
    std::string_view prelude = trimControl(std::string_view(css).substr(pos, open - pos));
    if (!prelude.empty() && prelude[0] == '@') {
      pos = skipAtRule(css, open);
      continue;
    }
    size_t close = css.find('}', open + 1);
    if (close == std::string::npos) break;
    auto declarations = std::make_shared<const Declarations>(
        parseDeclarations(std::string_view(css).substr(open + 1, close - open - 1)));
    pos = close + 1;
    // pos has already moved past the block, so skipping here still advances the outer loop.
    if (declarations->empty()) continue;
    size_t start = 0;
    while (start <= prelude.size()) {
      // The last selector has no comma and ends at the prelude's end; start then becomes size + 1,
      // which ends the loop.
      size_t comma = std::min(prelude.find(',', start), prelude.size());
      std::string_view selector = trimControl(prelude.substr(start, comma - start));
      start = comma + 1;
      if (selector.empty()) continue;
      std::optional<CssRule> rule = selectorRule(selector);
      if (!rule) continue;
      // Rules appended before the limit was hit stay in the vector.
      if (rules.size() >= maxRules) return false;
      // The vector holds the rules of earlier style sheets too, so the numbering runs on across
      // them.
      rule->order = static_cast<int>(rules.size());
      rule->declarations = declarations;
      rules.push_back(std::move(*rule));
    }
  }
  return true;
}

// Ids outrank any number of classes: "#a" sorts after ".x.y.z" and so overrides it. std::sort is
// not stable, but order differs for every rule parsed into the same vector, so no two of them tie.
void sortIntoCascadeOrder(std::vector<CssRule>& rules) {
  std::sort(rules.begin(), rules.end(), [](const CssRule& x, const CssRule& y) {
    return std::tie(x.ids, x.classes, x.tags, x.order) < std::tie(y.ids, y.classes, y.tags, y.order);
  });
}

}  // namespace tidecaster::svg
