#include "net/http_exchange.h"

#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "core/text.h"

namespace tidecaster {
namespace {

constexpr std::string_view kUserAgent = "Tidecaster/1.0";
// A streamed body pauses the transfer once this much waits unread, and goes
// on when the reader has taken it below half.
constexpr std::size_t kStreamHighWater = 64 * 1024;

using Clock = std::chrono::steady_clock;

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool breaksLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string_view trimBlanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

void validate(const ClientRequest& request) {
  if (!isToken(request.method)) throw ArgumentError("Invalid request method: " + request.method);
  if (breaksLine(request.url)) throw ArgumentError("Request URL holds CR, LF or NUL");
  if (request.timeout.count() <= 0) throw ArgumentError("Request timeout must be positive");
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name)) throw ArgumentError("Invalid request header name: " + name);
    if (breaksLine(value)) {
      throw ArgumentError("Request header " + name + " has a value with CR, LF or NUL");
    }
    if (!headerBytes(value)) {
      throw ArgumentError("Request header " + name + " has a value beyond ISO-8859-1");
    }
  }
}

[[noreturn]] void refuseSetUp(CURLcode code) {
  throw ExchangeError(std::make_shared<IoError>(std::string("Unable to set up the request: ") +
                                                curl_easy_strerror(code)));
}

template <typename T>
void setOption(CURL* easy, CURLoption option, T value) {
  CURLcode code = curl_easy_setopt(easy, option, value);
  if (code != CURLE_OK) refuseSetUp(code);
}

curl_slist* appendLine(curl_slist* list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list, line.c_str());
  if (grown == nullptr) refuseSetUp(CURLE_OUT_OF_MEMORY);
  return grown;
}

// The statuses whose Location is followed; any other 3xx is an answer.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The status of a status line, "HTTP/" digit ["." digit] SP and three digits
// (what follows is not read); 0 for anything else, and for a status outside
// 100 to 599. libcurl takes far more ("HTTP/20", "HTTP/22223") and makes up a
// status for it, or reads more digits ("HTTP/2 2000"): the caller compares.
int parseStatusLine(std::string_view line) {
  if (!line.starts_with("HTTP/")) return 0;
  line.remove_prefix(5);
  if (line.empty() || !isDigit(line[0])) return 0;
  line.remove_prefix(1);
  if (line.size() >= 2 && line[0] == '.' && isDigit(line[1])) line.remove_prefix(2);
  if (line.size() < 4 || line[0] != ' ' || !isDigit(line[1]) || !isDigit(line[2]) || !isDigit(line[3])) return 0;
  int status = (line[1] - '0') * 100 + (line[2] - '0') * 10 + (line[3] - '0');
  return status >= 100 && status <= 599 ? status : 0;
}

std::shared_ptr<const Error> invalidStatusLine() { return std::make_shared<IoError>("Invalid HTTP status line"); }

// The declared length; UINT64_MAX when it overflows, absent when malformed.
std::optional<std::uint64_t> parseLength(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t length = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    if (length > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    length = length * 10 + digit;
  }
  return length;
}

// Grows the buffer for need bytes without ever reserving beyond the cap.
void reserveWithin(std::string& buffer, std::size_t need, std::size_t cap) {
  if (need <= buffer.capacity()) return;
  std::size_t target = std::min(std::max(need, buffer.capacity() * 2), cap);
  std::string grown;
  grown.reserve(target);
  grown.append(buffer);
  buffer.swap(grown);
}

}  // namespace

HttpExchange::HttpExchange(const ClientRequest& request, Mode mode, std::int64_t cap,
                           std::chrono::milliseconds connectTimeout)
    : mode_(mode),
      cap_(cap),
      timeout_(request.timeout),
      followRedirects_(request.followRedirects),
      reach_(request.reach),
      localException_(request.localException),
      acceptSuccessHead_(request.acceptSuccessHead),
      headRequest_(request.method == "HEAD"),
      method_(request.method) {
  validate(request);
  if (cap < 0) throw ArgumentError("Buffering capacity must not be negative");
  setUp(request, connectTimeout);
}

void HttpExchange::setUp(const ClientRequest& request, std::chrono::milliseconds connectTimeout) {
  easy_.reset(curl_easy_init());
  if (!easy_) refuseSetUp(CURLE_FAILED_INIT);
  CURL* easy = easy_.get();

  // Exactly the caller's headers: curl's own Accept, Expect and Content-Type go.
  curl_slist* list = nullptr;
  try {
    for (const auto& [name, value] : request.headers) {
      list = appendLine(list, value.empty() ? name + ";" : name + ": " + *headerBytes(value));
    }
    for (const char* own : {"Accept", "Expect", "Content-Type"}) {
      if (!firstHeader(request.headers, own)) list = appendLine(list, std::string(own) + ":");
    }
  } catch (...) {
    curl_slist_free_all(list);
    throw;
  }
  headerList_.reset(list);

  setOption(easy, CURLOPT_URL, request.url.c_str());
  setOption(easy, CURLOPT_NOSIGNAL, 1L);
  setOption(easy, CURLOPT_ERRORBUFFER, errorBuffer_);
  setOption(easy, CURLOPT_HEADERFUNCTION, &HttpExchange::onHeader);
  setOption(easy, CURLOPT_HEADERDATA, this);
  setOption(easy, CURLOPT_WRITEFUNCTION, &HttpExchange::onBody);
  setOption(easy, CURLOPT_WRITEDATA, this);
  setOption(easy, CURLOPT_OPENSOCKETFUNCTION, &HttpExchange::onOpenSocket);
  setOption(easy, CURLOPT_OPENSOCKETDATA, this);
  setOption(easy, CURLOPT_PREREQFUNCTION, &HttpExchange::onConnected);
  setOption(easy, CURLOPT_PREREQDATA, this);
  setOption(easy, CURLOPT_HTTPHEADER, list);
  setOption(easy, CURLOPT_USERAGENT, kUserAgent.data());
  setOption(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
  setOption(easy, CURLOPT_TIMEOUT_MS,
            static_cast<long>(std::min<std::int64_t>(request.timeout.count(), LONG_MAX)));
  // Only gzip: "" would offer whatever decoders this curl was built with. No
  // proxy from the environment.
  setOption(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
  setOption(easy, CURLOPT_PROXY, "");
  setOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // curl would follow any 3xx with a Location, 304 included: each hop is
  // started here instead (completed(), nextHop()).
  setOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
  setOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  setOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);

  const std::string& method = request.method;
  if (headRequest_) {
    setOption(easy, CURLOPT_NOBODY, 1L);
  } else if (request.body || method == "POST") {
    const std::string empty;
    const std::string& body = request.body ? *request.body : empty;
    setOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    setOption(easy, CURLOPT_COPYPOSTFIELDS, body.data());
    if (method != "POST") setOption(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    setOption(easy, CURLOPT_HTTPGET, 1L);
  } else {
    setOption(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

size_t HttpExchange::onHeader(char* data, size_t size, size_t count, void* self) {
  return static_cast<HttpExchange*>(self)->header(std::string_view(data, size * count));
}

size_t HttpExchange::onBody(char* data, size_t size, size_t count, void* self) {
  return static_cast<HttpExchange*>(self)->body(std::string_view(data, size * count));
}

// Before each new connection: a refused address is never connected to, and
// curl goes on with the host's next address, if any.
curl_socket_t HttpExchange::onOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address) {
  auto* exchange = static_cast<HttpExchange*>(self);
  sockaddr_storage storage{};
  std::memcpy(&storage, &address->addr, std::min<std::size_t>(address->addrlen, sizeof storage));
  std::optional<IpEndpoint> endpoint =
      purpose == CURLSOCKTYPE_IPCXN ? ipEndpointOf(reinterpret_cast<const sockaddr*>(&storage)) : std::nullopt;
  if (!exchange->mayConnect(endpoint)) {
    exchange->refused_ = endpoint ? formatIpAddress(endpoint->address) : "unknown";
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Before each request (each redirect hop) is sent, on a new or a reused
// connection: the second look covers connections that another exchange made.
int HttpExchange::onConnected(void* self, char* primaryIp, char*, int primaryPort, int) {
  auto* exchange = static_cast<HttpExchange*>(self);
  std::optional<IpAddress> ip = primaryIp != nullptr ? parseIpAddress(primaryIp) : std::nullopt;
  std::optional<IpEndpoint> endpoint = ip ? std::optional<IpEndpoint>(IpEndpoint{*ip, primaryPort}) : std::nullopt;
  if (exchange->hop_ == 0) exchange->firstHopLocal_ = ip && isLocalTarget(*ip);
  {
    std::lock_guard lock(exchange->mutex_);
    if (exchange->hop_ == 0) exchange->response_.firstHop = endpoint;
    exchange->response_.lastHop = endpoint;
  }
  if (!exchange->mayConnect(endpoint)) {
    exchange->refused_ = primaryIp != nullptr ? primaryIp : "unknown";
    return CURL_PREREQFUNC_ABORT;
  }
  exchange->hopConnected_ = true;
  return CURL_PREREQFUNC_OK;
}

bool HttpExchange::mayConnect(const std::optional<IpEndpoint>& endpoint) const {
  if (reach_ == ClientRequest::Reach::kConfiguredUrl && (hop_ == 0 || firstHopLocal_)) return true;
  return endpoint && (!isLocalTarget(endpoint->address) || endpoint == localException_);
}

// Each response (interim, redirect or final) starts with its status line.
size_t HttpExchange::header(std::string_view line) {
  if (finished()) return 0;
  if (finalHeadSeen_) return line.size();  // trailers
  if (statusLineDue_) {
    statusLineDue_ = false;
    staged_.clear();
    stagedBytes_ = 0;
    stagedStatus_ = parseStatusLine(line);
    // The status that libcurl read from the same line must be this one.
    long reported = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &reported);
    if (stagedStatus_ == 0 || reported != stagedStatus_) {
      fail(invalidStatusLine());
      return 0;
    }
    return line.size();
  }
  stagedBytes_ += line.size();
  if (stagedBytes_ > limits::kMaxResponseHeadBytes) {
    fail(std::make_shared<IoError>("Response header section exceeds " +
                                   std::to_string(limits::kMaxResponseHeadBytes) + " bytes"));
    return 0;
  }
  // As libcurl reads a head: any line that starts with CR or LF ends it.
  if (line.empty() || line.front() == '\r' || line.front() == '\n') {
    return headEnded() ? line.size() : 0;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !staged_.empty()) {
    staged_.back().second.append(" ").append(headerText(trimBlanks(line)));
    return line.size();
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    staged_.emplace_back(headerText(line.substr(0, colon)), headerText(trimBlanks(line.substr(colon + 1))));
  }
  return line.size();
}

// Returns false to abort the transfer.
bool HttpExchange::headEnded() {
  if (stagedStatus_ < 200) {  // interim response; the real one follows
    statusLineDue_ = true;
    return true;
  }
  redirectUrl_ = redirectTarget();
  // The redirect's body is not wanted: the transfer ends here and the worker
  // starts the next hop (completed()).
  if (!redirectUrl_.empty()) return false;
  finalHeadSeen_ = true;
  char* url = nullptr;
  curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &url);
  std::lock_guard lock(mutex_);
  if (finished_) return false;
  response_.status = stagedStatus_;
  response_.headers = std::move(staged_);
  staged_.clear();
  response_.finalUrl = url ? url : "";
  headReady_ = true;
  lastArrival_ = Clock::now();
  if (mode_ == Mode::kBuffered && declaresOverCap() && !acceptedLocked()) {
    finishLocked(capExceeded());
    return false;
  }
  changed_.notify_all();
  return true;
}

// Resolved against the current URL the way curl resolves a Location, from the
// header's bytes as received.
std::string HttpExchange::redirectTarget() {
  if (!followRedirects_ || !isRedirect(stagedStatus_)) return "";
  std::optional<std::string> location = firstHeader(staged_, "Location");
  std::optional<std::string> bytes = location ? headerBytes(*location) : std::nullopt;
  if (!bytes || bytes->empty()) return "";
  char* current = nullptr;
  curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &current);
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  char* target = nullptr;
  if (!url || current == nullptr || curl_url_set(url.get(), CURLUPART_URL, current, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, bytes->c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_URL, &target, 0) != CURLUE_OK) {
    return "";  // no usable target: the 3xx is the answer
  }
  std::string text(target);
  curl_free(target);
  return text;
}

bool HttpExchange::declaresOverCap() const {
  if (headRequest_ || response_.status == 204 || response_.status == 304) return false;
  auto declared = response_.header("Content-Length");
  if (!declared) return false;
  auto length = parseLength(*declared);
  return length && *length > static_cast<std::uint64_t>(cap_);
}

bool HttpExchange::acceptedLocked() const {
  return acceptSuccessHead_ && headReady_ && response_.status >= 200 && response_.status <= 299;
}

std::shared_ptr<const Error> HttpExchange::capExceeded() const {
  return std::make_shared<ArgumentError>("Buffering capacity " + std::to_string(cap_) +
                                         " exceeded");
}

std::shared_ptr<const Error> HttpExchange::totalTimeout() const {
  return std::make_shared<TimeoutError>("Total timeout " + std::to_string(timeout_.count()) +
                                        " ms elapsed");
}

size_t HttpExchange::body(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (finished_) return 0;
  if (mode_ == Mode::kBuffered) {
    std::string& buffer = response_.body;
    auto cap = static_cast<std::uint64_t>(cap_);
    if (acceptSuccessHead_) lastArrival_ = Clock::now();
    if (bytes.size() > cap - buffer.size()) {
      if (acceptedLocked()) {
        buffer.append(bytes.substr(0, static_cast<std::size_t>(cap - buffer.size())));
        response_.truncated = true;
        finishLocked(nullptr);  // the short count makes curl drop the rest
      } else {
        finishLocked(capExceeded());
      }
      return 0;
    }
    reserveWithin(buffer, buffer.size() + bytes.size(), static_cast<std::size_t>(cap));
    buffer.append(bytes);
    return bytes.size();
  }
  if (pending_.size() >= kStreamHighWater) {
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  pending_.append(bytes);
  changed_.notify_all();
  return bytes.size();
}

void HttpExchange::started() { start_ = Clock::now(); }

bool HttpExchange::completed(CURLcode code) {
  if (!redirectUrl_.empty()) return !finished();
  std::shared_ptr<const Error> cause = code == CURLE_OK ? nullptr : mapFailure(code);
  long status = 0;
  char* url = nullptr;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &url);
  // The status libcurl ends with must be the one read from the last status line.
  if (!cause && status != stagedStatus_) cause = invalidStatusLine();
  std::lock_guard lock(mutex_);
  if (finished_) return false;
  if (!cause) {
    response_.status = static_cast<int>(status);
    response_.finalUrl = url ? url : "";
    if (!headReady_) response_.headers = std::move(staged_);
    headReady_ = true;
  }
  finishLocked(std::move(cause));
  return false;
}

bool HttpExchange::nextHop() {
  std::string target = std::exchange(redirectUrl_, std::string());
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeout_ - (Clock::now() - start_));
  std::shared_ptr<const Error> failure;
  if (hop_ >= limits::kMaxRedirects) {
    failure = std::make_shared<IoError>("Maximum (" + std::to_string(limits::kMaxRedirects) +
                                        ") redirects followed");
  } else if (left.count() <= 0) {
    failure = totalTimeout();
  } else {
    // As browsers do: 303, and a POST answered by 301 or 302, go on as GET.
    bool toGet = stagedStatus_ == 303 || ((stagedStatus_ == 301 || stagedStatus_ == 302) && method_ == "POST");
    // Each hop gets a handle of its own: libcurl 7.88 keeps a pointer to the
    // last header of a handle's previous transfer after freeing it, and writes
    // through it when the next response opens with a folded line.
    std::unique_ptr<CURL, EasyDeleter> fresh(curl_easy_duphandle(easy_.get()));
    CURL* easy = fresh.get();
    CURLcode code = easy ? curl_easy_setopt(easy, CURLOPT_URL, target.c_str()) : CURLE_OUT_OF_MEMORY;
    if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    if (code == CURLE_OK && toGet) code = curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (code == CURLE_OK && toGet) code = curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    if (code != CURLE_OK) failure = std::make_shared<IoError>(curl_easy_strerror(code));
    if (code == CURLE_OK) easy_ = std::move(fresh);
    if (toGet) method_ = "GET";
  }
  if (failure) {
    fail(std::move(failure));
    return false;
  }
  ++hop_;
  statusLineDue_ = true;
  hopConnected_ = false;
  refused_.clear();
  return true;
}

// Connect and total timeouts share one curl code: a hop whose connection was
// not made before the request's own timeout ran out hit the connect timeout.
std::shared_ptr<const Error> HttpExchange::mapFailure(CURLcode code) const {
  if (code == CURLE_OPERATION_TIMEDOUT) {
    if (!hopConnected_ && Clock::now() - start_ < timeout_) {
      return std::make_shared<SocketTimeoutError>("Connect Timeout");
    }
    return totalTimeout();
  }
  if (!refused_.empty() && (code == CURLE_COULDNT_CONNECT || code == CURLE_ABORTED_BY_CALLBACK)) {
    return std::make_shared<IoError>(std::string(kLocalTargetRefusal) + refused_);
  }
  // The library cuts its message at the buffer's size, even inside a character.
  std::string_view detail = cutAtCharacterBoundary(trimBlanks(errorBuffer_));
  return std::make_shared<IoError>(detail.empty() ? std::string(curl_easy_strerror(code))
                                                  : std::string(detail));
}

void HttpExchange::fail(std::shared_ptr<const Error> cause) {
  std::lock_guard lock(mutex_);
  if (!finished_) finishLocked(std::move(cause));
}

void HttpExchange::finishLocked(std::shared_ptr<const Error> cause) {
  failure_ = std::move(cause);
  finished_ = true;
  changed_.notify_all();
}

void HttpExchange::resume() { curl_easy_pause(easy_.get(), CURLPAUSE_CONT); }

// An accepted 2xx head settles the wait once its body pauses: the deadline
// then moves with every chunk that arrives.
HttpExchange::Wait HttpExchange::waitFinished(Deadline deadline, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!finished_) {
    const bool accepted = acceptedLocked();
    Deadline until = deadline;
    if (accepted) {
      Deadline settled = lastArrival_ + limits::kMaxSuccessBodyPause;
      if (Clock::now() >= settled) return Wait::kSettled;
      until = std::min(until, settled);
    }
    changed_.wait_until(lock, stop, until, [&] { return finished_ || acceptedLocked() != accepted; });
    if (finished_) break;
    if (stop.stop_requested()) return Wait::kStopped;
    if (Clock::now() >= deadline) return Wait::kTimedOut;
  }
  return Wait::kReady;
}

HttpExchange::Wait HttpExchange::waitHead(Deadline deadline, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (changed_.wait_until(lock, stop, deadline, [this] { return headReady_ || finished_; })) {
    return Wait::kReady;
  }
  return stop.stop_requested() ? Wait::kStopped : Wait::kTimedOut;
}

void HttpExchange::abandon() {
  std::lock_guard lock(mutex_);
  if (!finished_) finishLocked(nullptr);
}

bool HttpExchange::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool HttpExchange::headReady() const {
  std::lock_guard lock(mutex_);
  return headReady_;
}

std::shared_ptr<const Error> HttpExchange::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

ClientResponse HttpExchange::takeResponse() {
  std::lock_guard lock(mutex_);
  return std::move(response_);
}

std::optional<ClientResponse> HttpExchange::takeAccepted() {
  std::lock_guard lock(mutex_);
  if (!acceptedLocked()) return std::nullopt;
  if (!finished_) finishLocked(nullptr);
  response_.truncated = true;
  return std::move(response_);
}

ClientResponse HttpExchange::head() const {
  std::lock_guard lock(mutex_);
  ClientResponse head;
  head.status = response_.status;
  head.headers = response_.headers;
  head.finalUrl = response_.finalUrl;
  head.firstHop = response_.firstHop;
  head.lastHop = response_.lastHop;
  return head;
}

bool HttpExchange::read(std::string& out, std::size_t max, std::stop_token stop, bool& resume) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait(lock, stop, [this] { return !pending_.empty() || finished_; })) {
    throw InterruptedError();
  }
  if (!pending_.empty()) {
    std::size_t n = std::min(max, pending_.size());
    out.append(pending_, 0, n);
    pending_.erase(0, n);
    if (paused_ && pending_.size() < kStreamHighWater / 2) {
      paused_ = false;
      resume = true;
    }
    return true;
  }
  if (failure_) throw ExchangeError(failure_);
  return false;
}

}  // namespace tidecaster
