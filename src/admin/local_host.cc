#include "admin/local_host.h"

#include <arpa/inet.h>

#include <cstring>
#include <optional>
#include <string>

#include "core/text.h"
#include "net/ip_address.h"

namespace tidecaster {
namespace {

bool isPort(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The host part of "name", "name:port", "[v6]" or "[v6]:port"; brackets and
// one trailing dot removed. Nothing for text of any other shape.
std::optional<std::string_view> hostName(std::string_view text) {
  std::string_view host;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && isPort(rest.substr(1)))) return std::nullopt;
  } else {
    std::size_t colon = text.find(':');
    host = text.substr(0, colon);
    if (colon != std::string_view::npos && !isPort(text.substr(colon + 1))) return std::nullopt;
  }
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  return host;
}

bool sameAddress(std::string_view a, std::string_view b) {
  if (equalsIgnoreAsciiCase(a, b)) return true;
  // IPv6 addresses have many spellings.
  unsigned char first[16];
  unsigned char second[16];
  return inet_pton(AF_INET6, std::string(a).c_str(), first) == 1 &&
         inet_pton(AF_INET6, std::string(b).c_str(), second) == 1 && std::memcmp(first, second, 16) == 0;
}

}  // namespace

bool isLocalHostHeader(std::string_view host, std::string_view bindAddress) {
  std::optional<std::string_view> name = hostName(trimControl(host));
  if (!name) return false;
  if (equalsIgnoreAsciiCase(*name, "localhost") || isLoopbackAddress(*name)) return true;
  if (bindAddress.size() >= 2 && bindAddress.front() == '[' && bindAddress.back() == ']') {
    bindAddress = bindAddress.substr(1, bindAddress.size() - 2);
  }
  if (bindAddress.size() > 1 && bindAddress.back() == '.') bindAddress.remove_suffix(1);
  return !bindAddress.empty() && sameAddress(*name, bindAddress);
}

}  // namespace tidecaster
