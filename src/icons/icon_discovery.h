// Icon candidates of a site: taken from the head tags of a page and from a web
// app manifest, filtered to the formats the decoders read, resolved to
// absolute HTTP(S) addresses or decoded from data URIs, and ranked so that
// the most suitable icon is downloaded first. Pure functions; nothing here
// touches the network or fails: unusable input gives no candidate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/uri.h"
#include "icons/html_head_scanner.h"

namespace tidecaster {

class IconDiscovery {
 public:
  // Exactly one of uri and data is present.
  struct Candidate {
    std::optional<Uri> uri;            // absolute HTTP(S) address to download
    std::optional<std::string> data;   // the payload of an inline data URI
    int size = -1;                     // the smaller side in pixels, -1 when unknown
    bool maskable = false;             // a manifest icon meant only for masking
    bool vector = false;               // declared or named as SVG
  };

  // What one HTML page offers.
  struct Page {
    std::vector<Candidate> icons;  // in document order
    std::optional<Uri> manifest;   // absolute HTTP(S) address of the web app manifest
  };

  // page is the final URI of the page download.
  static Page fromHtml(const Uri& page, std::string_view text);
  // manifest is the final URI of the manifest download.
  static std::vector<Candidate> fromManifest(const Uri& manifest, const Json& root);
  // A copy in rank order: large rasters (from 128 up), vectors, rasters
  // without size, small rasters (largest first); masking-only icons last
  // within each group; otherwise discovery order.
  static std::vector<Candidate> rank(const std::vector<Candidate>& candidates);

  // The address as scheme://authority/path?query with its path normalised,
  // or absent when it is not an HTTP(S) address with a host and without user
  // information.
  static std::optional<Uri> httpUri(const std::optional<Uri>& uri);
  // Appends at most one candidate for the reference.
  static void add(std::vector<Candidate>& icons, const Uri& base, std::string_view reference,
                  const std::optional<std::string>& type, int size, bool maskable);
  // The payload of a "data:" URI of an accepted image type, or absent.
  static std::optional<std::string> dataUri(std::string_view value);
  static std::optional<std::string> percentDecode(std::string_view text);
  // Percent-encodes spaces, controls, non-ASCII and "<>\"\\^`{|}".
  static std::string encode(std::string_view text);
  static std::optional<Uri> resolve(const std::optional<Uri>& base, std::string_view reference);
  static bool isHttp(const Uri& uri);
  // The largest min(width, height) of the "WxH" tokens, -1 when none.
  static int largestSize(const std::optional<std::string>& sizes);
  // 0 large raster, 1 vector, 2 raster without size, 3 small raster.
  static int sizeGroup(const Candidate& candidate);
};

}  // namespace tidecaster
