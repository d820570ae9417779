/*
 * Checks how XmlText turns parsed XML back into text. text() joins the character data directly
 * inside an element, while writeChildren() writes an element's child nodes as markup up to a size
 * limit and returns whether it finished. The writeRoot() helper parses a document, applies
 * writeChildren() to its root and returns both results.
 */
#include "poller/xml_text.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include "poller/feed_xml.h"

namespace tidecaster {
namespace {

constexpr const char* kAtom = "http://www.w3.org/2005/Atom";

// When complete is false, text holds only what was written before the limit stopped it.
struct Written {
  std::string text;
  bool complete;
};

// Writes the children of the document's root element.
Written writeRoot(std::string_view xml, XmlText::TopText top, const char* unqualify = nullptr,
                  std::size_t limit = 1 << 20) {
  const FeedXml::Document doc = FeedXml::parse(xml);
  Written w;
  w.complete =
      XmlText::writeChildren(xmlDocGetRootElement(doc.get()), top, unqualify, w.text, limit);
  return w;
}

TEST(XmlText, TextJoinsTextAndCdataOnly) {
  const FeedXml::Document doc =
      FeedXml::parse("<t> a &amp; <![CDATA[<b>x</b>]]><i>skipped</i><!-- c --> z </t>");
  EXPECT_EQ(XmlText::text(xmlDocGetRootElement(doc.get())), " a & <b>x</b> z ");
}

TEST(XmlText, WritesChildNodesAsMarkup) {
  struct Case {
    const char* xml;
    const char* expected;
  };
  // Empty elements come out in the short form however they were spelled. A literal CR LF reaches
  // the writer as a plain line feed, but a carriage return given as &#13; survives parsing, so it
  // must be written as a reference again or the next parse would change it.
  const Case cases[] = {
      {"<r>a &lt; b <p class=\"x\">1 &amp; 2</p></r>", "a &lt; b <p class=\"x\">1 &amp; 2</p>"},
      {"<r><br/><br></br><img src='a&quot;b' alt='&lt;&#9;'/></r>",
       "<br/><br/><img src=\"a&quot;b\" alt=\"&lt;&#9;\"/>"},
      {"<r><![CDATA[<raw>]]><!--note--><?pi data?><?bare?></r>",
       "<![CDATA[<raw>]]><!--note--><?pi data?><?bare?>"},
      {"<r>x\r\ny&#13;</r>", "x\ny&#13;"},
      // Namespaces the written text needs are declared where first used.
      {"<r xmlns:h='urn:h' xmlns:unused='urn:u'><h:p><h:b>t</h:b></h:p><h:i/></r>",
       "<h:p xmlns:h=\"urn:h\"><h:b>t</h:b></h:p><h:i xmlns:h=\"urn:h\"/>"},
      {"<r xmlns='urn:d'><p><q xmlns='urn:e'><s/></q></p></r>",
       "<p xmlns=\"urn:d\"><q xmlns=\"urn:e\"><s/></q></p>"},
      {"<r xmlns:x='urn:x'><p x:a='1' xml:lang='en'/></r>",
       "<p xmlns:x=\"urn:x\" x:a=\"1\" xml:lang=\"en\"/>"},
  };
  for (const Case& c : cases) {
    const Written w = writeRoot(c.xml, XmlText::TopText::Markup);
    EXPECT_TRUE(w.complete);
    EXPECT_EQ(w.text, c.expected) << c.xml;
  }
}

TEST(XmlText, PlainTopTextKeepsElementsAsMarkup) {
  const Written w =
      writeRoot("<r>Tom &amp; <![CDATA[<em>Jerry</em>]]><!-- gone --><b>&lt;&gt;</b><?gone?></r>",
                XmlText::TopText::Plain);
  // Only text directly under the root is unescaped. Inside the b element the escapes must stay,
  // and top-level comments and processing instructions are dropped.
  EXPECT_EQ(w.text, "Tom & <em>Jerry</em><b>&lt;&gt;</b>");
}

TEST(XmlText, MovesUnqualifiedNamespaceElementsToNoNamespace) {
  struct Case {
    const char* xml;
    const char* expected;
  };
  // The second case keeps the declaration of a, although its element lost the prefix, because the
  // attribute a:x still needs it.
  const Case cases[] = {
      {"<c xmlns='http://www.w3.org/2005/Atom'><b>bold</b> text</c>", "<b>bold</b> text"},
      {"<a:c xmlns:a='http://www.w3.org/2005/Atom'><a:b a:x='1'/></a:c>",
       "<b xmlns:a=\"http://www.w3.org/2005/Atom\" a:x=\"1\"/>"},
      {"<c xmlns='http://www.w3.org/2005/Atom'><div xmlns='http://www.w3.org/1999/xhtml'>"
       "<p>x</p></div></c>",
       "<div xmlns=\"http://www.w3.org/1999/xhtml\"><p>x</p></div>"},
      // An element moved to no namespace inside a default-namespaced one resets the default.
      {"<c xmlns='http://www.w3.org/2005/Atom' xmlns:h='http://www.w3.org/1999/xhtml'>"
       "<div xmlns='http://www.w3.org/1999/xhtml'><a:em xmlns:a='http://www.w3.org/2005/Atom'/>"
       "</div></c>",
       "<div xmlns=\"http://www.w3.org/1999/xhtml\"><em xmlns=\"\"/></div>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writeRoot(c.xml, XmlText::TopText::Markup, kAtom).text, c.expected) << c.xml;
  }
}

TEST(XmlText, DeepNestingNeedsNoStack) {
  std::string xml = "<r>";
  for (int i = 0; i < 200; ++i) xml += "<d>";
  xml += "x";
  for (int i = 0; i < 200; ++i) xml += "</d>";
  xml += "</r>";
  const Written w = writeRoot(xml, XmlText::TopText::Markup);
  // Cuts the 3 characters of the opening root tag and the 4 of the closing one, which leaves
  // exactly the nested content.
  EXPECT_EQ(w.text, xml.substr(3, xml.size() - 7));
}

TEST(XmlText, StopsAtTheLimit) {
  // One declaration per sibling would multiply a short document many times over.
  std::string xml = "<r xmlns:p='urn:" + std::string(1000, 'u') + "'>";
  // Each sibling is written as about 1,021 characters, since it carries its own declaration:
  // roughly 1,021,000 in all, well over 100,000 and under 2,000,000.
  for (int i = 0; i < 1000; ++i) xml += "<p:b/>";
  xml += "</r>";
  const Written w = writeRoot(xml, XmlText::TopText::Markup, nullptr, 100'000);
  EXPECT_FALSE(w.complete);
  // The text may pass the limit slightly, by no more than about one such element.
  EXPECT_LT(w.text.size(), 100'000u + 2'000u);
  EXPECT_TRUE(writeRoot(xml, XmlText::TopText::Markup, nullptr, 2'000'000).complete);
}

}  // namespace
}  // namespace tidecaster
