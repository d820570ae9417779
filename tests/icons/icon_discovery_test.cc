/*
 * Checks how icon candidates are gathered from a page and from its web app manifest, in which
 * order they are to be tried, and how addresses, sizes and inline data are read. Most tables pair
 * an input with the text that show() makes of the result, so that address or bytes, size and flags
 * are compared at once. Ranking is tested on candidates built by hand, without any parsing. The
 * helper tests at the end fix the edge cases that the page and manifest tests rely on, above all
 * which inputs are refused.
 */
#include "icons/icon_discovery.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json_codec.h"
#include "icons/limits.h"

namespace tidecaster {
namespace {

using Candidate = IconDiscovery::Candidate;

// Printable ASCII as it is, other bytes as <XX>.
std::string printable(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    // char may be signed, and a negative value would give an index outside kHex. As unsigned, 0x89
    // splits into 8 and 9 and prints as "<89>".
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(c);
    } else {
      out += {'<', kHex[byte >> 4], kHex[byte & 15], '>'};
    }
  }
  return out;
}

// "uri size [m][v]" or "inline:<bytes> size [m][v]", joined by " | ".
std::string show(const std::vector<Candidate>& candidates) {
  std::string out;
  for (const Candidate& c : candidates) {
    if (!out.empty()) out += " | ";
    // A candidate carries either an address or inline bytes. The bytes are read without a check,
    // so they must be present whenever the address is absent.
    out += c.uri ? c.uri->toString() : "inline:" + printable(*c.data);
    // A size of -1 means that none was stated or it could not be read, which differs from a stated
    // size of 0.
    out += " " + std::to_string(c.size);
    if (c.maskable) out += " m";
    if (c.vector) out += " v";
  }
  return out;
}

std::string show(const std::optional<Uri>& uri) { return uri ? uri->toString() : "-"; }

// Relative references replace "index.html", so "a.png" becomes /blog/a.png and "/a.png" starts at
// the root.
const Uri kPage = Uri::parse("http://example.com/blog/index.html");

TEST(IconDiscovery, FromHtmlGivesCandidatesInDocumentOrder) {
  struct Case {
    const char* html;
    const char* icons;
  };
  // The first base with an href uses up the turn even when it is unusable: after the ftp one,
  // "/x/" is ignored and a.png resolves against the page. Path endings are judged without the
  // query, so "/a.webp?x=.png" is dropped and "c.png?x=.jpg" is kept. For inline data the type
  // inside the URI decides, not the type attribute.
  const Case cases[] = {
      // rel tokens: whole tokens only, repeats harmless, any case.
      {"<link rel='shortcut icon' href=/favicon.png>", "http://example.com/favicon.png -1"},
      {"<link rel=mask-icon href=m.svg><link rel=iconic href=i.png>", ""},
      {"<link rel='icon icon' href=a.png>", "http://example.com/blog/a.png -1"},
      {"<link rel=ICON href=a.png><link href=b.png><link rel=icon>", "http://example.com/blog/a.png -1"},
      // Sizes: touch icons default to 180, the tile image is 144.
      {"<link rel=apple-touch-icon href=t.png><link rel=apple-touch-icon sizes=152x152 href=u.png>"
       "<link rel=apple-touch-icon-precomposed href=p.png><meta name=MSApplication-TileImage content=/tile.png>"
       "<link rel=icon sizes='16x16 32x32' href=s.png>",
       "http://example.com/blog/t.png 180 | http://example.com/blog/u.png 152 | http://example.com/blog/p.png 180 | "
       "http://example.com/tile.png 144 | http://example.com/blog/s.png 32"},
      {"<meta name=msapplication-tileimage><meta content=x.png>", ""},
      // Types and path endings the decoders cannot read.
      {"<link rel=icon type=image/jpeg href=a.png><link rel=icon href=/a.JPG><link rel=icon href=/a%2Egif>"
       "<link rel=icon href=/a.webp?x=.png>",
       ""},
      {"<link rel=icon type='IMAGE/PNG; charset=x' href=a><link rel=icon type=';' href=b>"
       "<link rel=icon type='' href=c.png?x=.jpg>",
       "http://example.com/blog/a -1 | http://example.com/blog/b -1 | http://example.com/blog/c.png?x=.jpg -1"},
      // Vectors by name or type.
      {"<link rel=icon href=i.SVG><link rel=icon href=i.svgz><link rel=icon type=image/svg+xml href=i>",
       "http://example.com/blog/i.SVG -1 v | http://example.com/blog/i.svgz -1 v | http://example.com/blog/i -1 v"},
      // The first base with an href counts, for the tags after it only.
      {"<link rel=icon href=a.png><base href=../img/><link rel=icon href=b.png><base href=/other/>"
       "<link rel=icon href=c.png>",
       "http://example.com/blog/a.png -1 | http://example.com/img/b.png -1 | http://example.com/img/c.png -1"},
      {"<base target=_top><base href=ftp://files.example/><base href=/x/><link rel=icon href=a.png>",
       "http://example.com/blog/a.png -1"},
      {"<base href='http://cdn.example/s/#top'><link rel=icon href=a.png><link rel=icon href=#b>",
       "http://cdn.example/s/a.png -1 | http://cdn.example/s/ -1"},
      // Inline data.
      {"<link rel=icon href=' data:image/png;base64,iVBORw0KGgo= '>", "inline:<89>PNG<0D><0A><1A><0A> -1"},
      {"<link rel=icon href='data:image/png; base64,iVBORw0KGgo='>", ""},
      {"<link rel=icon href='data:image/svg+xml,%3Csvg/%3E' sizes=any>", "inline:<svg/> -1 v"},
      {"<link rel=icon href='data:image/gif;base64,R0lGODlh'><link rel=icon href='data:,x'>", ""},
      {"<link rel=icon type=image/jpeg href='DATA:image/x-icon;base64,AAAB'>", "inline:<00><00><01> -1"},
      // References are percent-encoded before parsing.
      {"<link rel=icon href=' /a b/{c}|\xC3\xA9.png '>", "http://example.com/a%20b/%7Bc%7D%7C%C3%A9.png -1"},
      {"<link rel=icon href='/a%zz.png'><link rel=icon href='/a#b#c'><link rel=icon href='http://[x]/'>", ""},
      // Only HTTP(S) addresses with a host and without user information.
      {"<link rel=icon href='http://user:pw@example.com/a.png'><link rel=icon href='ftp://example.com/a.png'>"
       "<link rel=icon href='javascript:alert(1)'><link rel=icon href='https://EXAMPLE.com//x/./y/../i.png#f'>",
       "https://EXAMPLE.com/x/i.png -1"},
      {"<link rel=icon href=&#104;ttp://example.org/a.png?x=1&amp;y=2>", "http://example.org/a.png?x=1&y=2 -1"},
  };
  for (const Case& c : cases) {
    IconDiscovery::Page page = IconDiscovery::fromHtml(kPage, c.html);
    EXPECT_EQ(show(page.icons), c.icons) << c.html;
    // None of these pages names a manifest, so nothing else may be taken for one.
    EXPECT_FALSE(page.manifest) << c.html;
  }
}

TEST(IconDiscovery, FromHtmlFindsTheFirstUsableManifest) {
  struct Case {
    const char* html;
    const char* manifest;
    const char* icons;
  };
  // Unlike a base, an unusable manifest link does not use up the turn: the ftp one is passed over
  // and /b.json is taken. A link with both "icon" and "manifest" counts as a manifest only and
  // gives no icon.
  const Case cases[] = {
      {"<link rel='icon manifest' href=m.json>", "http://example.com/blog/m.json", ""},
      {"<link rel=manifest href=/a.json><link rel=manifest href=/b.json>", "http://example.com/a.json", ""},
      {"<link rel=manifest href=ftp://x/a.json><link rel=Manifest href='/b.json#x'>", "http://example.com/b.json",
       ""},
      {"<link rel=manifest><link rel=manifest href='/m b.json'>", "http://example.com/m%20b.json", ""},
      {"<link rel=manifest href='http://u@x/m.json'><link rel=icon href=i.png>", "-",
       "http://example.com/blog/i.png -1"},
  };
  for (const Case& c : cases) {
    IconDiscovery::Page page = IconDiscovery::fromHtml(kPage, c.html);
    EXPECT_EQ(show(page.manifest), c.manifest) << c.html;
    EXPECT_EQ(show(page.icons), c.icons) << c.html;
  }
}

TEST(IconDiscovery, FromManifestTakesIconsByPurpose) {
  // On another host than the page, which shows that each src is resolved against the address of
  // the manifest.
  const Uri manifest = Uri::parse("http://cdn.example/app/manifest.json");
  struct Case {
    const char* json;
    const char* icons;
  };
  // An icon is maskable only if its purpose names nothing else, so "MASKABLE any" is a plain icon.
  // A missing, empty or null purpose is plain too, while "monochrome" or the number 5 drops the
  // entry. A type of 5 or true also drops it, but an empty object does not. The number 48 is no
  // size text and reads as -1. "icons" may be an object, whose values are then used.
  const Case cases[] = {
      {R"({"icons": [{"src": "i192.png", "sizes": "192x192", "type": "image/png"},
                     {"src": "/m.png", "sizes": "512x512", "purpose": "maskable"},
                     {"src": "a.png", "purpose": "MASKABLE any"},
                     {"src": "b.png", "purpose": "monochrome"},
                     {"src": "c.png", "purpose": ""},
                     {"src": "d.png", "purpose": null},
                     {"src": "e.png", "purpose": 5},
                     {"src": 7},
                     {"sizes": "16x16"},
                     "f.png",
                     {"src": "g.png", "sizes": 48, "type": {}},
                     {"src": "h.png", "type": 5},
                     {"src": "i.png", "type": true},
                     {"src": "j.svg", "purpose": "maskable maskable"}]})",
       "http://cdn.example/app/i192.png 192 | http://cdn.example/m.png 512 m | http://cdn.example/app/a.png -1 | "
       "http://cdn.example/app/c.png -1 | http://cdn.example/app/d.png -1 | http://cdn.example/app/g.png -1 | "
       "http://cdn.example/app/j.svg -1 m v"},
      {R"({"icons": {"one": {"src": "1.png"}, "two": {"src": "data:image/png;base64,AAAA"}}})",
       "http://cdn.example/app/1.png -1 | inline:<00><00><00> -1"},
      {R"({"icons": "x.png"})", ""},
      {R"([{"icons": [{"src": "x.png"}]}])", ""},
      {R"({"name": "no icons"})", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(IconDiscovery::fromManifest(manifest, JsonCodec::parse(c.json))), c.icons) << c.json;
  }
}

TEST(IconDiscovery, RanksLargeRastersThenVectorsThenUnsizedThenSmall) {
  auto at = [](std::string name, int size, bool maskable = false, bool vector = false) {
    return Candidate{Uri::parse("http://h/" + name), std::nullopt, size, maskable, vector};
  };
  std::vector<Candidate> candidates = {at("16", 16),  at("512", 512), at("none", -1), at("180", 180),
                                       at("32", 32),  at("128", 128), at("svg", -1, false, true)};
  // Rasters from 128 upwards come first, the smallest of them leading, then vectors, then icons
  // without a size, and last the small ones from large to small.
  EXPECT_EQ(show(IconDiscovery::rank(candidates)),
            "http://h/128 128 | http://h/180 180 | http://h/512 512 | http://h/svg -1 v | http://h/none -1 | "
            "http://h/32 32 | http://h/16 16");
  // The given list is left as it was.
  EXPECT_EQ(candidates[0].size, 16);

  // Vectors stay in the order given, whatever their size: 16, -1, 256. Among the small rasters a
  // maskable one goes behind the plain ones, so "m16" follows even the icon of size 0.
  std::vector<Candidate> mixed = {at("m192", 192, true), at("a", -1), at("b", -1),       at("m-1", -1, true),
                                  at("v16", 16, false, true), at("v", -1, false, true), at("v256", 256, false, true),
                                  at("m16", 16, true), at("16", 16), at("0", 0)};
  EXPECT_EQ(show(IconDiscovery::rank(mixed)),
            "http://h/m192 192 m | http://h/v16 16 v | http://h/v -1 v | http://h/v256 256 v | "
            "http://h/a -1 | http://h/b -1 | http://h/m-1 -1 m | http://h/16 16 | http://h/0 0 | http://h/m16 16 m");
}

TEST(IconDiscovery, HttpUriAndResolve) {
  struct Case {
    const char* uri;
    const char* expected;
  };
  const Case http[] = {
      {"http://Example.COM", "http://Example.COM/"},
      {"HTTPS://h/a?q=1#frag", "HTTPS://h/a?q=1"},
      {"http://h/a/./b/../c", "http://h/a/c"},
      {"http://h//a//b/", "http://h/a/b/"},
      {"http://h/../a", "http://h/../a"},
      {"http://h/%7e%7E", "http://h/%7e%7E"},
      {"http://h:8080/", "http://h:8080/"},
      {"https://u@h/", "-"},
      {"http://@h/", "-"},
      {"ftp://h/", "-"},
      {"mailto:x@y.example", "-"},
      {"http:/path", "-"},
      {"//h/a", "-"},
  };
  for (const Case& c : http) EXPECT_EQ(show(IconDiscovery::httpUri(Uri::parse(c.uri))), c.expected) << c.uri;
  // An absent address gives an absent result, so the outcome of a failed resolve can be passed
  // straight on.
  EXPECT_FALSE(IconDiscovery::httpUri(std::nullopt));

  const Uri base = Uri::parse("http://h/a/b?q#f");
  // resolve() does not check for HTTP: "https:z" comes back as it is, and httpUri() would refuse
  // it for want of a host. Outer whitespace is trimmed and the rest is encoded before parsing. An
  // empty reference gives the directory of the base, without its query, while "#g" keeps both path
  // and query.
  const Case references[] = {
      {"c", "http://h/a/c"},
      {"?x", "http://h/a/?x"},
      {"", "http://h/a/"},
      {"#g", "http://h/a/b?q#g"},
      {"//o/p", "http://o/p"},
      {"/p", "http://h/p"},
      {"../../../x", "http://h/../../x"},
      {" \t/sp ace/{x}\n", "http://h/sp%20ace/%7Bx%7D"},
      {"caf\xC3\xA9.png", "http://h/a/caf%C3%A9.png"},
      {"https:z", "https:z"},
      {"%zz", "-"},
      {"a#b#c", "-"},
      {"http://[x]/", "-"},
      {"/a[1]", "-"},
  };
  for (const Case& c : references) EXPECT_EQ(show(IconDiscovery::resolve(base, c.uri)), c.expected) << c.uri;
  EXPECT_FALSE(IconDiscovery::resolve(std::nullopt, "a"));
  // A base without a path hierarchy cannot be joined with anything, so the reference itself is
  // returned.
  EXPECT_EQ(show(IconDiscovery::resolve(Uri::parse("mailto:a@b"), "x")), "x");
}

TEST(IconDiscovery, LargestSize) {
  struct Case {
    std::optional<std::string> sizes;
    int expected;
  };
  // Each token counts by its smaller side, and the largest token wins: "64x32" gives 32, and
  // "16x16 32x32" gives 32. A side above the int range spoils its token, so "2147483648x1" gives
  // -1 and not 1. Neither the multiplication sign nor the no-break space stands in for "x" or for
  // a separator.
  const Case cases[] = {{std::nullopt, -1},    {"any", -1},        {"16x16 32x32", 32}, {"64x32", 32},
                        {"16X16", 16},         {"0x0", 0},         {"x16", -1},         {"16x", -1},
                        {"+16x+16", 16},       {"16x16x16", -1},   {"-5x-5", -1},       {"2147483648x1", -1},
                        {"2147483647x2147483647", 2147483647},     {" 48x48\t\v", 48},  {"", -1},
                        {"1\xC3\x97" "1", -1}, {"16x16\xC2\xA0" "32x32", -1}};
  for (const Case& c : cases) EXPECT_EQ(IconDiscovery::largestSize(c.sizes), c.expected) << c.sizes.value_or("-");
}

TEST(IconDiscovery, DataUrisAndPercentEscapes) {
  struct Case {
    const char* uri;
    std::optional<std::string> expected;
  };
  // The eight bytes of the PNG signature; they contain no zero byte, so the literal is not cut
  // short.
  const std::string png = "\x89PNG\r\n\x1a\n";
  // Base64 padding may be left out, but if present it must be exact: "QUI" and "QUI=" both give
  // "AB", and "QUI==" is refused. A space before "base64" means that the word is not recognised. A
  // PNG is then refused, because it is accepted only as Base64, while an SVG is read as
  // percent-encoded text.
  const Case cases[] = {
      {"data:image/png;base64,iVBORw0KGgo=", png},
      {"data:image/png;base64,iVBORw0KGgo", png},
      {"data:image/png;base64,iV BO\nRw0K\tGgo=", png},
      {"data:IMAGE/PNG;BASE64,QUJD", "ABC"},
      {"data: image/png ;charset=x;base64,QUI=", "AB"},
      {"data:image/png;base64,QQ==", "A"},
      {"data:image/png;base64,", ""},
      {"data:image/png;base64,QUI", "AB"},
      {"data:image/png;base64,QUI==", std::nullopt},
      {"data:image/png;base64,QQ=", std::nullopt},
      {"data:image/png;base64,Q", std::nullopt},
      {"data:image/png;base64,QUJDR", std::nullopt},
      {"data:image/png;base64,QU=I", std::nullopt},
      {"data:image/png;base64,QUJD====", std::nullopt},
      {"data:image/png;base64,QU-_", std::nullopt},
      {"data:image/png; base64,QUJD", std::nullopt},
      {"data:image/svg+xml; base64,%3Csvg%3E", "<svg>"},
      {"data:image/svg+xml,%3csvg/%3e", "<svg/>"},
      {"data:image/svg+xml;utf8,<svg>%</svg>", "<svg>%</svg>"},
      {"data:image/gif;base64,R0lG", std::nullopt},
      {"data:;base64,QUJD", std::nullopt},
      {"data:image/png", std::nullopt},
      {"data:image/png,QUJD", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(IconDiscovery::dataUri(c.uri), c.expected) << c.uri;

  // The Base64 text of kMaxInlineIconBytes bytes is the most accepted.
  constexpr std::size_t kMax = limits::kMaxInlineIconBytes;
  // Every three bytes, or a rest of one or two, take four characters: 5 bytes would give (5 + 2) /
  // 3 * 4 = 8.
  constexpr std::size_t kBase64 = (kMax + 2) / 3 * 4;
  // One "=" stands for a last group of two bytes. The decoded length is therefore exactly kMax
  // only if kMax leaves a remainder of 2 when divided by 3; a new limit with another remainder
  // needs other padding here.
  std::string limit = "data:image/png;base64," + std::string(kBase64 - 1, 'A') + "=";
  EXPECT_EQ(IconDiscovery::dataUri(limit).value_or("").size(), kMax);
  EXPECT_FALSE(IconDiscovery::dataUri("data:image/png;base64," + std::string(kBase64 + 4, 'A')));
  // The same limit holds for percent-encoded text: exactly kMax bytes pass and one more is
  // refused.
  EXPECT_EQ(IconDiscovery::percentDecode(std::string(kMax, 'a')).value_or("").size(), kMax);
  EXPECT_FALSE(IconDiscovery::percentDecode(std::string(kMax + 1, 'a')));

  // What is no valid escape stays as text: in "%%41" the first "%" is kept and "%41" becomes "A".
  // A sign is read as part of the number, so "%-1" gives the low byte of -1, 0xFF. "+" stays a
  // plus and does not become a space.
  const Case escapes[] = {{"%41%4a%4A", "AJJ"}, {"%+4", "\x04"},   {"%-1", "\xFF"},       {"%zz", "%zz"},
                          {"%4", "%4"},         {"100%", "100%"}, {"%%41", "%A"},        {"%\xC3\xA9", "%\xC3\xA9"},
                          {"a+b", "a+b"}};
  for (const Case& c : escapes) EXPECT_EQ(IconDiscovery::percentDecode(c.uri), c.expected) << c.uri;

  // "%", "#", "?" and the square brackets are left alone, so escapes already present are not
  // encoded twice and the parser still sees the delimiters. Bytes outside ASCII are encoded one by
  // one, so a two-byte letter gives two escapes.
  EXPECT_EQ(IconDiscovery::encode("a b\"<>\\^`{|}%#?[]\x7F\x01\xC3\xA9"),
            "a%20b%22%3C%3E%5C%5E%60%7B%7C%7D%#?[]%7F%01%C3%A9");
}

}  // namespace
}  // namespace tidecaster
