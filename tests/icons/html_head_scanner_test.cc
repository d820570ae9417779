#include "icons/html_head_scanner.h"

#include "icons/unicode_chars.h"

#include <gtest/gtest.h>

#include <string>

namespace tidecaster {
namespace {

// Tags as "name{a=1,b=2}" joined by spaces; attributes in name order.
std::string show(const std::vector<HtmlHeadScanner::Tag>& tags) {
  std::string out;
  for (const auto& tag : tags) {
    if (!out.empty()) out += ' ';
    out += tag.name + "{";
    bool first = true;
    for (const auto& [name, value] : tag.attributes) {
      if (!first) out += ',';
      first = false;
      out += name + "=" + value;
    }
    out += "}";
  }
  return out;
}

TEST(HtmlHeadScanner, KeepsHeadTagsInDocumentOrder) {
  struct Case {
    const char* html;
    const char* expected;
  };
  const Case cases[] = {
      {"<html><head><link rel=icon href=/a.png><meta name=x content=y><base href=/b/></head>",
       "link{href=/a.png,rel=icon} meta{content=y,name=x} base{href=/b/}"},
      // Comments, raw-text elements and their markup-like contents are passed over.
      {"<!-- <link href=c> --><link href=1>", "link{href=1}"},
      {"<script>var s = '<link href=s>';</script><link href=2>", "link{href=2}"},
      {"<STYLE>a{}<link href=s></style><title><link href=t></TITLE><noscript><link href=n></noscript>"
       "<template><link href=p></template><textarea><link href=x></textarea><link href=3>",
       "link{href=3}"},
      {"<script>var a = '</scriptx>';</script><link href=4>", "link{href=4}"},
      // Unterminated constructs end the scan with what was found.
      {"<link href=1><script><link href=2>", "link{href=1}"},
      {"<link href=1><!-- <link href=2>", "link{href=1}"},
      {"<link href=1><!DOCTYPE html", "link{href=1}"},
      {"<link href=1 title='a>b", "link{href=1,title=a>b}"},
      {"<link href=1><", "link{href=1}"},
      {"<link href=1", "link{href=1}"},
      // Names in any case, values as written.
      {"<LINK REL=Icon HREF=/A.PNG>", "link{href=/A.PNG,rel=Icon}"},
      // Self-closing tags, unquoted values with a slash, valueless attributes.
      {"<link href=/a/ /><link href=/b/><link async href=c>", "link{href=/a/} link{href=/b/} link{async=,href=c}"},
      // The first of a repeated attribute wins; a stray "=" names nothing and
      // takes the next token as its value.
      {"<link rel=icon rel=manifest = x=\"1\" X='2'>", "link{rel=icon,x=2}"},
      {"<link href = \"a b\" type= 'c'>", "link{href=a b,type=c}"},
      // Character references in values.
      {"<link href=\"/i?a=1&amp;b=2&AMP;c=&#65;&#x41;&#X41;&#65&lt;&bogus;\">",
       "link{href=/i?a=1&b=2&c=AAA&#65<&bogus;}"},
      {"<link href='&#1234567890;&#x110000;&#-1;&#x;&#x+41;&quot;&apos;&gt;'>",
       "link{href=&#1234567890;&#x110000;&#-1;&#x;A\"'>}"},
      // A name of 10 characters is too long, one of 9 is read.
      {"<link href='&#000000065;&#00000065;'>", "link{href=&#000000065;A}"},
      // The end of the head and the start of the body end the scan.
      {"<link href=1></HEAD><link href=2>", "link{href=1}"},
      {"<link href=1></headline><link href=2>", "link{href=1} link{href=2}"},
      {"<link href=1><Body><link href=2>", "link{href=1}"},
      {"<link href=1><bodyx><link href=2>", "link{href=1} link{href=2}"},
      // Declarations, processing instructions and a "<" before a non-letter.
      {"<!DOCTYPE html><?xml x?>< link href=x><3><link href=1>", "link{href=1}"},
      {"a < b > <link href=1>", "link{href=1}"},
      {"a < b <link href=1>", ""},
      // A ">" inside a quoted value of a tag that is not kept.
      {"<script src='a>b'><link href=s></script><link href=1>", "link{href=1}"},
      {"<div title='<link href=d>'><link href=1>", "link{href=1}"},
      // Whitespace beyond ASCII separates names; the no-break space does not.
      {"<link\xE2\x80\x83href=1><link\xC2\xA0href=2>", "link{href=1}"},
      // Non-ASCII letters start tags; the Kelvin sign lower-cases to "k".
      {"<\xC3\xA9t\xC3\xA9 href=x><lin\xE2\x84\xAA href=1>", "link{href=1}"},
      // The long s matches "s" in the closing tag of a raw-text element.
      {"<script><link href=s></\xC5\xBF" "cript><link href=1>", "link{href=1}"},
      {"", ""},
      {"\xEF\xBB\xBF<link href=1>", "link{href=1}"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(HtmlHeadScanner::headTags(c.html)), c.expected) << c.html;
}

TEST(HtmlHeadScanner, Helpers) {
  EXPECT_EQ(HtmlHeadScanner::nameEnd("link href", 0), 4u);
  EXPECT_EQ(HtmlHeadScanner::nameEnd("a/b", 0), 1u);
  EXPECT_EQ(HtmlHeadScanner::nameEnd("abc", 1), 3u);

  std::map<std::string, std::string> map{{"rel", "kept"}};
  EXPECT_EQ(HtmlHeadScanner::attributes(" rel=x href=y>rest", 0, map), 14u);
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"href", "y"}, {"rel", "kept"}}));
  EXPECT_EQ(HtmlHeadScanner::attributes(" a=b", 0, map), 4u);

  EXPECT_EQ(HtmlHeadScanner::numericEntity("#65"), U'A');
  EXPECT_EQ(HtmlHeadScanner::numericEntity("#x1F600"), U'\U0001F600');
  EXPECT_EQ(HtmlHeadScanner::numericEntity("#+65"), U'A');
  EXPECT_EQ(HtmlHeadScanner::numericEntity("#0"), U'\0');
  EXPECT_EQ(HtmlHeadScanner::numericEntity("#xD800"), U'\uFFFD');
  EXPECT_EQ(HtmlHeadScanner::numericEntity("#1114112"), std::nullopt);
  EXPECT_EQ(HtmlHeadScanner::numericEntity("#2147483648"), std::nullopt);
  EXPECT_EQ(HtmlHeadScanner::numericEntity("#6a"), std::nullopt);
  EXPECT_EQ(HtmlHeadScanner::numericEntity("65"), std::nullopt);
  EXPECT_EQ(HtmlHeadScanner::numericEntity("#"), std::nullopt);

  EXPECT_EQ(HtmlHeadScanner::decodeEntities("a&#x1F600;b&#128512"), "a\xF0\x9F\x98\x80" "b&#128512");
  EXPECT_EQ(HtmlHeadScanner::decodeEntities("&&amp;&;&#;"), "&&&;&#;");

  EXPECT_EQ(HtmlHeadScanner::indexOfIgnoreCase("xx</ScRiPt>", "</script", 0), 2u);
  EXPECT_EQ(HtmlHeadScanner::indexOfIgnoreCase("</script", "</script", 1), std::string_view::npos);
  EXPECT_EQ(HtmlHeadScanner::indexOfIgnoreCase("</scrip", "</script", 0), std::string_view::npos);
  // Dotless i and capital I with dot above both match "i".
  EXPECT_EQ(HtmlHeadScanner::indexOfIgnoreCase("</t\xC4\xB1tle></t\xC4\xB0tle>", "</title", 0), 0u);
}

TEST(UnicodeChars, ClassifiesLettersAndLowerCases) {
  for (char32_t c : {U'a', U'Z', U'\u00E9', U'\u4E2D', U'\u02B0', U'\u01C5'}) EXPECT_TRUE(unicode::isLetter(c)) << static_cast<std::uint32_t>(c);
  for (char32_t c : {U'1', U'_', U'\u0660', U'\u0301', U'\uFFFD'}) EXPECT_FALSE(unicode::isLetter(c)) << static_cast<std::uint32_t>(c);
  EXPECT_EQ(unicode::lower("LInK\xC4\xB0\xE2\x84\xAA\xC3\x89\xFF"), "linkik\xC3\x89\xFF");
  EXPECT_EQ(unicode::utf16Length("a\xC3\xA9\xF0\x9F\x98\x80"), 4u);
}

}  // namespace
}  // namespace tidecaster
