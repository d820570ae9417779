// A server for the fuzz targets that answer the program's own requests: on
// 127.0.0.1, one connection at a time, it reads a request's head and its
// declared body, sends the bytes that answer() gives for the request target,
// as they are, and closes the connection, so that no exchange waits on it.
// It runs on a thread of its own for the life of the process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz_check.h"

namespace tidecaster::fuzzing {

class AnswerServer {
 public:
  // The bytes that answer a request for this target (its request line's second word).
  using Answer = std::function<std::string(const std::string& target)>;

  explicit AnswerServer(Answer answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    check(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(listener_, 16) == 0 &&
              ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
          "no listening socket");
    port_ = ntohs(address.sin_port);
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    std::thread([this] { serve(); }).detach();
  }

  // "http://127.0.0.1:" and the port.
  const std::string& origin() const { return origin_; }
  int port() const { return port_; }

 private:
  void serve() {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const std::string answer = answer_(readTarget(fd));
      for (std::string_view left = answer; !left.empty();) {
        ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(fd);
    }
  }

  // Reads until the request's head and its declared body are in, or the
  // client goes quiet; returns the request target ("" when there is none).
  static std::string readTarget(int fd) {
    std::string data;
    char buffer[4096];
    std::size_t headEnd = std::string::npos;
    std::size_t need = SIZE_MAX;
    while (data.size() < need) {
      pollfd p{fd, POLLIN, 0};
      int ready;
      while ((ready = ::poll(&p, 1, 2000)) < 0 && errno == EINTR) {  // libFuzzer's timer
      }
      if (ready <= 0) break;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
      if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
        std::size_t length = 0;
        std::size_t at = data.find("Content-Length: ");
        if (at != std::string::npos && at < headEnd) length = std::stoul(data.substr(at + 16, 10));
        need = headEnd + 4 + length;
      }
    }
    std::size_t first = data.find(' ');
    std::size_t second = first == std::string::npos ? std::string::npos : data.find(' ', first + 1);
    return second == std::string::npos ? "" : data.substr(first + 1, second - first - 1);
  }

  Answer answer_;
  int listener_ = -1;
  int port_ = 0;
  std::string origin_;
};

}  // namespace tidecaster::fuzzing
