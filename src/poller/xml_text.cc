/*
 * Turns parts of a libxml2 tree back into text. text() joins the character data directly inside an
 * element, while writeChildren() walks a subtree in document order and has a Writer append the
 * markup to the caller's string. The Writer adds namespace declarations where the output needs
 * them, which may differ from where the source had them. It remembers per open element what it
 * declared, so an open() with empty false must be matched by one close(), innermost element first.
 */
#include "poller/xml_text.h"

#include <libxml/tree.h>

#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tidecaster::XmlText {
namespace {

// Maps null to an empty view; otherwise the view borrows the node's bytes and is valid as long as
// they are.
std::string_view view(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// Appends text with the characters that special (returns their replacement)
// escaped, copying the runs between them whole.
template <typename Replacement>
void appendEscaped(std::string& out, std::string_view text, Replacement replacement) {
  // Start of the text not yet copied. For "a<b", the "<" at 1 makes the loop append "a" and "&lt;"
  // and set run to 2; the append after the loop adds "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* escaped = replacement(text[i]);
    if (!escaped) continue;
    out.append(text.data() + run, i - run);
    out += escaped;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

// Escaping ">" keeps "]]>" out of character data, where XML forbids it. A carriage return needs a
// character reference because a parser would otherwise read it back as a line feed.
void appendEscapedText(std::string& out, std::string_view text) {
  appendEscaped(out, text, [](char c) -> const char* {
    switch (c) {
      case '&':
        return "&amp;";
      case '<':
        return "&lt;";
      case '>':
        return "&gt;";
      case '\r':
        return "&#13;";
      default:
        return nullptr;
    }
  });
}

// Tabs and line breaks need character references, since a parser turns literal ones in attribute
// values into spaces. The double quote is escaped because open() puts values in double quotes.
void appendEscapedAttribute(std::string& out, std::string_view text) {
  appendEscaped(out, text, [](char c) -> const char* {
    switch (c) {
      case '&':
        return "&amp;";
      case '<':
        return "&lt;";
      case '"':
        return "&quot;";
      case '\t':
        return "&#9;";
      case '\n':
        return "&#10;";
      case '\r':
        return "&#13;";
      default:
        return nullptr;
    }
  });
}

struct Name {
  std::string_view prefix;
  std::string_view uri;
};

// Writes elements with the namespace declarations that the written text needs,
// tracking which prefixes are bound at each open element.
class Writer {
 public:
  Writer(const char* unqualify, std::string& out) : unqualify_(unqualify), out_(out) {}

  void open(const xmlNode* element, bool empty) {
    const Name name = elementName(element);
    out_ += '<';
    appendQualified(name.prefix, element->name);
    // Taken before the first declare(), so that pop() takes back precisely what this element
    // declares.
    marks_.push_back(undo_.size());
    declare(name);
    // A pass of its own for the namespaces of attributes; a prefix that several of them share is
    // declared once, as the later ones find it bound.
    for (const xmlAttr* a = element->properties; a; a = a->next) {
      if (a->ns) declare({view(a->ns->prefix), view(a->ns->href)});
    }
    for (const xmlAttr* a = element->properties; a; a = a->next) {
      out_ += ' ';
      appendQualified(a->ns ? view(a->ns->prefix) : std::string_view(), a->name);
      out_ += "=\"";
      for (const xmlNode* part = a->children; part; part = part->next) {
        appendEscapedAttribute(out_, view(part->content));
      }
      out_ += '"';
    }
    if (empty) {
      out_ += "/>";
      // An empty element has no close() call, so its scope ends here.
      pop();
    } else {
      out_ += '>';
    }
  }

  void close(const xmlNode* element) {
    out_ += "</";
    appendQualified(elementName(element).prefix, element->name);
    out_ += '>';
    pop();
  }

  // Plain copies text and CDATA unescaped, and any other mode keeps them as markup. Comments and
  // processing instructions appear in Markup mode alone, entity references in every mode.
  void leaf(const xmlNode* node, TopText mode) {
    const std::string_view content = view(node->content);
    switch (node->type) {
      case XML_TEXT_NODE:
        if (mode == TopText::Plain) {
          out_ += content;
        } else {
          appendEscapedText(out_, content);
        }
        break;
      case XML_CDATA_SECTION_NODE:
        if (mode == TopText::Plain) {
          out_ += content;
        } else {
          appendBetween("<![CDATA[", content, "]]>");
        }
        break;
      case XML_COMMENT_NODE:
        if (mode == TopText::Markup) appendBetween("<!--", content, "-->");
        break;
      case XML_PI_NODE:
        if (mode == TopText::Markup) {
          out_ += "<?";
          out_ += view(node->name);
          if (!content.empty()) {
            out_ += ' ';
            out_ += content;
          }
          out_ += "?>";
        }
        break;
      case XML_ENTITY_REF_NODE:
        appendBetween("&", view(node->name), ";");
        break;
      default:
        break;
    }
  }

 private:
  void appendBetween(std::string_view open, std::string_view text, std::string_view close) {
    out_ += open;
    out_ += text;
    out_ += close;
  }

  Name elementName(const xmlNode* element) const {
    if (!element->ns) return {};
    const std::string_view uri = view(element->ns->href);
    // Elements of this namespace are written without prefix or namespace. Attributes do not pass
    // through here and keep their prefix.
    if (unqualify_ && uri == unqualify_) return {};
    return {view(element->ns->prefix), uri};
  }

  void appendQualified(std::string_view prefix, const xmlChar* local) {
    if (!prefix.empty()) {
      out_ += prefix;
      out_ += ':';
    }
    out_ += view(local);
  }

  // Declares prefix -> uri unless the written text already binds it so.
  void declare(const Name& name) {
    // XML binds this prefix by definition, so it needs no declaration.
    if (name.prefix == "xml") return;
    auto found = bound_.find(name.prefix);
    // An unbound prefix counts as bound to the empty URI. An element without a namespace thus
    // needs no declaration at the top, but inside one that declared xmlns="u" it gets xmlns="" to
    // leave that default.
    const std::string_view current = found == bound_.end() ? std::string_view() : found->second;
    if (current == name.uri) return;
    undo_.push_back(
        {name.prefix, found == bound_.end() ? std::nullopt : std::optional(found->second)});
    bound_[name.prefix] = name.uri;
    out_ += name.prefix.empty() ? " xmlns" : " xmlns:";
    out_ += name.prefix;
    out_ += "=\"";
    appendEscapedAttribute(out_, name.uri);
    out_ += '"';
  }

  void pop() {
    const std::size_t mark = marks_.back();
    marks_.pop_back();
    // Undoes the bindings newest first, back to the mark: a prefix that was bound further out
    // regains that URI, and one that was not is erased.
    while (undo_.size() > mark) {
      const Undo& u = undo_.back();
      if (u.previous) {
        bound_[u.prefix] = *u.previous;
      } else {
        bound_.erase(u.prefix);
      }
      undo_.pop_back();
    }
  }

  // Prefixes and URIs point into the document, which outlives the writer.
  struct Undo {
    std::string_view prefix;
    std::optional<std::string_view> previous;
  };

  const char* unqualify_;
  std::string& out_;
  std::unordered_map<std::string_view, std::string_view> bound_;
  std::vector<Undo> undo_;
  std::vector<std::size_t> marks_;
};

}  // namespace

// Takes direct children only: for an element holding "a", a child element with "c", and "d", the
// result is "ad".
std::string text(const xmlNode* element) {
  std::string out;
  for (const xmlNode* child = element->children; child; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      out += view(child->content);
    }
  }
  return out;
}

bool writeChildren(const xmlNode* element, TopText top, const char* unqualify, std::string& out,
                   std::size_t limit) {
  Writer writer(unqualify, out);
  // Walks the subtree without recursion: depth costs no stack.
  const xmlNode* node = element->children;
  // Number of elements open below the starting one; at 0 the climb stops, so the starting element
  // itself is not closed.
  std::size_t depth = 0;
  while (node) {
    // What out held before the call counts towards the limit too. The check runs between nodes, so
    // out can exceed the limit by what the last step wrote, and after false it may end with
    // elements still open.
    if (out.size() > limit) return false;
    if (node->type == XML_ELEMENT_NODE) {
      writer.open(node, node->children == nullptr);
      if (node->children) {
        node = node->children;
        ++depth;
        continue;
      }
    } else {
      // The caller's mode applies to direct children only; text inside nested elements is written
      // as markup.
      writer.leaf(node, depth == 0 ? top : TopText::Markup);
    }
    // After a last sibling, closes parents until one has a next sibling. With "x" in b and b in a,
    // both last, it closes b, then a, and stops at depth 0.
    while (!node->next && depth > 0) {
      node = node->parent;
      --depth;
      writer.close(node);
    }
    node = node->next;
  }
  // Catches what the last node and its closing tags added, which the check in the loop has not
  // seen.
  return out.size() <= limit;
}

}  // namespace tidecaster::XmlText
