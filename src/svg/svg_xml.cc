/*
 * Turns SVG bytes into an owned libxml2 tree or throws an IoError. Checks on the raw bytes come
 * first, then a parse whose SAX hooks count elements, refuse entities and keep the first error,
 * and last the checks on the result. The hooks and the parsing function share one Outcome, reached
 * through the parser's _private pointer, which must be set before the parse starts. Elements
 * within the limit go on to libxml2's own tree-building handlers.
 */
#include "svg/svg_xml.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <string>

#include "core/error.h"
#include "core/xml_error_capture.h"
#include "core/xml_markup_limits.h"
#include "svg/limits.h"

namespace tidecaster::svg {
namespace {

// NOENT, DTDLOAD, DTDATTR, DTDVALID and HUGE stay off: no entity expansion, no
// external DTD and libxml2's own caps on depth and sizes. CDATA arrives as text.
constexpr int kOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA | XML_PARSE_COMPACT;

// What the parse hooks saw.
struct Outcome {
  bool entityDeclared = false;
  bool tooManyElements = false;
  int64_t elements = 0;
  std::string firstError;
  bool hasFirstError = false;
};

xmlParserCtxt* parserOf(void* context) { return static_cast<xmlParserCtxt*>(context); }

// The hooks receive the parser context as their user data.
Outcome& outcome(void* context) { return *static_cast<Outcome*>(parserOf(context)->_private); }

// The flag lets the parsing function tell this stop from a syntax error.
void refuseEntity(void* context) {
  outcome(context).entityDeclared = true;
  xmlStopParser(parserOf(context));
}

void entityDeclaration(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  refuseEntity(context);
}

void unparsedEntityDeclaration(void* context, const xmlChar*, const xmlChar*, const xmlChar*,
                               const xmlChar*) {
  refuseEntity(context);
}

// The root and at most limits::kMaxSvgElements descendants are built; the parse stops at
// the next element, so an oversized document is never held whole.
void startElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                  int namespaceCount, const xmlChar** namespaces, int attributeCount,
                  int defaultedCount, const xmlChar** attributes) {
  Outcome& seen = outcome(context);
  // The extra 1 is the root, which the limit does not cover.
  if (++seen.elements > limits::kMaxSvgElements + 1) {
    seen.tooManyElements = true;
    xmlStopParser(parserOf(context));
    return;
  }
  xmlSAX2StartElementNs(context, localName, prefix, uri, namespaceCount, namespaces, attributeCount,
                        defaultedCount, attributes);
}

void endElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri) {
  // The element that broke the limit was not pushed on the parser's node stack, so closing one now
  // would unbalance it.
  if (outcome(context).tooManyElements) return;
  xmlSAX2EndElementNs(context, localName, prefix, uri);
}

void recordError(void* context, xmlError* error) {
  Outcome& seen = outcome(context);
  // Warnings are passed over, and an error without a message leaves the place free for a later one
  // that has one.
  if (seen.hasFirstError || !error || error->level < XML_ERR_ERROR) return;
  seen.hasFirstError = error->message != nullptr;
  if (seen.hasFirstError) seen.firstError = xmlMessageLine(error->message);
}


struct ParserFree {
  void operator()(xmlParserCtxt* parser) const { xmlFreeParserCtxt(parser); }
};

bool isSvgRoot(const xmlNode* root) {
  if (!root) return false;
  Element element(root);
  return element.localName() == "svg" && element.isSvg();
}

}  // namespace

void XmlDocument::Free::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

// The element points into the tree owned here, so the XmlDocument must outlive it.
Element XmlDocument::root() const { return Element(xmlDocGetRootElement(doc_.get())); }

void initializeXmlParser() { xmlInitParser(); }

XmlDocument parseSvgXml(std::string_view bytes) {
  if (bytes.size() >= 2) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // A '<' in UTF-16 is 3C 00 or 00 3C, so a zero among the first two bytes reveals it without a
    // byte order mark; FE and FF begin the marks, and neither occurs in UTF-8.
    if (byte(0) == 0x00 || byte(1) == 0x00 || byte(0) == 0xFE || byte(0) == 0xFF) {
      throw IoError("Unsupported SVG encoding");
    }
  }
  // A plain search over the bytes, so the sequence is refused even inside a comment or CDATA
  // section. The declaration hooks below refuse again during the parse.
  if (bytes.find("<!ENTITY") != std::string_view::npos) {
    throw IoError("SVG entity declarations are not supported");
  }
  XmlErrorCapture quiet;
  const MarkupLimits caps{.attributesPerTag = limits::kMaxSvgAttributesPerTag,
                          .namespacesInScope = limits::kMaxSvgNamespacesInScope};
  // libxml2 takes the length as an int; this bound keeps the cast below from truncating.
  if (bytes.size() > INT_MAX || !withinMarkupLimits(bytes, caps)) throw IoError("SVG is too complex");

  std::unique_ptr<xmlParserCtxt, ParserFree> parser(xmlNewParserCtxt());
  if (!parser || !parser->sax) throw IoError("Invalid SVG: Cannot create an XML parser");
  Outcome seen;
  parser->_private = &seen;
  xmlSAXHandler* sax = parser->sax;
  // The handler table belongs to this parser context, so other parsers keep their hooks.
  sax->entityDecl = entityDeclaration;
  sax->unparsedEntityDecl = unparsedEntityDeclaration;
  sax->startElementNs = startElement;
  sax->endElementNs = endElement;
  sax->warning = nullptr;
  sax->error = nullptr;
  sax->serror = recordError;
  // Nothing below is ever read: comments, processing instructions and
  // unexpanded entity references are not kept in the tree.
  sax->comment = nullptr;
  sax->processingInstruction = nullptr;
  sax->reference = nullptr;

  xmlDoc* parsed = xmlCtxtReadMemory(parser.get(), bytes.data(), static_cast<int>(bytes.size()),
                                     nullptr, nullptr, kOptions);
  // Takes ownership at once, so the throws below free the tree.
  XmlDocument document(parsed);
  // Tested before well-formedness, so that a parse stopped at an entity is reported by its cause.
  if (seen.entityDeclared) throw IoError("SVG entity declarations are not supported");
  // A stop of our own leaves a well-formed prefix; any other failure is the parser's.
  if (!parsed || (!parser->wellFormed && !seen.tooManyElements)) {
    throw IoError("Invalid SVG: " + (seen.hasFirstError ? seen.firstError : std::string("null")));
  }
  // Comes before the element limit, so a large document of another kind is reported as not being
  // SVG.
  if (!isSvgRoot(xmlDocGetRootElement(parsed))) throw IoError("Document is not an SVG image");
  if (seen.tooManyElements) throw IoError("SVG has too many elements");
  return document;
}

}  // namespace tidecaster::svg
