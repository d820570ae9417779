/*
 * Decides whether a Host header names this machine. The value is parsed, loses a final dot and is
 * compared with localhost, the loopback addresses and then the bind address, as text first and as
 * parsed addresses second; a header that does not parse is refused.
 */
#include "admin/local_host.h"

#include <optional>

#include "core/text.h"
#include "net/host_port.h"
#include "net/ip_address.h"

namespace tidecaster {
namespace {

// One trailing dot names the same host.
std::string_view withoutFinalDot(std::string_view name) {
  if (name.size() > 1 && name.back() == '.') name.remove_suffix(1);
  return name;
}

bool sameHost(std::string_view a, std::string_view b) {
  if (equalsIgnoreAsciiCase(a, b)) return true;
  // Addresses have many spellings.
  std::optional<IpAddress> first = parseIpAddress(a);
  std::optional<IpAddress> second = parseIpAddress(b);
  return first && second && *first == *second;
}

}  // namespace

bool isLocalHostHeader(std::string_view host, std::string_view bindAddress) {
  std::optional<HostPort> hostPort = parseHostPort(trimControl(host));
  if (!hostPort) return false;
  std::string_view name = withoutFinalDot(hostPort->host);
  if (equalsIgnoreAsciiCase(name, "localhost") || isLoopbackAddress(name)) return true;
  // A bind address written as [::1] is compared as ::1.
  if (bindAddress.size() >= 2 && bindAddress.front() == '[' && bindAddress.back() == ']') {
    bindAddress = bindAddress.substr(1, bindAddress.size() - 2);
  }
  bindAddress = withoutFinalDot(bindAddress);
  // With an empty bind address only localhost and loopback addresses pass.
  return !bindAddress.empty() && sameHost(name, bindAddress);
}

}  // namespace tidecaster
