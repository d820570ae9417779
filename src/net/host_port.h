// Host and port as HTTP writes them: a Host header, X-Forwarded-Host, the
// "host" of a Forwarded element, an X-Forwarded-For node and the authority of
// an Origin all use "name", "name:port", "[v6]" or "[v6]:port". The one parser
// and printer of that form. Pure functions: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tidecaster {

struct HostPort {
  // A view into the parsed text: the name or address without brackets.
  std::string_view host;
  // Absent when the text names none.
  std::optional<int> port;
};

// Nothing for an empty host, an unclosed bracket, anything but ":port" after
// "]", several colons outside brackets, and a port that is not 1 to 5 digits
// between 1 and 65535.
std::optional<HostPort> parseHostPort(std::string_view text);

// A port number: 1 to 5 decimal digits, between 1 and 65535.
std::optional<int> parsePort(std::string_view text);

// "host:port" with an IPv6 literal in brackets, as a URL needs it.
std::string formatHostPort(std::string_view host, int port);

}  // namespace tidecaster
