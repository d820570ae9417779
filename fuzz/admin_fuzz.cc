// Any request: the admin handler answers it with a known status, the security
// headers and, for JSON replies, a document the codec reads back; a body is
// read only as far as the handler's plan allows. Input: the
// first byte picks an open or a password-protected interface, then
// "METHOD PATH", header lines, an empty line and the body.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "admin/admin_servlet.h"
#include "core/json_codec.h"
#include "net/forwarded_headers.h"

namespace {

using namespace tidecaster;

struct Interface {
  Interface() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tidecaster-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    directory = pattern;
    store = std::make_unique<ConfigStore>(directory / "tidecaster.json");
    auto fixed = [] { return std::int64_t{1'700'000'000'000}; };
    poller = std::make_unique<FeedPoller>(*store, Clock(fixed, fixed));
    open = std::make_unique<AdminServlet>(*store, *poller, std::nullopt, "box.lan");
    // A password no seed holds: a found one would open a session per run.
    guarded = std::make_unique<AdminServlet>(*store, *poller, "7f3a-not-in-any-seed-c91e");
  }
  ~Interface() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  std::filesystem::path directory;
  std::unique_ptr<ConfigStore> store;
  std::unique_ptr<FeedPoller> poller;
  std::unique_ptr<AdminServlet> open;
  std::unique_ptr<AdminServlet> guarded;
};

std::string_view takeLine(std::string_view& text) {
  std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Interface interface;
  static const std::set<int> kStatuses = {200, 400, 401, 403, 404, 405, 412, 413, 415, 429, 500, 502};
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  AdminServlet& servlet = data[0] & 1 ? *interface.guarded : *interface.open;

  HttpRequest request;
  std::string_view first = takeLine(text);
  std::size_t space = first.find(' ');
  request.method = std::string(first.substr(0, space));
  request.path = space == std::string_view::npos ? "/" : std::string(first.substr(space + 1));
  for (std::string_view line = takeLine(text); !line.empty(); line = takeLine(text)) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.add(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
  }
  request.peerAddress = "127.0.0.1";
  applyForwardedHeaders(request, "127.0.0.1", 28215);

  // As the server does: the plan decides from the head how much body is read.
  HttpHandler::Plan plan = servlet.plan(request);
  if (text.size() > plan.maxBodyBytes) {
    request.bodyTooLarge = true;
  } else {
    request.body = std::string(text);
  }
  HttpResponse response;
  servlet.service(request, response);
  check(kStatuses.count(response.status) == 1);
  check(response.headers.get("Content-Security-Policy").has_value());
  check(response.headers.get("X-Content-Type-Options") == "nosniff");
  if (response.headers.get("Content-Type") == "application/json;charset=utf-8") {
    try {
      JsonCodec::parse(response.body);
    } catch (...) {
      std::abort();
    }
  }
  return 0;
}
