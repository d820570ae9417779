// The If-Match request header (RFC 9110, section 13.1.1), which makes a save
// conditional on the version of what it replaces: "*", or a list of entity
// tags. Only a strong tag equal to the resource's current one matches (the
// strong comparison); a weak tag (W/"...") never does, since a save must
// replace exactly what its sender read. Values only: usable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_message.h"

namespace tidecaster {

class IfMatch {
 public:
  // The condition of the request's If-Match fields, which together form one
  // list; none without such a field. Throws ArgumentError (kMalformedMessage)
  // for a list without a tag or with anything but quoted entity tags, and for
  // "*" beside anything else.
  static std::optional<IfMatch> of(const HttpHeaders& headers);

  // Whether the resource, whose current strong entity tag is currentTag
  // (quotes included), passes: always for "*", otherwise when a strong tag of
  // the list equals it byte for byte.
  bool matches(std::string_view currentTag) const;

  static constexpr std::string_view kMalformedMessage = "If-Match must be * or a list of quoted entity tags";

 private:
  bool any_ = false;
  // The strong tags listed, quotes included.
  std::vector<std::string> strongTags_;
};

// The strong entity tag of an opaque value: the value in double quotes.
std::string strongEntityTag(std::string_view opaque);

}  // namespace tidecaster
