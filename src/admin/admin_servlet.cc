/*
 * Answers the HTTP requests of the admin interface. plan() judges a request by its head and says
 * how much body may be read; service() then sets the security headers, calls route() and turns any
 * escaping exception into a 500. route() serves the open paths and sign-in first, and passes the
 * rest to serveWithSession() only when the request is authenticated. Whether passwordHash_ is set
 * decides the mode: without it the Host header is checked instead. The handlers work on the shared
 * configuration store and poller, and reply through the small JSON and resource writers at the
 * end.
 */
#include "admin/admin_servlet.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "admin/embedded_files.h"
#include "admin/local_host.h"
#include "core/file_descriptor.h"
#include "core/file_util.h"
#include "core/console.h"
#include "core/error.h"
#include "core/hash.h"
#include "core/json_codec.h"
#include "net/if_match.h"

namespace tidecaster {
namespace {

// Runs before routing, so these are defaults that a handler may replace, and again when service()
// starts a fresh response after an exception.
void setSecurityHeaders(HttpResponse& response) {
  response.headers.set("Cache-Control", "no-store");
  response.headers.set("X-Content-Type-Options", "nosniff");
  response.headers.set("X-Frame-Options", "DENY");
  response.headers.set("Referrer-Policy", "no-referrer");
  response.headers.set("Content-Security-Policy",
                       "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                       "frame-ancestors 'none'; base-uri 'none'; form-action 'self'");
}

// Pairs the path a client asks for with the name under which embeddedFile() finds the bytes; the
// two may differ, as for the favicon.
struct OpenFile {
  std::string_view path;
  std::string_view resource;
  std::string_view contentType;
};

// Served to anyone, signed in or not.
constexpr OpenFile kOpenFiles[] = {
    {"/favicon.ico", "/tidecaster.ico", "image/x-icon"},
    {"/style.css", "/admin/style.css", "text/css"},
    {"/login.js", "/admin/login.js", "text/javascript"},
    {AdminServlet::kLicencePath, "/libpng-LICENSE.txt", "text/plain"},
};

constexpr std::string_view kIconPrefix = "/res/";

// The routes that take a body, with what the server may read of it.
struct BodyRoute {
  std::string_view method;
  std::string_view path;
  std::size_t maxBodyBytes;
  // False for /login alone, which has to work before a session exists.
  bool needsSession;
  // True for the routes whose handlers make the poller do a test send or a title look-up.
  bool waitsOnNetwork;
};

// A new route that takes a body needs an entry here besides its branch in the routing code;
// otherwise plan() gives it only the default Plan.
constexpr BodyRoute kBodyRoutes[] = {
    {.method = "POST", .path = "/login", .maxBodyBytes = AdminServlet::kMaxSignInBodyBytes,
     .needsSession = false, .waitsOnNetwork = false},
    {.method = "PUT", .path = "/api/config", .maxBodyBytes = AdminServlet::kMaxBodyBytes,
     .needsSession = true, .waitsOnNetwork = false},
    {.method = "PUT", .path = "/api/settings", .maxBodyBytes = AdminServlet::kMaxBodyBytes,
     .needsSession = true, .waitsOnNetwork = false},
    {.method = "POST", .path = "/api/test-send", .maxBodyBytes = AdminServlet::kMaxBodyBytes,
     .needsSession = true, .waitsOnNetwork = true},
    {.method = "POST", .path = "/api/feed-title", .maxBodyBytes = AdminServlet::kMaxBodyBytes,
     .needsSession = true, .waitsOnNetwork = true},
};

// 64 lowercase hexadecimal digits and ".png": nothing else reaches the disk.
bool isIconFileName(std::string_view name) {
  // 68 is 64 digits plus the 4 characters of ".png". With the digits checked, an accepted name
  // cannot contain "/" or "..".
  return name.size() == 68 && name.ends_with(".png") && isSha256Hex(name.substr(0, 64));
}

// HEAD is routed as GET: the server sends the reply's head alone, with the
// length of the body it leaves out, so that every GET route answers HEAD
// alike (status, type, length, cache rules, session renewal).
std::string_view routeMethod(const HttpRequest& request) {
  // Both branches are made views on purpose: mixing the literal with the std::string would create
  // a temporary string and return a view of freed memory. The view of request.method is valid only
  // while the request lives.
  return request.method == "HEAD" ? std::string_view("GET") : std::string_view(request.method);
}

// Supplies the Allow header of the 405 reply, so it must be kept in step with the branches of
// serveWithSession().
std::string_view allowedMethods(std::string_view path) {
  if (path == "/api/config" || path == "/api/settings") return "GET, HEAD, PUT";
  if (path == "/api/test-send" || path == "/api/feed-title") return "POST";
  return "GET, HEAD";
}

}  // namespace

AdminServlet::AdminServlet(ConfigStore& store, FeedPoller& poller, std::optional<std::string> password,
                           std::string bindAddress, Clock clock)
    : store_(store), poller_(poller), bindAddress_(std::move(bindAddress)), clock_(std::move(clock)) {
  if (password) {
    // The presence of this hash is what marks the interface as password-protected, and it must be
    // taken before the text is wiped below.
    passwordHash_ = sha256Hex(*password);
    // The text itself is not kept.
    OPENSSL_cleanse(password->data(), password->size());
    // Exists only when there is a password, so code that uses browsers_ must not run in open mode.
    browsers_.emplace(store_.browsersPath(), clock_());
  }
}

// Grants a body allowance only when the host, the session where one is needed, and the headers all
// pass. On a refusal or an unlisted route it returns the default Plan and writes no reply; that is
// left to service().
HttpHandler::Plan AdminServlet::plan(const HttpRequest& head) {
  for (const BodyRoute& route : kBodyRoutes) {
    if (head.method != route.method || head.path != route.path) continue;
    // The session is only looked at here; service() renews it.
    if (!hostAllowed(head) || (route.needsSession && !holdsSession(head)) || headRefusal(head)) return {};
    return {.maxBodyBytes = route.maxBodyBytes, .waitsOnNetwork = route.waitsOnNetwork};
  }
  return {};
}

// With a password every Host value passes. Without one the header must be present and name a local
// host, so a missing Host is refused too.
bool AdminServlet::hostAllowed(const HttpRequest& request) const {
  if (passwordHash_) return true;
  // An open interface must not answer a page that reached it through a name
  // of its own (DNS rebinding).
  std::optional<std::string> host = request.headers.get("Host");
  return host && isLocalHostHeader(*host, bindAddress_);
}

void AdminServlet::service(HttpRequest& request, HttpResponse& response) {
  setSecurityHeaders(response);
  try {
    route(request, response);
  } catch (const std::exception& e) {
    // Answered here rather than by the server so that the reply keeps the
    // security headers.
    console::err("Admin request failed (" + request.method + " " + request.path + "): " + messageOrNull(e));
    // A handler may have set headers or part of a body before it threw, such as the public
    // Cache-Control of an icon. Starting over drops all of that, which is why the security headers
    // are set again.
    response = HttpResponse();
    setSecurityHeaders(response);
    error(response, 500, "Internal server error");
  }
}

// The order of the steps is the access rule: whatever stands above the authenticated() test is
// reachable without a session, and whatever belongs behind it must stay below.
void AdminServlet::route(HttpRequest& request, HttpResponse& response) {
  if (!hostAllowed(request)) {
    error(response, 403, "Host not allowed");
    return;
  }
  // Changed in the request itself, so that the later comparisons with "/" hold for an empty path
  // as well.
  if (request.path.empty()) request.path = "/";
  confirmBrowser(request);
  const std::string& path = request.path;
  std::string_view method = routeMethod(request);
  if (method == "GET") {
    for (const OpenFile& file : kOpenFiles) {
      if (path == file.path) {
        resource(response, file.resource, file.contentType);
        return;
      }
    }
  }
  if (method == "POST" && path == "/login") {
    login(request, response);
    return;
  }
  if (method == "POST" && path == "/logout") {
    logout(request, response);
    return;
  }
  // With a public URL set, icons are served without a session. Otherwise the request falls through
  // to the session check, and serveWithSession() serves the icon under the default no-store.
  if (method == "GET" && path.starts_with(kIconPrefix) && !store_.get()->publicUrl().empty()) {
    // Replaces the no-store from setSecurityHeaders(); 86400 seconds are one day.
    response.headers.set("Cache-Control", "public, max-age=86400");
    feedIcon(response, std::string_view(path).substr(kIconPrefix.size()));
    return;
  }
  if (!authenticated(request)) {
    // The login page is served at "/" itself, without a redirect; the same address gives
    // index.html once the request is authenticated.
    if (method == "GET" && path == "/") {
      resource(response, "/admin/login.html", "text/html");
    } else {
      error(response, 401, "Authentication required");
    }
    return;
  }
  serveWithSession(request, response);
}

// Does not check the session itself, so it may be called only after authenticated() has passed. An
// unknown path gives 404 for GET and HEAD, but 405 for other methods.
void AdminServlet::serveWithSession(HttpRequest& request, HttpResponse& response) {
  const std::string& path = request.path;
  std::string_view method = routeMethod(request);
  if (method == "GET") {
    if (path.starts_with(kIconPrefix)) {
      feedIcon(response, std::string_view(path).substr(kIconPrefix.size()));
    } else if (path == "/api/config") {
      // Version and configuration come from one call, so the ETag belongs to the document sent
      // even if a save happens meanwhile.
      ConfigStore::Versioned stored = store_.current();
      versionedJson(response, stored.version, stored.config->toJson());
    } else if (path == "/api/settings") {
      ConfigStore::Versioned stored = store_.current();
      versionedJson(response, stored.version, settings(*stored.config));
    } else if (path == "/api/status") {
      json(response, 200, poller_.status());
    } else if (path == "/api/session") {
      Json session = Json::object();
      session.append("passwordProtected", passwordHash_.has_value());
      json(response, 200, session);
    } else if (path == "/api/entries") {
      browse(request, response);
    } else if (path == "/api/deliveries") {
      deliveries(request, response);
    } else if (path == "/") {
      resource(response, "/admin/index.html", "text/html");
    } else if (path == "/app.js") {
      resource(response, "/admin/app.js", "text/javascript");
    } else {
      error(response, 404, "Not found");
    }
    return;
  }
  if (method == "PUT" && path == "/api/config") {
    save(request, response);
  } else if (method == "PUT" && path == "/api/settings") {
    saveSettings(request, response);
  } else if (method == "POST" && path == "/api/test-send") {
    testSend(request, response);
  } else if (method == "POST" && path == "/api/feed-title") {
    feedTitle(request, response);
  } else {
    response.headers.set("Allow", std::string(allowedMethods(path)));
    error(response, 405, "Method not allowed");
  }
}

// Sets status, type and body but leaves the other headers alone, so an ETag or Allow set before
// the call is kept.
void AdminServlet::json(HttpResponse& response, int status, const Json& tree) {
  response.status = status;
  response.setContentType("application/json;charset=utf-8");
  response.body.clear();
  JsonCodec::write(tree, response.body);
}

// The client can send this ETag back in If-Match, where storeIfMatching() compares it with a tag
// made the same way.
void AdminServlet::versionedJson(HttpResponse& response, std::string_view version, const Json& document) {
  response.headers.set("ETag", strongEntityTag(version));
  json(response, 200, document);
}

// For text that is already JSON; it is copied into the body as it is, without any check.
void AdminServlet::writtenJson(HttpResponse& response, int status, std::string_view text) {
  response.status = status;
  response.setContentType("application/json;charset=utf-8");
  response.body.assign(text);
}

// Writes a reply such as {"error":"Not found"} over any earlier status and body. It does not end
// the request, so callers have to return after it.
void AdminServlet::error(HttpResponse& response, int status, const std::string& message) {
  Json body = Json::object();
  body.append("error", message);
  json(response, status, body);
}

void AdminServlet::resource(HttpResponse& response, std::string_view name, std::string_view contentType) {
  std::optional<std::string_view> bytes = embeddedFile(name);
  // The names come from this program and not from the client, so a missing one is a server error
  // (500) and not a 404.
  if (!bytes) {
    console::err("Missing admin resource: " + std::string(name));
    error(response, 500, "Admin resource is missing");
    return;
  }
  std::string type(contentType);
  // "text/css" becomes "text/css;charset=utf-8", while "image/x-icon" stays as it is.
  if (type.starts_with("text/")) type += ";charset=utf-8";
  response.setContentType(std::move(type));
  response.body.assign(*bytes);
}

void AdminServlet::feedIcon(HttpResponse& response, std::string_view name) {
  if (!isIconFileName(name)) {
    error(response, 404, "Not found");
    return;
  }
  std::filesystem::path file = store_.resourceDirectory() / std::string(name);
  // A symbolic link counts as missing; a FIFO must not block the open.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    // O_NOFOLLOW makes open() fail with ELOOP when the name is a symbolic link. Errors outside
    // these three, such as missing permission, are thrown and become a 500 in service().
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) {
      error(response, 404, "Not found");
      return;
    }
    files::failWithErrno("Cannot open", file, errno);
  }
  struct stat info {};
  // Inspects the open descriptor and not the path, so type and size belong to the very file read
  // below, even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) files::failWithErrno("Cannot inspect", file, errno);
  // Nothing but a regular file of an icon's size was written by the cache.
  if (!S_ISREG(info.st_mode) || info.st_size > kMaxIconFileBytes) {
    error(response, 404, "Not found");
    return;
  }
  response.setContentType("image/png");
  // The limit is passed again because the file can still grow after fstat().
  response.body = files::readOpenFile(fd.get(), file, kMaxIconFileBytes);
}

}  // namespace tidecaster
