// A small HTTP/1.1 server for the client's tests, on 127.0.0.1 unless another
// local address is given: one thread per connection, each request kept as
// received, the reply written byte for byte by the test's handler, the
// connection closed after it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tidecaster::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;
  // The address the client connected from.
  std::string peer;

  std::optional<std::string> header(std::string_view name) const;
  std::set<std::string> headerNames() const;
};

class TestHttpServer {
 public:
  // One connection with its request, as the handler sees it.
  class Exchange {
   public:
    const ReceivedRequest& request() const { return request_; }
    // Writes raw bytes; a client that has gone is ignored.
    void write(std::string_view bytes);
    // Blocks until the client closes the connection (true) or the server stops.
    bool waitForClose();

   private:
    friend class TestHttpServer;
    Exchange(TestHttpServer& server, int fd) : server_(server), fd_(fd) {}
    TestHttpServer& server_;
    int fd_;
    ReceivedRequest request_;
  };
  using Handler = std::function<void(Exchange&)>;

  // address: a literal IPv4 or IPv6 address of this host; port 0 lets the
  // kernel choose one (a test that needs the port of another server on
  // another address names it).
  explicit TestHttpServer(Handler handler, std::string address = "127.0.0.1", int port = 0);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view target) const;
  std::vector<ReceivedRequest> requests() const;
  // Connections accepted so far, with or without a request.
  int connections() const;
  // Wait (up to a generous bound) until this many requests arrived, or until
  // clients closed this many connections inside waitForClose().
  bool waitForRequests(std::size_t count, std::chrono::seconds bound = std::chrono::seconds(10));
  bool waitForClientCloses(int count, std::chrono::seconds bound = std::chrono::seconds(10));

 private:
  void acceptLoop();
  void serve(int fd);
  bool readRequest(int fd, ReceivedRequest& request);

  Handler handler_;
  std::string address_;
  int listenFd_ = -1;
  int connections_ = 0;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedRequest> requests_;
  int clientCloses_ = 0;
  std::set<int> openFds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A whole reply with Content-Length and "Connection: close".
std::string httpReply(int status, std::string_view body,
                      const std::vector<std::pair<std::string, std::string>>& headers = {});
// Only the head: status line, the given header lines, the blank line.
std::string httpHead(int status, const std::vector<std::pair<std::string, std::string>>& headers);
// The body in chunked transfer coding, chunks of at most chunkSize bytes.
std::string chunked(std::string_view body, std::size_t chunkSize);
// The bytes compressed in gzip format.
std::string gzip(std::string_view bytes);

}  // namespace tidecaster::testing
