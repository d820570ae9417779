#include "svg/render.h"

#include <algorithm>
#include <string>

#include "core/error.h"
#include "svg/svg_document.h"
#include "svg/svg_xml.h"
#include "svg/text.h"

namespace tidecaster::svg {
namespace {

constexpr int kMaxSize = 4096;

bool isLeadingSpace(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == ' ' || (c >= 0x1C && c <= 0x1F); }

}  // namespace

bool looksLikeSvg(std::string_view bytes) {
  std::string_view head = bytes.substr(0, std::min<size_t>(bytes.size(), 4096));
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  while (!head.empty() && isLeadingSpace(static_cast<unsigned char>(head.front()))) head.remove_prefix(1);
  std::string text = asciiLower(head);
  return text.starts_with('<') && text.find("<svg") != std::string::npos &&
         text.find("<html") == std::string::npos;
}

Raster render(std::string_view bytes, int size) {
  if (size < 1 || size > kMaxSize) throw ArgumentError("Raster size must be 1 to 4096 pixels");
  XmlDocument xml = parseSvgXml(bytes);
  SvgDocument document(xml.root(), size);
  return DocumentRenderer(document).draw();
}

}  // namespace tidecaster::svg
