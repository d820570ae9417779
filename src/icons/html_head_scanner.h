// Reads the link, meta and base tags out of the head of an HTML page without
// building a tree and without ever failing: comments, declarations and the
// contents of raw-text elements are passed over, the scan stops at the end of
// the head or the start of the body, and unterminated constructs end it.
// Text is UTF-8; positions are byte offsets.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidecaster {

class HtmlHeadScanner {
 public:
  // One kept tag: "link", "meta" or "base", with its attributes (lower-case
  // name -> value with character references decoded; the first of a name wins).
  struct Tag {
    std::string name;
    std::map<std::string, std::string> attributes;

    const std::string* attribute(const std::string& attributeName) const;
  };

  // The kept tags of the page's head in document order.
  static std::vector<Tag> headTags(std::string_view text);
  // Reads the attributes of a tag from position (just after its name) into
  // map; returns the position after the closing ">", or the text length when
  // the tag is not closed. Existing entries of map are kept.
  static std::size_t attributes(std::string_view text, std::size_t position,
                                std::map<std::string, std::string>& map);
  // The first position at or after position holding whitespace, ">" or "/",
  // or the text length.
  static std::size_t nameEnd(std::string_view text, std::size_t position);
  // Decodes "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" (any case) and numeric
  // references; anything else stays as written.
  static std::string decodeEntities(std::string_view text);
  // The character of a numeric reference name ("#65", "#x41"), or absent.
  static std::optional<char32_t> numericEntity(std::string_view name);
  // The first position at or after from where the ASCII needle occurs
  // without regard to case, or npos.
  static std::size_t indexOfIgnoreCase(std::string_view text, std::string_view needle, std::size_t from);
};

}  // namespace tidecaster
