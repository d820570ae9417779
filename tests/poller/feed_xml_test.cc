/*
 * Feeds byte strings to FeedXml::parse and pins down what comes back: the exact text of an IoError
 * or the text of the root element. Most tests go through two helpers that turn a parse into a
 * string, so an expectation reads as input against output. Tests about outside references plant a
 * socket or a file whose use would show, parse the documents, and look at the trap afterwards. The
 * attribute and namespace tests build their markup from the FeedXml constants and so follow a
 * changed limit.
 */
#include "poller/feed_xml.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/error.h"
#include "poller/xml_text.h"
#include "testing/temp_dir.h"

namespace tidecaster {
namespace {

// Turns the outcome into a string that can be compared: "(parsed)" on success, else the error's
// message. Only IoError is caught, so an exception of another type escapes and fails the calling
// test.
std::string parseError(std::string_view bytes) {
  try {
    FeedXml::parse(bytes);
  } catch (const IoError& e) {
    return e.message().value_or("(no message)");
  }
  return "(parsed)";
}

// The local doc keeps the tree alive while the text is read, because the root node belongs to the
// document.
std::string rootText(std::string_view bytes) {
  const FeedXml::Document doc = FeedXml::parse(bytes);
  return XmlText::text(xmlDocGetRootElement(doc.get()));
}

// A listening socket on 127.0.0.1 that tells whether anyone connected.
class Listener {
 public:
  Listener() {
    // Non-blocking, so that accept() in connected() returns at once when nobody has connected
    // instead of hanging the test.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // The port stays zero, which makes bind() pick a free one; getsockname() then reads it back
    // for url().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
  // The kernel completes connections into the listen queue without an accept(), so asking after
  // the parse still finds them. Each call that returns true takes one connection off that queue.
  bool connected() const {
    const int client = accept(fd_, nullptr, nullptr);
    if (client >= 0) close(client);
    return client >= 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Puts a little-endian byte order mark first and a zero byte after each character, so '<' becomes
// 3C 00. This is right for ASCII input only.
std::string utf16le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(FeedXml, RefusesEveryDoctypeWithoutReadingOrConnecting) {
  testing::TempDir dir;
  testing::writeFile(dir / "secret", "MARKER-7f3a");
  const std::string file = "file://" + (dir / "secret").string();
  Listener listener;
  const std::string net = listener.url();
  // The documents cover a bare DOCTYPE, an external subset, general and parameter entities that
  // name the file or the socket, and the same declaration in other encodings. The nested entities
  // grow tenfold per level: a is 10 characters, b is 100, and i would be 1,000,000,000.
  const std::string documents[] = {
      "<!DOCTYPE rss><rss/>",
      "<?xml version='1.0'?>\n<!DOCTYPE rss SYSTEM '" + net + "'><rss/>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM '" + file + "'>]><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM '" + net + "'>]><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM '" + file + "'> %p;]><r/>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM '" + net + "'> %p;]><r/>",
      "<!DOCTYPE r [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
      "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>"
      "<!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'><!ENTITY f '&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'>"
      "<!ENTITY g '&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;'><!ENTITY h '&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;'>"
      "<!ENTITY i '&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;'>]><r>&i;</r>",
      utf16le("<?xml version='1.0' encoding='UTF-16'?><!DOCTYPE r [<!ENTITY x SYSTEM '" + file +
              "'>]><r>&x;</r>"),
      // UTF-7 hides the markup from a text search; the parser still sees the declaration.
      "<?xml version='1.0' encoding='UTF-7'?>+ADw-!DOCTYPE r +AFs-+ADw-!ENTITY x SYSTEM '" + file +
          "'+AD4-+AF0-+AD4-+ADw-r+AD4-+ACY-x+ADs-+ADw-/r+AD4-",
  };
  for (const std::string& doc : documents) {
    const std::string message = parseError(doc);
    EXPECT_NE(message, "(parsed)") << doc;
    // The secret file's content must not turn up in the error text either, which would show that
    // the entity had been read.
    EXPECT_EQ(message.find("MARKER"), std::string::npos) << message;
  }
  EXPECT_EQ(parseError("<!DOCTYPE rss>\n<rss/>"),
            "XML error at line 1: DOCTYPE is not allowed in feeds");
  // Asked once after the loop, which is enough: a connection from an earlier document would still
  // be waiting in the queue.
  EXPECT_FALSE(listener.connected());
}

TEST(FeedXml, LoadsNothingReferencedWithoutDoctype) {
  Listener listener;
  // Three references without a DOCTYPE: a stylesheet instruction, xml:base and an XInclude
  // element. The include stays an empty element, so the root's text is just "t".
  const std::string xml = "<?xml-stylesheet href='" + listener.url() +
                          "'?>"
                          "<r xmlns:xi='http://www.w3.org/2001/XInclude' xml:base='" +
                          listener.url() +
                          "'>"
                          "<xi:include href='" +
                          listener.url() + "'/>t</r>";
  EXPECT_EQ(rootText(xml), "t");
  EXPECT_FALSE(listener.connected());
  // Without a DOCTYPE no entity but XML's predefined ones exists. "<r>&ext;" is 8 characters long,
  // so column 9 is the position just after the reference.
  EXPECT_EQ(parseError("<r>&ext;</r>"), "XML error at line 1, column 9: Entity 'ext' not defined");
}

TEST(FeedXml, ReportsParserMessagesOnOneLine) {
  struct Case {
    std::string bytes;
    const char* expected;
  };
  // The columns point just past what was read: "</rss>" has 6 characters, hence column 7. Both 49s
  // are counted the same way: the windows-1252 declaration and "<r>" take 48 characters, and so
  // does the other declaration up to its closing quote. The wording is libxml2's own and is
  // compared exactly.
  const Case cases[] = {
      {"", "XML error at line 1: Document is empty"},
      {"not xml", "XML error at line 1, column 1: Start tag expected, '<' not found"},
      {"<rss>\n<channel>\n</rss>",
       "XML error at line 3, column 7: Opening and ending tag mismatch: channel line 2 and rss"},
      {"<r/><r/>", "XML error at line 1, column 5: Extra content at the end of the document"},
      {"<r>\xff</r>",
       "XML error at line 1, column 4: Input is not proper UTF-8, indicate encoding ! Bytes: 0xFF "
       "0x3C 0x2F 0x72"},
      {"<?xml version='1.0' encoding='windows-1252'?><r>\x81</r>",
       "XML error at line 1, column 49: Premature end of data in tag r line 1 ("
       "input conversion failed due to input error, bytes 0x81 0x3C 0x2F 0x72)"},
      {"<?xml version='1.0' encoding='x-no-such-charset'?><r/>",
       "XML error at line 1, column 49: Unsupported encoding x-no-such-charset"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseError(c.bytes), c.expected) << c.bytes;
}

TEST(FeedXml, PrintsNothingOnAnyFailure) {
  const std::string documents[] = {
      "<r>\xff</r>",
      "<?xml version='1.0' encoding='windows-1252'?><r>\x81</r>",
      "<?xml version='1.0' encoding='x-no-such-charset'?><r/>",
      "<?xml version='1.0' encoding='UTF-16'?><r/>",
      std::string("\xFF\xFE<\0r\0>\0\xD8", 7),
      "<!DOCTYPE r [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><r>&x;</r>",
      "<r a='1' a='2'/>",
      "<r xmlns:a='' />",
  };
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // The returned text is ignored, since only output matters here. libxml2 by default writes its
  // errors to stderr, which would end up in the capture.
  for (const std::string& doc : documents) parseError(doc);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(FeedXml, DecodesByByteOrderMarkOrDeclaration) {
  struct Case {
    std::string bytes;
    const char* expected;
  };
  // The same byte must decode by the declared charset: A4 is the currency sign in ISO-8859-1 but
  // the euro sign in ISO-8859-15. The two UTF-16 literals hold zero bytes and so need an explicit
  // length: 2 bytes of mark plus 8 characters of 2 bytes make 18.
  const Case cases[] = {
      {"<r>caf\xc3\xa9</r>", "caf\xc3\xa9"},
      {"\xEF\xBB\xBF<r>caf\xc3\xa9</r>", "caf\xc3\xa9"},
      {"<?xml version='1.0' encoding='windows-1252'?><r>\x80 \x93q\x94 caf\xe9</r>",
       "\xe2\x82\xac \xe2\x80\x9cq\xe2\x80\x9d caf\xc3\xa9"},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><r>caf\xe9 \xa4</r>", "caf\xc3\xa9 \xc2\xa4"},
      {"<?xml version=\"1.0\" encoding=\"iso-8859-15\"?><r>\xa4</r>", "\xe2\x82\xac"},
      {"<?xml version='1.0' encoding='ISO-8859-5'?><r>\xb0</r>", "\xd0\x90"},
      {std::string("\xFF\xFE<\0r\0>\0\xE9\0<\0/\0r\0>\0", 18), "\xc3\xa9"},
      {std::string("\xFE\xFF\0<\0r\0>\x20\xAC\0<\0/\0r\0>", 18), "\xe2\x82\xac"},
      {utf16le("<?xml version='1.0' encoding='UTF-16'?><r>x</r>"), "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(rootText(c.bytes), c.expected) << c.bytes;
}

// Indentation between the frame elements (rss/channel/item, RDF/item,
// feed/entry) builds no text nodes; white space anywhere else is kept.
TEST(FeedXml, DropsOnlyTheFrameIndentation) {
  const FeedXml::Document doc = FeedXml::parse(
      "<rss>\n <channel>\n  <item>\n   <title> t </title>\n"
      "   <description> <item> </item> <b>x</b> </description>\n  </item>\n </channel>\n</rss>");
  const xmlNode* rss = xmlDocGetRootElement(doc.get());
  int textNodes = 0;
  // Walks the three frame levels and counts text nodes on each. A text node has no children, so
  // the inner loops simply skip it.
  for (const xmlNode* channel = rss->children; channel; channel = channel->next) {
    textNodes += channel->type == XML_TEXT_NODE;
    for (const xmlNode* item = channel->children; item; item = item->next) {
      textNodes += item->type == XML_TEXT_NODE;
      for (const xmlNode* field = item->children; field; field = field->next) {
        textNodes += field->type == XML_TEXT_NODE;
      }
    }
  }
  EXPECT_EQ(textNodes, 0);
  // This chain reaches the title only because no indentation node comes first at any level;
  // title->next below relies on the same for the description.
  const xmlNode* title = rss->children->children->children;
  EXPECT_EQ(XmlText::text(title), " t ");
  std::string description;
  EXPECT_TRUE(
      XmlText::writeChildren(title->next, XmlText::TopText::Markup, nullptr, description, 1000));
  // The inner item element sits in a description, not in the frame, so its single space survives
  // although its name is a frame name.
  EXPECT_EQ(description, " <item> </item> <b>x</b> ");
}

TEST(FeedXml, CapsSizeAndDepth) {
  // One byte over the limit. Spaces alone are no XML document either, so the size message shows
  // that the size is judged first.
  const std::string big(FeedXml::kMaxBytes + 1, ' ');
  EXPECT_EQ(parseError(big), "Feed document is larger than 16777216 bytes");
  std::string deep;
  // 300,000 bytes of open tags stay far below the size limit, so the depth is what stops the
  // parser.
  for (int i = 0; i < 100'000; ++i) deep += "<d>";
  EXPECT_NE(parseError(deep).find("Excessive depth"), std::string::npos) << parseError(deep);
}

// Markup on which the parser would spend quadratic time is refused at once,
// with the limit named. Declarations count only while they are in scope:
// siblings cost the parser nothing.
TEST(FeedXml, CapsAttributesPerTagAndNamespaceDeclarationsInScope) {
  const std::string tooComplex = "Feed markup is too complex: more than ";
  std::string attributes = "<rss version=\"2.0\"";
  // The version attribute already counts as one, so adding the full limit makes the tag exceed it
  // by exactly one.
  for (std::size_t i = 0; i < FeedXml::kMaxAttributesPerTag; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  EXPECT_EQ(parseError(attributes + "/>"),
            tooComplex + std::to_string(FeedXml::kMaxAttributesPerTag) + " attributes in one tag");

  // Eight declarations per element, nested.
  auto nested = [](std::size_t declarations) {
    std::string open;
    std::string close;
    for (std::size_t i = 0; i < declarations; i += 8) {
      open += "<e";
      // The last element takes only what is left: 17 declarations become elements with 8, 8 and 1.
      // The running number keeps each prefix distinct, so no inner declaration replaces an outer
      // one.
      for (std::size_t k = i; k < std::min(declarations, i + 8); ++k) open += " xmlns:p" + std::to_string(k) + "='urn:x'";
      open += ">";
      close += "</e>";
    }
    return open + close;
  };
  // The limit itself is still allowed; one declaration more is refused.
  EXPECT_EQ(parseError(nested(FeedXml::kMaxNamespacesInScope)), "(parsed)");
  EXPECT_EQ(parseError(nested(FeedXml::kMaxNamespacesInScope + 1)),
            tooComplex + std::to_string(FeedXml::kMaxNamespacesInScope) + " namespace declarations in scope");

  // A valid feed of 4,500 items that each declare five prefixes.
  std::string siblings = "<rss version=\"2.0\"><channel>";
  // That makes 22,500 declarations in the document, but no more than five in scope at a time.
  for (int i = 0; i < 4'500; ++i) {
    siblings += "<item";
    for (int k = 0; k < 5; ++k) siblings += " xmlns:m" + std::to_string(k) + "=\"http://example.com/ns/" + std::to_string(k) + "\"";
    siblings += "><guid>" + std::to_string(i) + "</guid></item>";
  }
  siblings += "</channel></rss>";
  EXPECT_GT(siblings.size(), 600'000u);
  EXPECT_EQ(parseError(siblings), "(parsed)");
  // Closed tags and self-closed ones leave nothing in scope behind.
  std::string closed = "<rss><channel>";
  // Runs one past the limit in total, switching between paired tags for even i and self-closed
  // tags for odd i, so a count that either form failed to give back would add up.
  for (std::size_t i = 0; i <= FeedXml::kMaxNamespacesInScope; ++i) {
    closed += i % 2 ? "<i xmlns:a='urn:x'/>" : "<i xmlns:a='urn:x'></i>";
  }
  EXPECT_EQ(parseError(closed + "</channel></rss>"), "(parsed)");
  std::string manyItems = "<rss version=\"2.0\"><channel>";
  for (int i = 0; i < 2'000; ++i) manyItems += "<item xmlns:media=\"http://search.yahoo.com/mrss/\"><title>t</title></item>";
  manyItems += "</channel></rss>";
  EXPECT_EQ(parseError(manyItems), "(parsed)");
}

}  // namespace
}  // namespace tidecaster
