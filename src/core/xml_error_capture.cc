#include "core/xml_error_capture.h"

#include <libxml/xmlerror.h>

#include <cstdarg>
#include <cstdio>

#include "core/text.h"

namespace tidecaster {

std::string xmlMessageLine(const char* message) {
  std::string text = message ? message : "";
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  auto trimEnd = [&text] {
    while (!text.empty() && text.back() == ' ') text.pop_back();
  };
  trimEnd();
  // The library cuts long messages, and the document text that some of them
  // quote, at a byte count, even inside a character.
  text.resize(cutAtCharacterBoundary(text).size());
  trimEnd();
  return text;
}

// The handler is one of the library's per-thread globals, so this affects
// only the calling thread.
XmlErrorCapture::XmlErrorCapture() : handler_(xmlGenericError), context_(xmlGenericErrorContext) {
  xmlSetGenericErrorFunc(this, capture);
}

XmlErrorCapture::~XmlErrorCapture() { xmlSetGenericErrorFunc(context_, handler_); }

std::string XmlErrorCapture::firstLine() const {
  std::string line = text_.substr(0, text_.find('\n'));
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

void XmlErrorCapture::capture(void* context, const char* format, ...) {
  auto& self = *static_cast<XmlErrorCapture*>(context);
  if (self.full_ || self.text_.find('\n') != std::string::npos) return;
  char piece[limits::kMaxXmlMessageBytes + 1];
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(piece, sizeof piece, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  std::string_view whole(piece, std::min<std::size_t>(static_cast<std::size_t>(length), limits::kMaxXmlMessageBytes));
  std::string_view kept = cutAtCharacterBoundary(whole, limits::kMaxXmlMessageBytes - self.text_.size());
  self.text_ += kept;
  // Pieces after a cut would read as if they followed the text directly.
  self.full_ = kept.size() < static_cast<std::size_t>(length);
}

}  // namespace tidecaster
