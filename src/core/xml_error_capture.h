// Keeps the XML library's own messages of this thread (those raised outside a
// parser context, such as character conversion errors) off standard error
// while it lives, and remembers their first line.
#pragma once

#include <cstddef>
#include <string>

#include "core/limits.h"

namespace tidecaster {

// A message of the XML library as one line (its messages end with a line feed).
std::string xmlMessageLine(const char* message);

class XmlErrorCapture {
 public:
  XmlErrorCapture();
  ~XmlErrorCapture();
  XmlErrorCapture(const XmlErrorCapture&) = delete;
  XmlErrorCapture& operator=(const XmlErrorCapture&) = delete;

  // The first line reported, without trailing blanks; empty when none.
  std::string firstLine() const;

 private:
  static void capture(void* context, const char* format, ...);

  void (*handler_)(void*, const char*, ...);
  void* context_;
  std::string text_;  // at most limits::kMaxXmlMessageBytes, whole characters
  bool full_ = false;  // a piece was cut: nothing more is appended
};

}  // namespace tidecaster
