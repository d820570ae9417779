/*
 * Parses URI references into components, and resolves, normalizes, compares and prints them.
 * Uri::parse runs a Parser that moves by index from scheme to fragment, stores the parts raw with
 * their percent escapes, and throws UriSyntaxError at the first problem it cannot get past. An
 * authority may be read twice, first as user info, host and port, then as a plain registry name.
 * resolve and normalize share normalizePath and return new values; decodedPath turns escapes into
 * bytes. An absent query or fragment stays unset, distinct from one that is present but empty.
 */
#include "core/uri.h"

#include <vector>

#include "core/text.h"

namespace tidecaster {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlphanum(char c) { return isAlpha(c) || isDigit(c); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isMark(char c) { return std::string_view("-_.!~*'()").find(c) != std::string_view::npos; }
bool isUnreserved(char c) { return isAlphanum(c) || isMark(c); }
// Characters outside ASCII that are neither controls nor spaces are taken as
// they are, as in the usual generalisation of the grammar to Unicode text.
bool isOther(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool isPunct(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

constexpr std::string_view kReserved = ";/?:@&=+$,[]";
constexpr std::string_view kPcharPunct = ":@&=+$,";

bool isUric(char c) { return isUnreserved(c) || isPunct(c, kReserved) || isOther(c); }
bool isPathChar(char c) { return isUnreserved(c) || isPunct(c, kPcharPunct) || c == ';' || c == '/' || isOther(c); }
bool isUserInfoChar(char c) { return isUnreserved(c) || isPunct(c, ";:&=+$,") || isOther(c); }
bool isRegNameChar(char c) { return isUnreserved(c) || isPunct(c, "$,;:@&=+") || isOther(c); }
bool isSchemeChar(char c) { return isAlphanum(c) || c == '+' || c == '-' || c == '.'; }

// Positions are indexes into the whole text and ranges are half-open, so error messages count from
// the text's first byte. The viewed text must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Uri parse() {
    Uri uri;
    std::size_t n = text_.size();
    // A colon ends a scheme only when it comes before the first slash, question mark or hash:
    // "a/b:c" has no scheme and is a relative path.
    std::size_t colon = scanUntil(0, n, ":/?#");
    if (colon < n && text_[colon] == ':') {
      if (colon == 0) fail("Expected scheme name", 0);
      if (!isAlpha(text_[0])) fail("Illegal character in scheme name", 0);
      for (std::size_t i = 1; i < colon; ++i) {
        if (!isSchemeChar(text_[i])) fail("Illegal character in scheme name", i);
      }
      uri.scheme = std::string(text_.substr(0, colon));
      std::size_t p = colon + 1;
      if (p == n) fail("Expected scheme-specific part", p);
      // A slash here leads to authority, path and query; anything else, as in "mailto:a@b", is
      // opaque and runs up to the hash.
      if (text_[p] == '/') {
        parseHierarchical(uri, p);
      } else {
        std::size_t hash = scanUntil(p, n, "#");
        checkChars(p, hash, isUric, "Illegal character in opaque part");
        uri.opaquePart = std::string(text_.substr(p, hash - p));
        parseFragment(uri, hash);
      }
    } else {
      parseHierarchical(uri, 0);
    }
    return uri;
  }

 private:
  [[noreturn]] void fail(const std::string& problem, std::size_t index) const {
    throw UriSyntaxError(problem + " at index " + std::to_string(index) + ": " + std::string(text_));
  }

  std::size_t scanUntil(std::size_t from, std::size_t to, std::string_view stops) const {
    for (std::size_t i = from; i < to; ++i) {
      if (stops.find(text_[i]) != std::string_view::npos) return i;
    }
    return to;
  }

  // Checks characters and percent escapes in [from, to).
  void checkChars(std::size_t from, std::size_t to, bool (*allowed)(char), const char* problem) const {
    for (std::size_t i = from; i < to; ++i) {
      char c = text_[i];
      if (c == '%') {
        // Both digits must lie inside the range, so an escape cannot run across the end of a
        // component: in "/a%4?b" the path ends after the 4 and the escape is refused.
        if (i + 2 >= to) fail("Malformed escape pair", i);
        if (!isHex(text_[i + 1]) || !isHex(text_[i + 2])) fail("Malformed escape pair", i);
        i += 2;
      } else if (!allowed(c)) {
        fail(problem, i);
      }
    }
  }

  void parseHierarchical(Uri& uri, std::size_t p) {
    std::size_t n = text_.size();
    if (text_.substr(p, 2) == "//") {
      p += 2;
      std::size_t end = scanUntil(p, n, "/?#");
      if (end > p) {
        parseAuthority(uri, p, end);
      } else if (end < n) {
        uri.authority = "";  // empty, before a path, query or fragment
      } else {
        fail("Expected authority", p);
      }
      p = end;
    }
    std::size_t pathEnd = scanUntil(p, n, "?#");
    checkChars(p, pathEnd, isPathChar, "Illegal character in path");
    uri.path = std::string(text_.substr(p, pathEnd - p));
    p = pathEnd;
    if (p < n && text_[p] == '?') {
      std::size_t queryEnd = scanUntil(p + 1, n, "#");
      checkChars(p + 1, queryEnd, isUric, "Illegal character in query");
      uri.query = std::string(text_.substr(p + 1, queryEnd - p - 1));
      p = queryEnd;
    }
    parseFragment(uri, p);
  }

  void parseFragment(Uri& uri, std::size_t p) {
    if (p >= text_.size()) return;
    checkChars(p + 1, text_.size(), isUric, "Illegal character in fragment");
    uri.fragment = std::string(text_.substr(p + 1));
  }

  // A server authority when it reads as one, otherwise a registry name.
  void parseAuthority(Uri& uri, std::size_t from, std::size_t to) {
    std::string_view raw = text_.substr(from, to - from);
    // Finds out beforehand whether a registry name is still possible, which decides below whether
    // a server error is final. Escapes are skipped here and left to checkChars.
    bool regChars = true;
    for (std::size_t i = from; i < to; ++i) {
      char c = text_[i];
      if (c == '%') continue;
      if (!isRegNameChar(c)) regChars = false;
    }
    try {
      parseServer(uri, from, to);
      uri.authority = std::string(raw);
      return;
    } catch (const UriSyntaxError&) {
      // parseServer may have stored user info and host before it failed; they are cleared so that
      // a registry name leaves only the authority set.
      uri.userInfo.reset();
      uri.host.reset();
      uri.port = -1;
      // With a character such as '[' the second reading would fail too, so the server error, which
      // names the exact problem, is passed on.
      if (!regChars) throw;
    }
    checkChars(from, to, isRegNameChar, "Illegal character in authority");
    uri.authority = std::string(raw);
  }

  void parseServer(Uri& uri, std::size_t p, std::size_t n) {
    std::size_t at = scanUntil(p, n, "@");
    if (at < n) {
      checkChars(p, at, isUserInfoChar, "Illegal character in user info");
      uri.userInfo = std::string(text_.substr(p, at - p));
      p = at + 1;
    }
    std::size_t hostStart = p;
    if (p < n && text_[p] == '[') {
      std::size_t close = scanUntil(p, n, "]");
      if (close >= n) fail("Expected closing bracket for IPv6 address", n);
      if (!isIpv6(text_.substr(p + 1, close - p - 1))) fail("Malformed IPv6 address", p + 1);
      p = close + 1;
    } else {
      // The dotted quad is tried first because hostnameEnd refuses a last label that starts with a
      // digit.
      std::size_t q = ipv4End(p, n);
      p = q != std::string_view::npos ? q : hostnameEnd(p, n);
    }
    // hostStart still points at the bracket, so an IPv6 host is stored with its brackets.
    uri.host = std::string(text_.substr(hostStart, p - hostStart));
    if (p < n && text_[p] == ':') {
      ++p;
      std::size_t digits = p;
      while (digits < n && isDigit(text_[digits])) ++digits;
      if (digits > p) {
        // Nine digits fit an int, so the conversion below cannot overflow.
        if (digits - p > 9) fail("Malformed port number", p);
        uri.port = std::stoi(std::string(text_.substr(p, digits - p)));
      }
      p = digits;
    }
    if (p < n) fail("Illegal character in authority", p);
  }

  // The end of a dotted-quad address, or npos when the text is not one.
  std::size_t ipv4End(std::size_t p, std::size_t n) const {
    for (int part = 0; part < 4; ++part) {
      if (part > 0) {
        if (p >= n || text_[p] != '.') return std::string_view::npos;
        ++p;
      }
      // The scan takes up to four digits in order to notice a part that is too long: in
      // "1.2.3.4567" the last part has four, so this is no address.
      std::size_t start = p;
      int value = 0;
      while (p < n && isDigit(text_[p]) && p - start < 4) value = value * 10 + (text_[p++] - '0');
      if (p == start || p - start > 3 || value > 255) return std::string_view::npos;
    }
    // Only a port may follow: "1.2.3.4.example" is left to hostnameEnd.
    if (p < n && text_[p] != ':') return std::string_view::npos;
    return p;
  }

  // Labels of letters, digits, hyphens and underscores; the last label
  // starts with a letter.
  std::size_t hostnameEnd(std::size_t p, std::size_t n) const {
    std::size_t start = p;
    std::size_t lastLabel = std::string_view::npos;
    while (p < n) {
      std::size_t labelStart = p;
      if (!isAlphanum(text_[p])) break;
      while (p < n && (isAlphanum(text_[p]) || text_[p] == '-' || text_[p] == '_')) ++p;
      if (text_[p - 1] == '-') fail("Illegal character in hostname", p - 1);
      lastLabel = labelStart;
      // A dot may end the name, as in "example.com."; a second dot in a row stops the loop and
      // fails the check for a colon below.
      if (p < n && text_[p] == '.') {
        ++p;
      } else {
        break;
      }
    }
    if (lastLabel == std::string_view::npos) fail("Expected hostname", start);
    if (p < n && text_[p] != ':') fail("Illegal character in hostname", p);
    // A lone label may start with a digit, but the last of several may not: "3com" is accepted,
    // "1.2.3" is refused as a hostname.
    if (lastLabel > start && !isAlpha(text_[lastLabel])) fail("Illegal character in hostname", lastLabel);
    return p;
  }

  static bool isIpv6(std::string_view address) {
    // Eight groups, or fewer with one "::"; an IPv4 tail counts as two groups.
    int groups = 0;
    bool compressed = false;
    std::size_t i = 0;
    if (address.substr(0, 2) == "::") {
      compressed = true;
      i = 2;
      if (address.size() == 2) return true;
    } else if (!address.empty() && address[0] == ':') {
      return false;
    }
    while (i < address.size()) {
      std::size_t start = i;
      while (i < address.size() && isHex(address[i])) ++i;
      if (i < address.size() && address[i] == '.') {
        std::string_view tail = address.substr(start);
        int parts = 0;
        std::size_t j = 0;
        while (j <= tail.size()) {
          std::size_t k = j;
          int value = 0;
          while (k < tail.size() && isDigit(tail[k]) && k - j < 3) value = value * 10 + (tail[k++] - '0');
          if (k == j || value > 255) return false;
          ++parts;
          if (k == tail.size()) break;
          if (tail[k] != '.') return false;
          j = k + 1;
        }
        if (parts != 4) return false;
        groups += 2;
        i = address.size();
        break;
      }
      if (i == start || i - start > 4) return false;
      ++groups;
      if (i == address.size()) break;
      if (address[i] != ':') return false;
      ++i;
      if (i < address.size() && address[i] == ':') {
        if (compressed) return false;
        compressed = true;
        ++i;
      } else if (i == address.size()) {
        return false;
      }
    }
    // The "::" must stand for at least one group, so at most seven may be written beside it:
    // "1::8" has two.
    return compressed ? groups < 8 : groups == 8;
  }

  std::string_view text_;
};

// Removes "." segments and "segment/.." pairs (and empty segments when
// collapsing slashes); leading ".." segments of a relative path stay.
std::string normalizePath(const std::string& path, bool collapseSlashes = false) {
  if (path.empty()) return path;
  bool absolute = path[0] == '/';
  std::vector<std::string_view> segments;
  std::string_view rest(path);
  if (absolute) rest.remove_prefix(1);
  bool trailingSlash = false;
  // "/a/b/../c" collects a and b, drops b at "..", adds c and gives "/a/c".
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    // The last segment is kept even when empty, because it stands for the trailing slash: "/a//b/"
    // becomes "/a/b/".
    if (collapseSlashes && segment.empty() && !last) {
      // An empty segment between two slashes: nothing to keep.
    } else if (segment == ".") {
      // A dot segment at the end leaves a trailing slash: "/a/." becomes "/a/".
      trailingSlash = last;
    } else if (segment == ".." && !segments.empty() && segments.back() != "..") {
      segments.pop_back();
      trailingSlash = last;
    } else {
      segments.push_back(segment);
      trailingSlash = false;
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  if (trailingSlash && !segments.empty()) out += '/';
  // A first segment with a colon would read as a scheme.
  if (!absolute && !segments.empty() && segments[0].find(':') != std::string_view::npos) out = "./" + out;
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 0x20 lower-cases the letter, so 'B' and 'b' both give 11. The caller must have
  // checked the character with isHex.
  return (c | 0x20) - 'a' + 10;
}

// Compares two components, percent escapes without regard to case.
bool equalEscaped(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i) {
    // "%3A" equals "%3a", but an escape does not equal the character it encodes: "%41" and "A"
    // differ.
    if ((*a)[i] == '%' && (*b)[i] == '%' && i + 2 < a->size()) {
      if (!equalsIgnoreAsciiCase(a->substr(i + 1, 2), b->substr(i + 1, 2))) return false;
      i += 2;
    } else if ((*a)[i] != (*b)[i]) {
      return false;
    }
  }
  return true;
}

bool equalIgnoreCase(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || equalsIgnoreAsciiCase(*a, *b);
}

}  // namespace

Uri Uri::parse(std::string_view text) { return Parser(text).parse(); }

std::optional<Uri> Uri::tryParse(std::string_view text) {
  try {
    return parse(text);
  } catch (const UriSyntaxError&) {
    return std::nullopt;
  }
}

Uri Uri::resolve(const Uri& reference) const {
  // Such a reference is returned untouched: an absolute one needs no base, and an opaque base has
  // no path to merge with.
  if (reference.isAbsolute() || isOpaque()) return reference;
  Uri result;
  result.scheme = scheme;
  result.fragment = reference.fragment;
  if (!reference.scheme && !reference.authority && reference.path.empty() && !reference.query &&
      reference.fragment) {
    // A fragment alone refers to this document.
    Uri same = *this;
    same.fragment = reference.fragment;
    return same;
  }
  if (reference.authority) {
    result.authority = reference.authority;
    result.userInfo = reference.userInfo;
    result.host = reference.host;
    result.port = reference.port;
    result.path = reference.path;
    result.query = reference.query;
    return result;
  }
  result.authority = authority;
  result.userInfo = userInfo;
  result.host = host;
  result.port = port;
  result.query = reference.query;
  if (!reference.path.empty() && reference.path[0] == '/') {
    result.path = reference.path;
  } else {
    // What follows the base path's last slash is dropped: "/a/b" with "../c" merges to "/a/../c",
    // which normalizes to "/c".
    std::size_t slash = path.rfind('/');
    std::string merged = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    if (merged.empty() && authority) merged = "/";
    result.path = normalizePath(merged + reference.path);
  }
  return result;
}

Uri Uri::normalize(bool collapseSlashes) const {
  if (isOpaque()) return *this;
  Uri result = *this;
  result.path = normalizePath(path, collapseSlashes);
  return result;
}

std::string Uri::decodedPath() const {
  std::string bytes;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Each escape becomes one byte, so the result need not be valid UTF-8, and a decoded "%2F" can
    // no longer be told from a separator. An incomplete escape is copied unchanged.
    if (path[i] == '%' && i + 2 < path.size() && isHex(path[i + 1]) && isHex(path[i + 2])) {
      bytes.push_back(static_cast<char>(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2])));
      i += 2;
    } else {
      bytes.push_back(path[i]);
    }
  }
  return bytes;
}

std::string Uri::toString() const {
  std::string out;
  if (scheme) out += *scheme + ":";
  if (opaquePart) {
    out += *opaquePart;
  } else {
    // Printed from the raw text, not rebuilt from user info, host and port, so a change to those
    // fields alone does not show.
    if (authority) out += "//" + *authority;
    out += path;
    if (query) out += "?" + *query;
  }
  if (fragment) out += "#" + *fragment;
  return out;
}

// Case is ignored in the scheme, the host and the hex digits of escapes, and nothing is normalized
// first, so "/a/./b" and "/a/b" differ. A hash of these values would have to follow the same
// rules.
bool operator==(const Uri& a, const Uri& b) {
  if (!equalIgnoreCase(a.scheme, b.scheme) || !equalEscaped(a.opaquePart, b.opaquePart) ||
      !equalEscaped(a.fragment, b.fragment)) {
    return false;
  }
  if (a.isOpaque()) return true;
  // Server authorities are compared by their parts and registry names as raw text; one of each
  // kind is unequal.
  if (a.host.has_value() != b.host.has_value()) return false;
  if (a.host) {
    if (!equalsIgnoreAsciiCase(*a.host, *b.host) || a.port != b.port || !equalEscaped(a.userInfo, b.userInfo)) {
      return false;
    }
  } else if (!equalEscaped(a.authority, b.authority)) {
    return false;
  }
  return equalEscaped(std::optional<std::string>(a.path), std::optional<std::string>(b.path)) &&
         equalEscaped(a.query, b.query);
}

}  // namespace tidecaster
