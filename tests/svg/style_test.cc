/*
 * Checks the path from CSS text to a finished style, stage by stage. parseDeclarations and
 * parseStylesheet are compared as compact text made by the describe helpers, apply through single
 * fields read by field, and the whole cascade through small rendered pictures. The stages build on
 * each other, so a failure in an early test often explains one in a later test.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "render_support.h"
#include "svg/css_rule.h"
#include "svg/property_map.h"
#include "svg/style.h"

namespace tidecaster::svg {
namespace {

// Writes name=value pairs joined by semicolons in the order the container yields them, so the
// expected strings depend on that order too.
std::string describe(const Declarations& declarations) {
  std::string text;
  for (const auto& [property, value] : declarations) {
    if (!text.empty()) text += ';';
    text += std::string(propertyName(property)) + "=" + std::string(value.view());
  }
  return text;
}

// Writes a rule as tag, classes, ids and source order: "rect.a@2" is the rule with order 2 for
// rect with class a. A rule without a tag shows as "*", so ".a" and "*.a" look the same.
std::string describe(const std::vector<CssRule>& rules) {
  std::string text;
  for (const CssRule& rule : rules) {
    if (!text.empty()) text += ' ';
    text += rule.tag.value_or("*");
    for (const std::string& name : rule.classNames) text += "." + name;
    for (const std::string& name : rule.idNames) text += "#" + name;
    text += "@" + std::to_string(rule.order);
  }
  return text;
}

// One field of a style as text; numbers with six significant digits.
std::string field(const Style& s, std::string_view name) {
  // An unknown name matches none of the tests below and gives an empty string. Flags print as 0 or
  // 1.
  std::ostringstream text;
  if (name == "fill") text << s.fill.view();
  if (name == "color") text << s.color.view();
  if (name == "lineCap") text << s.lineCap.view();
  if (name == "lineJoin") text << s.lineJoin.view();
  if (name == "strokeWidth") text << s.strokeWidth;
  if (name == "opacity") text << s.opacity;
  if (name == "fillOpacity") text << s.fillOpacity;
  if (name == "miterLimit") text << s.miterLimit;
  if (name == "visible") text << s.visible;
  if (name == "fillEvenOdd") text << s.fillEvenOdd;
  if (name == "clipEvenOdd") text << s.clipEvenOdd;
  return text.str();
}

TEST(SvgDeclarations, ParseNamesValuesAndMarkers) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The !important marker is stripped, even when repeated or spaced, and has no other trace in the
  // result. Names are lower-cased but values keep their case. A semicolon splits even inside
  // parentheses, so url(data:a;b) is cut short and the leftover "b)" is dropped for want of a
  // colon. Of two values for one property the later wins, and unsupported properties such as
  // font-size vanish.
  const Case cases[] = {
      {"fill: red; stroke:blue", "fill=red;stroke=blue"},
      {" FILL : Red !important ;", "fill=Red"},
      {"fill: red ! IMPORTANT; stroke: blue!important!important", "fill=red;stroke=blue"},
      {"fill:red;stroke:none;fill:blue", "fill=blue;stroke=none"},
      {"nocolon; :red; fill", ""},
      {"fill: url(data:a;b)", "fill=url(data:a"},
      {"font-size: 12px; Stop-Color: Lime", "stop-color=Lime"},
      {"fill:\v red \f", "fill=red"},
      {"fill:", "fill="},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(parseDeclarations(c.text)), c.expected) << c.text;
}

TEST(SvgStylesheet, KeepsSupportedSelectors) {
  struct Case {
    std::string css;
    std::string rules;
  };
  // Order numbers are given only to selectors that are kept. In the first case the combinators,
  // the pseudo-class, the attribute test and the name starting with a digit are dropped, so .a.b#c
  // gets 1 right after rect's 0. A rule without a supported declaration takes no number either,
  // which is why b is 0 after the font-size rule. An unclosed block or comment loses its own
  // content but not the rules before it.
  const Case cases[] = {
      {"rect, g rect, g > rect, rect:hover, rect[x], 1a, .a.b#c, *#d, * { fill: red }",
       "rect@0 *.a.b#c@1 *#d@2 *@3"},
      {"/* a { fill: red } */ b { fill: red } /* multi\nline */ c{fill:red}", "b@0 c@1"},
      {"@media screen { rect { fill: red } } g { fill: blue }", "g@0"},
      {"@media a { @media b { rect { fill: red } } } g { fill: blue }", "g@0"},
      // An at-rule without a block takes the next rule with it.
      {"@import 'x.css'; rect { fill: red } g { fill: red }", "g@0"},
      {"a { fill: red } b { fill: red", "a@0"},
      {"a { fill: red } /* b { fill: blue }", "a@0"},
      {"@media x { a { fill: red }", ""},
      {"a { font-size: 2px } b { fill: red } c { }", "b@0"},
      {"a, , b { fill: red }", "a@0 b@1"},
      {"svg-x_1.c-2#i_3 { fill: red }", "svg-x_1.c-2#i_3@0"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::vector<CssRule> rules;
    // Malformed text also returns true: it is skipped, not reported. The last argument is the
    // limit on the number of rules.
    EXPECT_TRUE(parseStylesheet(c.css, rules, 100));
    EXPECT_EQ(describe(rules), c.rules) << c.css;
  }
}

TEST(SvgStylesheet, CascadeOrderIsSpecificityThenSource) {
  std::vector<CssRule> rules;
  ASSERT_TRUE(parseStylesheet("#a {fill:red} .a.b.c {fill:red} rect.a {fill:red} .a {fill:red} "
                              "rect {fill:red} * {fill:red} .b {fill:red}",
                              rules, 100));
  sortIntoCascadeOrder(rules);
  // Ids outweigh classes and classes outweigh tags, so #a comes last and wins although it was
  // first in the source. .a and .b tie and stay in source order, 3 before 6.
  EXPECT_EQ(describe(rules), "*@5 rect@4 *.a@3 *.b@6 rect.a@2 *.a.b.c@1 *#a@0");
  // The vector still holds seven rules, and two more would make nine. The limit of 8 thus counts
  // rules from earlier calls as well.
  EXPECT_FALSE(parseStylesheet("a, b {fill: red}", rules, 8));
}

TEST(SvgStyle, ApplyReadsEachProperty) {
  // These values differ from what the cases set, so an expected "3" or "7" below shows that the
  // parent's value was kept.
  Style parent;
  parent.fill = SharedText("lime");
  parent.strokeWidth = 3;
  parent.opacity = 0.5;
  parent.fillOpacity = 0.25;
  parent.miterLimit = 7;
  struct Case {
    std::string declarations;
    std::string field;
    std::string expected;
  };
  // Opacity multiplies with the parent's 0.5: 0.5 gives 0.25, and 300% is first clamped to 1 and
  // so leaves 0.5. Fill opacity replaces the parent's value instead, so 150% gives 1. A negative
  // stroke width is refused and keeps 3, but 0 is valid. The miter limit is raised to at least 1.
  // Lengths convert at 96 units to the inch: 2mm is 2 · 96 / 25.4 ≈ 7.55906.
  const Case cases[] = {
      {"fill: INHERIT", "fill", "lime"},
      {"fill: Url(#x) Red", "fill", "Url(#x) Red"},
      {"color: Red", "color", "Red"},
      {"stroke-width: 10%", "strokeWidth", "10"},
      {"stroke-width: 2mm", "strokeWidth", "7.55906"},
      {"stroke-width: -1", "strokeWidth", "3"},
      {"stroke-width: thick", "strokeWidth", "3"},
      {"stroke-width: 0", "strokeWidth", "0"},
      {"opacity: 0.5", "opacity", "0.25"},
      {"opacity: 300%", "opacity", "0.5"},
      {"opacity: x", "opacity", "0.5"},
      {"fill-opacity: 150%", "fillOpacity", "1"},
      {"fill-opacity: x", "fillOpacity", "0.25"},
      {"fill-opacity: -2", "fillOpacity", "0"},
      {"stroke-miterlimit: 0.5", "miterLimit", "1"},
      {"stroke-miterlimit: x", "miterLimit", "7"},
      {"stroke-linecap: ROUND", "lineCap", "round"},
      {"stroke-linejoin: Miter-Clip", "lineJoin", "miter-clip"},
      {"visibility: Hidden", "visible", "0"},
      {"visibility: collapse", "visible", "0"},
      {"visibility: VISIBLE", "visible", "1"},
      {"fill-rule: EvenOdd", "fillEvenOdd", "1"},
      {"fill-rule: nonzero", "fillEvenOdd", "0"},
      {"clip-rule: evenodd", "clipEvenOdd", "1"},
  };
  for (const Case& c : cases) {
    // A new map for each case keeps declarations of the previous one from leaking in.
    PropertyMap map;
    map.putAll(parseDeclarations(c.declarations));
    Style s = apply(parent, map, Viewport{100, 100});
    EXPECT_EQ(field(s, c.field), c.expected) << c.declarations;
  }
  EXPECT_EQ(parent.fill, "lime");  // the parent is never changed
}

TEST(SvgCascade, DecidesEachElementsProperties) {
  struct Case {
    const char* name;
    std::string body;
    std::string picture;
  };
  // A picture is four rows of four cells split by "|", with a letter for the colour and "." where
  // nothing is painted; K is the black that shows when no fill applies. In the third case the
  // winning rule stands after the rect, so rules must be gathered from the whole document before
  // drawing. In the second, yellow shows that !important in a rule does not beat the style
  // attribute. Both squares of the even-odd path wind the same way, so only that rule leaves the 2
  // by 2 hole.
  const Case cases[] = {
      {"class beats type beats attribute",
       "<style>rect { fill: red } .a { fill: blue }</style><rect class='a' fill='lime' width='4' height='1'/>",
       "BBBB|....|....|...."},
      {"style attribute beats every rule",
       "<style>rect { fill: red } .a { fill: blue !important }</style>"
       "<rect class='a' fill='lime' style='fill: yellow' width='4' height='1'/>",
       "YYYY|....|....|...."},
      {"later rule of equal specificity wins across style elements",
       "<style>.a { fill: red }</style><rect class='a' width='4' height='1'/><style>.a { fill: blue }</style>",
       "BBBB|....|....|...."},
      {"one id beats three classes",
       "<style>#x { fill: blue } .a.b.c { fill: red }</style><rect id='x' class='a b c' width='4' height='1'/>",
       "BBBB|....|....|...."},
      {"type and class beat a class",
       "<style>rect.a { fill: blue } .a { fill: red }</style><rect class='a' width='4' height='1'/>",
       "BBBB|....|....|...."},
      {"type names are case-sensitive",
       "<style>RECT { fill: red }</style><rect width='4' height='1'/>", "KKKK|....|....|...."},
      {"class lists split at white space, ids are trimmed",
       "<style>.a.b#x { fill: blue }</style><rect id=' x ' class=' a\tb ' width='4' height='1'/>",
       "BBBB|....|....|...."},
      {"two ids never match",
       "<style>#x#y { fill: red }</style><rect id='x' width='4' height='1'/>", "KKKK|....|....|...."},
      {"style elements count inside defs, not in another namespace",
       "<defs><style><![CDATA[rect { fill: blue }]]></style></defs>"
       "<x:style xmlns:x='urn:x'>rect { fill: red }</x:style><rect width='4' height='1'/>",
       "BBBB|....|....|...."},
      {"property names are lower-cased, attribute names are exact",
       "<rect style='FILL: blue' width='4' height='1'/><rect Fill='red' y='1' width='4' height='1'/>",
       "BBBB|KKKK|....|...."},
      {"fill inherits, inherit keeps the parent's",
       "<g fill='blue'><rect width='4' height='1'/><rect fill='inherit' y='1' width='4' height='1'/></g>",
       "BBBB|BBBB|....|...."},
      {"fill-rule even-odd, any case",
       "<path fill-rule='EvenOdd' d='M0 0H4V4H0Z M1 1H3V3H1Z'/>", "KKKK|K..K|K..K|KKKK"},
      {"visibility of any case hides",
       "<rect visibility='Hidden' width='4' height='1'/><rect visibility='VISIBLE' y='1' width='4' height='1'/>",
       "....|KKKK|....|...."},
  };
  for (const Case& c : cases) EXPECT_EQ(picture4(c.body), c.picture) << c.name;
}

}  // namespace
}  // namespace tidecaster::svg
