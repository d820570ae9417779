// Any page: the first byte picks the character set the body is read in, the
// rest goes through the head scanner and icon discovery. Every candidate must
// be an HTTP(S) address or bounded inline data, and ranking must keep them all.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "icons/feed_icons.h"
#include "icons/html_head_scanner.h"
#include "icons/icon_discovery.h"

namespace {

constexpr const char* kCharsets[] = {"UTF-8", "ISO-8859-1", "UTF-16", "windows-1252", "Shift_JIS", "UTF-32"};

void check(const std::vector<tidecaster::IconDiscovery::Candidate>& candidates) {
  using tidecaster::IconDiscovery;
  for (const auto& candidate : candidates) {
    if (candidate.uri.has_value() == candidate.data.has_value()) std::abort();
    if (candidate.uri && !IconDiscovery::isHttp(*candidate.uri)) std::abort();
    if (candidate.data && candidate.data->size() > 2097152) std::abort();
    if (candidate.size < -1) std::abort();
  }
  if (IconDiscovery::rank(candidates).size() != candidates.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidecaster;
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const Uri page = Uri::parse("http://example.com/dir/page.html?q=1");

  // The raw bytes, not even valid UTF-8, and the decoded text.
  check(IconDiscovery::fromHtml(page, bytes).icons);
  std::string charset = kCharsets[data[0] % std::size(kCharsets)];
  FeedIcons::Fetched fetched{page, 200, "text/html; charset=" + charset, std::string(bytes)};
  IconDiscovery::Page found = IconDiscovery::fromHtml(page, fetched.text());
  check(found.icons);
  if (found.manifest && !IconDiscovery::isHttp(*found.manifest)) std::abort();
  HtmlHeadScanner::decodeEntities(bytes);
  return 0;
}
