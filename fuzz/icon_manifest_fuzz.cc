// Any manifest: JSON parsing, then the icons it lists. Every candidate must be
// an HTTP(S) address or bounded inline data, and ranking must keep them all.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/error.h"
#include "core/json_codec.h"
#include "icons/icon_discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidecaster;
  static const Uri manifest = Uri::parse("https://cdn.example/app/manifest.json");
  Json root;
  try {
    root = JsonCodec::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const IoError&) {
    return 0;
  }
  std::vector<IconDiscovery::Candidate> icons = IconDiscovery::fromManifest(manifest, root);
  for (const auto& candidate : icons) {
    if (candidate.uri.has_value() == candidate.data.has_value()) std::abort();
    if (candidate.uri && !IconDiscovery::isHttp(*candidate.uri)) std::abort();
    if (candidate.data && candidate.data->size() > 2097152) std::abort();
  }
  if (IconDiscovery::rank(icons).size() != icons.size()) std::abort();
  return 0;
}
