#include "core/xml_error_capture.h"

#include <libxml/xmlerror.h>

#include <cstdarg>
#include <cstdio>

namespace tidecaster {
namespace {

constexpr std::size_t kMaxText = 512;

}  // namespace

std::string xmlMessageLine(const char* message) {
  std::string text = message ? message : "";
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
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
  auto& text = static_cast<XmlErrorCapture*>(context)->text_;
  if (text.size() >= kMaxText || text.find('\n') != std::string::npos) return;
  char piece[kMaxText];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(piece, sizeof piece, format, arguments);
  va_end(arguments);
  text += piece;
}

}  // namespace tidecaster
