/*
 * Speaks HTTP over a plain TCP socket and takes replies apart just far enough for tests to check
 * them. A RawConnection owns one descriptor, and fd_ being negative stands for a connection that
 * failed or was reset, which its methods check before using the socket. The receiving methods
 * share one pattern, waiting with poll() and then reading once, and differ in what ends the loop
 * and how the timeout is counted. rawExchange() joins connecting, sending and receiving, and its
 * text can go to parseResponse(), which splits head from body and undoes chunked coding.
 */
#include "testing/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "core/text.h"

namespace tidecaster::testing {

namespace {

// A socket address for an IPv4 or IPv6 literal; throws for anything else.
socklen_t socketAddress(std::string_view text, int port, sockaddr_storage& storage) {
  // inet_pton() needs a terminating zero, which a string_view does not promise.
  std::string copy(text);
  storage = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, copy.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    return sizeof(sockaddr_in);
  }
  if (inet_pton(AF_INET6, copy.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    return sizeof(sockaddr_in6);
  }
  throw std::runtime_error("not an address literal: " + copy);
}

// Waits for input like poll(), again when a signal cuts the wait short (the
// fuzz targets' timers do).
bool awaitInput(int fd, int timeoutMillis) {
  pollfd p{fd, POLLIN, 0};
  int ready;
  while ((ready = poll(&p, 1, timeoutMillis)) < 0 && errno == EINTR) {
  }
  // A hang-up or socket error also counts as ready, so the following recv() gets to report it.
  return ready > 0;
}

// connect(), carried on when a signal cuts it short (the fuzz targets' timers
// do, while a busy server's full queue makes it wait): the attempt goes on,
// and its outcome is there once the socket is writable.
bool connectTo(int fd, const sockaddr_storage& to, socklen_t length) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), length) == 0) return true;
  if (errno != EINTR) return false;
  pollfd p{fd, POLLOUT, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  // A socket becomes writable after a failed attempt too, so SO_ERROR has to tell success from
  // failure.
  int error = 0;
  socklen_t size = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// Clamped at 0 because poll() takes a negative timeout as waiting without end. At 0 it still picks
// up input that has already arrived.
int remainingMillis(std::chrono::steady_clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

}  // namespace

// A failed bind or connect does not throw: fd_ stays -1 and connected() reports it. An address
// that is no literal, or a socket that cannot be created, does throw.
RawConnection::RawConnection(int port, std::string_view source, std::string_view target) {
  sockaddr_storage to{};
  socklen_t toLength = socketAddress(target, port, to);
  int fd = socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot create a socket");
  bool bound = true;
  if (!source.empty()) {
    sockaddr_storage from{};
    // Port 0 fixes the local address but leaves the choice of local port to the kernel.
    socklen_t fromLength = socketAddress(source, 0, from);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&from), fromLength) == 0;
  }
  if (!bound || !connectTo(fd, to, toLength)) {
    close(fd);
    return;
  }
  fd_ = fd;
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  std::size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and
    // could end the test process. The kernel may take part of the bytes, hence the loop.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return fd_ >= 0;
}

void RawConnection::finishSending() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void RawConnection::reset() {
  if (fd_ < 0) return;
  // Lingering for zero seconds makes close() drop unsent data and send a reset.
  linger hard{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd_);
  // Keeps the destructor from closing a descriptor number that may by then belong to something
  // else.
  fd_ = -1;
}

std::string RawConnection::receive(std::chrono::milliseconds timeout) {
  std::string received;
  char buffer[65536];
  while (fd_ >= 0) {
    if (!awaitInput(fd_, static_cast<int>(timeout.count()))) break;
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

std::string RawConnection::receiveAtMost(std::size_t max, std::chrono::milliseconds timeout) {
  std::string received;
  char buffer[65536];
  while (fd_ >= 0 && received.size() < max) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) break;
    // Asking for no more than is left keeps the surplus in the socket for a later call. With max
    // 100000, a first read of 65536 bytes leaves 34464 to ask for.
    ssize_t n = recv(fd_, buffer, std::min(sizeof buffer, max - received.size()), 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

std::string RawConnection::receiveUntil(std::string_view text, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  std::string received;
  char buffer[65536];
  // Searching all that was received finds text split across two reads. The result may run on past
  // text, as a read takes whatever is there.
  while (fd_ >= 0 && received.find(text) == std::string::npos) {
    if (!awaitInput(fd_, remainingMillis(end))) break;
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

bool RawConnection::closedWithin(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  while (fd_ >= 0) {
    if (!awaitInput(fd_, remainingMillis(end))) return false;
    // Zero is the end of the stream and a negative result an error such as a reset; both count as
    // closed.
    if (recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
  }
  return true;
}

std::string rawExchange(int port, std::string_view bytes) {
  return rawExchange(port, bytes, "127.0.0.1", "127.0.0.1");
}

std::string rawExchange(int port, std::string_view bytes, std::string_view source, std::string_view target) {
  RawConnection connection(port, source, target);
  if (!connection.connected()) throw std::runtime_error("cannot connect");
  // The server may close early, before reading everything.
  connection.send(bytes);
  return connection.receive();
}

bool insideTestNamespace() { return std::getenv("TIDECASTER_NETNS") != nullptr; }

std::string RawResponse::header(std::string_view name) const {
  std::vector<std::string> values = headers(name);
  return values.empty() ? "" : values.front();
}

std::vector<std::string> RawResponse::headers(std::string_view name) const {
  std::vector<std::string> values;
  // at stands on the line break before the next header line. For a status line of 15 characters
  // and the header "A: b", at is 15, then 21; 21 + 2 equals the head's size of 23, which ends the
  // loop.
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    std::size_t end = head.find("\r\n", at + 2);
    std::string_view line = std::string_view(head).substr(at + 2, end - at - 2);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalsIgnoreAsciiCase(line.substr(0, colon), name)) {
      values.emplace_back(trimControl(line.substr(colon + 1)));
    }
    at = end;
  }
  return values;
}

RawResponse parseResponse(const std::string& text) {
  RawResponse response;
  std::size_t end = text.find("\r\n\r\n");
  // Twelve characters reach just past the status code in "HTTP/1.1 200", which starts at offset 9.
  // A text without a complete head gives status 0 and empty strings.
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
      // Skips the size line, the data and the line break after it. A chunk "5" with "hello"
      // starting at pos 0 has lineEnd 1, so the next size line is at 1 + 2 + 5 + 2 = 10.
      pos = lineEnd + 2 + size + 2;
    }
  } else {
    // The body is whatever followed the head; its length is not compared with Content-Length.
    response.body = rest;
  }
  return response;
}

}  // namespace tidecaster::testing
