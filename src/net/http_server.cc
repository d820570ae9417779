// How a request moves through the library's callbacks. The access callback
// first sees the head: the handler's plan sets the body limit, and a body
// declared longer than that is refused at once, so the library neither sends
// "100 Continue" nor reads it. Otherwise the body is collected, and the
// handler is called once the library reports its end (a request without a
// body too: a reply queued on the first call would close the connection).
// A handler that waits on the network runs on a network worker while its
// connection is suspended; the worker resumes it, and the next callback
// queues the reply.
//
// The library keeps a connection's head, an entry per field, cookie and query
// parameter, and the head of the reply in one pool of memory. A head that
// fills the pool leaves no room for a reply, and the library then closes
// unanswered (or, for query parameters, not at all); so the server refuses
// oversized heads itself, writing its 431 past the library, and sizes the
// pool so that every head within the limits leaves room for the reply.
//
// The library answers some heads by itself before the access callback sees
// them (a Content-Length it cannot read, a Cookie field with more cookies
// than the pool holds), and writes such an answer's head twice. It logs
// first, on the thread that serves the connection, and at that moment the
// connection is the only one of that thread whose head is complete but has
// not reached the access callback: the server then writes its own answer
// past the library and shuts the socket for writing, so that the library's
// goes nowhere.
//
// Which connection gives way near the server's limit is PeerConnections'
// choice; the callbacks below tell it when a connection begins a request
// (its request line) and when it waits for the next (the reply went out).
#include "net/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string_view>
#include <thread>

#include "core/clock.h"
#include "core/console.h"
#include "core/error.h"
#include "core/text.h"
#include "net/forwarded_headers.h"
#include "net/host_port.h"
#include "net/ip_address.h"
#include "net/request_framing.h"

namespace tidecaster {

// One connection, from the library's start notice to its close notice. Used
// by the pool thread that serves the connection only (PeerConnections guards
// the entry).
struct HttpServer::Link {
  explicit Link(int fd) : socket(fd), entry(fd) {}
  const int socket;
  MHD_Connection* connection = nullptr;
  RequestDeadlines::Watch* watch = nullptr;
  PeerConnections::Entry entry;
  // The last reply went out before its body was read: the close lingers.
  bool lingers = false;
  // The server answered the request itself; the library only closes.
  bool headRefused = false;
  // The current request's target as it arrived, before the library decoded
  // it in place; up to its first NUL.
  std::string_view target;
  // Index in this thread's headsUnderWay while the request line is in and
  // the head has not reached the access callback, and in chunkedBodies
  // while a chunked body is being read.
  std::size_t headSlot = kNoSlot;
  std::size_t bodySlot = kNoSlot;
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
};

// One request, from its head to the library's completion notice.
struct HttpServer::Exchange {
  enum class Stage {
    Collecting,  // reading the body
    Discarding,  // a body without declared length went over the limit
    Refused,     // a declared length went over the limit: no body is read
    Running,     // the handler has it
    Ready,       // a network worker finished; the connection was resumed
    Replied,
  };
  MHD_Connection* connection = nullptr;
  Link* link = nullptr;
  HttpRequest request;
  HttpResponse response;
  HttpHandler::Plan plan;
  Stage stage = Stage::Collecting;
  std::uint64_t discarded = 0;
  // Counted in HttpServer::largeExchanges_.
  bool large = false;
  // Answered by the server before the handler saw it.
  std::optional<HeadRefusal> refusal;
};

namespace {

// Descriptors kept free for files, outgoing requests and lingering closes.
constexpr rlim_t kReservedDescriptors = 1024;
// A body this long makes its exchange large: its handler may build a tree of
// many times its size, which the allocator would keep after a burst.
constexpr std::size_t kLargeBodyBytes = 64 << 10;

// The library answers a chunk-size line longer than its memory with 500.
constexpr HeadRefusal kChunkLineTooLong{400, "Chunk line too long"};

// The longest that stop() waits for connections answered past the library.
constexpr std::int64_t kPastLibraryCloseNanos = 2'000'000'000;

// Connections below the library's limit kept free for those that come while
// the ones closed to make room for them are still closing.
unsigned roomBelow(unsigned limit) { return limit - std::max(1u, limit / 64); }

// Connections of this pool thread in one phase of a request, for
// HttpServer::onLibraryError; each link keeps its index in the list.
class PhaseList {
 public:
  explicit PhaseList(std::size_t HttpServer::Link::*slot) : slot_(slot) {}
  const std::vector<HttpServer::Link*>& links() const { return links_; }
  void add(HttpServer::Link& link) {
    if (link.*slot_ != HttpServer::Link::kNoSlot) return;
    link.*slot_ = links_.size();
    links_.push_back(&link);
  }
  void remove(HttpServer::Link& link) {
    if (link.*slot_ == HttpServer::Link::kNoSlot) return;
    HttpServer::Link* last = links_.back();
    links_[link.*slot_] = last;
    last->*slot_ = link.*slot_;
    links_.pop_back();
    link.*slot_ = HttpServer::Link::kNoSlot;
  }

 private:
  std::size_t HttpServer::Link::*slot_;
  std::vector<HttpServer::Link*> links_;
};

// Request line in, head not yet at the access callback.
thread_local PhaseList headsUnderWay(&HttpServer::Link::headSlot);
// A chunked body being read.
thread_local PhaseList chunkedBodies(&HttpServer::Link::bodySlot);

void leavePhases(HttpServer::Link& link) {
  headsUnderWay.remove(link);
  chunkedBodies.remove(link);
}

struct CollectedHead {
  HttpRequest* request;
  std::vector<std::pair<const char*, const char*>>* fields;
};

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* head = static_cast<CollectedHead*>(cls);
  head->request->headers.add(key ? key : "", value ? value : "");
  head->fields->emplace_back(key, value);
  return MHD_YES;
}

MHD_Result collectQuery(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<HttpRequest*>(cls)->query.emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

std::optional<IpAddress> clientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return info ? ipAddressOf(info->client_addr) : std::nullopt;
}

std::string peerAddress(MHD_Connection* connection) {
  std::optional<IpAddress> address = clientAddress(connection);
  return address ? formatIpAddress(*address) : "";
}

// Every address that is none counts as one peer.
std::string peerKeyOf(const std::optional<IpAddress>& address) { return address ? peerKey(*address) : ""; }

std::string refusalText(const HeadRefusal& refusal) {
  const char* reason = MHD_get_reason_phrase_for(static_cast<unsigned>(refusal.status));
  return "HTTP/1.1 " + std::to_string(refusal.status) + " " + (reason ? reason : "") +
         "\r\nContent-Type: text/plain;charset=utf-8\r\nContent-Length: " + std::to_string(refusal.message.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(refusal.message);
}

// A refusal that the library queues and sends; the connection closes after.
HttpResponse refusalResponse(const HeadRefusal& refusal) {
  HttpResponse response;
  response.status = refusal.status;
  response.setContentType("text/plain;charset=utf-8");
  response.headers.set("Connection", "close");
  response.body = refusal.message;
  return response;
}

// What the library was about to answer for a complete head: a Content-Length
// it could not read, or a head that its memory could not hold.
HeadRefusal libraryRefusal(MHD_Connection* connection) {
  const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
  if (!length || MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding")) return kHeadTooLarge;
  std::string_view text(length);
  if (parseDigits(text)) return kHeadTooLarge;
  bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits ? kBodyTooLarge : kMalformedHead;
}

// Control characters (a bare CR among them) in the request target.
bool controlIn(std::string_view target) {
  return std::any_of(target.begin(), target.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

HttpServer::Link* linkOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<HttpServer::Link*>(info->socket_context) : nullptr;
}

// Raises the soft limit on open files to the hard one and returns the number
// of connections, at most wanted, that leaves room for.
unsigned connectionLimit(unsigned wanted) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_NOFILE, &files);
  }
  rlim_t reserve = std::min(kReservedDescriptors, files.rlim_cur / 4);
  rlim_t room = files.rlim_cur == RLIM_INFINITY ? wanted : files.rlim_cur - reserve;
  return static_cast<unsigned>(std::min<rlim_t>(room, wanted));
}

void* onRequestLineSeen(void* cls, const char* uri, MHD_Connection* connection) {
  static_cast<HttpServer*>(cls)->onRequestLine(connection, uri);
  return nullptr;
}

MHD_Result onAccess(void* cls, MHD_Connection* connection, const char* url, const char* method, const char* version,
                    const char* uploadData, size_t* uploadSize, void** context) {
  return static_cast<HttpServer*>(cls)->onRequest(connection, url, method, version, uploadData, uploadSize, context)
             ? MHD_YES
             : MHD_NO;
}

void onCompletedRequest(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode) {
  static_cast<HttpServer*>(cls)->onCompleted(connection, static_cast<HttpServer::Exchange*>(*context));
  *context = nullptr;
}

void onConnectionNotice(void* cls, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code) {
  static_cast<HttpServer*>(cls)->onConnection(connection, context, code == MHD_CONNECTION_NOTIFY_STARTED);
}

// The library's messages are not printed (a hostile client could fill the
// log); they only tell that it is about to answer by itself, and with which
// status once it says so.
void onLibraryMessage(void* cls, const char* format, va_list arguments) {
  constexpr std::string_view kAnswer = "Error processing request (HTTP response code is %u";
  unsigned status = std::string_view(format ? format : "").starts_with(kAnswer) ? va_arg(arguments, unsigned) : 0;
  static_cast<HttpServer*>(cls)->onLibraryError(status);
}

}  // namespace

HttpServer::HttpServer(std::string address, int port, HttpHandler& handler)
    : HttpServer(std::move(address), port, handler, Settings()) {}

HttpServer::HttpServer(std::string address, int port, HttpHandler& handler, Settings settings)
    : address_(std::move(address)),
      port_(port),
      handler_(handler),
      settings_(settings),
      connectionLimit_(connectionLimit(settings.maxConnections)),
      deadlines_({.head = settings.headDeadline,
                  .body = settings.bodyDeadline,
                  .reply = settings.replyDeadline,
                  .minBytesPerSecond = settings.minTransferBytesPerSecond}),
      peers_(limits::kMaxConnectionsPerPeer, roomBelow(connectionLimit_)),
      networkWorkers_(kNetworkWorkers, "http-wait-") {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  sockaddr_storage storage{};
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address_.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port_));
  } else if (inet_pton(AF_INET6, address_.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port_));
    // Without it the library sets IPV6_V6ONLY, and "::" would refuse IPv4.
    flags |= MHD_USE_DUAL_STACK;
  } else {
    throw ArgumentError("Not a numeric address: " + address_);
  }
  unsigned threads = settings_.poolThreads != 0 ? settings_.poolThreads : std::thread::hardware_concurrency();
  errno = 0;
  // The library's own per-address limit would count each IPv6 address and
  // each loopback address apart: the peers are counted here instead.
  MHD_Daemon* daemon = MHD_start_daemon(
      flags, static_cast<uint16_t>(port_), nullptr, nullptr, &onAccess, this,
      // First, so that the messages about the options below come to it too.
      MHD_OPTION_EXTERNAL_LOGGER, &onLibraryMessage, this, MHD_OPTION_SOCK_ADDR,
      reinterpret_cast<sockaddr*>(&storage), MHD_OPTION_THREAD_POOL_SIZE, std::max(threads, 1u),
      MHD_OPTION_CONNECTION_LIMIT, connectionLimit_, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits::kMaxConnectionIdle.count()),
      MHD_OPTION_URI_LOG_CALLBACK, &onRequestLineSeen, this, MHD_OPTION_NOTIFY_COMPLETED, &onCompletedRequest, this,
      MHD_OPTION_NOTIFY_CONNECTION, &onConnectionNotice, this, MHD_OPTION_END);
  if (!daemon) {
    int error = errno;
    throw IoError("Failed to bind to " + formatHostPort(address_, port_) +
                  (error ? std::string(": ") + std::strerror(error) : ""));
  }
  if (port_ == 0) {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    if (info) port_ = info->port;
  }
  std::lock_guard lock(mutex_);
  daemon_ = daemon;
}

void HttpServer::stop() {
  MHD_Daemon* daemon = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    daemon = daemon_;
    daemon_ = nullptr;
  }
  // The library fails when it is stopped while it takes a connection through
  // its own error answer (it finds no answer queued): the connections that
  // were answered past it close first, which takes a moment.
  for (std::int64_t end = steadyNanos() + kPastLibraryCloseNanos; pastLibrary_.load() > 0 && steadyNanos() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Handlers waiting on the network end at once; the library may not stop
  // while a connection is suspended.
  stopping_.request_stop();
  networkWorkers_.stop();
  while (!networkWorkers_.awaitEnd(std::chrono::seconds(1))) {
  }
  {
    std::lock_guard lock(mutex_);
    // Their workers never started: the library closes them unanswered.
    for (Exchange* exchange : suspended_) MHD_resume_connection(exchange->connection);
    suspended_.clear();
  }
  if (daemon) MHD_stop_daemon(daemon);
  stoppedSignal_.notify_all();
}

void HttpServer::wait() {
  std::unique_lock lock(mutex_);
  stoppedSignal_.wait(lock, [this] { return stopped_; });
}

void HttpServer::onConnection(MHD_Connection* connection, void** context, bool started) {
  try {
    if (started) {
      const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (!info) return;
      auto owned = std::make_unique<Link>(info->connect_fd);
      owned->connection = connection;
      owned->watch = &deadlines_.open(owned->socket);
      Link& link = *owned;
      *context = owned.release();
      // Over its peer's share: the library reads the end and closes it.
      if (!peers_.open(link.entry, peerKeyOf(clientAddress(connection)))) ::shutdown(link.socket, SHUT_RDWR);
      return;
    }
    std::unique_ptr<Link> link(static_cast<Link*>(*context));
    *context = nullptr;
    if (!link) return;
    if (link->headRefused) pastLibrary_.fetch_sub(1);
    leavePhases(*link);
    peers_.close(link->entry);
    deadlines_.close(*link->watch);
    // The library closes its descriptor next; the copy keeps the socket open.
    if (link->lingers) {
      int copy = ::fcntl(link->socket, F_DUPFD_CLOEXEC, 0);
      if (copy >= 0) lingering_.adopt(copy);
    }
  } catch (...) {
    // Out of memory: the connection goes without a deadline or a lingering close.
  }
}

void HttpServer::onRequestLine(MHD_Connection* connection, const char* uri) {
  Link* link = linkOf(connection);
  if (!link || !uri) return;
  peers_.requestBegins(link->entry);
  // The library stores the query's parameters next, each an entry in the
  // connection's memory; too many would exhaust it and stall the connection.
  std::string_view text(uri);
  link->target = text;
  std::size_t query = text.find('?');
  std::size_t parameters = query == std::string_view::npos ? 0 : 1 + std::count(text.begin() + query, text.end(), '&');
  if (text.size() > limits::kMaxRequestHeadBytes || parameters > limits::kMaxRequestHeadFields) {
    answerPastLibrary(*link, kHeadTooLarge);
  } else if (controlIn(text)) {
    answerPastLibrary(*link, kMalformedHead);
  } else {
    headsUnderWay.add(*link);
  }
}

// Answers past the library and shuts the write side, so that nothing the
// library might still send follows; the close lingers, so that what the
// client still sends does not reset the connection before it has read this.
// The library may still be on its way to its own answer meanwhile, and it
// must not be stopped in between (see stop()).
void HttpServer::answerPastLibrary(Link& link, const HeadRefusal& refusal) {
  if (!link.headRefused) pastLibrary_.fetch_add(1);
  link.headRefused = true;
  link.lingers = true;
  leavePhases(link);
  // A fresh connection or one whose last reply is out: the bytes fit the
  // socket's buffer.
  std::string text = refusalText(refusal);
  [[maybe_unused]] ssize_t sent = ::send(link.socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(link.socket, SHUT_WR);
}

void HttpServer::onLibraryError(unsigned status) {
  for (HttpServer::Link* link : headsUnderWay.links()) {
    // Only a connection whose head is complete reports its size.
    if (MHD_get_connection_info(link->connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE)) {
      answerPastLibrary(*link, libraryRefusal(link->connection));
      return;
    }
  }
  // Its 500 is for a chunk-size line longer than its memory, which only a
  // chunked body can bring; with one on this thread, it is that one (with
  // more, the 500 stands).
  if (status == MHD_HTTP_INTERNAL_SERVER_ERROR && chunkedBodies.links().size() == 1) {
    answerPastLibrary(*chunkedBodies.links().front(), kChunkLineTooLong);
  }
}

void HttpServer::onCompleted(MHD_Connection* connection, Exchange* exchange) {
  bool large = exchange && exchange->large;
  delete exchange;
  // The last large exchange of a burst hands the free memory back.
  if (large && largeExchanges_.fetch_sub(1) == 1) ::malloc_trim(0);
  if (Link* link = linkOf(connection)) {
    leavePhases(*link);
    deadlines_.awaitNextHead(*link->watch);
    peers_.requestEnded(link->entry);
  }
}

int HttpServer::onRequest(MHD_Connection* connection, const char* url, const char* method, const char* version,
                          const char* uploadData, std::size_t* uploadSize, void** context) {
  auto* exchange = static_cast<Exchange*>(*context);
  if (!exchange) {
    Link* link = linkOf(connection);
    if (link) headsUnderWay.remove(*link);
    if (link && !headAccepted(connection, *link)) return MHD_NO;
    exchange = beginExchange(connection, link, url, method, version);
    if (!exchange) return MHD_NO;
    *context = exchange;
    // Answered at once, before the body is asked for or read; then closed.
    if (exchange->refusal) {
      exchange->stage = Exchange::Stage::Refused;
      exchange->response = refusalResponse(*exchange->refusal);
      return reply(*exchange);
    }
    // Refused from the head: answered before the body is asked for or read.
    if (exchange->request.bodyTooLarge) {
      exchange->stage = Exchange::Stage::Refused;
      return dispatch(*exchange);
    }
    if (link && exchange->request.headers.get("Transfer-Encoding")) chunkedBodies.add(*link);
    return MHD_YES;
  }
  if (*uploadSize > 0) {
    std::size_t size = *uploadSize;
    *uploadSize = 0;
    return receive(*exchange, uploadData, size);
  }
  switch (exchange->stage) {
    case Exchange::Stage::Collecting:
    case Exchange::Stage::Discarding: return dispatch(*exchange);
    case Exchange::Stage::Ready: return reply(*exchange);
    case Exchange::Stage::Running: return MHD_NO;  // resumed by stop(): closed unanswered
    case Exchange::Stage::Refused:
    case Exchange::Stage::Replied: return MHD_YES;
  }
  return MHD_NO;
}

bool HttpServer::headAccepted(MHD_Connection* connection, Link& link) {
  if (link.headRefused) return false;
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
  int fields = MHD_get_connection_values(
      connection, static_cast<MHD_ValueKind>(MHD_HEADER_KIND | MHD_COOKIE_KIND | MHD_GET_ARGUMENT_KIND), nullptr,
      nullptr);
  if ((info && info->header_size > limits::kMaxRequestHeadBytes) ||
      static_cast<std::size_t>(fields) > limits::kMaxRequestHeadFields) {
    answerPastLibrary(link, kHeadTooLarge);
    return false;
  }
  return true;
}

HttpServer::Exchange* HttpServer::beginExchange(MHD_Connection* connection, Link* link, const char* url,
                                                const char* method, const char* version) {
  try {
    auto exchange = std::make_unique<Exchange>();
    exchange->connection = connection;
    exchange->link = link;
    // Until the handler has it, the body must come in time.
    if (link) deadlines_.awaitBody(*link->watch);
    HttpRequest& request = exchange->request;
    request.method = method ? method : "";
    request.path = url && *url ? url : "/";
    LaidOutHead laidOut;
    CollectedHead collected{.request = &request, .fields = &laidOut.fields};
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectHeader, &collected);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collectQuery, &request);
    const MHD_ConnectionInfo* size = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (method && size && link) {
      laidOut.bytes = std::string_view(method, size->header_size);
      laidOut.target = link->target;
      laidOut.version = version;
    }
    exchange->refusal = refusalOf(request);
    if (!exchange->refusal && !headAccountedFor(laidOut)) exchange->refusal = kMalformedHead;
    if (exchange->refusal) return exchange.release();
    request.peerAddress = peerAddress(connection);
    request.stopToken = stopping_.get_token();
    applyForwardedHeaders(request, address_, port_);
    exchange->plan = handler_.plan(request);
    std::optional<std::uint64_t> declared = declaredBodyLength(request);
    request.bodyTooLarge = declared && *declared > exchange->plan.maxBodyBytes;
    return exchange.release();
  } catch (...) {
    return nullptr;  // out of memory, or a handler that broke its promise: the library closes the connection
  }
}

int HttpServer::receive(Exchange& exchange, const char* data, std::size_t size) {
  std::string& body = exchange.request.body;
  if (exchange.stage == Exchange::Stage::Collecting && size > exchange.plan.maxBodyBytes - body.size()) {
    // Without a declared length the limit holds as the body arrives. The
    // library takes a reply only before the body or after its end, so the
    // rest is dropped as it comes, up to a bound.
    exchange.request.bodyTooLarge = true;
    std::string().swap(body);
    exchange.stage = Exchange::Stage::Discarding;
  }
  if (exchange.stage == Exchange::Stage::Discarding) {
    exchange.discarded += size;
    return exchange.discarded <= limits::kMaxDiscardedBodyBytes ? MHD_YES : MHD_NO;
  }
  body.append(data, size);
  if (exchange.link) deadlines_.bodyArrived(*exchange.link->watch, size);
  if (!exchange.large && body.size() >= kLargeBodyBytes) {
    exchange.large = true;
    largeExchanges_.fetch_add(1);
  }
  return MHD_YES;
}

int HttpServer::dispatch(Exchange& exchange) {
  if (exchange.link) {
    chunkedBodies.remove(*exchange.link);
    RequestDeadlines::handlerRuns(*exchange.link->watch);
  }
  // A refused body is answered without waiting, on this thread.
  bool offPool = exchange.plan.waitsOnNetwork && !exchange.request.bodyTooLarge;
  std::unique_lock lock(mutex_);
  if (!offPool || stopped_) {
    lock.unlock();
    serve(exchange);
    return reply(exchange);
  }
  exchange.stage = Exchange::Stage::Running;
  MHD_suspend_connection(exchange.connection);
  suspended_.insert(&exchange);
  lock.unlock();
  bool queued = false;
  try {
    queued = networkWorkers_.submit([this, target = &exchange](std::stop_token) { runSuspended(target); });
  } catch (...) {
  }
  if (!queued) {
    lock.lock();
    bool mine = suspended_.erase(&exchange) != 0;
    lock.unlock();
    // Not mine: stop() has resumed it, and it closes unanswered.
    if (mine) {
      serve(exchange);
      exchange.stage = Exchange::Stage::Ready;
      MHD_resume_connection(exchange.connection);
    }
  }
  return MHD_YES;
}

void HttpServer::runSuspended(Exchange* exchange) {
  serve(*exchange);
  exchange->stage = Exchange::Stage::Ready;
  {
    std::lock_guard lock(mutex_);
    suspended_.erase(exchange);
  }
  MHD_resume_connection(exchange->connection);
}

void HttpServer::serve(Exchange& exchange) {
  HttpRequest& request = exchange.request;
  HttpResponse& response = exchange.response;
  try {
    handler_.service(request, response);
  } catch (...) {
    // Last resort: handlers answer their own failures.
    console::err("HTTP handler failed (" + request.method + " " + request.path + ")");
    response = HttpResponse();
    response.status = 500;
    response.setContentType("text/plain;charset=utf-8");
    response.body = "Internal server error";
  }
}

int HttpServer::reply(Exchange& exchange) {
  // A reply before the body closes the connection, which then lingers.
  if (exchange.link && exchange.stage == Exchange::Stage::Refused) exchange.link->lingers = true;
  exchange.stage = Exchange::Stage::Replied;
  const HttpResponse& response = exchange.response;
  // The exchange keeps the body until the library reports completion.
  MHD_Response* queued = MHD_create_response_from_buffer(
      response.body.size(), const_cast<char*>(response.body.data()), MHD_RESPMEM_PERSISTENT);
  if (!queued) return MHD_NO;
  for (const auto& [name, value] : response.headers.fields()) {
    MHD_add_response_header(queued, name.c_str(), value.c_str());
  }
  MHD_Result result = MHD_queue_response(exchange.connection, static_cast<unsigned>(response.status), queued);
  MHD_destroy_response(queued);
  if (exchange.link) deadlines_.awaitReply(*exchange.link->watch, response.body.size());
  return result;
}

}  // namespace tidecaster
