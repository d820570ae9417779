#include "poller/feed_xml.h"

#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/xmlerror.h>

#include <string>

#include "core/error.h"

namespace tidecaster::FeedXml {
namespace {

// NOENT, DTDLOAD, DTDATTR, DTDVALID and HUGE stay off: no entity expansion, no
// external DTD and libxml2's own caps on depth and sizes.
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                         XML_PARSE_BIG_LINES | XML_PARSE_COMPACT;

struct Refusal {
  bool declaration = false;
};

void stop(void* context) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  static_cast<Refusal*>(parser->_private)->declaration = true;
  xmlStopParser(parser);
}

void refuseSubset(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  stop(context);
}

void refuseEntity(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  stop(context);
}

struct ParserFree {
  void operator()(xmlParserCtxt* parser) const { xmlFreeParserCtxt(parser); }
};

// One line: libxml2's messages end with a line feed.
std::string oneLine(const char* message) {
  std::string text = message ? message : "";
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string parserMessage(xmlParserCtxt* parser) {
  const xmlError* error = xmlCtxtGetLastError(parser);
  if (!error || !error->message) return "Feed document is not well-formed XML";
  std::string text = "XML error at line " + std::to_string(error->line);
  if (error->int2 > 0) text += ", column " + std::to_string(error->int2);
  return text + ": " + oneLine(error->message);
}

}  // namespace

void DocumentFree::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

void initialize() { xmlInitParser(); }

Document parse(std::string_view bytes) {
  if (bytes.size() > kMaxBytes) {
    throw IoError("Feed document is larger than " + std::to_string(kMaxBytes) + " bytes");
  }
  if (bytes.empty()) throw IoError("XML error at line 1: Document is empty");
  std::unique_ptr<xmlParserCtxt, ParserFree> parser(
      xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size())));
  if (!parser) throw IoError("XML parser could not be created");
  xmlCtxtUseOptions(parser.get(), kOptions);
  Refusal refusal;
  parser->_private = &refusal;
  parser->sax->internalSubset = refuseSubset;
  parser->sax->externalSubset = refuseSubset;
  parser->sax->entityDecl = refuseEntity;
  parser->sax->warning = nullptr;
  parser->sax->error = nullptr;

  xmlParseDocument(parser.get());
  Document doc(parser->myDoc);
  parser->myDoc = nullptr;
  // libxml2 may still call a stopped document well formed: trust only our flag.
  if (refusal.declaration || (doc && doc->intSubset)) {
    throw IoError("XML error at line " + std::to_string(xmlSAX2GetLineNumber(parser.get())) +
                  ": DOCTYPE is not allowed in feeds");
  }
  if (!doc || !parser->wellFormed) throw IoError(parserMessage(parser.get()));
  return doc;
}

}  // namespace tidecaster::FeedXml
