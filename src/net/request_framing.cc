#include "net/request_framing.h"

#include <cstring>
#include <string>

#include "core/text.h"

namespace tidecaster {
namespace {

// RFC 9110's tchar: the characters of a method or a field name.
bool isTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The library reads a body as chunked only when the first
// Transfer-Encoding field is exactly "chunked", and waits for the end of
// any other body for ever; so that one form is taken, and the rest refused:
// a coding this server cannot undo with 501, anything else with 400.
std::optional<HeadRefusal> transferCodingRefusal(const std::vector<std::string_view>& values) {
  if (values.size() == 1 && equalsIgnoreAsciiCase(values.front(), "chunked")) return std::nullopt;
  for (std::string_view value : values) {
    for (;;) {
      std::size_t comma = value.find(',');
      std::string_view coding = trimBlanks(value.substr(0, comma));
      if (!coding.empty() && !equalsIgnoreAsciiCase(coding, "chunked")) return kUnknownTransferCoding;
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return kAmbiguousBodyLength;
}

// Requires that the bytes from `at` are the NUL bytes of one line end (CR LF
// or a bare LF, as the library zeroes them); advances past them.
bool skipLineEnd(const char*& at, const char* end) {
  int zeros = 0;
  while (at < end && *at == '\0' && zeros < 2) {
    ++at;
    ++zeros;
  }
  return zeros > 0;
}

bool inside(const char* p, std::string_view bytes) {
  return p != nullptr && p >= bytes.data() && p <= bytes.data() + bytes.size();
}

std::size_t lengthWithin(const char* p, const char* end) { return strnlen(p, static_cast<std::size_t>(end - p)); }

}  // namespace

std::optional<HeadRefusal> refusalOf(const HttpRequest& head) {
  if (!isToken(head.method)) return kMalformedHead;
  std::vector<std::string_view> lengths;
  std::vector<std::string_view> codings;
  for (const auto& [name, value] : head.headers.fields()) {
    // A bare CR ends a line for some parsers and not for others.
    if (!isToken(name) || value.find('\r') != std::string::npos) return kMalformedHead;
    if (equalsIgnoreAsciiCase(name, "Content-Length")) lengths.push_back(value);
    if (equalsIgnoreAsciiCase(name, "Transfer-Encoding")) codings.push_back(value);
  }
  if (!codings.empty()) {
    if (!lengths.empty()) return kAmbiguousBodyLength;
    return transferCodingRefusal(codings);
  }
  // The library reads the first length; any other must say the same.
  for (std::string_view length : lengths) {
    std::optional<std::uint64_t> value = parseDigits(length);
    if (!value || value != parseDigits(lengths.front())) return kAmbiguousBodyLength;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> declaredBodyLength(const HttpRequest& head) {
  std::optional<std::string> text = head.headers.get("Content-Length");
  return text ? parseDigits(*text) : std::nullopt;
}

bool headAccountedFor(const LaidOutHead& head) {
  const char* const begin = head.bytes.data();
  const char* const end = begin + head.bytes.size();
  // A library that does not parse in place leaves nothing to check.
  if (!inside(head.version, head.bytes) || !inside(head.target.data(), head.bytes)) return true;
  // Request line: method, its zeroed space, blanks, the target as it came,
  // the zeroed space before the version, the version, the line end.
  const char* at = begin + lengthWithin(begin, end);
  if (at >= end || *at != '\0') return false;
  for (++at; at < head.target.data(); ++at) {
    if (*at != ' ') return false;
  }
  if (at != head.target.data() || head.target.data() + head.target.size() + 1 != head.version) return false;
  at = head.version + lengthWithin(head.version, end);
  for (const auto& [name, value] : head.fields) {
    if (!skipLineEnd(at, end) || at != name) return false;
    at = name + lengthWithin(name, end);
    // The colon, zeroed, then the blanks the library skipped.
    if (at >= end || *at != '\0' || !inside(value, head.bytes) || value <= at) return false;
    for (++at; at < value; ++at) {
      if (*at != ' ' && *at != '\t') return false;
    }
    at = value + lengthWithin(value, end);
  }
  // The last line's end and the empty line: two to four NUL bytes.
  std::size_t rest = static_cast<std::size_t>(end - at);
  if (rest < 2 || rest > 4) return false;
  for (; at < end; ++at) {
    if (*at != '\0') return false;
  }
  return true;
}

}  // namespace tidecaster
