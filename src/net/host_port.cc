/*
 * Parses and prints the host and port form that HTTP headers use. Parsing splits off the host,
 * with or without brackets, and leaves the rest, colon included, to one shared port check. A bad
 * port refuses the whole text rather than yielding a host alone.
 */
#include "net/host_port.h"

namespace tidecaster {

std::optional<int> parsePort(std::string_view text) {
  // Five digits at most keep the sum below 100000, so it cannot overflow; leading zeros pass, and
  // "00080" is 80.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

std::optional<HostPort> parseHostPort(std::string_view text) {
  HostPort result;
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    result.host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
  } else {
    std::size_t colon = text.find(':');
    result.host = text.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  // Brackets only enclose an address: a host with one would not print back.
  if (result.host.empty() || result.host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    // For "a:b:1" this parses "b:1" and fails, as does the empty port of "a:".
    result.port = parsePort(rest.substr(1));
    if (!result.port) return std::nullopt;
  }
  return result;
}

std::string formatHostPort(std::string_view host, int port) {
  std::string text;
  if (host.find(':') != std::string_view::npos) {
    text.append("[").append(host).append("]");
  } else {
    text.append(host);
  }
  return text + ":" + std::to_string(port);
}

}  // namespace tidecaster
