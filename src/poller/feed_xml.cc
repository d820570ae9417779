#include "poller/feed_xml.h"

#include <libxml/SAX2.h>
#include <libxml/dict.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/error.h"
#include "core/xml_error_capture.h"
#include "core/xml_markup_limits.h"

namespace tidecaster::FeedXml {
namespace {

// NOENT, DTDLOAD, DTDATTR, DTDVALID and HUGE stay off: no entity expansion, no
// external DTD and libxml2's own caps on depth and sizes.
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                         XML_PARSE_BIG_LINES | XML_PARSE_COMPACT;

// What the parse hooks saw: a refused declaration, and the first error
// (libxml2 reports follow-up errors after the one that explains the failure).
struct Outcome {
  bool declaration = false;
  std::string firstError;
  // Interned names of the frame elements (libxml2 keeps element names in its
  // dictionary, so a pointer compare finds them).
  std::array<const xmlChar*, 6> frameNames{};
};

Outcome& outcome(void* context) {
  return *static_cast<Outcome*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

void stop(void* context) {
  outcome(context).declaration = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

void refuseSubset(void* context, const xmlChar*, const xmlChar*, const xmlChar*) { stop(context); }

void refuseEntity(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  stop(context);
}

// The frame of a feed: elements whose own text is never read, nested only in
// one another from the root down (rss/channel/item, RDF/item, feed/entry).
bool isFrame(const xmlNode* element, const Outcome& seen) {
  for (const xmlNode* node = element; node && node->type == XML_ELEMENT_NODE; node = node->parent) {
    if (std::find(seen.frameNames.begin(), seen.frameNames.end(), node->name) ==
        seen.frameNames.end()) {
      return false;
    }
  }
  return true;
}

// Only the white space of XML markup: space, tab, line feed, carriage return.
bool isXmlSpaceOnly(const xmlChar* text, int length) {
  for (int i = 0; i < length; ++i) {
    if (text[i] != ' ' && text[i] != '\n' && text[i] != '\t' && text[i] != '\r') return false;
  }
  return true;
}

// Indentation between frame elements would be most of the tree's nodes; it
// is dropped instead of built.
void characters(void* context, const xmlChar* text, int length) {
  const xmlNode* node = static_cast<xmlParserCtxtPtr>(context)->node;
  if (node && isXmlSpaceOnly(text, length) && isFrame(node, outcome(context))) return;
  xmlSAX2Characters(context, text, length);
}

std::string describe(const xmlError& error) {
  std::string text = "XML error at line " + std::to_string(error.line);
  if (error.int2 > 0) text += ", column " + std::to_string(error.int2);
  return text + ": " + xmlMessageLine(error.message);
}

void recordError(void* context, xmlErrorPtr error) {
  Outcome& seen = outcome(context);
  if (!seen.firstError.empty() || !error || error->level < XML_ERR_ERROR) return;
  seen.firstError = describe(*error);
}

struct ParserFree {
  void operator()(xmlParserCtxt* parser) const { xmlFreeParserCtxt(parser); }
};

// Refuses declarations, records errors and skips frame indentation.
void installHooks(xmlParserCtxt* parser, Outcome& seen) {
  parser->_private = &seen;
  const char* frame[] = {"rss", "channel", "item", "RDF", "feed", "entry"};
  for (std::size_t i = 0; i < seen.frameNames.size(); ++i) {
    seen.frameNames[i] =
        xmlDictLookup(parser->dict, reinterpret_cast<const xmlChar*>(frame[i]), -1);
  }
  parser->sax->internalSubset = refuseSubset;
  parser->sax->externalSubset = refuseSubset;
  parser->sax->entityDecl = refuseEntity;
  parser->sax->warning = nullptr;
  parser->sax->error = nullptr;
  parser->sax->serror = recordError;
  parser->sax->characters = characters;
  parser->sax->ignorableWhitespace = characters;
}

std::string failureMessage(xmlParserCtxt* parser, const Outcome& seen, const XmlErrorCapture& quiet) {
  const xmlError* last = xmlCtxtGetLastError(parser);
  std::string message = !seen.firstError.empty() ? seen.firstError
                        : last && last->message  ? describe(*last)
                                                 : "Feed document is not well-formed XML";
  const std::string cause = quiet.firstLine();
  if (!cause.empty()) message += " (" + cause + ")";
  return message;
}

// The parser spends quadratic time on attributes of one tag and on namespace
// declarations in scope; no real feed comes near these bounds.
void checkMarkup(std::string_view bytes) {
  const MarkupLimits caps{.attributesPerTag = kMaxAttributesPerTag, .namespacesInScope = kMaxNamespacesInScope};
  switch (findMarkupExcess(bytes, caps)) {
    case MarkupExcess::None: return;
    case MarkupExcess::Attributes:
      throw IoError("Feed markup is too complex: more than " + std::to_string(kMaxAttributesPerTag) +
                    " attributes in one tag");
    case MarkupExcess::Namespaces:
      throw IoError("Feed markup is too complex: more than " + std::to_string(kMaxNamespacesInScope) +
                    " namespace declarations in scope");
  }
}

}  // namespace

void DocumentFree::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

void initialize() { xmlInitParser(); }

Document parse(std::string_view bytes) {
  if (bytes.size() > kMaxBytes) {
    throw IoError("Feed document is larger than " + std::to_string(kMaxBytes) + " bytes");
  }
  if (bytes.empty()) throw IoError("XML error at line 1: Document is empty");
  XmlErrorCapture quiet;
  checkMarkup(bytes);
  std::unique_ptr<xmlParserCtxt, ParserFree> parser(
      xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size())));
  if (!parser) throw IoError("XML parser could not be created");
  xmlCtxtUseOptions(parser.get(), kOptions);
  Outcome seen;
  installHooks(parser.get(), seen);
  xmlParseDocument(parser.get());
  Document doc(parser->myDoc);
  parser->myDoc = nullptr;
  // libxml2 may still call a stopped document well formed: trust only our flag.
  if (seen.declaration || (doc && doc->intSubset)) {
    throw IoError("XML error at line " + std::to_string(xmlSAX2GetLineNumber(parser.get())) +
                  ": DOCTYPE is not allowed in feeds");
  }
  if (!doc || !parser->wellFormed) throw IoError(failureMessage(parser.get(), seen, quiet));
  return doc;
}

}  // namespace tidecaster::FeedXml
