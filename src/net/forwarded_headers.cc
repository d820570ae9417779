#include "net/forwarded_headers.h"

#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "net/host_port.h"
#include "net/ip_address.h"

namespace tidecaster {
namespace {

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

// The address of a "for" value or X-Forwarded-For item: a bare address, or
// one with brackets or a port; "unknown", obfuscated identifiers and garbage
// give nothing.
std::optional<std::string> nodeAddress(std::string_view node) {
  node = unquote(node);
  std::optional<IpAddress> address = parseIpAddress(node);
  if (!address) {
    std::optional<HostPort> hostPort = parseHostPort(node);
    if (hostPort) address = parseIpAddress(hostPort->host);
  }
  if (!address) return std::nullopt;
  return formatIpAddress(*address);
}

// What one header says of the client: nothing (absent, or its nearest entry
// names no one), an address, or someone it does not give as an address.
struct ClientName {
  bool named = false;
  std::optional<std::string> address;
};

struct Forwarding {
  ClientName forwardedFor;
  ClientName xForwardedFor;
  std::optional<std::string> proto;
  std::optional<std::string> host;
  std::optional<int> port;
};

// Only the nearest proxy's entry, the right-most, says who connected to it;
// an earlier one may be the client's own. An element without "for" names no
// one. Commas and semicolons split even inside quotes: a client's unclosed
// quote must not swallow the element its proxy appends.
void readForwarded(const HttpHeaders& headers, Forwarding& out) {
  for (const std::string& header : headers.all("Forwarded")) {
    for (std::string_view element : splitList(header, ',')) {
      out.forwardedFor = {};
      for (std::string_view pair : splitList(element, ';')) {
        std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        std::string name = asciiLower(trimControl(pair.substr(0, equals)));
        std::string_view value = unquote(trimControl(pair.substr(equals + 1)));
        if (name == "for") {
          out.forwardedFor = {.named = true, .address = nodeAddress(value)};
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
  for (const std::string& header : headers.all("X-Forwarded-For")) {
    for (std::string_view item : splitList(header, ',')) out.xForwardedFor = {.named = true, .address = nodeAddress(item)};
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

// The client both headers agree on: an address, no one (neither names one),
// or unknown. A proxy that writes one of them passes the other on as the
// client sent it, so when they differ either may be forged: then neither is
// taken. Nor is a nearest entry that is no address.
struct AgreedClient {
  bool unknown = false;
  std::optional<std::string> address;
};

AgreedClient agreedClient(const Forwarding& forwarding) {
  const ClientName& a = forwarding.forwardedFor;
  const ClientName& b = forwarding.xForwardedFor;
  if ((a.named && !a.address) || (b.named && !b.address)) return {.unknown = true, .address = std::nullopt};
  if (a.named && b.named && a.address != b.address) return {.unknown = true, .address = std::nullopt};
  return {.address = a.named ? a.address : b.address};
}

}  // namespace

void applyForwardedHeaders(HttpRequest& request, std::string_view localAddress, int localPort) {
  Forwarding forwarding;
  readForwarded(request.headers, forwarding);
  readXForwarded(request.headers, forwarding);

  request.clientAddress = request.peerAddress;
  request.clientUnknown = false;
  if (isProxyNetworkAddress(request.peerAddress)) {
    AgreedClient client = agreedClient(forwarding);
    if (client.address) request.clientAddress = *client.address;
    request.clientUnknown = client.unknown;
  }
  request.scheme = forwarding.proto == "https" ? "https" : "http";
  request.secure = request.scheme == "https";

  std::optional<std::string> host = forwarding.host ? forwarding.host : request.headers.get("Host");
  if (host) {
    std::string_view text = trimControl(*host);
    std::optional<HostPort> hostPort = parseHostPort(text);
    // A malformed name is kept whole, so that no Origin can match it.
    request.serverName = std::string(hostPort ? hostPort->host : text);
    request.serverPort = hostPort && hostPort->port ? *hostPort->port : request.secure ? 443 : 80;
  } else {
    request.serverName = std::string(localAddress);
    request.serverPort = localPort;
  }
  if (forwarding.port) request.serverPort = *forwarding.port;
}

}  // namespace tidecaster
