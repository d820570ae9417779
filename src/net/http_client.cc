/*
 * Runs HTTP exchanges on one worker thread around a curl multi handle, while callers block on
 * their own exchange. send() and open() queue an add command, wake the worker and wait for the
 * whole response or just the head. The worker applies commands in order, drives the transfers,
 * starts redirect hops and releases handles. A Stream later queues resume and remove commands for
 * its exchange. start() must come before any request, and a stopped client cannot be started
 * again.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <pthread.h>

#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "net/http_exchange.h"

namespace tidecaster {
namespace {

using Wait = HttpExchange::Wait;

std::shared_ptr<const Error> notRunning() {
  return std::make_shared<IoError>("HTTP client is not running");
}

}  // namespace

// Owns the curl multi handle. Only the worker thread touches the multi handle
// and the easy handles in it; other threads hand over commands and wake it.
class HttpClient::Worker {
 public:
  enum class Command { kAdd, kRemove, kResume };

  Worker() : multi_(curl_multi_init()) {
    if (multi_ == nullptr) throw IoError("Unable to create the HTTP client");
  }
  ~Worker() { curl_multi_cleanup(multi_); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // False when the worker does not run (not started, or stopped).
  bool submit(Command command, std::shared_ptr<HttpExchange> exchange) {
    {
      std::lock_guard lock(mutex_);
      // The state check and the append share one lock with shutDown(), so a command is either
      // refused here or seen there; none is left in the queue with a caller waiting on it.
      if (state_ != State::kRunning) return false;
      queue_.emplace_back(command, std::move(exchange));
    }
    // curl allows this call from other threads, and a wakeup sent while nothing polls makes the
    // next poll return at once, so a command queued just before the poll is not delayed.
    curl_multi_wakeup(multi_);
    return true;
  }

  // False once stopped.
  bool begin() {
    std::lock_guard lock(mutex_);
    // Stopped is final: a stop() that came before start() also makes this fail.
    if (state_ == State::kStopped) return false;
    state_ = State::kRunning;
    return true;
  }

  void requestStop() {
    {
      std::lock_guard lock(mutex_);
      state_ = State::kStopped;
    }
    curl_multi_wakeup(multi_);
  }

  // The thread entry: nothing escapes it.
  void run() noexcept {
    pthread_setname_np(pthread_self(), "tc-http");
    try {
      loop();
    } catch (...) {
    }
    // Reached after a requested stop and after an exception alike, so callers still waiting get a
    // failure instead of hanging.
    shutDown();
  }

  // Fails whatever is queued or in flight. On the worker thread, or on the
  // starting thread when the worker thread never ran.
  void shutDown() noexcept {
    try {
      std::vector<Entry> leftovers;
      {
        std::lock_guard lock(mutex_);
        state_ = State::kStopped;
        leftovers.swap(queue_);
      }
      // When loop() threw while applying commands, taken_ still holds that batch; it is older than
      // the queue and goes first.
      leftovers.insert(leftovers.begin(), taken_.begin(), taken_.end());
      taken_.clear();
      auto cause = notRunning();
      for (auto& [command, exchange] : leftovers) {
        // Remove and resume commands refer to an exchange added earlier, which is failed through
        // its own add entry or through active_ if it is still pending.
        if (command != Command::kAdd) continue;
        exchange->fail(cause);
        // An add from an interrupted batch may already be active. Its handle must leave the multi
        // handle before it is released, which the loop below does.
        if (exchange->handle() && !active_.contains(exchange->handle())) exchange->releaseHandle();
      }
      for (auto& [easy, exchange] : active_) {
        exchange->fail(cause);
        curl_multi_remove_handle(multi_, easy);
        exchange->releaseHandle();
      }
      active_.clear();
    } catch (...) {
    }
  }

 private:
  enum class State { kNew, kRunning, kStopped };
  using Entry = std::pair<Command, std::shared_ptr<HttpExchange>>;
  using Active = std::unordered_map<CURL*, std::shared_ptr<HttpExchange>>;

  void loop() {
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (state_ != State::kRunning) return;
        // taken_ is empty here, so the swap empties the queue and the lock is not held while
        // commands run. It is a member, not a local, so that shutDown() can reach a batch cut
        // short.
        taken_.swap(queue_);
      }
      for (auto& [command, exchange] : taken_) apply(command, exchange);
      taken_.clear();
      int running = 0;
      CURLMcode code = curl_multi_perform(multi_, &running);
      if (code != CURLM_OK) throw IoError(curl_multi_strerror(code));
      collectFinished();
      // Sleeps until there is socket activity, a curl timer, a wakeup or one second has passed.
      code = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
      if (code != CURLM_OK) throw IoError(curl_multi_strerror(code));
    }
  }

  void apply(Command command, const std::shared_ptr<HttpExchange>& exchange) {
    CURL* easy = exchange->handle();
    if (command == Command::kAdd) {
      if (exchange->finished()) {  // given up before it started
        exchange->releaseHandle();
        return;
      }
      exchange->started();
      CURLMcode code = curl_multi_add_handle(multi_, easy);
      if (code != CURLM_OK) {
        exchange->fail(std::make_shared<IoError>(curl_multi_strerror(code)));
        exchange->releaseHandle();
        return;
      }
      active_.emplace(easy, exchange);
      return;
    }
    auto it = active_.find(easy);
    // A command can arrive after its exchange has finished and left active_; there is nothing left
    // to do then.
    if (easy == nullptr || it == active_.end()) return;
    if (command == Command::kRemove) {
      detach(it);
    } else {
      exchange->resume();
    }
  }

  void collectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      // Copied out first, because curl invalidates the message once its handle is removed from the
      // multi handle.
      CURLcode result = message->data.result;
      auto it = active_.find(message->easy_handle);
      if (it == active_.end()) continue;
      // True means that the answer is a redirect to follow, not the end of the exchange.
      if (it->second->completed(result)) {
        followRedirect(it);
      } else {
        detach(it);
      }
    }
  }

  // Starts the redirect hop on the exchange's new handle, or lets the
  // exchange go when it has failed instead.
  void followRedirect(Active::iterator it) {
    // This copy keeps the exchange alive once its map entry is erased. The old handle leaves curl
    // and the map before nextHop() because the next hop is entered under the exchange's handle as
    // it is then.
    std::shared_ptr<HttpExchange> exchange = it->second;
    curl_multi_remove_handle(multi_, it->first);
    active_.erase(it);
    if (exchange->nextHop()) {
      CURLMcode code = curl_multi_add_handle(multi_, exchange->handle());
      if (code == CURLM_OK) {
        active_.emplace(exchange->handle(), exchange);
        return;
      }
      exchange->fail(std::make_shared<IoError>(curl_multi_strerror(code)));
    }
    exchange->releaseHandle();
  }

  void detach(Active::iterator it) {
    // The order matters: curl lets go of the handle, then the exchange releases it, and the entry
    // that supplies both is erased last.
    curl_multi_remove_handle(multi_, it->first);
    it->second->releaseHandle();
    active_.erase(it);
  }

  CURLM* const multi_;
  std::mutex mutex_;
  State state_ = State::kNew;
  std::vector<Entry> queue_;
  // Worker thread only.
  std::vector<Entry> taken_;
  Active active_;
};

void HttpClient::globalInit() {
  static std::once_flag once;
  // If the initialisation throws, the flag stays unset and the next client tries again.
  std::call_once(once, [] {
    CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
      throw IoError(std::string("Unable to initialise libcurl: ") + curl_easy_strerror(code));
    }
  });
}

HttpClient::HttpClient() : HttpClient(Settings{}) {}

HttpClient::HttpClient(Settings settings) : settings_(settings) {
  // Must precede the worker, whose constructor already calls into curl.
  globalInit();
  worker_ = std::make_shared<Worker>();
}

HttpClient::~HttpClient() { stop(); }

void HttpClient::start() {
  std::lock_guard lock(lifecycle_);
  // Starting a running client does nothing. After stop() the thread has been joined, so the call
  // goes on to begin(), which refuses.
  if (thread_.joinable()) return;
  if (!worker_->begin()) throw StateError("HTTP client is stopped");
  try {
    // The thread holds its own reference to the worker, as each open Stream does.
    thread_ = std::thread([worker = worker_] { worker->run(); });
  } catch (const std::system_error& e) {
    worker_->shutDown();
    throw IoError(std::string("Unable to start the HTTP client: ") + e.what());
  }
}

void HttpClient::stop() {
  std::lock_guard lock(lifecycle_);
  worker_->requestStop();
  if (thread_.joinable()) {
    thread_.join();
  } else {
    // With no thread to do it, the cleanup runs here; a repeated stop() finds nothing left to
    // fail.
    worker_->shutDown();
  }
}

ClientResponse HttpClient::send(const ClientRequest& request, std::int64_t cap,
                              std::stop_token stop) const {
  auto exchange = std::make_shared<HttpExchange>(request, HttpExchange::Mode::kBuffered, cap,
                                                 settings_.connectTimeout);
  if (stop.stop_requested()) throw InterruptedError();
  if (!worker_->submit(Worker::Command::kAdd, exchange)) throw ExchangeError(notRunning());
  // This bounds the caller's wait and comes from the client's settings, separately from the
  // request's own timeout.
  auto deadline = std::chrono::steady_clock::now() + settings_.exchangeWait;
  Wait wait = exchange->waitFinished(deadline, stop);
  if (wait == Wait::kReady && !exchange->failure()) return exchange->takeResponse();
  // A 2xx head was accepted: whatever ended the wait, the answer stands.
  if (std::optional<ClientResponse> accepted = exchange->takeAccepted()) {
    // The transfer may still be running when the wait ended early, so the worker is told to drop
    // it.
    worker_->submit(Worker::Command::kRemove, exchange);
    return std::move(*accepted);
  }
  exchange->abandon();
  // Commands keep their order, so this is applied after the add even when both are still queued.
  worker_->submit(Worker::Command::kRemove, exchange);
  if (wait == Wait::kTimedOut) throw TimeoutError();
  if (wait == Wait::kStopped) throw InterruptedError();
  throw ExchangeError(exchange->failure());
}

// Counts a timeout of the wait itself, and an exchange that failed with a timeout or an I/O error.
// An interrupted call does not count.
bool HttpClient::gotNoAnswer(const std::exception& failure) {
  if (dynamic_cast<const TimeoutError*>(&failure) != nullptr) return true;
  const auto* exchange = dynamic_cast<const ExchangeError*>(&failure);
  if (exchange == nullptr) return false;
  const Error& cause = exchange->cause();
  return dynamic_cast<const TimeoutError*>(&cause) != nullptr || dynamic_cast<const IoError*>(&cause) != nullptr;
}

// Recognises the refusal by the start of the cause's message, so the failure must be worded with
// kLocalTargetRefusal; a cause without a message does not match.
bool HttpClient::refusedLocalTarget(const std::exception& failure) {
  const auto* exchange = dynamic_cast<const ExchangeError*>(&failure);
  return exchange != nullptr && dynamic_cast<const IoError*>(&exchange->cause()) != nullptr &&
         exchange->cause().message().value_or("").starts_with(kLocalTargetRefusal);
}

HttpClient::Stream HttpClient::open(const ClientRequest& request, std::chrono::milliseconds headWait,
                                    std::stop_token stop) const {
  auto exchange = std::make_shared<HttpExchange>(request, HttpExchange::Mode::kStreaming, 0,
                                                 settings_.connectTimeout);
  if (stop.stop_requested()) throw InterruptedError();
  if (!worker_->submit(Worker::Command::kAdd, exchange)) throw ExchangeError(notRunning());
  Wait wait = exchange->waitHead(std::chrono::steady_clock::now() + headWait, stop);
  // The wait can also end as ready because the exchange failed before its head, so the head is
  // checked separately.
  if (wait == Wait::kReady && exchange->headReady()) return Stream(worker_, exchange, stop);
  exchange->abandon();
  worker_->submit(Worker::Command::kRemove, exchange);
  if (wait == Wait::kTimedOut) throw TimeoutError();
  if (wait == Wait::kStopped) throw InterruptedError();
  throw ExchangeError(exchange->failure());
}

HttpClient::Stream::Stream(std::shared_ptr<Worker> worker, std::shared_ptr<HttpExchange> exchange,
                           std::stop_token stop)
    : worker_(std::move(worker)),
      exchange_(std::move(exchange)),
      stop_(std::move(stop)),
      head_(exchange_->head()) {}

HttpClient::Stream::Stream(Stream&&) noexcept = default;

HttpClient::Stream& HttpClient::Stream::operator=(Stream&& other) noexcept {
  // Without this check a self-move would close the stream's own exchange.
  if (this != &other) {
    close();
    worker_ = std::move(other.worker_);
    exchange_ = std::move(other.exchange_);
    stop_ = std::move(other.stop_);
    head_ = std::move(other.head_);
  }
  return *this;
}

HttpClient::Stream::~Stream() { close(); }

bool HttpClient::Stream::read(std::string& out, std::size_t max) {
  // A closed or moved-from stream reads as ended.
  if (!exchange_) return false;
  if (max == 0) throw ArgumentError("A read must ask for at least one byte");
  try {
    bool resume = false;
    bool more = exchange_->read(out, max, stop_, resume);
    // Only the worker may touch the curl handle, so a transfer that can go on is resumed by
    // command.
    if (resume) worker_->submit(Worker::Command::kResume, exchange_);
    return more;
  } catch (...) {
    // A failed read ends the stream: the error is thrown once, and later reads return false.
    close();
    throw;
  }
}

void HttpClient::Stream::close() {
  if (!exchange_) return;
  exchange_->abandon();
  // The result is ignored: a stopped worker refuses the command, but its shutDown() deals with the
  // handle.
  worker_->submit(Worker::Command::kRemove, exchange_);
  exchange_.reset();
  worker_.reset();
}

}  // namespace tidecaster
