#include "poller/feed_parser.h"

#include <libxml/tree.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/text.h"
#include "poller/feed_date.h"
#include "poller/xml_text.h"

namespace tidecaster::FeedParser {
namespace {

constexpr const char* kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* kRss090 = "http://my.netscape.com/rdf/simple/0.9/";
constexpr const char* kRss10 = "http://purl.org/rss/1.0/";
constexpr const char* kAtom10 = "http://www.w3.org/2005/Atom";
constexpr const char* kAtom03 = "http://purl.org/atom/ns#";
constexpr const char* kDc = "http://purl.org/dc/elements/1.1/";
constexpr const char* kContent = "http://purl.org/rss/1.0/modules/content/";

const char* chars(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

// An element with that local name in namespace ns (null: in no namespace).
bool named(const xmlNode* node, const char* ns, const char* name) {
  if (node->type != XML_ELEMENT_NODE || std::strcmp(chars(node->name), name) != 0) return false;
  const char* uri = node->ns && node->ns->href ? chars(node->ns->href) : nullptr;
  if (!ns) return !uri || !*uri;
  return uri && std::strcmp(uri, ns) == 0;
}

const xmlNode* firstChild(const xmlNode* parent, const char* ns, const char* name) {
  if (!parent) return nullptr;
  for (const xmlNode* child = parent->children; child; child = child->next) {
    if (named(child, ns, name)) return child;
  }
  return nullptr;
}

template <typename Visit>
void forEachChild(const xmlNode* parent, const char* ns, const char* name, Visit visit) {
  for (const xmlNode* child = parent->children; child; child = child->next) {
    if (named(child, ns, name)) visit(child);
  }
}

std::size_t countChildren(const xmlNode* parent, const char* ns, const char* name) {
  std::size_t count = 0;
  if (parent) forEachChild(parent, ns, name, [&](const xmlNode*) { ++count; });
  return count;
}

// An attribute's value; ns null means an attribute in no namespace.
std::optional<std::string> attribute(const xmlNode* element, const char* name,
                                     const char* ns = nullptr) {
  for (const xmlAttr* a = element->properties; a; a = a->next) {
    if (std::strcmp(chars(a->name), name) != 0) continue;
    const char* uri = a->ns ? chars(a->ns->href) : nullptr;
    if (ns ? !(uri && std::strcmp(uri, ns) == 0) : uri != nullptr) continue;
    std::string value;
    for (const xmlNode* part = a->children; part; part = part->next) {
      if (part->content) value += chars(part->content);
    }
    return value;
  }
  return std::nullopt;
}

bool declares(const xmlNode* element, const char* uri) {
  for (const xmlNs* ns = element->nsDef; ns; ns = ns->next) {
    if (ns->href && std::strcmp(chars(ns->href), uri) == 0) return true;
  }
  return false;
}

// Bytes to UTF-8 text: every malformed sequence becomes U+FFFD.
std::string validUtf8(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t length = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                                      : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    bool ok = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    }
    if (ok && length >= 3) {
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      ok = !(b == 0xE0 && second < 0xA0) && !(b == 0xED && second > 0x9F) &&
           !(b == 0xF0 && second < 0x90) && !(b == 0xF4 && second > 0x8F);
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  std::unique_ptr<EVP_ENCODE_CTX, void (*)(EVP_ENCODE_CTX*)> context(EVP_ENCODE_CTX_new(),
                                                                     EVP_ENCODE_CTX_free);
  if (!context) return std::nullopt;
  EVP_DecodeInit(context.get());
  std::string bytes(text.size() + 16, '\0');
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  int written = 0;
  int last = 0;
  if (EVP_DecodeUpdate(context.get(), out, &written,
                       reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(context.get(), out + written, &last) < 0) {
    return std::nullopt;
  }
  bytes.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(last));
  return validUtf8(bytes);
}

// Reads one feed document; every text it keeps counts against one budget.
class Mapper {
 public:
  ParsedFeed parse(const xmlNode* root) {
    ParsedFeed feed;
    feed.format = detect(root);
    switch (feed.format) {
      case FeedFormat::Atom03:
      case FeedFormat::Atom10:
        atomFeed(root, feed);
        break;
      case FeedFormat::Rss090:
      case FeedFormat::Rss10:
        rdfFeed(root, feed);
        break;
      default:
        rssFeed(root, feed);
    }
    return feed;
  }

 private:
  FeedFormat detect(const xmlNode* root) {
    if (named(root, kRdf, "RDF")) {
      if (declares(root, kRss090)) return use(FeedFormat::Rss090, kRss090);
      if (firstChild(root, kRss10, "channel")) return use(FeedFormat::Rss10, kRss10);
    }
    if (named(root, nullptr, "rss")) {
      const auto version = attribute(root, "version");
      const std::string_view v = version ? trimControl(*version) : std::string_view();
      if (v == "0.91") return use(FeedFormat::Rss091, nullptr);
      if (v == "0.92") return use(FeedFormat::Rss092, nullptr);
      if (v == "0.93") return use(FeedFormat::Rss093, nullptr);
      if (v == "0.94") return use(FeedFormat::Rss094, nullptr);
      if (!version || v.starts_with("2.0")) return use(FeedFormat::Rss20, nullptr);
    }
    if (named(root, kAtom10, "feed")) return use(FeedFormat::Atom10, kAtom10);
    if (named(root, kAtom03, "feed")) return use(FeedFormat::Atom03, kAtom03);
    throw ArgumentError("Invalid document");
  }

  FeedFormat use(FeedFormat format, const char* ns) {
    format_ = format;
    ns_ = ns;
    return format;
  }

  void checkCount(std::size_t count) const {
    if (count > kMaxEntries) {
      throw IoError("Feed has more than " + std::to_string(kMaxEntries) + " entries");
    }
  }

  void rssFeed(const xmlNode* root, ParsedFeed& feed) {
    const xmlNode* channel = firstChild(root, nullptr, "channel");
    if (!channel) return;
    feed.title = text(firstChild(channel, nullptr, "title"));
    feed.link = text(firstChild(channel, nullptr, "link"));
    checkCount(countChildren(channel, nullptr, "item"));
    forEachChild(channel, nullptr, "item",
                 [&](const xmlNode* item) { feed.entries.push_back(rssItem(item)); });
  }

  void rdfFeed(const xmlNode* root, ParsedFeed& feed) {
    const xmlNode* channel = firstChild(root, ns_, "channel");
    feed.title = text(firstChild(channel, ns_, "title"));
    feed.link = text(firstChild(channel, ns_, "link"));
    checkCount(countChildren(root, ns_, "item"));
    forEachChild(root, ns_, "item", [&](const xmlNode* item) {
      feed.entries.push_back(format_ == FeedFormat::Rss090 ? rss090Item(item) : rss10Item(item));
    });
  }

  void atomFeed(const xmlNode* root, ParsedFeed& feed) {
    feed.title = textConstruct(firstChild(root, ns_, "title"));
    feed.link = alternateLink(root);
    checkCount(countChildren(root, ns_, "entry"));
    forEachChild(root, ns_, "entry",
                 [&](const xmlNode* entry) { feed.entries.push_back(atomEntry(entry)); });
  }

  ParsedEntry rssItem(const xmlNode* item) {
    const bool modern = format_ == FeedFormat::Rss20 || format_ == FeedFormat::Rss094;
    ParsedEntry e;
    const xmlNode* guid = modern ? firstChild(item, nullptr, "guid") : nullptr;
    const xmlNode* link = firstChild(item, nullptr, "link");
    e.identifier = guid ? text(guid) : text(link);
    e.link = text(link);
    if (!link && guid) {
      const auto permaLink = attribute(guid, "isPermaLink");
      if (!permaLink || equalsIgnoreAsciiCase(*permaLink, "true")) e.link = text(guid);
    }
    e.title = text(firstChild(item, nullptr, "title"));
    if (format_ == FeedFormat::Rss20) {
      const xmlNode* creator = firstChild(item, kDc, "creator");
      e.author = text(creator ? creator : firstChild(item, nullptr, "author")).value_or("");
      e.published = date(firstChild(item, kDc, "date"));
      if (!e.published) e.published = date(firstChild(item, nullptr, "pubDate"));
    } else {
      if (format_ == FeedFormat::Rss094) {
        e.author = text(firstChild(item, nullptr, "author")).value_or("");
      }
      e.published = date(firstChild(item, nullptr, "pubDate"));
    }
    const xmlNode* description = firstChild(item, nullptr, "description");
    e.summary = format_ == FeedFormat::Rss091 ? text(description)
                                              : markup(description, XmlText::TopText::Plain);
    encodedContent(item, e);
    if (format_ != FeedFormat::Rss091) rssCategories(item, e);
    return e;
  }

  void rssCategories(const xmlNode* item, ParsedEntry& e) {
    std::set<std::pair<std::string, std::optional<std::string>>> seen;
    forEachChild(item, nullptr, "category", [&](const xmlNode* category) {
      std::string name = XmlText::text(category);
      auto key = std::make_pair(name, attribute(category, "domain"));
      if (!seen.insert(std::move(key)).second) return;
      e.categories.emplace_back(keep(std::move(name)));
    });
  }

  ParsedEntry rss10Item(const xmlNode* item) {
    ParsedEntry e;
    const xmlNode* link = firstChild(item, ns_, "link");
    const auto about = attribute(item, "about", kRdf);
    e.identifier = about ? keep(*about) : text(link);
    e.link = text(link);
    e.title = text(firstChild(item, ns_, "title"));
    e.author = text(firstChild(item, kDc, "creator")).value_or("");
    e.published = date(firstChild(item, kDc, "date"));
    e.summary = text(firstChild(item, ns_, "description"));
    encodedContent(item, e);
    return e;
  }

  ParsedEntry rss090Item(const xmlNode* item) {
    ParsedEntry e;
    e.identifier = text(firstChild(item, ns_, "link"));
    e.link = text(firstChild(item, ns_, "link"));
    e.title = text(firstChild(item, ns_, "title"));
    return e;
  }

  void encodedContent(const xmlNode* item, ParsedEntry& e) {
    if (const xmlNode* encoded = firstChild(item, kContent, "encoded")) {
      e.contents.push_back({keep("html"), text(encoded)});
    }
  }

  ParsedEntry atomEntry(const xmlNode* entry) {
    const bool atom10 = format_ == FeedFormat::Atom10;
    ParsedEntry e;
    e.link = alternateLink(entry);
    const xmlNode* id = firstChild(entry, ns_, "id");
    e.identifier = id ? text(id) : keepOptional(e.link);
    e.title = textConstruct(firstChild(entry, ns_, "title"));
    if (const xmlNode* author = firstChild(entry, ns_, "author")) {
      e.author = text(firstChild(author, ns_, "name")).value_or("");
    } else {
      e.author = text(firstChild(entry, kDc, "creator")).value_or("");
    }
    if (atom10) {
      const xmlNode* published = firstChild(entry, ns_, "published");
      e.published = date(published ? published : firstChild(entry, kDc, "date"));
      e.updated = date(firstChild(entry, ns_, "updated"));
    } else {
      const xmlNode* published = firstChild(entry, ns_, "modified");
      if (!published) published = firstChild(entry, ns_, "issued");
      if (!published) published = firstChild(entry, ns_, "created");
      e.published = date(published);
    }
    e.summary = textConstruct(firstChild(entry, ns_, "summary"));
    if (atom10) {
      if (const xmlNode* content = firstChild(entry, ns_, "content")) {
        const auto type = attribute(content, "type");
        e.contents.push_back({keepOptional(type), textConstruct(content)});
      }
      forEachChild(entry, ns_, "category", [&](const xmlNode* category) {
        e.categories.push_back(keepOptional(attribute(category, "term")));
      });
    } else {
      forEachChild(entry, ns_, "content",
                   [&](const xmlNode* content) { e.contents.push_back(atom03Content(content)); });
    }
    return e;
  }

  ParsedEntry::Content atom03Content(const xmlNode* content) {
    ParsedEntry::Content part;
    part.type = keep(attribute(content, "type").value_or("text/plain"));
    const auto mode = attribute(content, "mode");
    if (mode == "xml") {
      part.value = markup(content, XmlText::TopText::Markup);
    } else if (mode == "base64") {
      const auto decoded = decodeBase64(XmlText::text(content));
      if (decoded) part.value = keep(*decoded);
    } else {
      part.value = text(content);
    }
    return part;
  }

  // The href of the first link whose rel is absent, blank or "alternate".
  std::optional<std::string> alternateLink(const xmlNode* parent) {
    for (const xmlNode* child = parent->children; child; child = child->next) {
      if (!named(child, ns_, "link")) continue;
      const auto rel = attribute(child, "rel");
      if (!rel || trimControl(*rel).empty() || *rel == "alternate") {
        return keepOptional(attribute(child, "href"));
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> textConstruct(const xmlNode* element) {
    if (!element) return std::nullopt;
    const std::string type = attribute(element, "type").value_or("text");
    if (type == "xhtml" || type.find("/xml") != std::string::npos ||
        type.find("+xml") != std::string::npos) {
      return markup(element, XmlText::TopText::Markup);
    }
    return text(element);
  }

  std::optional<std::string> text(const xmlNode* element) {
    if (!element) return std::nullopt;
    return keep(XmlText::text(element));
  }

  std::optional<std::string> markup(const xmlNode* element, XmlText::TopText top) {
    if (!element) return std::nullopt;
    std::string out;
    const char* unqualify = format_ == FeedFormat::Atom10 || format_ == FeedFormat::Atom03
                                ? ns_ : nullptr;
    if (!XmlText::writeChildren(element, top, unqualify, out, remaining_)) overBudget();
    return keep(std::move(out));
  }

  std::optional<std::int64_t> date(const xmlNode* element) {
    if (!element) return std::nullopt;
    return FeedDate::parse(XmlText::text(element));
  }

  std::string keep(std::string text) {
    if (text.size() > remaining_) overBudget();
    remaining_ -= text.size();
    return text;
  }

  std::optional<std::string> keepOptional(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    return keep(std::move(*text));
  }

  [[noreturn]] static void overBudget() {
    throw IoError("Feed text is larger than " + std::to_string(kMaxTextBytes) + " bytes");
  }

  FeedFormat format_ = FeedFormat::Rss20;
  const char* ns_ = nullptr;
  std::size_t remaining_ = kMaxTextBytes;
};

}  // namespace

ParsedFeed parse(const xmlDoc& doc) {
  const xmlNode* root = xmlDocGetRootElement(const_cast<xmlDoc*>(&doc));
  if (!root) throw ArgumentError("Invalid document");
  return Mapper().parse(root);
}

}  // namespace tidecaster::FeedParser
