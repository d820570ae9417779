// Any text as a URI reference: it parses or fails with UriSyntaxError; what
// parses writes back to the same text, resolves against a base and
// normalises without failing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/app_config.h"
#include "core/uri.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidecaster;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<Uri> uri = Uri::tryParse(text);
  try {
    AppConfig::validatePublicUrl(text);
  } catch (const ArgumentError&) {
  }
  if (!uri) return 0;
  if (uri->toString() != text) std::abort();
  static const Uri base = Uri::parse("http://example.com/a/b/c?q#f");
  Uri resolved = base.resolve(*uri);
  (void)resolved.normalize().toString();
  (void)uri->decodedPath();
  if (!(*uri == Uri::parse(uri->toString()))) std::abort();
  return 0;
}
