// Stand-in until the rasterizer lands: SVG input is recognised but not drawn.
#include <algorithm>
#include <string>

#include "core/error.h"
#include "svg/svg_renderer.h"

namespace tidecaster {
namespace {

bool isLeadingSpace(unsigned char c) {
  // Besides the usual white space, the control separators 0x1C to 0x1F count as space.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
         (c >= 0x1C && c <= 0x1F);
}

}  // namespace

bool SvgRenderer::looksLikeSvg(std::string_view bytes) {
  // Only the first 4096 bytes are examined, which bounds the copy and the searches below.
  std::string_view head = bytes.substr(0, std::min<std::size_t>(bytes.size(), 4096));
  // The UTF-8 byte order mark goes first, since the white space loop would stop at it.
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  while (!head.empty() && isLeadingSpace(static_cast<unsigned char>(head.front()))) {
    head.remove_prefix(1);
  }
  std::string text(head);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // An "<html" within the examined bytes rules the input out, so a web page with an inline drawing
  // is not taken for an icon.
  return text.starts_with('<') && text.find("<svg") != std::string::npos &&
         text.find("<html") == std::string::npos;
}

SvgRenderer::Raster SvgRenderer::render(std::string_view, int) {
  throw IoError("SVG icons are not supported yet");
}

}  // namespace tidecaster
