// A Content-Type value from outside: the charset it names, if any, is a known
// one; written back as a parameter, plain or quoted, or appended to the same
// value, it reads the same; and the value's own bytes decoded from it are
// valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"
#include "icons/charset_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidecaster;
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> name = charset::fromContentType(value);
  if (!name) return 0;
  if (!charset::isKnown(*name)) std::abort();
  for (const std::string& written : {"text/html; charset=" + *name, "text/html;charset=\"" + *name + "\"",
                                     std::string(value) + ";charset=" + *name}) {
    if (charset::fromContentType(written) != name) std::abort();
  }
  const std::string text = charset::toUtf8(value, *name);
  if (toValidUtf8(text) != text) std::abort();
  return 0;
}
