#include "icons/icon_discovery.h"

#include <openssl/evp.h>

#include <algorithm>
#include <set>

#include "core/text.h"
#include "icons/limits.h"
#include "icons/unicode_chars.h"

namespace tidecaster {
namespace {

constexpr std::string_view kAcceptedTypes[] = {"image/png",  "image/x-icon", "image/vnd.microsoft.icon",
                                               "image/ico",  "image/icon",   "image/svg+xml"};
constexpr std::string_view kRejectedEndings[] = {".jpg", ".jpeg", ".gif", ".webp", ".avif", ".bmp"};

// The Base64 length of limits::kMaxInlineIconBytes bytes.
constexpr std::size_t kMaxBase64Chars = (limits::kMaxInlineIconBytes + 2) / 3 * 4;
static_assert(kMaxBase64Chars == 2'796'204);

bool isAccepted(std::string_view mediaType) {
  return std::find(std::begin(kAcceptedTypes), std::end(kAcceptedTypes), mediaType) != std::end(kAcceptedTypes);
}

// The trimmed text split at runs of ASCII whitespace; a blank text gives one
// empty token.
std::vector<std::string_view> tokenList(std::string_view text) {
  std::vector<std::string_view> tokens;
  text = trimControl(text);
  if (text.empty()) tokens.emplace_back();
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && !isAsciiSpace(text[end])) ++end;
    tokens.push_back(text.substr(i, end - i));
    while (end < text.size() && isAsciiSpace(text[end])) ++end;
    i = end;
  }
  return tokens;
}

// The tokens of the lower-cased text; repeats count once.
std::set<std::string, std::less<>> tokenSet(std::string_view text) {
  std::string lowered = unicode::lower(text);
  std::set<std::string, std::less<>> tokens;
  for (std::string_view token : tokenList(lowered)) tokens.emplace(token);
  return tokens;
}

// The member as text: strings as they are, numbers and booleans as written,
// objects and arrays as "", null or missing as absent.
std::optional<std::string> memberText(const Json& entry, std::string_view name) {
  const Json* member = entry.isObject() ? entry.find(name) : nullptr;
  if (member == nullptr || member->isNull()) return std::nullopt;
  if (member->isString()) return member->asString();
  if (member->isNumber()) return member->numberAsText();
  if (member->isBool()) return std::string(member->asBool() ? "true" : "false");
  return std::string();
}

// Standard Base64 with optional closing "=" characters; anything else fails.
std::optional<std::string> decodeBase64(std::string_view payload) {
  std::size_t padding = 0;
  while (padding < payload.size() && payload[payload.size() - 1 - padding] == '=') ++padding;
  std::string_view body = payload.substr(0, payload.size() - padding);
  for (char c : body) {
    bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!alphabet) return std::nullopt;
  }
  std::size_t rest = body.size() % 4;
  if (rest == 1) return std::nullopt;
  if (padding > 0 && (rest == 0 || rest + padding != 4)) return std::nullopt;
  std::string padded(body);
  padded.append((4 - rest) % 4, '=');
  std::string bytes(padded.size() / 4 * 3, '\0');
  if (!padded.empty()) {
    int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(padded.data()), static_cast<int>(padded.size()));
    if (written < 0) return std::nullopt;
  }
  bytes.resize(body.size() * 3 / 4);
  return bytes;
}


}  // namespace

IconDiscovery::Page IconDiscovery::fromHtml(const Uri& page, std::string_view text) {
  Page result;
  Uri base = page;
  bool baseSeen = false;
  for (const HtmlHeadScanner::Tag& tag : HtmlHeadScanner::headTags(text)) {
    if (tag.name == "base") {
      const std::string* href = tag.attribute("href");
      if (href == nullptr || baseSeen) continue;
      baseSeen = true;
      std::optional<Uri> resolved = resolve(page, *href);
      if (resolved && isHttp(*resolved)) base = *resolved;
    } else if (tag.name == "link") {
      const std::string* href = tag.attribute("href");
      if (href == nullptr) continue;
      const std::string* relText = tag.attribute("rel");
      std::set<std::string, std::less<>> rel = tokenSet(relText ? *relText : "");
      if (rel.contains("manifest")) {
        if (!result.manifest) result.manifest = httpUri(resolve(base, *href));
        continue;
      }
      bool apple = rel.contains("apple-touch-icon") || rel.contains("apple-touch-icon-precomposed");
      if (!apple && !rel.contains("icon")) continue;
      const std::string* sizes = tag.attribute("sizes");
      int size = largestSize(sizes ? std::optional<std::string>(*sizes) : std::nullopt);
      if (size == -1 && apple) size = 180;
      const std::string* type = tag.attribute("type");
      add(result.icons, base, *href, type ? std::optional<std::string>(*type) : std::nullopt, size, false);
    } else if (tag.name == "meta") {
      const std::string* name = tag.attribute("name");
      const std::string* content = tag.attribute("content");
      if (name == nullptr || content == nullptr) continue;
      if (!unicode::equalsIgnoringCase(*name, "msapplication-tileimage")) continue;
      add(result.icons, base, *content, std::nullopt, 144, false);
    }
  }
  return result;
}

std::vector<IconDiscovery::Candidate> IconDiscovery::fromManifest(const Uri& manifest, const Json& root) {
  std::vector<Candidate> icons;
  const Json* list = root.isObject() ? root.find("icons") : nullptr;
  if (list == nullptr) return icons;
  std::vector<const Json*> entries;
  if (list->isArray()) {
    for (const Json& item : list->items()) entries.push_back(&item);
  } else if (list->isObject()) {
    for (const Json::Member& member : list->members()) entries.push_back(&member.value);
  }
  for (const Json* entry : entries) {
    const Json* src = entry->isObject() ? entry->find("src") : nullptr;
    if (src == nullptr || !src->isString()) continue;
    std::set<std::string, std::less<>> purposes = tokenSet(memberText(*entry, "purpose").value_or("any"));
    bool any = purposes.contains("any") || purposes.contains("");
    if (!any && !purposes.contains("maskable")) continue;
    add(icons, manifest, src->asString(), memberText(*entry, "type"), largestSize(memberText(*entry, "sizes")), !any);
  }
  return icons;
}

std::vector<IconDiscovery::Candidate> IconDiscovery::rank(const std::vector<Candidate>& candidates) {
  std::vector<Candidate> ranked = candidates;
  auto distance = [](const Candidate& c) { return c.size >= 128 ? c.size : -c.size; };
  std::stable_sort(ranked.begin(), ranked.end(), [&](const Candidate& a, const Candidate& b) {
    int groupA = sizeGroup(a);
    int groupB = sizeGroup(b);
    if (groupA != groupB) return groupA < groupB;
    if (a.maskable != b.maskable) return !a.maskable;
    return distance(a) < distance(b);
  });
  return ranked;
}

std::optional<Uri> IconDiscovery::httpUri(const std::optional<Uri>& uri) {
  if (!uri || !isHttp(*uri)) return std::nullopt;
  std::string text = *uri->scheme + "://" + uri->authority.value_or("") + (uri->path.empty() ? "/" : uri->path);
  if (uri->query) text += "?" + *uri->query;
  std::optional<Uri> parsed = Uri::tryParse(text);
  if (!parsed) return std::nullopt;
  return parsed->normalize(true);
}

void IconDiscovery::add(std::vector<Candidate>& icons, const Uri& base, std::string_view reference,
                        const std::optional<std::string>& type, int size, bool maskable) {
  std::string_view value = trimControl(reference);
  if (startsWithIgnoreAsciiCase(value, "data:")) {
    std::optional<std::string> bytes = dataUri(value);
    if (bytes) {
      // Enough bytes for the prefix even where letters take two bytes each.
      bool vector = unicode::lower(value.substr(0, 40)).starts_with("data:image/svg+xml");
      icons.push_back(Candidate{std::nullopt, std::move(bytes), size, maskable, vector});
    }
    return;
  }
  std::string mediaType;
  if (type) {
    std::string lowered = unicode::lower(*type);
    mediaType = std::string(trimControl(std::string_view(lowered).substr(0, lowered.find(';'))));
    if (!mediaType.empty() && !isAccepted(mediaType)) return;
  }
  std::optional<Uri> uri = httpUri(resolve(base, value));
  if (!uri) return;
  std::string path = unicode::lower(uri->decodedPath());
  for (std::string_view ending : kRejectedEndings) {
    if (path.ends_with(ending)) return;
  }
  bool vector = mediaType == "image/svg+xml" || path.ends_with(".svg") || path.ends_with(".svgz");
  icons.push_back(Candidate{std::move(uri), std::nullopt, size, maskable, vector});
}

std::optional<std::string> IconDiscovery::dataUri(std::string_view value) {
  std::size_t comma = value.find(',');
  if (comma == std::string_view::npos || comma < 5) return std::nullopt;
  std::string header = unicode::lower(value.substr(5, comma - 5));
  std::string_view headerView(header);
  std::size_t semicolon = headerView.find(';');
  std::string_view mediaType = trimControl(headerView.substr(0, semicolon));
  if (!isAccepted(mediaType)) return std::nullopt;
  bool base64 = false;
  while (semicolon != std::string_view::npos) {
    std::size_t next = headerView.find(';', semicolon + 1);
    std::string_view parameter = headerView.substr(semicolon + 1, next == std::string_view::npos ? next : next - semicolon - 1);
    if (parameter == "base64") base64 = true;
    semicolon = next;
  }
  std::string_view data = value.substr(comma + 1);
  if (!base64) {
    if (mediaType != "image/svg+xml") return std::nullopt;
    return percentDecode(data);
  }
  std::string payload;
  for (char c : data) {
    if (!isAsciiSpace(c)) payload.push_back(c);
    // Any character outside Base64 fails below; stop copying well past the limit.
    if (payload.size() > kMaxBase64Chars) return std::nullopt;
  }
  return decodeBase64(payload);
}

std::optional<std::string> IconDiscovery::percentDecode(std::string_view text) {
  if (text.size() > limits::kMaxInlineIconBytes && unicode::utf16Length(text) > limits::kMaxInlineIconBytes) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      std::optional<std::int32_t> value = parseInt32(text.substr(i + 1, 2), 16);
      if (value) {
        bytes.push_back(static_cast<char>(static_cast<std::uint32_t>(*value) & 0xFF));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return bytes;
}

std::string IconDiscovery::encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kUnsafe = "\"<>\\^`{|}";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == ' ') {
      out += "%20";
    } else if (byte < 0x20 || byte >= 0x7F || kUnsafe.find(c) != std::string_view::npos) {
      // Every byte of a character's UTF-8 form is escaped on its own.
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<Uri> IconDiscovery::resolve(const std::optional<Uri>& base, std::string_view reference) {
  if (!base) return std::nullopt;
  std::optional<Uri> parsed = Uri::tryParse(encode(trimControl(reference)));
  if (!parsed) return std::nullopt;
  return base->resolve(*parsed);
}

bool IconDiscovery::isHttp(const Uri& uri) {
  return uri.scheme && (equalsIgnoreAsciiCase(*uri.scheme, "http") || equalsIgnoreAsciiCase(*uri.scheme, "https")) &&
         uri.host && !uri.userInfo;
}

int IconDiscovery::largestSize(const std::optional<std::string>& sizes) {
  if (!sizes) return -1;
  int best = -1;
  std::string lowered = unicode::lower(*sizes);
  for (std::string_view token : tokenList(lowered)) {
    std::size_t x = token.find('x');
    if (x == std::string_view::npos || x == 0 || x + 1 == token.size()) continue;
    std::optional<std::int32_t> width = parseInt32(token.substr(0, x), 10);
    std::optional<std::int32_t> height = parseInt32(token.substr(x + 1), 10);
    if (!width || !height) continue;
    best = std::max(best, std::min(*width, *height));
  }
  return best;
}

int IconDiscovery::sizeGroup(const Candidate& candidate) {
  if (candidate.vector) return 1;
  if (candidate.size >= 128) return 0;
  if (candidate.size == -1) return 2;
  return 3;
}

}  // namespace tidecaster
