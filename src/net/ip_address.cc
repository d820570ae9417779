#include "net/ip_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace tidecaster {
namespace {

constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

IpAddress fromV6(const std::uint8_t* bytes) {
  IpAddress address;
  if (std::memcmp(bytes, kMappedPrefix, 12) == 0) {
    std::memcpy(address.bytes.data(), bytes + 12, 4);
    return address;
  }
  address.v4 = false;
  std::memcpy(address.bytes.data(), bytes, 16);
  return address;
}

bool inPrefix(const IpAddress& address, std::initializer_list<std::uint8_t> prefix, int bits) {
  const std::uint8_t* p = prefix.begin();
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    unsigned mask = bits >= 8 ? 0xFF : (0xFF << (8 - bits)) & 0xFF;
    if ((address.bytes[i] & mask) != (p[i] & mask)) return false;
  }
  return true;
}

bool allZero(const IpAddress& address, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (address.bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  std::string copy(text);
  std::uint8_t bytes[16];
  if (inet_pton(AF_INET, copy.c_str(), bytes) == 1) {
    IpAddress address;
    std::memcpy(address.bytes.data(), bytes, 4);
    return address;
  }
  if (inet_pton(AF_INET6, copy.c_str(), bytes) == 1) return fromV6(bytes);
  return std::nullopt;
}

std::optional<IpAddress> ipAddressOf(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET) {
    IpAddress result;
    std::memcpy(result.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return result;
  }
  if (address->sa_family == AF_INET6) {
    return fromV6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr);
  }
  return std::nullopt;
}

std::string formatIpAddress(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(address.v4 ? AF_INET : AF_INET6, address.bytes.data(), text, sizeof text);
  return text;
}

bool isLoopback(const IpAddress& address) {
  if (address.v4) return address.bytes[0] == 127;
  return allZero(address, 15) && address.bytes[15] == 1;
}

bool isPrivateNetwork(const IpAddress& address) {
  return address.v4 && (inPrefix(address, {10}, 8) || inPrefix(address, {172, 16}, 12) ||
                        inPrefix(address, {192, 168}, 16));
}

bool isUniqueLocal(const IpAddress& address) { return !address.v4 && inPrefix(address, {0xFC}, 7); }

bool isLinkLocal(const IpAddress& address) {
  return address.v4 ? inPrefix(address, {169, 254}, 16) : inPrefix(address, {0xFE, 0x80}, 10);
}

bool isUnspecified(const IpAddress& address) {
  return address.v4 ? address.bytes[0] == 0 : allZero(address, 16);
}

bool isMulticast(const IpAddress& address) {
  return address.v4 ? inPrefix(address, {224}, 4) : address.bytes[0] == 0xFF;
}

bool isProxyNetwork(const IpAddress& address) {
  return isLoopback(address) || isPrivateNetwork(address) || isUniqueLocal(address) || isLinkLocal(address);
}

bool isLocalTarget(const IpAddress& address) {
  bool broadcast = address.v4 && address.bytes[0] == 255 && address.bytes[1] == 255 && address.bytes[2] == 255 &&
                   address.bytes[3] == 255;
  return isProxyNetwork(address) || isUnspecified(address) || isMulticast(address) || broadcast;
}

bool hostHasLocalTarget(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (std::optional<IpAddress> literal = parseIpAddress(host)) return isLocalTarget(*literal);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (host.empty() || ::getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0) return false;
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, ::freeaddrinfo);
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    std::optional<IpAddress> address = ipAddressOf(entry->ai_addr);
    if (address && isLocalTarget(*address)) return true;
  }
  return false;
}

bool isLoopbackAddress(std::string_view text) {
  std::optional<IpAddress> address = parseIpAddress(text);
  return address && isLoopback(*address);
}

bool isProxyNetworkAddress(std::string_view text) {
  std::optional<IpAddress> address = parseIpAddress(text);
  return address && isProxyNetwork(*address);
}

std::string peerKey(const IpAddress& address) {
  if (isLoopback(address)) return "loopback";
  if (address.v4) return formatIpAddress(address);
  IpAddress network = address;
  std::fill(network.bytes.begin() + 8, network.bytes.end(), 0);
  return formatIpAddress(network) + "/64";
}

std::string peerKey(std::string_view text) {
  std::optional<IpAddress> address = parseIpAddress(text);
  return address ? peerKey(*address) : std::string(text);
}

}  // namespace tidecaster
