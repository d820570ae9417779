// URI references after RFC 2396 (with RFC 2732 IPv6 literals): parsing into
// raw components, resolution against a base, path normalisation and
// comparison by value. The one URI module of the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tidecaster {

// A text that is not a URI reference. The message names the problem, the
// index and the text.
class UriSyntaxError : public ArgumentError {
 public:
  using ArgumentError::ArgumentError;
  const char* typeName() const override { return "UriSyntaxError"; }
};

struct Uri {
  // Components as written (percent escapes kept); absent when not present.
  std::optional<std::string> scheme;
  // Set only for an opaque URI such as "mailto:a@b": everything after the scheme.
  std::optional<std::string> opaquePart;
  std::optional<std::string> authority;
  // Set only when the authority is a server authority (user info, host, port).
  std::optional<std::string> userInfo;
  std::optional<std::string> host;  // IPv6 literals keep their brackets
  int port = -1;                    // -1 when not given
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Throws UriSyntaxError.
  static Uri parse(std::string_view text);
  static std::optional<Uri> tryParse(std::string_view text);

  bool isAbsolute() const { return scheme.has_value(); }
  bool isOpaque() const { return opaquePart.has_value(); }

  // The reference resolved against this URI as base.
  Uri resolve(const Uri& reference) const;
  // The path with "." segments and "segment/.." pairs removed; with
  // collapseSlashes, runs of "/" first become one.
  Uri normalize(bool collapseSlashes = false) const;
  // The path with percent escapes decoded (invalid UTF-8 becomes U+FFFD).
  std::string decodedPath() const;

  std::string toString() const;

  // Scheme and host compare without regard to case, so do the hexadecimal
  // digits of percent escapes; everything else compares exactly.
  friend bool operator==(const Uri& a, const Uri& b);
};

}  // namespace tidecaster
