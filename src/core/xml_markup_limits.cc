#include "core/xml_markup_limits.h"

#include <libxml/encoding.h>
#include <libxml/tree.h>
#include <re2/re2.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"

namespace tidecaster {
namespace {

bool startsWith(std::string_view text, size_t pos, std::string_view prefix) {
  return text.compare(pos, prefix.size(), prefix) == 0;
}

// Skips to just past the terminator, or to the end.
size_t skipPast(std::string_view text, size_t pos, std::string_view terminator) {
  size_t found = text.find(terminator, pos);
  return found == std::string_view::npos ? text.size() : found + terminator.size();
}

// Scans tags in document order, counting each start tag's attributes and the
// namespace declarations of the elements still open.
class Scanner {
 public:
  Scanner(std::string_view text, const MarkupLimits& limits) : text_(text), limits_(limits) {}

  MarkupExcess run() {
    size_t pos = 0;
    while (pos < text_.size() && excess_ == MarkupExcess::None) {
      size_t open = text_.find('<', pos);
      if (open == std::string_view::npos) break;
      char next = open + 1 < text_.size() ? text_[open + 1] : ' ';
      if (startsWith(text_, open, "<!--")) {
        pos = skipPast(text_, open + 4, "-->");
      } else if (startsWith(text_, open, "<![CDATA[")) {
        pos = skipPast(text_, open + 9, "]]>");
      } else if (next == '?') {
        pos = skipPast(text_, open + 2, "?>");
      } else if (next == '/') {
        endTag();
        pos = open + 2;
      } else if (next != '!' && !isAsciiSpace(next)) {
        pos = startTag(open + 1);
      } else {
        pos = open + 1;
      }
    }
    return excess_;
  }

 private:
  // The declarations of one open element that has some.
  struct Scope {
    int64_t depth;
    int64_t declarations;
  };

  // Counts the attributes of the start tag whose name begins at pos: one per
  // quoted value. Returns the end of the tag.
  size_t startTag(size_t pos) {
    int64_t attributes = 0;
    int64_t declarations = 0;
    char quote = 0;
    bool nameStart = false;
    bool namespaceName = false;
    for (; pos < text_.size(); ++pos) {
      char c = text_[pos];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
        if (++attributes > limits_.attributesPerTag) {
          excess_ = MarkupExcess::Attributes;
          return pos;
        }
        if (namespaceName) ++declarations;
        namespaceName = false;
      } else if (c == '>') {
        openElement(declarations, text_[pos - 1] == '/');
        return pos + 1;
      } else if (isAsciiSpace(c)) {
        nameStart = true;
      } else if (nameStart && c != '=') {
        namespaceName = startsWith(text_, pos, "xmlns");
        nameStart = false;
      }
    }
    return pos;
  }

  void openElement(int64_t declarations, bool selfClosing) {
    if (inScope_ + declarations > limits_.namespacesInScope) {
      excess_ = MarkupExcess::Namespaces;
      return;
    }
    if (selfClosing) return;
    if (declarations > 0) {
      scopes_.push_back({depth_, declarations});
      inScope_ += declarations;
    }
    ++depth_;
  }

  void endTag() {
    if (depth_ == 0) return;
    --depth_;
    if (!scopes_.empty() && scopes_.back().depth == depth_) {
      inScope_ -= scopes_.back().declarations;
      scopes_.pop_back();
    }
  }

  std::string_view text_;
  const MarkupLimits& limits_;
  MarkupExcess excess_ = MarkupExcess::None;
  int64_t depth_ = 0;    // elements open
  int64_t inScope_ = 0;  // declarations of the elements open; at most the limit
  std::vector<Scope> scopes_;
};

struct HandlerClose {
  void operator()(xmlCharEncodingHandler* handler) const { xmlCharEncCloseFunc(handler); }
};
using Handler = std::unique_ptr<xmlCharEncodingHandler, HandlerClose>;

struct BufferFree {
  void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};
using Buffer = std::unique_ptr<xmlBuffer, BufferFree>;

// The text as the handler decodes it, up to the first byte it cannot decode
// (the parser stops there too).
std::string decode(xmlCharEncodingHandler* handler, std::string_view bytes) {
  Buffer in(xmlBufferCreateSize(bytes.size() + 1));
  Buffer out(xmlBufferCreateSize(2 * bytes.size() + 16));
  if (!in || !out || xmlBufferAdd(in.get(), reinterpret_cast<const xmlChar*>(bytes.data()),
                                  static_cast<int>(bytes.size())) != 0) {
    return std::string();
  }
  while (xmlBufferLength(in.get()) > 0) {
    int before = xmlBufferLength(in.get());
    if (xmlCharEncInFunc(handler, out.get(), in.get()) < 0 || xmlBufferLength(in.get()) >= before) break;
  }
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(out.get())),
                     static_cast<size_t>(xmlBufferLength(out.get())));
}

// The encoding that an XML declaration at the start of the text names.
std::optional<std::string> declaredEncoding(std::string_view text) {
  static const RE2 declaration(
      R"(<\?xml[\t\n\r ]+version[\t\n\r ]*=[\t\n\r ]*(?:"[^"]*"|'[^']*'))"
      R"([\t\n\r ]+encoding[\t\n\r ]*=[\t\n\r ]*["']([^"']{1,64})["'])");
  std::string name;
  re2::StringPiece head(text.data(), std::min<size_t>(text.size(), 1024));
  if (!RE2::Consume(&head, declaration, &name)) return std::nullopt;
  return name;
}

Handler handlerFor(const std::string& name) { return Handler(xmlFindCharEncodingHandler(name.c_str())); }

// The text in the encoding that the parser would switch to, when that is not
// UTF-8; none when the bytes are read as they are.
std::optional<std::string> decodedText(std::string_view bytes) {
  std::string_view start = bytes;
  if (startsWith(start, 0, "\xEF\xBB\xBF")) start.remove_prefix(3);
  std::optional<std::string> name = declaredEncoding(start);
  if (!name && startsWith(bytes, 0, "\x4C\x6F\xA7\x94")) {
    // EBCDIC: the declaration is read in the common code page first.
    Handler ebcdic = handlerFor("IBM037");
    if (!ebcdic) return std::nullopt;
    name = declaredEncoding(decode(ebcdic.get(), bytes.substr(0, 256)));
    if (!name) name = "IBM037";
  }
  if (!name) return std::nullopt;
  Handler handler = handlerFor(*name);
  if (!handler || asciiLower(handler->name ? handler->name : "") == "utf-8") return std::nullopt;
  return decode(handler.get(), bytes);
}

}  // namespace

MarkupExcess findMarkupExcess(std::string_view bytes, const MarkupLimits& limits) {
  // The decoding buffers count in int; callers cap documents far below this.
  if (bytes.size() > INT_MAX / 4) return MarkupExcess::Attributes;
  MarkupExcess excess = Scanner(bytes, limits).run();
  if (excess != MarkupExcess::None) return excess;
  std::optional<std::string> decoded = decodedText(bytes);
  return decoded ? Scanner(*decoded, limits).run() : MarkupExcess::None;
}

bool withinMarkupLimits(std::string_view bytes, const MarkupLimits& limits) {
  return findMarkupExcess(bytes, limits) == MarkupExcess::None;
}

}  // namespace tidecaster
