/*
 * Accepts connections on one thread and serves each on its own, recording the request before the
 * test's handler writes the reply. acceptLoop() registers the descriptor and starts serve(), which
 * parses through readRequest(), stores a copy, wakes waiting tests, calls the handler and closes
 * the socket. mutex_ guards the records, counters and open descriptors, and changed_ signals new
 * requests and client closes. Stopping relies on stopping_ and on shutting sockets down, so that
 * blocked threads return and can be joined. The functions at the end build replies, with chunked
 * coding and gzip compression, for handlers to send.
 */
#include "testing/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <charconv>
#include <stdexcept>

namespace tidecaster::testing {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares ASCII letters without case and whatever the locale, as header names require.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// Returns the first match; nullopt tells an absent header from one sent with an empty value.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

// Names keep the case the client sent, and a repeated header appears once.
std::set<std::string> ReceivedRequest::headerNames() const {
  std::set<std::string> names;
  for (const auto& header : headers) names.insert(header.first);
  return names;
}

void TestHttpServer::Exchange::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool TestHttpServer::Exchange::waitForClose() {
  char buffer[4096];
  while (!server_.stopping_) {
    pollfd p{fd_, POLLIN, 0};
    // The short wait lets the loop notice stopping_ within about 20 ms even if the client stays
    // silent.
    if (::poll(&p, 1, 20) <= 0) continue;
    // Bytes that still arrive are dropped; the end of the stream or an error counts as the
    // client's close.
    if (::recv(fd_, buffer, sizeof buffer, 0) > 0) continue;
    std::lock_guard lock(server_.mutex_);
    ++server_.clientCloses_;
    server_.changed_.notify_all();
    return true;
  }
  return false;
}

TestHttpServer::TestHttpServer(Handler handler, std::string address, int port)
    : handler_(std::move(handler)), address_(std::move(address)) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, address_.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address_.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v6;
  } else {
    throw std::runtime_error("test server address is no literal: " + address_);
  }
  auto* socketAddress = reinterpret_cast<sockaddr*>(&storage);
  listenFd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // getsockname() overwrites storage with the bound address, which is how port_ gets the real
  // number when port 0 was asked for.
  if (listenFd_ < 0 || ::bind(listenFd_, socketAddress, length) != 0 || ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, socketAddress, &length) != 0) {
    throw std::runtime_error("test server cannot listen on " + address_);
  }
  port_ = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  // Started last, because the thread uses the listening socket and the other members right away.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  // Set before the shutdown, so that acceptLoop() ends instead of trying again when accept4()
  // fails. Once the acceptor is joined, threads_ no longer grows and can be walked without the
  // lock.
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listenFd_);
  {
    std::lock_guard lock(mutex_);
    // serve() removes and closes a descriptor under the same lock, so the numbers found here are
    // still this server's sockets. The joins come after the lock is released, since serve() needs
    // it to finish.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& thread : threads_) thread.join();
}

std::string TestHttpServer::url(std::string_view target) const {
  std::string host = address_.find(':') == std::string::npos ? address_ : "[" + address_ + "]";
  return "http://" + host + ":" + std::to_string(port_) + std::string(target);
}

std::vector<ReceivedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int TestHttpServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool TestHttpServer::waitForRequests(std::size_t count, std::chrono::seconds bound) {
  std::unique_lock lock(mutex_);
  // The condition is tested before waiting, so requests that came before the call count as well.
  return changed_.wait_for(lock, bound, [&] { return requests_.size() >= count; });
}

bool TestHttpServer::waitForClientCloses(int count, std::chrono::seconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return clientCloses_ >= count; });
}

void TestHttpServer::acceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      break;
    }
    // Registered before its thread starts, so the erase at the end of serve() finds the entry.
    openFds_.insert(fd);
    ++connections_;
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void TestHttpServer::serve(int fd) {
  Exchange exchange(*this, fd);
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  char text[INET6_ADDRSTRLEN] = {};
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
    const void* bytes = peer.ss_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr);
    ::inet_ntop(peer.ss_family, bytes, text, sizeof text);
  }
  // Stays empty if the peer's address could not be read.
  exchange.request_.peer = text;
  if (readRequest(fd, exchange.request_)) {
    {
      std::lock_guard lock(mutex_);
      // Recorded before the handler runs, so waitForRequests() can return while the reply is still
      // held back. A request cut off midway is neither recorded nor handled.
      requests_.push_back(exchange.request_);
      changed_.notify_all();
    }
    handler_(exchange);
  }
  std::lock_guard lock(mutex_);
  openFds_.erase(fd);
  ::close(fd);
}

bool TestHttpServer::readRequest(int fd, ReceivedRequest& request) {
  std::string data;
  char buffer[65536];
  std::size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Gives up on a client that closes early or has sent more than 1 MiB without ending the head.
    if (n <= 0 || data.size() > (1 << 20)) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  std::string_view head(data.data(), headEnd);
  auto lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  auto firstSpace = requestLine.find(' ');
  auto secondSpace = requestLine.find(' ', firstSpace + 1);
  request.method = std::string(requestLine.substr(0, firstSpace));
  // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target starts at 4 and has 6 - 3 - 1 =
  // 2 characters.
  request.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
  // head stops before the blank line, so the last header line has no line break after it; lineEnd
  // then becomes npos and the loop ends once that line is stored.
  while (lineEnd != std::string_view::npos) {
    std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string_view line =
        head.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
    auto colon = line.find(':');
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  std::size_t length = std::stoul(request.header("Content-Length").value_or("0"));
  // The reads for the head may already have taken in some or all of the body; the loop fetches
  // what is left.
  request.body = data.substr(headEnd + 4);
  while (request.body.size() < length) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    request.body.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

std::string httpHead(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " Reply\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  return head + "\r\n";
}

std::string httpReply(int status, std::string_view body,
                      const std::vector<std::pair<std::string, std::string>>& headers) {
  auto all = headers;
  all.emplace_back("Content-Length", std::to_string(body.size()));
  // Tells the client what serve() does anyway once the handler returns.
  all.emplace_back("Connection", "close");
  return httpHead(status, all) + std::string(body);
}

// chunkSize must be above zero, or the loop would not advance. "hello" with chunkSize 2 becomes
// chunks of 2, 2 and 1 bytes and the closing chunk of size 0; an empty body gives just the closing
// chunk.
std::string chunked(std::string_view body, std::size_t chunkSize) {
  std::string out;
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += chunkSize) {
    std::string_view chunk = body.substr(at, chunkSize);
    // Chunk sizes are written in hexadecimal: 26 bytes are announced as "1a".
    char* end = std::to_chars(size, size + sizeof size, chunk.size(), 16).ptr;
    out.append(size, end).append("\r\n");
    out += chunk;
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string gzip(std::string_view bytes) {
  z_stream stream{};
  // 15 asks for the largest window, and adding 16 makes zlib write a gzip header and trailer
  // instead of its own.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound() needs the initialised stream, and its result leaves room for the whole output,
  // so a single deflate() call with Z_FINISH is enough.
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // Cuts the buffer from the upper bound down to the bytes written.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace tidecaster::testing
