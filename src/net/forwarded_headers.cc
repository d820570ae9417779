#include "net/forwarded_headers.h"

#include <arpa/inet.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "net/ip_address.h"

namespace tidecaster {
namespace {

struct HostPort {
  std::string host;
  int port = -1;
};

std::vector<std::string_view> splitList(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(separator);
    std::string_view part = trimControl(text.substr(0, at));
    if (!part.empty()) parts.push_back(part);
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string_view unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
  return value;
}

std::optional<int> parsePort(std::string_view text) {
  std::optional<std::int64_t> port = parseInteger(text);
  if (!port || *port < 1 || *port > 65535 || text[0] == '+' || text[0] == '-') return std::nullopt;
  return static_cast<int>(*port);
}

// "name", "name:port", "[v6]" or "[v6]:port"; a bare IPv6 address has no port.
HostPort splitHostPort(std::string_view text) {
  HostPort result;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return {std::string(text), -1};
    result.host = std::string(text.substr(0, close + 1));
    if (close + 1 < text.size() && text[close + 1] == ':') result.port = parsePort(text.substr(close + 2)).value_or(-1);
    return result;
  }
  std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    result.host = std::string(text.substr(0, colon));
    result.port = parsePort(text.substr(colon + 1)).value_or(-1);
    return result;
  }
  result.host = std::string(text);
  return result;
}

// The address of a "for" value or X-Forwarded-For item, without port or brackets.
std::optional<std::string> nodeAddress(std::string_view node) {
  HostPort hostPort = splitHostPort(unquote(node));
  std::string host = hostPort.host;
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  unsigned char buffer[16];
  if (inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1) return host;
  return std::nullopt;  // "unknown", obfuscated identifiers, garbage
}

struct Forwarding {
  std::optional<std::string> client;
  std::optional<std::string> proto;
  std::optional<std::string> host;
  std::optional<int> port;
};

void readForwarded(const HttpHeaders& headers, Forwarding& out) {
  for (const std::string& header : headers.all("Forwarded")) {
    for (std::string_view element : splitList(header, ',')) {
      for (std::string_view pair : splitList(element, ';')) {
        std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        std::string name = asciiLower(trimControl(pair.substr(0, equals)));
        std::string_view value = unquote(trimControl(pair.substr(equals + 1)));
        if (name == "for") {
          if (auto address = nodeAddress(value)) out.client = *address;  // right-most wins
        } else if (name == "proto" && !out.proto) {
          out.proto = asciiLower(value);
        } else if (name == "host" && !out.host) {
          out.host = std::string(value);
        }
      }
    }
  }
}

void readXForwarded(const HttpHeaders& headers, Forwarding& out) {
  if (!out.client) {
    for (const std::string& header : headers.all("X-Forwarded-For")) {
      for (std::string_view item : splitList(header, ',')) {
        if (auto address = nodeAddress(item)) out.client = *address;
      }
    }
  }
  auto first = [&](const char* name) -> std::optional<std::string> {
    for (const std::string& header : headers.all(name)) {
      std::vector<std::string_view> items = splitList(header, ',');
      if (!items.empty()) return std::string(items.front());
    }
    return std::nullopt;
  };
  if (!out.proto) {
    if (auto proto = first("X-Forwarded-Proto")) {
      out.proto = asciiLower(*proto);
    } else if (auto proxied = first("X-Proxied-Https")) {
      if (equalsIgnoreAsciiCase(*proxied, "on") || equalsIgnoreAsciiCase(*proxied, "true")) out.proto = "https";
    }
  }
  if (!out.host) out.host = first("X-Forwarded-Host");
  if (auto port = first("X-Forwarded-Port")) out.port = parsePort(*port);
}

}  // namespace

void applyForwardedHeaders(HttpRequest& request, std::string_view localAddress, int localPort) {
  Forwarding forwarding;
  readForwarded(request.headers, forwarding);
  readXForwarded(request.headers, forwarding);

  request.clientAddress = request.peerAddress;
  if (forwarding.client && isProxyNetworkAddress(request.peerAddress)) request.clientAddress = *forwarding.client;
  request.scheme = forwarding.proto == "https" ? "https" : "http";
  request.secure = request.scheme == "https";

  std::optional<std::string> host = forwarding.host ? forwarding.host : request.headers.get("Host");
  if (host) {
    HostPort hostPort = splitHostPort(trimControl(*host));
    request.serverName = hostPort.host;
    request.serverPort = hostPort.port > 0 ? hostPort.port : request.secure ? 443 : 80;
  } else {
    request.serverName = std::string(localAddress);
    request.serverPort = localPort;
  }
  if (forwarding.port) request.serverPort = *forwarding.port;
}

}  // namespace tidecaster
