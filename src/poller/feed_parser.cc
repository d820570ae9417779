/*
 * Maps an XML feed in one of several RSS, RDF and Atom dialects onto a single ParsedFeed. Mapper
 * settles the dialect from the root element first, and the format and namespace recorded there
 * steer the later reads. Control then passes from a feed reader to an entry reader for each item,
 * which finds child elements directly or through FirstChildren. Text that is kept is charged to
 * one byte budget for the document, and exceeding it aborts the parse with an IoError instead of
 * returning a shortened feed.
 */
#include "poller/feed_parser.h"

#include <libxml/tree.h>
#include <openssl/evp.h>

#include <array>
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

// Namespaces are compared as exact strings, so a final slash or hash is part of the name.
constexpr const char* kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* kRss090 = "http://my.netscape.com/rdf/simple/0.9/";
constexpr const char* kRss10 = "http://purl.org/rss/1.0/";
constexpr const char* kAtom10 = "http://www.w3.org/2005/Atom";
constexpr const char* kAtom03 = "http://purl.org/atom/ns#";
constexpr const char* kDc = "http://purl.org/dc/elements/1.1/";
constexpr const char* kContentModule = "http://purl.org/rss/1.0/modules/content/";

const char* chars(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

// An element with that local name in namespace ns (null: in no namespace).
bool named(const xmlNode* node, const char* ns, const char* name) {
  // The type is tested first because text and comment nodes sit among the elements as siblings.
  if (node->type != XML_ELEMENT_NODE || std::strcmp(chars(node->name), name) != 0) return false;
  const char* uri = node->ns && node->ns->href ? chars(node->ns->href) : nullptr;
  // An empty namespace name counts as no namespace.
  if (!ns) return !uri || !*uri;
  return uri && std::strcmp(uri, ns) == 0;
}

const xmlNode* firstChild(const xmlNode* parent, const char* ns, const char* name) {
  // Accepting null lets lookups be chained: an RDF feed without a channel gets no title or link
  // instead of failing.
  if (!parent) return nullptr;
  for (const xmlNode* child = parent->children; child; child = child->next) {
    if (named(child, ns, name)) return child;
  }
  return nullptr;
}

template <typename Visit>
void forEachChild(const xmlNode* parent, const char* ns, const char* name, Visit visit) {
  // Unlike firstChild, this needs a parent that is not null.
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
    // A lookup with a namespace skips plain attributes, and one without skips prefixed ones, so
    // "rdf:about" is found only when ns is kRdf.
    if (ns ? !(uri && std::strcmp(uri, ns) == 0) : uri != nullptr) continue;
    std::string value;
    // The value may be spread over several nodes, so they are joined. An attribute without content
    // gives an empty string, which callers can tell from an absent one.
    for (const xmlNode* part = a->children; part; part = part->next) {
      if (part->content) value += chars(part->content);
    }
    return value;
  }
  return std::nullopt;
}

bool declares(const xmlNode* element, const char* uri) {
  // Looks only at declarations written on this element, not at inherited ones or at whether the
  // namespace is used.
  for (const xmlNs* ns = element->nsDef; ns; ns = ns->next) {
    if (ns->href && std::strcmp(chars(ns->href), uri) == 0) return true;
  }
  return false;
}

// The child elements that entries are read from.
enum Field : std::uint8_t {
  // The values index the array in FirstChildren, so they have to run without gaps and kFieldCount
  // has to stay last as its size.
  kTitle,
  kLink,
  kGuid,
  kAuthor,
  kPubDate,
  kDescription,
  kId,
  kPublished,
  kUpdated,
  kSummary,
  kContent,
  kModified,
  kIssued,
  kCreated,
  kDcCreator,
  kDcDate,
  kEncoded,
  kFieldCount
};

struct FieldName {
  const char* name;
  Field field;
};

// One table serves all dialects, so a lookup may also find elements that the current dialect
// ignores; the entry readers decide which fields count.
constexpr FieldName kOwnFields[] = {
    {"title", kTitle},     {"link", kLink},           {"guid", kGuid},
    {"author", kAuthor},   {"pubDate", kPubDate},     {"description", kDescription},
    {"id", kId},           {"published", kPublished}, {"updated", kUpdated},
    {"summary", kSummary}, {"content", kContent},     {"modified", kModified},
    {"issued", kIssued},   {"created", kCreated},
};
constexpr FieldName kDcFields[] = {{"creator", kDcCreator}, {"date", kDcDate}};
constexpr FieldName kContentFields[] = {{"encoded", kEncoded}};

template <std::size_t N>
std::optional<Field> fieldOf(const char* name, const FieldName (&names)[N]) {
  for (const FieldName& f : names) {
    // Comparing the first character saves the strcmp call for names that already differ there.
    if (f.name[0] == name[0] && std::strcmp(f.name, name) == 0) return f.field;
  }
  return std::nullopt;
}

// The first child element of each field, found in one pass over the children;
// own elements are those in namespace ns (null: in no namespace).
class FirstChildren {
 public:
  FirstChildren(const xmlNode* parent, const char* ns) {
    // Siblings mostly share one namespace record: classify it once.
    const xmlNs* lastNs = nullptr;
    // Has to agree with lastNs being null: leading children without a namespace are not classified
    // again and rely on this value.
    int lastKind = kind(nullptr, ns);
    for (const xmlNode* child = parent->children; child; child = child->next) {
      if (child->type != XML_ELEMENT_NODE) continue;
      // Compares records, not names; a second record with the same URI only costs another
      // classification.
      if (child->ns != lastNs) {
        lastNs = child->ns;
        lastKind = kind(child->ns, ns);
      }
      const char* name = chars(child->name);
      std::optional<Field> field = lastKind == 1   ? fieldOf(name, kOwnFields)
                                   : lastKind == 2 ? fieldOf(name, kDcFields)
                                   : lastKind == 3 ? fieldOf(name, kContentFields)
                                                   : std::nullopt;
      // The first element in document order wins, and later ones of the same field are ignored.
      if (field && !first_[*field]) first_[*field] = child;
    }
  }

  const xmlNode* operator[](Field field) const { return first_[field]; }

 private:
  // 1: own namespace, 2: Dublin Core, 3: content module, 0: anything else.
  static int kind(const xmlNs* ns, const char* own) {
    const char* uri = ns && ns->href && *ns->href ? chars(ns->href) : nullptr;
    // With an own namespace the URI has to equal it; without one there has to be no URI. This test
    // comes first, so the own namespace takes precedence over the two modules.
    if (own ? uri && std::strcmp(uri, own) == 0 : !uri) return 1;
    if (uri && std::strcmp(uri, kDc) == 0) return 2;
    if (uri && std::strcmp(uri, kContentModule) == 0) return 3;
    return 0;
  }

  std::array<const xmlNode*, kFieldCount> first_{};
};

std::optional<std::string> decodeBase64(std::string_view text) {
  std::unique_ptr<EVP_ENCODE_CTX, void (*)(EVP_ENCODE_CTX*)> context(EVP_ENCODE_CTX_new(),
                                                                     EVP_ENCODE_CTX_free);
  if (!context) return std::nullopt;
  EVP_DecodeInit(context.get());
  // Four base64 characters give at most three bytes, so the output is shorter than the text;
  // resize cuts off the surplus below.
  std::string bytes(text.size() + 16, '\0');
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  int written = 0;
  int last = 0;
  // Only a negative result is an error. EVP_DecodeUpdate also returns 0, when it has seen the end
  // of the data.
  if (EVP_DecodeUpdate(context.get(), out, &written,
                       reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(context.get(), out + written, &last) < 0) {
    return std::nullopt;
  }
  bytes.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(last));
  // Decoded bytes need not be UTF-8: each malformed sequence becomes U+FFFD.
  return toValidUtf8(bytes);
}

// Reads one feed document; every text it keeps counts against one budget.
class Mapper {
 public:
  ParsedFeed parse(const xmlNode* root) {
    ParsedFeed feed;
    // Has to come before the readers, which depend on the format_ and ns_ it sets. It throws for
    // an unknown root, so the default branch below receives only the RSS versions from 0.91 to
    // 2.0.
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
      // RSS 0.90 is recognized by a declaration on the root, RSS 1.0 by a channel in its
      // namespace. A root that declares 0.90 is taken as such even if it also holds an RSS 1.0
      // channel; an RDF document with neither ends at the throw.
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
      // A missing version counts as 2.0, and the prefix test admits "2.0.1". Other values, such as
      // "3.0", are refused.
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

  void reserve(ParsedFeed& feed, std::size_t count) const {
    // Called with the counted elements before the first entry is mapped, so a feed over the limit
    // is refused early and as a whole. Exactly kMaxEntries entries still pass.
    if (count > kMaxEntries) {
      throw IoError("Feed has more than " + std::to_string(kMaxEntries) + " entries");
    }
    feed.entries.reserve(count);
  }

  void rssFeed(const xmlNode* root, ParsedFeed& feed) {
    const xmlNode* channel = firstChild(root, nullptr, "channel");
    // An RSS document without a channel is an empty feed, not an error.
    if (!channel) return;
    feed.title = text(firstChild(channel, nullptr, "title"));
    feed.link = text(firstChild(channel, nullptr, "link"));
    reserve(feed, countChildren(channel, nullptr, "item"));
    forEachChild(channel, nullptr, "item",
                 [&](const xmlNode* item) { feed.entries.push_back(rssItem(item)); });
  }

  void rdfFeed(const xmlNode* root, ParsedFeed& feed) {
    const xmlNode* channel = firstChild(root, ns_, "channel");
    feed.title = text(firstChild(channel, ns_, "title"));
    feed.link = text(firstChild(channel, ns_, "link"));
    // In the RDF dialects the items are children of the root, beside the channel, and not inside
    // it as in rssFeed.
    reserve(feed, countChildren(root, ns_, "item"));
    forEachChild(root, ns_, "item", [&](const xmlNode* item) {
      feed.entries.push_back(format_ == FeedFormat::Rss090 ? rss090Item(item) : rss10Item(item));
    });
  }

  void atomFeed(const xmlNode* root, ParsedFeed& feed) {
    feed.title = textConstruct(firstChild(root, ns_, "title"));
    feed.link = alternateLink(root);
    reserve(feed, countChildren(root, ns_, "entry"));
    forEachChild(root, ns_, "entry",
                 [&](const xmlNode* entry) { feed.entries.push_back(atomEntry(entry)); });
  }

  ParsedEntry rssItem(const xmlNode* item) {
    // The guid counts only in RSS 0.94 and 2.0; in the other versions the link serves as
    // identifier.
    const bool modern = format_ == FeedFormat::Rss20 || format_ == FeedFormat::Rss094;
    ParsedEntry e;
    const FirstChildren f(item, nullptr);
    const xmlNode* guid = modern ? f[kGuid] : nullptr;
    const xmlNode* link = f[kLink];
    // Presence decides, not content: an empty guid gives an empty identifier and does not fall
    // back to the link.
    e.identifier = guid ? text(guid) : text(link);
    e.link = text(link);
    // A guid stands in for a missing link unless "isPermaLink" has a value other than "true". With
    // "false" the entry keeps its identifier but has no link.
    if (!link && guid) {
      const auto permaLink = attribute(guid, "isPermaLink");
      if (!permaLink || equalsIgnoreAsciiCase(*permaLink, "true")) e.link = text(guid);
    }
    e.title = text(f[kTitle]);
    if (format_ == FeedFormat::Rss20) {
      e.author = text(f[kDcCreator] ? f[kDcCreator] : f[kAuthor]).value_or("");
      e.published = date(f[kDcDate]);
      // The fallback depends on the parsed result, so an unreadable dc:date still lets pubDate
      // count. For the author above, the mere presence of dc:creator decides.
      if (!e.published) e.published = date(f[kPubDate]);
    } else {
      if (format_ == FeedFormat::Rss094) {
        e.author = text(f[kAuthor]).value_or("");
      }
      e.published = date(f[kPubDate]);
    }
    const xmlNode* description = f[kDescription];
    e.summary = format_ == FeedFormat::Rss091 ? text(description)
                                              : markup(description, XmlText::TopText::Plain);
    encodedContent(f, e);
    if (format_ != FeedFormat::Rss091) rssCategories(item, e);
    return e;
  }

  void rssCategories(const xmlNode* item, ParsedEntry& e) {
    // Duplicates are judged by name and domain together, so the same name under two domains is
    // listed twice, although the domain is not stored. A missing domain differs from an empty one.
    std::set<std::pair<std::string, std::optional<std::string>>> seen;
    forEachChild(item, nullptr, "category", [&](const xmlNode* category) {
      std::string name = XmlText::text(category);
      auto key = std::make_pair(name, attribute(category, "domain"));
      // Leaving before keep() means that a repeated category costs no budget.
      if (!seen.insert(std::move(key)).second) return;
      e.categories.emplace_back(keep(std::move(name)));
    });
  }

  ParsedEntry rss10Item(const xmlNode* item) {
    ParsedEntry e;
    const FirstChildren f(item, ns_);
    const xmlNode* link = f[kLink];
    const auto about = attribute(item, "about", kRdf);
    // The "rdf:about" attribute identifies the item; the link is used only when the attribute is
    // absent.
    e.identifier = about ? keep(*about) : text(link);
    e.link = text(link);
    e.title = text(f[kTitle]);
    e.author = text(f[kDcCreator]).value_or("");
    e.published = date(f[kDcDate]);
    e.summary = text(f[kDescription]);
    encodedContent(f, e);
    return e;
  }

  ParsedEntry rss090Item(const xmlNode* item) {
    ParsedEntry e;
    // The link doubles as identifier, and its text is charged to the budget once for each use.
    e.identifier = text(firstChild(item, ns_, "link"));
    e.link = text(firstChild(item, ns_, "link"));
    e.title = text(firstChild(item, ns_, "title"));
    return e;
  }

  void encodedContent(const FirstChildren& f, ParsedEntry& e) {
    if (const xmlNode* encoded = f[kEncoded]) {
      // Adds at most one part, since FirstChildren remembers only the first "encoded" element. The
      // type label is charged as well.
      e.contents.push_back({keep("html"), text(encoded)});
    }
  }

  ParsedEntry atomEntry(const xmlNode* entry) {
    const bool atom10 = format_ == FeedFormat::Atom10;
    ParsedEntry e;
    e.link = alternateLink(entry);
    const FirstChildren f(entry, ns_);
    const xmlNode* id = f[kId];
    // Without an id the link is copied as identifier and charged a second time; with neither, the
    // identifier stays absent.
    e.identifier = id ? text(id) : keepOptional(e.link);
    e.title = textConstruct(f[kTitle]);
    if (const xmlNode* author = f[kAuthor]) {
      // An author element without a name gives an empty author; dc:creator is consulted only when
      // there is no author element.
      e.author = text(firstChild(author, ns_, "name")).value_or("");
    } else {
      e.author = text(f[kDcCreator]).value_or("");
    }
    if (atom10) {
      e.published = date(f[kPublished] ? f[kPublished] : f[kDcDate]);
      e.updated = date(f[kUpdated]);
    } else {
      // Atom 0.3 takes the first element present of modified, issued and created. An unreadable
      // date in it is not replaced by the next one, and e.updated is left unset.
      const xmlNode* published = f[kModified] ? f[kModified] : f[kIssued];
      e.published = date(published ? published : f[kCreated]);
    }
    e.summary = textConstruct(f[kSummary]);
    if (atom10) {
      if (const xmlNode* content = f[kContent]) {
        const auto type = attribute(content, "type");
        e.contents.push_back({keepOptional(type), textConstruct(content)});
      }
      forEachChild(entry, ns_, "category", [&](const xmlNode* category) {
        // A category without a "term" is still added, as an absent value.
        e.categories.push_back(keepOptional(attribute(category, "term")));
      });
    } else {
      // Atom 0.3 entries may have several content parts, and each is kept in document order; the
      // Atom 1.0 branch reads only the first.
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
      // Text that cannot be decoded leaves the value absent, but the part is still returned with
      // its type. The budget is charged with the decoded size, not the base64 size.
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
        // The first matching link ends the search even if it has no href; the result is then
        // absent and later links are not tried.
        return keepOptional(attribute(child, "href"));
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> textConstruct(const xmlNode* element) {
    if (!element) return std::nullopt;
    const std::string type = attribute(element, "type").value_or("text");
    // XML types such as "application/xhtml+xml" are kept as markup. "html" is not among them: its
    // markup is escaped in the feed and so already arrives as text.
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
    // Only the Atom dialects hand their own namespace to the writer; the others pass null.
    const char* unqualify =
        format_ == FeedFormat::Atom10 || format_ == FeedFormat::Atom03 ? ns_ : nullptr;
    // The rest of the budget is passed as the limit, and a false result throws, so partly written
    // markup is not kept.
    if (!XmlText::writeChildren(element, top, unqualify, out, remaining_)) overBudget();
    return keep(std::move(out));
  }

  std::optional<std::int64_t> date(const xmlNode* element) {
    if (!element) return std::nullopt;
    // Only the number is kept, so the date text costs no budget. An unreadable date looks the same
    // as a missing element.
    return FeedDate::parse(XmlText::text(element));
  }

  std::string keep(std::string text) {
    // The test has to precede the subtraction, because remaining_ is unsigned and would wrap
    // around to a huge budget. With 10 bytes left, a text of 10 passes and leaves 0, after which
    // only empty texts fit.
    if (text.size() > remaining_) overBudget();
    remaining_ -= text.size();
    return text;
  }

  std::optional<std::string> keepOptional(std::optional<std::string> text) {
    // An absent text stays absent and costs nothing, so callers can still tell it from an empty
    // one.
    if (!text) return std::nullopt;
    return keep(std::move(*text));
  }

  [[noreturn]] static void overBudget() {
    throw IoError("Feed text is larger than " + std::to_string(limits::kMaxFeedTextBytes) + " bytes");
  }

  // Both this and ns_ are placeholders until use() sets them during detection.
  FeedFormat format_ = FeedFormat::Rss20;
  const char* ns_ = nullptr;
  std::size_t remaining_ = limits::kMaxFeedTextBytes;
};

}  // namespace

ParsedFeed parse(const xmlDoc& doc) {
  // The cast only satisfies the libxml2 signature; looking up the root does not change the
  // document.
  const xmlNode* root = xmlDocGetRootElement(const_cast<xmlDoc*>(&doc));
  // Uses the same error type as an unknown dialect, while exceeded limits are reported as IoError.
  if (!root) throw ArgumentError("Invalid document");
  // A new Mapper for each document starts with the full text budget; a reused one would carry over
  // what is left.
  return Mapper().parse(root);
}

}  // namespace tidecaster::FeedParser
