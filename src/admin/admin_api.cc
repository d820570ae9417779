// The JSON API of the admin interface: the request-body rules and the
// handlers behind the /api/ routes.
#include <climits>

#include "admin/admin_servlet.h"
#include "core/console.h"
#include "core/error.h"
#include "core/json_codec.h"
#include "core/text.h"
#include "core/uri.h"
#include "net/host_port.h"
#include "net/if_match.h"
#include "poller/limits.h"

namespace tidecaster {
namespace {

// Empty, or only the white space that JSON allows between tokens.
bool isJsonSpaceOnly(std::string_view bytes) {
  return bytes.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Cuts off the parameters and folds the case: "Application/JSON;charset=utf-8" becomes
// "application/json". Without a semicolon find() gives npos, and substr() keeps the whole text.
std::string mediaType(std::string_view contentType) {
  return asciiLower(trimControl(contentType.substr(0, contentType.find(';'))));
}

// A decimal 32-bit signed integer with an optional sign.
std::optional<std::int64_t> parseInt32(std::string_view text) {
  std::optional<std::int64_t> value = parseInteger(text);
  // The range is tested on the 64-bit value, so 2147483648 is refused instead of wrapping to a
  // negative number.
  if (!value || *value < INT_MIN || *value > INT_MAX) return std::nullopt;
  return value;
}

// An object with exactly these members, each holding text.
bool hasTextMembers(const Json& tree, std::initializer_list<std::string_view> names) {
  // The size test is what refuses extra members: a body with "url" and one more member has size 2
  // against a single name.
  if (!tree.isObject() || tree.size() != names.size()) return false;
  for (std::string_view name : names) {
    const Json* value = tree.find(name);
    if (!value || !value->isString()) return false;
  }
  return true;
}

// Used by browse() both for numbers that do not parse and for numbers the poller refuses, so the
// two cases get the same reply.
std::string entriesPagingError() {
  return "Invalid pagination: offset must be nonnegative and limit must be between 1 and " +
         std::to_string(limits::kMaxPageItems);
}

}  // namespace

// Compares scheme, host and port one by one with what the request arrived on. An "Origin: null"
// header parses as a path without an authority and is therefore refused.
bool AdminServlet::sameOrigin(std::string_view origin, const HttpRequest& request) {
  std::optional<Uri> uri = Uri::tryParse(origin);
  if (!uri || !uri->authority) return false;
  // The authority is read by the same rules as the Host header it is
  // compared with.
  std::optional<HostPort> hostPort = parseHostPort(*uri->authority);
  if (!hostPort) return false;
  std::string scheme = uri->scheme ? asciiLower(*uri->scheme) : "";
  int port = hostPort->port.value_or(scheme == "https" ? 443 : scheme == "http" ? 80 : -1);
  return equalsIgnoreAsciiCase(scheme, request.scheme) && equalsIgnoreAsciiCase(hostPort->host, request.serverName) &&
         port == request.serverPort;
}

// Needs nothing but the headers, so plan() can ask before a body is read and readBody() can ask
// again to write the reply. A missing Origin passes, but a missing Content-Type does not. An HTML
// form cannot send application/json, so a plain form post from another site is refused even
// without an Origin.
std::optional<AdminServlet::Refusal> AdminServlet::headRefusal(const HttpRequest& request) {
  std::optional<std::string> origin = request.headers.get("Origin");
  if (origin && !sameOrigin(*origin, request)) return Refusal{403, "Cross-origin requests are not allowed"};
  std::optional<std::string> contentType = request.headers.get("Content-Type");
  if (!contentType || mediaType(*contentType) != "application/json") {
    return Refusal{415, "Content-Type must be application/json"};
  }
  return std::nullopt;
}

// When this returns nullopt the error reply is already written, and the caller must simply return.
// The checks run from the headers to the size to the content, so a body is parsed only after the
// rest has passed.
std::optional<Json> AdminServlet::readBody(HttpRequest& request, HttpResponse& response) {
  if (std::optional<Refusal> refusal = headRefusal(request)) {
    error(response, refusal->status, std::string(refusal->message));
    return std::nullopt;
  }
  // The server read no more than the route's limit (plan).
  if (request.bodyTooLarge) {
    error(response, 413, "Request body is too large");
    return std::nullopt;
  }
  // Tested before parsing so that an empty body gets its own message instead of a parser error.
  if (isJsonSpaceOnly(request.body)) {
    error(response, 400, "JSON body is required");
    return std::nullopt;
  }
  try {
    return JsonCodec::parse(request.body);
  } catch (const IoError& e) {
    error(response, 400, messageOrNull(e));
    return std::nullopt;
  }
}

// Reads a body that holds one text member and nothing else. The "missing" message answers every
// wrong shape, including a number in place of text or an extra member. The caller gets what
// validate returns, not the raw text.
std::optional<std::string> AdminServlet::readUrl(HttpRequest& request, HttpResponse& response,
                                                 std::string_view member, const std::string& missing,
                                                 std::string (*validate)(std::string_view)) {
  std::optional<Json> body = readBody(request, response);
  if (!body) return std::nullopt;
  if (!hasTextMembers(*body, {member})) {
    error(response, 400, missing);
    return std::nullopt;
  }
  try {
    // find() cannot give null here, because hasTextMembers() has just found the member.
    return validate(body->find(member)->asString());
  } catch (const ArgumentError& e) {
    error(response, 400, messageOrNull(e));
    return std::nullopt;
  }
}

// Builds the reply for both reading and saving /api/settings, so the two have the same shape.
Json AdminServlet::settings(const AppConfig& config) {
  Json document = Json::object();
  document.append("publicUrl", config.publicUrl());
  return document;
}

// Runs one update of the stored configuration under the request's If-Match condition. A result
// means it was stored. Otherwise the reply is already written: 400 for a malformed condition, 412
// for a version that does not match, 500 when the store throws.
std::optional<ConfigStore::Versioned> AdminServlet::storeIfMatching(const HttpRequest& request, HttpResponse& response,
                                                                    const ConfigStore::Update& update,
                                                                    std::string_view failureLog,
                                                                    std::string_view failureReply) {
  std::optional<IfMatch> condition;
  try {
    condition = IfMatch::of(request.headers);
  } catch (const ArgumentError& e) {
    error(response, 400, messageOrNull(e));
    return std::nullopt;
  }
  ConfigStore::Precondition precondition;
  // Without a condition the precondition stays default-constructed, and no version is compared
  // here.
  if (condition) {
    // The version is wrapped by strongEntityTag(), as versionedJson() does for the ETag header, so
    // that both sides of the comparison have the same form.
    precondition = [&](std::string_view version) { return condition->matches(strongEntityTag(version)); };
  }
  std::optional<ConfigStore::Versioned> stored;
  try {
    // Compared and written under the store's lock: a save that another one
    // overtakes between the two finds the version changed.
    stored = store_.update(update, precondition);
  } catch (const std::exception& e) {
    // The details go to the console only; the client gets the fixed failureReply text.
    console::err(std::string(failureLog) + messageOrNull(e));
    error(response, 500, std::string(failureReply));
    return std::nullopt;
  }
  if (!stored) error(response, 412, std::string(kChangedSinceReadMessage));
  return stored;
}

// The body is fully parsed and validated before the store is touched, so a bad document changes
// nothing. The reply carries the stored configuration with its new ETag, which the client can use
// as the condition of its next save.
void AdminServlet::save(HttpRequest& request, HttpResponse& response) {
  std::optional<Json> body = readBody(request, response);
  if (!body) return;
  AppConfig parsed;
  try {
    parsed = AppConfig::parse(*body);
  } catch (const ArgumentError& e) {
    error(response, 400, messageOrNull(e));
    return;
  }
  // The member's presence decides, not its value: a body without "publicUrl" keeps the stored one,
  // while an accepted empty value replaces it.
  bool replacesPublicUrl = body->contains("publicUrl");
  // The kept public URL is read under the store's lock, so a settings save
  // running at the same time is not undone.
  std::optional<ConfigStore::Versioned> stored = storeIfMatching(
      request, response,
      [&](const AppConfig& current) {
        // Feeds and webhooks come from the request either way; only the public URL may come from
        // the current configuration.
        if (replacesPublicUrl) return parsed;
        return AppConfig(parsed.feeds(), parsed.webhooks(), current.publicUrl());
      },
      "Configuration save failed: ", "Unable to persist configuration; see server log");
  if (stored) versionedJson(response, stored->version, stored->config->toJson());
}

// Starts from the configuration that the store hands to the update, so feeds and webhooks saved
// since the client last read them are kept.
void AdminServlet::saveSettings(HttpRequest& request, HttpResponse& response) {
  std::optional<std::string> publicUrl =
      readUrl(request, response, "publicUrl", "Provide a publicUrl string", AppConfig::validatePublicUrl);
  if (!publicUrl) return;
  std::optional<ConfigStore::Versioned> stored = storeIfMatching(
      request, response, [&](const AppConfig& current) { return current.withPublicUrl(*publicUrl); },
      "Settings save failed: ", "Unable to persist settings; see server log");
  if (stored) versionedJson(response, stored->version, settings(*stored->config));
}

void AdminServlet::browse(HttpRequest& request, HttpResponse& response) {
  std::optional<std::string> offsetText = request.queryParameter("offset");
  std::optional<std::string> limitText = request.queryParameter("limit");
  // An absent parameter takes the default, while one that does not parse becomes nullopt:
  // "limit=abc" is answered with 400, not read as 50.
  std::optional<std::int64_t> offset = offsetText ? parseInt32(*offsetText) : 0;
  std::optional<std::int64_t> limit = limitText ? parseInt32(*limitText) : 50;
  if (!offset || !limit) {
    error(response, 400, entriesPagingError());
    return;
  }
  std::shared_ptr<const std::string> page;
  try {
    // The page arrives as finished JSON text, so it goes out through writtenJson() without
    // building a tree. Numbers that parse but are out of range end in the catch below.
    page = poller_.entriesText(*offset, *limit, request.queryParameter("feedUrl"));
  } catch (const ArgumentError&) {
    error(response, 400, entriesPagingError());
    return;
  }
  writtenJson(response, 200, *page);
}

void AdminServlet::deliveries(HttpRequest& request, HttpResponse& response) {
  std::optional<std::string> offsetText = request.queryParameter("offset");
  std::optional<std::string> limitText = request.queryParameter("limit");
  std::optional<std::int64_t> offset = offsetText ? parseInt32(*offsetText) : 0;
  std::optional<std::int64_t> limit = limitText ? parseInt32(*limitText) : 25;
  if (!offset || !limit) {
    error(response, 400, "offset and limit must be integers");
    return;
  }
  std::optional<std::string> webhookUrl = request.queryParameter("webhookUrl");
  // An empty "webhookUrl=" means no filter, the same as leaving the parameter out.
  if (webhookUrl && webhookUrl->empty()) webhookUrl.reset();
  // Only the exact text "true" turns the filter on; "1", "TRUE" or an absent parameter leaves it
  // off.
  bool failedOnly = request.queryParameter("failed") == "true";
  Json page;
  try {
    page = poller_.deliveries(*offset, *limit, webhookUrl, failedOnly);
  } catch (const ArgumentError& e) {
    error(response, 400, messageOrNull(e));
    return;
  }
  json(response, 200, page);
}

// A malformed URL is answered with 400 by readUrl(). Once the look-up has begun, any exception
// becomes a 502 that carries its text. The request's stop token goes along to the poller.
void AdminServlet::feedTitle(HttpRequest& request, HttpResponse& response) {
  std::optional<std::string> url =
      readUrl(request, response, "url", "Provide a feed URL string", AppConfig::validateUrl);
  if (!url) return;
  std::string title;
  try {
    title = poller_.feedTitle(*url, request.stopToken);
  } catch (const std::exception& e) {
    std::string text = errorText(e);
    console::err("Feed title lookup failed (" + *url + "): " + text);
    error(response, 502, "Unable to look up feed title: " + text);
    return;
  }
  Json reply = Json::object();
  reply.append("title", title);
  json(response, 200, reply);
}

// The order of the handlers decides the status: ArgumentError is caught first and means a bad
// request (400), and whatever else the send throws is reported as 502.
void AdminServlet::testSend(HttpRequest& request, HttpResponse& response) {
  std::optional<Json> body = readBody(request, response);
  if (!body) return;
  if (!hasTextMembers(*body, {"entryId", "webhookUrl"})) {
    error(response, 400, "Provide entryId and webhookUrl strings");
    return;
  }
  Json result;
  try {
    result = poller_.testSend(body->find("entryId")->asString(), body->find("webhookUrl")->asString(),
                              request.stopToken);
  } catch (const ArgumentError& e) {
    error(response, 400, messageOrNull(e));
    return;
  } catch (const std::exception& e) {
    std::string text = errorText(e);
    console::err("Test send failed: " + text);
    error(response, 502, "Test send failed: " + text);
    return;
  }
  json(response, 200, result);
}

}  // namespace tidecaster
