#include "testing/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "core/text.h"

namespace tidecaster::testing {

std::string rawExchange(int port, std::string_view bytes) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("cannot connect");
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early, before reading everything
    sent += static_cast<std::size_t>(n);
  }
  std::string received;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return received;
}

std::string RawResponse::header(std::string_view name) const {
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    std::size_t end = head.find("\r\n", at + 2);
    std::string_view line = std::string_view(head).substr(at + 2, end - at - 2);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalsIgnoreAsciiCase(line.substr(0, colon), name)) {
      return std::string(trimControl(line.substr(colon + 1)));
    }
    at = end;
  }
  return "";
}

RawResponse parseResponse(const std::string& text) {
  RawResponse response;
  std::size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos || text.size() < 12) return response;
  response.head = text.substr(0, end + 2);
  response.status = std::stoi(text.substr(9, 3));
  std::string rest = text.substr(end + 4);
  if (equalsIgnoreAsciiCase(response.header("Transfer-Encoding"), "chunked")) {
    std::size_t pos = 0;
    for (;;) {
      std::size_t lineEnd = rest.find("\r\n", pos);
      if (lineEnd == std::string::npos) break;
      std::size_t size = std::stoul(rest.substr(pos, lineEnd - pos), nullptr, 16);
      if (size == 0) break;
      response.body += rest.substr(lineEnd + 2, size);
      pos = lineEnd + 2 + size + 2;
    }
  } else {
    response.body = rest;
  }
  return response;
}

}  // namespace tidecaster::testing
