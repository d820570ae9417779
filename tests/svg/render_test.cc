/*
 * Checks SVG rendering from document bytes to pixels or error text. Most tests build a small
 * document as a string, render it, and compare either the picture as legend characters, single
 * pixel values, or the exact IoError message, where "" stands for success. Limits are probed on
 * both sides where the constants allow it: one document that just reaches the limit and one that
 * is a single step over. The exact message matters in these tests, because it tells which limit or
 * check stopped the document.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "render_support.h"
#include "svg/limits.h"
#include "svg/render.h"
#include "svg/svg_renderer.h"

namespace tidecaster::svg {
namespace {

// Binary mode keeps the bytes as stored, which matters for fixtures in other encodings. A file
// that cannot be opened gives an empty string rather than a failure here, so a wrong SVG_FIXTURES
// path shows up as an empty document in the test that asked for it.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(SVG_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string repeat(std::string_view piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(SvgSniff, LooksLikeSvg) {
  struct Case {
    std::string bytes;
    bool expected;
  };
  // The cases separate sniffing from a plain search for "<svg": a byte order mark, white space,
  // control characters and an XML declaration may come first, and case does not matter. An svg tag
  // inside a comment, below an HTML root or after plain text does not count.
  const Case cases[] = {
      {"<svg/>", true},
      {"\xEF\xBB\xBF \t\n<SVG xmlns='x'/>", true},
      {"\x1C\x1F\v<?xml version='1.0'?><svg>", true},
      {"<!-- <svg> --><html>", false},
      {"<?xml version='1.0'?><HTML><svg/></HTML>", false},
      {"hello <svg/>", false},
      {"<" + std::string(5000, ' ') + "<svg/>", false},  // beyond the first 4096 bytes
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SvgRenderer::looksLikeSvg(c.bytes), c.expected) << c.bytes;
}

TEST(SvgRender, DocumentFailuresHaveFixedMessages) {
  // Part of the declaration is written in UTF-7 escapes, so the bytes hold no literal "<!ENTITY".
  // The expected refusal can therefore only come from a check that works on the decoded document.
  const std::string utf7Entity =
      "<?xml version='1.0' encoding='UTF-7'?><!DOCTYPE svg [+ADwAIQ-ENTITY x 'y'>]>"
      "<svg xmlns='http://www.w3.org/2000/svg'/>";
  // The same for an unparsed entity, which needs the notation declared before it to be well
  // formed.
  const std::string utf7Unparsed =
      "<?xml version='1.0' encoding='UTF-7'?><!DOCTYPE svg [<!NOTATION n SYSTEM 'n'>"
      "+ADwAIQ-ENTITY x SYSTEM 'x' NDATA n>]><svg xmlns='http://www.w3.org/2000/svg'/>";
  struct Case {
    std::string bytes;
    std::string message;
  };
  // The byte strings with embedded zeros pass their length, since a plain literal would end at its
  // first zero. An entity declaration is refused even inside a comment. Keywords are matched by
  // case: display='None' is not none, so that document renders.
  const Case cases[] = {
      {std::string("\xFF\xFE<\0s\0", 6), "Unsupported SVG encoding"},
      {std::string("\xFE\xFF\0<\0s", 6), "Unsupported SVG encoding"},
      {std::string("<\0s\0v\0g\0", 8), "Unsupported SVG encoding"},
      {std::string("\0\0\0<", 4), "Unsupported SVG encoding"},
      {"<svg><!-- <!ENTITY x 'y'> --></svg>", "SVG entity declarations are not supported"},
      {utf7Entity, "SVG entity declarations are not supported"},
      {utf7Unparsed, "SVG entity declarations are not supported"},
      {"<svg xmlns='http://www.w3.org/2000/svg'><g></svg>",
       "Invalid SVG: Opening and ending tag mismatch: g line 1 and svg"},
      {"", "Invalid SVG: Document is empty"},
      {"<SVG xmlns='http://www.w3.org/2000/svg'/>", "Document is not an SVG image"},
      {"<svg xmlns='http://example.com/other'/>", "Document is not an SVG image"},
      {"<x:svg xmlns:x='http://example.com/other'/>", "Document is not an SVG image"},
      {"<html/>", "Document is not an SVG image"},
      {svgDocument("", "style='fill: red; display: none'"), "SVG is not displayed"},
      {svgDocument("<style>svg { display: none }</style>"), "SVG is not displayed"},
      {svgDocument("", "display='None'"), ""},
      {svgDocument(""), ""},
      // A DOCTYPE parses; no external DTD is read and none of its defaults apply.
      {"<!DOCTYPE svg PUBLIC '-//W3C//DTD SVG 1.1//EN' "
       "'http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd'>" + svgDocument("<rect>&undeclared;</rect>"),
       ""},
  };
  for (const Case& c : cases) EXPECT_EQ(renderError(c.bytes), c.message) << c.bytes;
}

TEST(SvgRender, DoctypeDefaultsAndEntityReferencesAreNotApplied) {
  // With an external subset an undeclared reference is allowed; it adds no text.
  std::string doc = "<!DOCTYPE svg SYSTEM 'svg.dtd' [<!ATTLIST rect fill CDATA 'red'>]>" +
                    svgDocument("<style>rect { fill: &ent;blue }</style><rect width='4' height='1'/>");
  EXPECT_EQ(picture(render(doc, 4)), "BBBB|....|....|....");
  // This half shows that the DOCTYPE's default is ignored: the rect has no fill of its own and
  // comes out black, not red. The document above could not show it, since its style sheet rule
  // would win over a default attribute anyway.
  EXPECT_EQ(picture(render("<!DOCTYPE svg [<!ATTLIST rect fill CDATA 'red'>]>" +
                               svgDocument("<rect width='4' height='1'/>"),
                           4)),
            "KKKK|....|....|....");
}

TEST(SvgRender, LibraryPrintsNothing) {
  // Each input makes the parser fail in a different way: mismatched tags, a broken UTF-8 sequence,
  // bytes invalid in the declared encoding, an unknown encoding name, and a declared UTF-16 that
  // the 8-bit bytes contradict.
  const std::string inputs[] = {
      "<svg xmlns='http://www.w3.org/2000/svg'><g></svg>",
      "<?xml version='1.0' encoding='UTF-8'?><svg xmlns='http://www.w3.org/2000/svg'>\xC3\x28</svg>",
      "<?xml version='1.0' encoding='ISO-2022-JP'?><svg xmlns='http://www.w3.org/2000/svg'>\x1B$B\xFF\xFF</svg>",
      "<?xml version='1.0' encoding='no-such-encoding'?><svg/>",
      "<?xml version='1.0' encoding='UTF-16'?><svg/>",
  };
  for (const std::string& input : inputs) {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    std::string message = renderError(input);
    // Fetching the text also ends the capture. Both streams must be released before the next
    // round, because googletest allows one capture per stream at a time.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << input;
    // The prefix is 13 characters long. What follows it is the parser's own wording, so only its
    // being a single line is checked.
    EXPECT_EQ(message.substr(0, 13), "Invalid SVG: ") << input;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

TEST(SvgRender, RasterSizeKeepsTheIntrinsicAspectRatio) {
  struct Case {
    std::string rootAttributes;
    int width;
    int height;
  };
  // The longer side gets 128 pixels and the other is scaled, rounded and kept at 1 or more: 1000 ×
  // 1 would give 0.128 and becomes 1. A negative width is ignored and the viewBox decides, so 30 ×
  // 10 gives 128 · 10 / 30 = 42.67, hence 43. An empty viewBox is ignored in turn, and 40 × 10
  // gives 32. With only one usable length and no viewBox the raster is square.
  const Case cases[] = {
      {"width='20' height='10'", 128, 64},
      {"viewBox='0 0 10 20' width='100%' height='50%'", 64, 128},
      {"width='10'", 128, 128},
      {"height='3in'", 128, 128},
      {"", 128, 128},
      {"width='1000' height='1'", 128, 1},
      {"width='1' height='1000'", 1, 128},
      {"width='-5' height='10' viewBox='0 0 30 10'", 128, 43},
      {"viewBox='0 0 0 10' width='40' height='10'", 128, 32},
      {"viewBox='0 0 10 20 30'", 128, 128},
      {"viewBox='0 0 10 -20'", 128, 128},
      // Enormous and tiny sizes stay within 1 … 128.
      {"width='1e308' height='1e308'", 128, 128},
      {"width='1e308' height='9e307'", 128, 115},
      {"width='1e308' height='1e-300'", 128, 1},
      {"viewBox='0 0 1e-300 1'", 1, 128},
  };
  for (const Case& c : cases) {
    Raster raster = render(svgDocument("", c.rootAttributes), 128);
    EXPECT_EQ(raster.width, c.width) << c.rootAttributes;
    EXPECT_EQ(raster.height, c.height) << c.rootAttributes;
    EXPECT_EQ(raster.pixels.size(), static_cast<size_t>(c.width) * static_cast<size_t>(c.height));
  }
}

TEST(SvgRender, RootViewBoxFitsTheRaster) {
  struct Case {
    std::string rootAttributes;
    std::string body;
    std::string picture;
  };
  // A 2 × 1 viewBox on a 4 × 4 raster could scale by 2 across and 4 down. The default takes the
  // smaller, so the content is 4 × 2 and centred one row down. With none each axis uses its own
  // factor, and the unit rect becomes 2 wide and 4 high. With slice the larger factor applies to
  // both, and the rect fills the raster.
  const Case cases[] = {
      {"viewBox='10 10 2 2'", "<rect x='10' y='10' width='1' height='1' fill='red'/>",
       "RR..|RR..|....|...."},
      {"width='4' height='4' viewBox='0 0 2 1'", "<rect width='1' height='1' fill='red'/>",
       "....|RR..|RR..|...."},
      {"width='4' height='4' viewBox='0 0 2 1' preserveAspectRatio='none'",
       "<rect width='1' height='1' fill='red'/>", "RR..|RR..|RR..|RR.."},
      {"width='4' height='4' viewBox='0 0 2 1' preserveAspectRatio='xMinYMax slice'",
       "<rect width='1' height='1' fill='red'/>", "RRRR|RRRR|RRRR|RRRR"},
      // The root's own transform, x and y are not used.
      {"width='4' height='4' transform='translate(2)' x='2' y='2'",
       "<rect width='1' height='1' fill='red'/>", "R...|....|....|...."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picture(render(svgDocument(c.body, c.rootAttributes), 4)), c.picture) << c.rootAttributes;
  }
}

// Each body is drawn on a 4 × 4 raster with one pixel per unit, so a picture reads directly as
// positions in user space. Shapes without a fill show as K, the default black, which tells an
// unset or unrecognised property from one that was applied.
TEST(SvgRender, WalkDrawsTheVisibleTree) {
  struct Case {
    const char* name;
    std::string body;
    std::string picture;
  };
  // In the symbol sized by its viewBox, the 2 × 2 default size gives a scale of 1. Had the
  // symbol's own scale(2) or display been used, the picture would show four blue pixels or none.
  // The nested svg scales by 2, so its rect of height 3 reaches 6 units down and fills all four
  // rows, past the svg's height of 2. The group that uses itself moves one pixel right per level,
  // so the raster shows just its first four copies.
  const Case cases[] = {
      {"defs are drawn only through use",
       "<defs><rect id='r' width='2' height='2' fill='red'/></defs><use href='#r' x='2' y='2'/>",
       "....|....|..RR|..RR"},
      {"xlink href", "<defs><rect id='r' width='1' height='1' fill='red'/></defs><use xlink:href='#r' y='3'/>",
       "....|....|....|R..."},
      {"plain href wins over xlink",
       "<defs><rect id='a' width='1' height='1' fill='red'/><rect id='b' width='1' height='1' fill='blue'/>"
       "</defs><use href=' #a ' xlink:href='#b'/>",
       "R...|....|....|...."},
      {"use style is the parent style",
       "<defs><rect id='r' width='1' height='1'/><rect id='s' width='1' height='1' fill='lime'/></defs>"
       "<use href='#r' fill='blue'/><use href='#s' x='1' fill='blue'/>",
       "BG..|....|....|...."},
      {"symbol with a viewBox",
       "<symbol id='s' viewBox='0 0 1 1'><rect width='1' height='1' fill='blue'/></symbol>"
       "<use href='#s' width='2' height='2' x='1'/>",
       ".BB.|.BB.|....|...."},
      {"symbol sized by its viewBox by default",
       "<symbol id='s' viewBox='0 0 2 2' transform='scale(2)' display='none'>"
       "<rect width='1' height='1' fill='blue'/></symbol><use href='#s'/>",
       "B...|....|....|...."},
      {"nested svg maps its viewBox and does not clip",
       "<svg x='2' width='2' height='2' viewBox='0 0 1 1'><rect width='1' height='3' fill='lime'/></svg>",
       "..GG|..GG|..GG|..GG"},
      {"nested svg sizes default to the root viewport",
       "<svg viewBox='0 0 2 2'><rect width='1' height='1' fill='lime'/></svg>", "GG..|GG..|....|...."},
      {"groups, anchors and switch draw every child",
       "<g transform='translate(1 1)'><a><rect width='1' height='1' fill='red'/></a>"
       "<switch><rect x='1' width='1' height='1' fill='blue'/><rect x='2' width='1' height='1'/></switch></g>",
       "....|.RBK|....|...."},
      {"hidden group, visible child",
       "<g visibility='hidden'><rect width='4' height='1' fill='red'/>"
       "<rect y='1' width='4' height='1' fill='blue' visibility='visible'/></g>",
       "....|BBBB|....|...."},
      {"display none skips the subtree",
       "<g display='none'><rect width='4' height='4' fill='red' display='inline'/></g>"
       "<rect width='1' height='1' display='None'/>",
       "K...|....|....|...."},
      {"foreign namespace subtree is skipped",
       "<x:meta xmlns:x='urn:x'><rect width='4' height='4' fill='red'/></x:meta>"
       "<rect width='1' height='1' fill='blue'/>",
       "B...|....|....|...."},
      {"unknown and unsupported elements draw nothing",
       "<foo><rect width='4' height='4'/></foo><text>hi</text><image width='4' height='4'/>"
       "<mask><rect width='4' height='4'/></mask>",
       "....|....|....|...."},
      {"first element with an id wins",
       "<defs><rect id='r' width='1' height='1' fill='red'/><rect id='r' width='1' height='1' fill='blue'/>"
       "</defs><use href='#r'/>",
       "R...|....|....|...."},
      {"a use of itself stops at the depth limit", "<use id='self' href='#self'/>", "....|....|....|...."},
      {"a group that uses itself repeats eight times",
       "<g id='a'><rect width='1' height='1' fill='red'/><use href='#a' x='1'/></g>", "RRRR|....|....|...."},
      {"fill before stroke",
       "<rect x='1' y='1' width='2' height='2' fill='red' stroke='blue' stroke-width='1'/>",
       "{400000FF}{800000FF}{800000FF}{400000FF}|{800000FF}{FF4000BF}{FF4000BF}{800000FF}|"
       "{800000FF}{FF4000BF}{FF4000BF}{800000FF}|{400000FF}{800000FF}{800000FF}{400000FF}"},
  };
  // The last case by numbers: the stroke runs half a unit to either side of the outline, from 0.5
  // to 1.5 at the left and top. A corner pixel is a quarter covered, alpha 0x40, and an outer side
  // pixel half covered, 0x80. The inner pixels are opaque red with three quarters of blue over it,
  // which leaves red 0x40 and blue 0xBF.
  for (const Case& c : cases) EXPECT_EQ(picture4(c.body), c.picture) << c.name;
}

TEST(SvgRender, RootIdDoesNotResolve) {
  EXPECT_EQ(picture(render(svgDocument("<use href='#root'/><rect width='1' height='1'/>",
                                       "id='root' width='4' height='4'"),
                           4)),
            "K...|....|....|....");
}

TEST(SvgRender, UseChainsAreDrawnEightLevelsDeep) {
  constexpr int kDepth = limits::kMaxSvgUseDepth;
  for (int uses : {kDepth, kDepth + 1}) {
    // The chain holds uses - 1 links in defs and one use in the body, so the rect u0 is reached
    // through exactly uses levels. One level beyond kDepth the rect is left out silently: the
    // picture is empty, and no error is raised.
    std::string defs = "<rect id='u0' width='1' height='1' fill='red'/>";
    for (int i = 1; i < uses; ++i) {
      defs += "<use id='u" + std::to_string(i) + "' href='#u" + std::to_string(i - 1) + "'/>";
    }
    std::string body = "<defs>" + defs + "</defs><use href='#u" + std::to_string(uses - 1) + "'/>";
    EXPECT_EQ(picture4(body), uses == kDepth ? "R...|....|....|...." : "....|....|....|....") << uses;
  }
}

TEST(SvgRender, PixelsAreUnpremultipliedAndRounded) {
  struct Case {
    std::string body;
    uint32_t pixel;
  };
  // Colours are stored with alpha divided out: half-transparent red keeps 0xFF in its red channel,
  // where a premultiplied pixel would hold 0x80. An opacity of 0.5 is 127.5 of 255 and rounds up
  // to 0x80, and two of them multiply to 0.25, which is 0x40. An opacity of 0.2 is exactly 51, or
  // 0x33.
  const Case cases[] = {
      {"<rect width='4' height='4' fill='red' fill-opacity='0.5'/>", 0x80FF0000},
      {"<g opacity='0.5'><rect width='4' height='4' fill='red' fill-opacity='0.5'/></g>", 0x40FF0000},
      {"<g opacity='0.5'><rect width='4' height='4' fill='red' opacity='0.5'/></g>", 0x40FF0000},
      // Source-over twice with paint alpha 128: about 0.75, a third red, two thirds blue.
      {"<rect width='4' height='4' fill='red' fill-opacity='0.5'/>"
       "<rect width='4' height='4' fill='blue' fill-opacity='0.5'/>",
       0xC05500AA},
      {"<rect width='4' height='4' fill='#808080' fill-opacity='0.2'/>", 0x33808080},
      {"<rect width='4' height='4' fill='transparent'/>", 0},
  };
  for (const Case& c : cases) {
    Raster raster = render(svgDocument(c.body), 4);
    // Index 5 is row 1, column 1 of the four-pixel rows, an inner pixel that each rect covers
    // fully, so no edge coverage mixes into the value.
    EXPECT_EQ(raster.pixels[5], c.pixel) << c.body;
  }
}

TEST(SvgRender, ElementCountLimit) {
  constexpr int kMax = limits::kMaxSvgElements;
  EXPECT_EQ(renderError(svgDocument(repeat("<g/>", kMax))), "");
  EXPECT_EQ(renderError(svgDocument(repeat("<g/>", kMax - 1) + "<x:g xmlns:x='urn:x'/>")), "");
  // The foreign element is the one that goes over, so elements outside the SVG namespace count
  // towards the limit although they are never drawn.
  EXPECT_EQ(renderError(svgDocument(repeat("<g/>", kMax) + "<x:g xmlns:x='urn:x'/>")),
            "SVG has too many elements");
  // The count stops the parse, so a later fault is not reached.
  EXPECT_EQ(renderError(svgDocument(repeat("<g/>", 30000)) + "<"), "SVG has too many elements");
  // With a wrong root, the root's message wins over the element count, however many elements
  // follow.
  EXPECT_EQ(renderError("<html>" + repeat("<g/>", 30000) + "</html>"), "Document is not an SVG image");
}

TEST(SvgRender, RenderCountLimit) {
  // The root is not counted; g#x with its children is entered once directly
  // and once through each of the four uses, so with one extra group the
  // visits reach the limit exactly.
  constexpr int kChildren = (limits::kMaxSvgElementVisits - 4 - 1) / 5 - 1;
  // The division above rounds down. If the limit changes so that the sum no longer meets it
  // exactly, this stops the build instead of letting the boundary test below miss the boundary.
  static_assert(5 * (kChildren + 1) + 4 + 1 == limits::kMaxSvgElementVisits);
  for (int extra : {1, 2}) {
    std::string body = "<g id='x'>" + repeat("<g/>", kChildren) + "</g>" + repeat("<use href='#x'/>", 4) +
                       repeat("<g/>", extra);
    EXPECT_EQ(renderError(svgDocument(body)), extra == 1 ? "" : "SVG is too complex") << extra;
  }
  // Fan-out through nested uses.
  std::string body = "<defs><g id='l0'>" + repeat("<rect/>", 10) + "</g>";
  // Each level uses the one below ten times, so the single use of l7 stands for 10^8 rects from
  // about ninety elements. The chain is eight uses deep, so the depth limit does not cut it short
  // and the visit count has to stop it.
  for (int level = 1; level < 8; ++level) {
    body += "<g id='l" + std::to_string(level) + "'>" +
            repeat("<use href='#l" + std::to_string(level - 1) + "'/>", 10) + "</g>";
  }
  body += "</defs><use href='#l7'/>";
  EXPECT_EQ(renderError(svgDocument(body)), "SVG is too complex");
}

TEST(SvgRender, PointBudgetCoversPathsAndStrokes) {
  auto polyline = [](int points, std::string_view attributes) {
    return "<polyline points='" + repeat("1,1 ", points) + "' " + std::string(attributes) + "/>";
  };
  constexpr int kMax = limits::kMaxSvgPoints;
  EXPECT_EQ(renderError(svgDocument(polyline(kMax, ""))), "");
  EXPECT_EQ(renderError(svgDocument(polyline(kMax + 1, ""))), "SVG is too complex");
  // The same points again as a stroke: one dot square of four points.
  EXPECT_EQ(renderError(svgDocument(polyline(kMax - 4, "stroke='red' stroke-linecap='square'"))), "");
  // All the points coincide, so the stroke adds 4 points whatever the count: kMax - 4 fills the
  // budget exactly, and kMax - 3 ends one over. This shows that path and stroke draw on one shared
  // budget.
  EXPECT_EQ(renderError(svgDocument(polyline(kMax - 3, "stroke='red' stroke-linecap='square'"))),
            "SVG is too complex");
}

TEST(SvgRender, HostileDocumentsFailCleanly) {
  const std::string laughs =
      "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY a 'lol'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;'>"
      "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;'>]><svg xmlns='http://www.w3.org/2000/svg'>&c;</svg>";
  // The entities would expand to 64 copies of the text. They are refused as declarations, so
  // nothing depends on how far an expansion would get.
  EXPECT_EQ(renderError(laughs), "SVG entity declarations are not supported");
  EXPECT_EQ(renderError("<!DOCTYPE svg [<!ENTITY % p SYSTEM 'http://127.0.0.1:1/x'> %p;]><svg/>"),
            "SVG entity declarations are not supported");

  // The parser's own nesting cap.
  std::string deep = svgDocument(repeat("<g>", 300) + repeat("</g>", 300));
  EXPECT_EQ(renderError(deep).substr(0, 13), "Invalid SVG: ");

  // One start tag with very many attributes would take the parser quadratic time.
  auto attributes = [](int count) {
    // The names are numbered because a repeated attribute name is itself a parse error and would
    // give a different message.
    std::string text;
    for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=''";
    return text;
  };
  EXPECT_EQ(renderError(svgDocument("<g" + attributes(255) + "/>")), "");
  EXPECT_EQ(renderError(svgDocument("<g" + attributes(300000) + "/>")), "SVG is too complex");
  // Also when the encoding hides the markup from a byte scan.
  std::string utf7 = "<?xml version='1.0' encoding='UTF-7'?><svg xmlns='http://www.w3.org/2000/svg'>+ADw-g";
  // The escapes stand where the markup characters of the tag and its 300 attributes would be, so
  // counting attributes in the raw bytes would find nothing.
  for (int i = 0; i < 300; ++i) utf7 += " a" + std::to_string(i) + "+AD0AIgAi-";
  EXPECT_EQ(renderError(utf7 + "/+AD4-</svg>"), "SVG is too complex");
  // EBCDIC too: the scan reads the text as the parser decodes it.
  EXPECT_EQ(picture(render(fixture("ebcdic.svg"), 4)), "RRRR|RRRR|RRRR|RRRR");
  EXPECT_EQ(renderError(fixture("ebcdic_many_attributes.svg")), "SVG is too complex");
  // Comments, character data and processing instructions hold no attributes.
  EXPECT_EQ(renderError(svgDocument("<!-- <g" + attributes(300) + " -->" + "<style><![CDATA[<g" +
                                    attributes(300) + "]]></style><?pi <g" + attributes(300) + "?>")),
            "");
  // Each element declares a new prefix and stays open, so all 1100 are in scope together. The
  // nesting is also deeper than in the 300-level document above, yet the expected message is "SVG
  // is too complex" and not the parser's, so the check on namespaces has to act first.
  std::string namespaces;
  for (int i = 0; i < 1100; ++i) namespaces += "<g xmlns:n" + std::to_string(i) + "='urn:x'>";
  EXPECT_EQ(renderError(svgDocument(namespaces + repeat("</g>", 1100))), "SVG is too complex");

  // Enormous coordinates and sizes draw what lands on the raster, or nothing.
  EXPECT_EQ(picture4("<rect x='-1e308' y='-1e308' width='1e308' height='1e308' fill='red'/>"
                     "<rect width='4' height='4' fill='blue' transform='scale(1e-200)'/>"
                     "<g transform='matrix(1e308 0 0 1e308 0 0)'><rect width='1' height='1' stroke='red'/></g>"),
            "....|....|....|....");
  EXPECT_EQ(picture4("<line x1='-1e308' y1='1' x2='1e308' y2='1' stroke='red' stroke-width='2'/>"),
            "....|....|....|....");
  // A size of 1e300 is cut to the raster and fills rows 2 and 3, while the shapes with 1e308 above
  // are expected to draw nothing.
  EXPECT_EQ(picture4("<rect y='2' width='1e300' height='1e300' fill='red'/>"), "....|....|RRRR|RRRR");
  // Here just the absence of an exception is fixed. The picture is left open, since these shapes
  // overflow in the stroke arithmetic.
  EXPECT_NO_THROW(render(svgDocument("<circle r='1e300' fill='none' stroke='red' stroke-width='1e300'/>"
                                     "<path d='M0 0 L1e308 1e308 L-1e308 1e308 Z' stroke='red' "
                                     "stroke-linejoin='round'/><line x2='1e308' stroke='red' "
                                     "stroke-width='1e308' stroke-linecap='round'/>"),
                         4));
}

TEST(SvgRender, StyleSheetsAreBounded) {
  // Nested style elements each read their whole text again.
  std::string css = "rect { fill: red }" + std::string(60000, ' ');
  // An outer style element's text includes that of the elements inside it, so 80 levels over some
  // 60,000 characters mean about 4.8 million characters to read from a small document.
  std::string nested = repeat("<style>", 80) + css + repeat("</style>", 80);
  EXPECT_EQ(renderError(svgDocument(nested)), "SVG is too complex");
  constexpr int kRules = limits::kMaxCssRules;
  // Each selector in a comma list counts as a rule of its own: kRules - 1 repeats plus the final g
  // make exactly kRules, and the next check has one more.
  EXPECT_EQ(renderError(svgDocument("<style>" + repeat("g,", kRules - 1) + "g { fill: red }</style>")), "");
  EXPECT_EQ(renderError(svgDocument("<style>" + repeat("g,", kRules) + "g { fill: red }</style>")),
            "SVG is too complex");
  // Every rule is tested against every element: 5000 rules and 3000 elements.
  EXPECT_EQ(renderError(svgDocument("<style>" + repeat(".a,", 4999) + ".a { fill: red }</style>" +
                                    repeat("<g/>", 3000))),
            "SVG is too complex");
}

TEST(SvgRender, RenderingWorkIsBounded) {
  // With no width or height the raster is 128 × 128. A rect over the whole viewBox then costs
  // 16,384 pixels, and 19,990 uses of it about 327 million, although the document stays within the
  // element limit.
  const std::string viewBox = "viewBox='0 0 100 100'";
  // Thousands of fills of the whole raster through uses.
  EXPECT_EQ(renderError(svgDocument("<defs><rect id='r' width='100' height='100'/></defs>" +
                                        repeat("<use href='#r'/>", 19990),
                                    viewBox),
                        128),
            "SVG is too complex");
  // One long text read again on every visit.
  EXPECT_EQ(renderError(svgDocument("<defs><g id='x' transform='" + repeat("scale(1) ", 100000) + "'/></defs>" +
                                        repeat("<use href='#x'/>", 19990),
                                    viewBox),
                        128),
            "SVG is too complex");
  // The long fill value sits on the parent and is inherited, so the cost to be bounded is that of
  // handling it again for each of the 19,990 children.
  EXPECT_EQ(renderError(svgDocument("<g fill='" + std::string(1000000, 'x') + "'>" +
                                        repeat("<rect width='1' height='1'/>", 19990) + "</g>",
                                    viewBox),
                        128),
            "SVG is too complex");
  // Read once, the same texts are fine, and so is a detailed drawing of many small shapes.
  EXPECT_EQ(renderError(svgDocument("<g transform='" + repeat("scale(1) ", 100000) + "' fill='" +
                                        std::string(1000000, 'x') + "'><rect width='1' height='1'/></g>",
                                    viewBox),
                        128),
            "");
  // The remainders spread small rects over the view without any randomness: i = 100 gives x 3, y
  // 11, width 2 and height 3. This guards the other side of the limit, so tightening the work
  // budget too far fails here.
  std::string drawing;
  for (int i = 0; i < 10000; ++i) {
    drawing += "<rect x='" + std::to_string(i % 97) + "' y='" + std::to_string(i % 89) +
               "' width='" + std::to_string(1 + i % 9) + "' height='" + std::to_string(1 + i % 7) +
               "' fill='#369'/>";
  }
  EXPECT_EQ(renderError(svgDocument(drawing, viewBox), 128), "");
}

TEST(SvgRender, DeepestTreeFitsAWorkerStack) {
  // The parser's nesting cap and eight use levels bound the recursion.
  std::string body = "<defs><g id='t0'>" + repeat("<g>", 250) + "<rect width='1' height='1' fill='red'/>" +
                     repeat("</g>", 250) + "</g>";
  // Each of the seven further groups adds 240 levels and a use of the previous one. Together with
  // the 250 of t0, drawing the rect passes through about 1,930 plain groups and eight uses. In the
  // document itself no branch gets much deeper than 250, which keeps it under the parser's nesting
  // cap.
  for (int i = 1; i < 8; ++i) {
    body += "<g id='t" + std::to_string(i) + "'>" + repeat("<g>", 240) + "<use href='#t" +
            std::to_string(i - 1) + "'/>" + repeat("</g>", 240) + "</g>";
  }
  body += "</defs><use href='#t7'/>";
  std::string result;
  // A thread may get a smaller stack than the main one, so the recursion is tried there. result is
  // written by the worker and read after join, which makes the access ordered. An exception
  // leaving the lambda would end the whole process through std::terminate.
  std::thread worker([&] { result = picture4(body); });
  worker.join();
  EXPECT_EQ(result, "R...|....|....|....");
}

TEST(SvgRender, SizeMustBeUsable) {
  // An unusable size is the caller's error and throws ArgumentError even for a valid document,
  // unlike the IoError of a bad document. That is why render is called directly here and not
  // through renderError, which is built around IoError.
  EXPECT_THROW(render(svgDocument(""), 0), ArgumentError);
  EXPECT_THROW(render(svgDocument(""), 4097), ArgumentError);
}

}  // namespace
}  // namespace tidecaster::svg
