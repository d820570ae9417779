/*
 * Recognises SVG by a cheap look at the head of the bytes, without parsing. Rendering checks the
 * size before any parsing, then runs in a chain: bytes to XML tree, tree and size to SvgDocument,
 * document to pixels.
 */
#include "svg/render.h"

#include <algorithm>
#include <string>

#include "core/error.h"
#include "svg/limits.h"
#include "svg/svg_document.h"
#include "svg/svg_xml.h"
#include "svg/text.h"

namespace tidecaster::svg {

bool looksLikeSvg(std::string_view bytes) {
  std::string_view head = bytes.substr(0, std::min<size_t>(bytes.size(), 4096));
  // The mark and the white space skipped below count towards the 4096 bytes.
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  // Byte by byte: of the wide white space, only its ASCII part can match one byte.
  while (!head.empty() && isWideSpace(static_cast<unsigned char>(head.front()))) head.remove_prefix(1);
  std::string text = asciiLower(head);
  return text.starts_with('<') && text.find("<svg") != std::string::npos &&
         text.find("<html") == std::string::npos;
}

Raster render(std::string_view bytes, int size) {
  if (size < 1 || size > limits::kMaxRasterSide) {
    throw ArgumentError("Raster size must be 1 to " + std::to_string(limits::kMaxRasterSide) + " pixels");
  }
  XmlDocument xml = parseSvgXml(bytes);
  SvgDocument document(xml.root(), size);
  return DocumentRenderer(document).draw();
}

}  // namespace tidecaster::svg
