// One import: pages, manifests and candidates of a feed, each failure kept
// as a note, until one icon is written.
#include "icons/icon_import.h"

#include <algorithm>
#include <chrono>

#include "core/error.h"
#include "core/json_codec.h"
#include "core/text.h"
#include "icons/charset_text.h"
#include "icons/limits.h"
#include "icons/unicode_chars.h"

namespace tidecaster {
namespace {

// Carries one import from the site lookup to a stored icon. The site's page comes first, then the
// root page of the feed's host, then well-known favicon addresses; the first candidate that
// decodes and is stored ends the import. One Attempt goes through all these stages, so the tried
// addresses, the download count and the notes span the whole import. An ordinary failure becomes a
// note and the next candidate follows, while InterruptedError passes through every handler. When
// nothing could be stored, the notes become the text of the final IoError.
constexpr std::string_view kPageAccept = "text/html, application/xhtml+xml;q=0.9, */*;q=0.1";
constexpr std::string_view kManifestAccept = "application/manifest+json, application/json;q=0.9, */*;q=0.1";
constexpr std::size_t kChunk = 8192;

std::string httpStatusText(int status) { return "HTTP " + std::to_string(status); }

// The address as sent: characters beyond ASCII (which a URI may hold as they
// are) go as escapes of their UTF-8 bytes.
std::string requestUrl(const Uri& uri) { return IconDiscovery::encode(uri.toString()); }

bool containsUri(const std::vector<Uri>& uris, const Uri& uri) {
  return std::find(uris.begin(), uris.end(), uri) != uris.end();
}

// An empty or whitespace-only manifest is a document without icons.
bool isJsonBlank(std::string_view body) {
  return body.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string joined(const std::vector<std::string>& notes) {
  std::string text;
  for (const std::string& note : notes) {
    if (!text.empty()) text += "; ";
    text += note;
  }
  return text;
}

}  // namespace

FeedIcons::Attempt::Attempt(const FeedIcons& owner, std::string feedUrl, std::optional<IpEndpoint> feedAddress,
                            std::stop_token stop)
    : owner_(owner), feedUrl_(std::move(feedUrl)), feedAddress_(std::move(feedAddress)), stop_(std::move(stop)) {}

void FeedIcons::Attempt::noteFailure(const std::string& label, const std::exception& failure) {
  if (HttpClient::refusedLocalTarget(failure)) refusedLocalTarget_ = true;
  note(label + ": " + FeedIcons::message(failure));
}

void FeedIcons::Attempt::checkStop() const {
  if (stop_.stop_requested()) throw InterruptedError();
}

// The key only narrows the search; the comparison within the group decides, so different addresses
// sharing a key are both tried. Hosts "Example" and "example" with path "/Icon.png" both give
// "example|/icon.png".
bool FeedIcons::Attempt::markTried(const Uri& uri) {
  // Equal addresses differ at most in letter case, so they share this key.
  std::string key = asciiLower(uri.host.value_or(uri.authority.value_or(""))) + "|" + asciiLower(uri.path);
  std::vector<Uri>& group = triedUris_[key];
  if (containsUri(group, uri)) return false;
  group.push_back(uri);
  return true;
}

bool FeedIcons::Attempt::tryCandidate(const IconDiscovery::Candidate& candidate) {
  checkStop();
  if (!candidate.data && !candidate.uri) return false;
  std::string label = candidate.uri ? candidate.uri->toString() : "inline icon";
  try {
    // Declared outside the branch because bytes is only a view into it and is still read by decode
    // below.
    std::string downloaded;
    std::string_view bytes;
    if (candidate.data) {
      bytes = *candidate.data;
    } else {
      // Marking comes before counting and sending: a repeated address uses up no download, and one
      // that failed is not asked again from a later page.
      if (!markTried(*candidate.uri)) return false;
      int n = downloads_++;
      // n is the count before this download. With a limit of 3, the values 0, 1 and 2 download, 3
      // leaves the single note, and higher values return silently. Inline icons never get here, so
      // they are still tried after the limit is reached.
      if (n >= limits::kMaxIconDownloads) {
        if (n == limits::kMaxIconDownloads) {
          note("stopped after " + std::to_string(limits::kMaxIconDownloads) + " icon downloads");
        }
        return false;
      }
      ClientRequest request = iconRequest(*candidate.uri, limits::kMaxIconDownloadTime, feedAddress_);
      ClientResponse response = owner_.httpClient().send(request, limits::kMaxIconDownloadBytes, stop_);
      if (response.status != 200) throw IoError(httpStatusText(response.status));
      downloaded = std::move(response.body);
      bytes = downloaded;
    }
    IconRaster raster = IconRaster::decode(bytes);
    owner_.storeIcon(feedUrl_, raster);
    return true;
  } catch (const InterruptedError&) {
    // Must stay ahead of the general handler, so that a stop ends the import instead of becoming
    // one more note.
    throw;
  } catch (const std::exception& e) {
    noteFailure(label, e);
    return false;
  }
}

bool HeadEndWatch::add(std::string_view chunk) {
  std::string window = tail_;
  window.reserve(window.size() + chunk.size());
  for (char c : chunk) window.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  if (window.find("</head") != std::string::npos || window.find("<body") != std::string::npos) return true;
  // The longest marker has 6 characters, so this tail holds any marker that has begun but not
  // ended. After a chunk ending in "</he", a chunk starting with "ad>" gives a window containing
  // "</head". A window of up to 6 characters is kept whole, so very short chunks add up.
  tail_ = window.substr(window.size() > 6 ? window.size() - 6 : 0);
  return false;
}

std::string FeedIcons::Fetched::text() const {
  return charset::toUtf8(body, contentType ? charset::fromContentType(*contentType).value_or("UTF-8") : "UTF-8");
}

ClientRequest FeedIcons::iconRequest(const Uri& uri, std::chrono::milliseconds timeout,
                                     const std::optional<IpEndpoint>& feedAddress) {
  ClientRequest request;
  request.url = requestUrl(uri);
  request.timeout = timeout;
  // Page, manifest and icon requests are all built here, so the same limit on reach, with the
  // feed's own endpoint as the one exception, holds for each of them.
  request.reach = ClientRequest::Reach::kPublicOnly;
  request.localException = feedAddress;
  return request;
}

FeedIcons::Fetched FeedIcons::fetch(const Uri& uri, std::string_view accept, std::size_t cap, bool stopAtHeadEnd,
                                    const std::optional<IpEndpoint>& feedAddress, std::stop_token stop) const {
  if (stop.stop_requested()) throw InterruptedError();
  ClientRequest request = iconRequest(uri, limits::kMaxPageFetchTime, feedAddress);
  request.setHeader("Accept", accept);
  HttpClient::Stream stream = httpClient_.open(request, limits::kMaxPageFetchTime, stop);
  Fetched fetched;
  fetched.status = stream.status();
  fetched.contentType = stream.head().header("Content-Type");
  // The client reports the address it ended at; should that not read as an
  // absolute URI, the request's own address is the best base left.
  std::optional<Uri> finalUri = Uri::tryParse(stream.head().finalUrl);
  fetched.uri = finalUri && finalUri->isAbsolute() ? *finalUri : uri;
  // Any other status leaves the body empty and is not a failure here; callers check status before
  // they use the body.
  if (fetched.status == 200) {
    HeadEndWatch watch;
    while (fetched.body.size() < cap) {
      std::size_t before = fetched.body.size();
      // Asks for no more than the room left: with a cap of 10000, a full first read of 8192 is
      // followed by a request for 1808. Reaching the cap just ends the loop, leaving the body cut
      // there.
      if (!stream.read(fetched.body, std::min(kChunk, cap - before))) break;
      if (stopAtHeadEnd && watch.add(std::string_view(fetched.body).substr(before))) break;
    }
  }
  stream.close();
  return fetched;
}

std::vector<IconDiscovery::Candidate> FeedIcons::discover(const Uri& page, Attempt& attempt) const {
  IconDiscovery::Page found;
  try {
    Fetched fetched =
        fetch(page, kPageAccept, limits::kMaxSitePageBytes, true, attempt.feedAddress(), attempt.stop());
    if (fetched.status != 200) throw IoError(httpStatusText(fetched.status));
    // References resolve against the address the download ended at, not the one requested, so
    // relative icon links stay right after a redirect.
    found = IconDiscovery::fromHtml(fetched.uri, fetched.text());
  } catch (const InterruptedError&) {
    throw;
  } catch (const std::exception& e) {
    attempt.noteFailure(page.toString(), e);
    return {};
  }
  // Only the icons are moved out; found.manifest is still needed below. Page icons stand before
  // manifest icons, an order that ranking keeps among equals.
  std::vector<IconDiscovery::Candidate> result = std::move(found.icons);
  if (!found.manifest) return result;
  try {
    Fetched fetched = fetch(*found.manifest, kManifestAccept, limits::kMaxManifestBytes, false,
                            attempt.feedAddress(), attempt.stop());
    if (fetched.status != 200) throw IoError(httpStatusText(fetched.status));
    if (!isJsonBlank(fetched.body)) {
      std::vector<IconDiscovery::Candidate> icons =
          IconDiscovery::fromManifest(fetched.uri, JsonCodec::parse(fetched.body));
      std::move(icons.begin(), icons.end(), std::back_inserter(result));
    }
  } catch (const InterruptedError&) {
    throw;
  } catch (const std::exception& e) {
    // A failing manifest costs only its own icons; those found in the page are still returned.
    attempt.noteFailure(found.manifest->toString(), e);
  }
  return result;
}

void FeedIcons::importIcon(const std::string& feedUrl, std::stop_token stop) const {
  const SiteFindings findings = siteLookup_.findings(feedUrl);
  Attempt attempt(*this, feedUrl, findings.feedAddress, std::move(stop));
  import(findings.siteLink, attempt);
}

void FeedIcons::import(const std::optional<std::string>& siteLink, Attempt& attempt) const {
  // Outside the try block, so a failure here ends the import, whereas a bad site link below is
  // noted and the import goes on without it.
  const Uri feed = Uri::parse(attempt.feedUrl());
  std::optional<Uri> site;
  try {
    attempt.checkStop();
    if (siteLink && !isBlank(*siteLink)) site = IconDiscovery::httpUri(Uri::parse(trimControl(*siteLink)));
  } catch (const InterruptedError&) {
    throw;
  } catch (const std::exception& e) {
    attempt.noteFailure("site link", e);
  }

  std::vector<Uri> pages;
  if (site) pages.push_back(*site);
  std::optional<Uri> root = IconDiscovery::httpUri(feed.resolve(Uri::parse("/")));
  // A site link that is already the root page would otherwise be downloaded twice.
  if (root && !containsUri(pages, *root)) pages.push_back(*root);
  for (const Uri& page : pages) {
    // Ranking works within one page: all candidates of the site page are tried before the root
    // page is even downloaded, so a small icon of the first wins over a large one of the second.
    for (const IconDiscovery::Candidate& candidate : IconDiscovery::rank(discover(page, attempt))) {
      if (attempt.tryCandidate(candidate)) return;
    }
  }

  std::vector<Uri> fallbacks;
  auto addFallback = [&](const Uri& base, std::string_view reference) {
    Uri uri = base.resolve(Uri::parse(reference));
    // Feed URLs are HTTP(S) by configuration; anything else has no favicon to ask for.
    if (IconDiscovery::isHttp(uri) && !containsUri(fallbacks, uri)) fallbacks.push_back(std::move(uri));
  };
  // Relative to the feed's own directory: a feed at /blog/feed.xml gives /blog/favicon.ico here
  // and /favicon.ico next. For a feed at /feed.xml both are the same and one entry is kept.
  addFallback(feed, "favicon.ico");
  addFallback(feed, "/favicon.ico");
  if (site) addFallback(*site, "/favicon.ico");
  for (const Uri& uri : fallbacks) {
    // Goes through the same tried list and download limit as the page icons, so a favicon that a
    // page already named is skipped.
    if (attempt.tryCandidate(IconDiscovery::Candidate{uri, std::nullopt, -1, false, false})) return;
  }
  throw IoError(joined(attempt.notes()));
}

}  // namespace tidecaster
