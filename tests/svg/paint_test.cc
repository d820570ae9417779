/*
 * Checks how a fill or stroke value becomes pixels. The spread and sample arithmetic is called
 * directly. Colours, references, fallbacks and gradient geometry go through the whole renderer on
 * tiny documents, whose rasters are compared as strings. In these strings a letter is an opaque
 * plain colour (R, B, G for lime, K for black), a dot is a transparent pixel, braces hold any
 * other pixel as alpha, red, green and blue in hex, and a bar parts the rows. The helpers build
 * the markup, so a case only states what differs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "render_support.h"
#include "svg/gradient_paint.h"
#include "svg/limits.h"
#include "svg/paint_reader.h"

namespace tidecaster::svg {
namespace {

// A 4 × 1 raster of one rectangle filled with fill, after defs.
std::string row(std::string_view defs, std::string_view fill) {
  // The fill is wrapped in double quotes because some cases contain single quotes, such as
  // url('#g').
  return picture(render(svgDocument(std::string(defs) + "<rect width='4' height='1' fill=\"" +
                                        std::string(fill) + "\"/>",
                                    "width='4' height='1'"),
                        4));
}

// The attributes go into the tag as they are, so they must use single quotes or none that clash.
// The default id is the one that cases refer to as url(#g).
std::string linear(std::string_view attributes, std::string_view stops, std::string_view id = "g") {
  return "<linearGradient id='" + std::string(id) + "' " + std::string(attributes) + ">" + std::string(stops) +
         "</linearGradient>";
}

// Across a box 4 pixels wide the pixel centres lie at t = 0.125, 0.375, 0.625 and 0.875. The first
// pixel thus has red 255 · 0.875 = 223 (DF) and blue 255 · 0.125 = 32 (20), which gives the
// FFDF0020 seen in many cases.
constexpr std::string_view kRedToBlue = "<stop offset='0' stop-color='red'/><stop offset='1' stop-color='blue'/>";

TEST(SvgGradient, SpreadFoldsTheParameter) {
  struct Case {
    double t;
    std::optional<std::string> method;
    double expected;
  };
  // Reflect has a period of 2: 2.5 is 0.5 into the second period, and 1.25 runs back to 0.75.
  // Repeat keeps the distance from the next lower integer, so -0.25 becomes 0.75 and not 0.25. A
  // missing or differently cased method clamps to 0..1 as pad does. The values are exact in
  // binary, so plain equality holds.
  const Case cases[] = {
      {1.25, "reflect", 0.75}, {-0.25, "reflect", 0.25}, {2.5, "reflect", 0.5},
      {1.25, "repeat", 0.25},  {-0.25, "repeat", 0.75},  {1.25, "pad", 1},
      {-0.5, std::nullopt, 0}, {0.5, std::nullopt, 0.5}, {1.25, "Repeat", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(spread(c.t, c.method), c.expected) << c.t << " " << c.method.value_or("");
}

TEST(SvgGradient, SampleInterpolatesEachChannel) {
  // Two stops share the offset 0.5, which makes a hard edge: below it the second stop is the
  // target, above it the third is the start. At 0.625, halfway from 8000FF00 to FFFFFFFF, alpha is
  // (128 + 255) / 2 = 191.5, rounded to C0. The colour channels are mixed without weighting them
  // by alpha.
  const GradientStops stops{{0.25, 0.5, 0.5, 0.75}, {0xFF0000FF, 0x00FF0000, 0x8000FF00, 0xFFFFFFFF}};
  struct Case {
    double t;
    uint32_t expected;
  };
  // A t outside the offsets takes the nearest end stop, and NaN takes the last one.
  const Case cases[] = {
      {0, 0xFF0000FF},     {0.25, 0xFF0000FF},  {0.375, 0x80800080},  // halves round up
      {0.5, 0x00FF0000},   // the first stop at or beyond t
      {0.625, 0xC080FF80}, {0.75, 0xFFFFFFFF},  {1, 0xFFFFFFFF},
      {std::nan(""), 0xFFFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(sample(stops, c.t), c.expected) << c.t;
}

TEST(SvgPaint, ColoursReferencesAndFallbacks) {
  const std::string gradient = linear("", kRedToBlue);
  const std::string empty = "<linearGradient id='e'/>";
  struct Case {
    std::string defs;
    std::string fill;
    std::string picture;
  };
  // The fallback applies when the reference leads to no gradient: a missing id, a rect, or URL in
  // capitals even though #g exists. A gradient that is found but has no stops paints nothing and
  // does not use the fallback. Without a fallback, a missing or unclosed reference paints nothing
  // too.
  const Case cases[] = {
      {"", "url(#missing) red", "RRRR"},
      {"", "url(#missing)", "...."},
      {"", "url(#missing", "...."},
      {"", " url( '#missing' ) url(#none) blue ", "BBBB"},
      {empty, "url(#e) red", "...."},
      {gradient, "URL(#g) blue", "BBBB"},
      {gradient, "url('#g')", "{FFDF0020}{FF9F0060}{FF60009F}{FF2000DF}"},
      {"<rect id='r'/>", "url(#r) lime", "GGGG"},
      {"", "chartreuse", "KKKK"},
      {"", "currentColor", "KKKK"},
      {"", "transparent", "...."},
      {"", "NONE", "...."},
      {"", "", "...."},
      {"", "rgb(255 0 0 / 50%)", "{80FF0000}{80FF0000}{80FF0000}{80FF0000}"},
  };
  for (const Case& c : cases) EXPECT_EQ(row(c.defs, c.fill), c.picture) << c.fill;
  // The keyword currentColor matches in either case and takes the inherited blue. An unreadable
  // color on the element itself gives black rather than the inherited value.
  EXPECT_EQ(picture4("<g color='blue'><rect width='4' height='1' fill='currentcolor'/>"
                     "<rect y='1' width='4' height='1' color='wrong' fill='currentColor'/></g>"),
            "BBBB|KKKK|....|....");
}

TEST(SvgPaint, GradientGeometryAndStops) {
  struct Case {
    const char* name;
    std::string defs;
    std::string picture;
  };
  // An offset below its predecessor is raised to it: 0.8 then 0.2 puts both stops at 0.8, so only
  // the last centre, 0.875, is blue. With x2 = 2 in user space the centres give t = 0.25, 0.75,
  // 1.25 and 1.75, which reflect folds to 0.75 and 0.25 at the end and repeat to 0.25 and 0.75. A
  // vector or matrix that gives no usable t falls to the last stop, whose opacity still counts.
  const Case cases[] = {
      {"bounding box, left to right", linear("", kRedToBlue), "{FFDF0020}{FF9F0060}{FF60009F}{FF2000DF}"},
      {"one stop paints everywhere", linear("", "<stop offset='0.5' stop-color='lime'/>"), "GGGG"},
      {"stops never go back",
       linear("", "<stop offset='0.8' stop-color='red'/><stop offset='0.2' stop-color='blue'/>"), "RRRB"},
      {"offsets clamp to 1",
       linear("", "<stop offset='0' stop-color='red'/><stop offset='150%' stop-color='blue'/>"),
       "{FFDF0020}{FF9F0060}{FF60009F}{FF2000DF}"},
      {"stop colour and opacity cascade",
       "<style>stop { stop-color: lime } .h { stop-opacity: 0.5 }</style>" +
           linear("", "<stop/><stop offset='1' class='h'/>"),
       "{EF00FF00}{CF00FF00}{B000FF00}{9000FF00}"},
      {"user space", linear("gradientUnits='userSpaceOnUse' x2='8'", kRedToBlue),
       "{FFEF0010}{FFCF0030}{FFAF0050}{FF8F0070}"},
      {"reflect", linear("gradientUnits='userSpaceOnUse' x2='2' spreadMethod='reflect'", kRedToBlue),
       "{FFBF0040}{FF4000BF}{FF4000BF}{FFBF0040}"},
      {"repeat", linear("gradientUnits='userSpaceOnUse' x2='2' spreadMethod='repeat'", kRedToBlue),
       "{FFBF0040}{FF4000BF}{FFBF0040}{FF4000BF}"},
      {"transform in bounding box units", linear("gradientTransform='translate(0.5)'", kRedToBlue),
       "RR{FFDF0020}{FF9F0060}"},
      {"singular transform gives the last stop", linear("gradientTransform='scale(0)'", kRedToBlue), "BBBB"},
      {"zero-length vector gives the last stop", linear("x2='0'", kRedToBlue), "BBBB"},
      {"transparent last stop gives nothing",
       linear("x2='0'", "<stop stop-color='red'/><stop offset='1' stop-color='blue' stop-opacity='0'/>"),
       "...."},
      {"radial r 0 gives the last stop",
       "<radialGradient id='g' r='0'>" + std::string(kRedToBlue) + "</radialGradient>", "BBBB"},
      {"href chain lends stops and attributes",
       linear("gradientUnits='userSpaceOnUse' spreadMethod='repeat' x2='2'", kRedToBlue, "base") +
           "<linearGradient id='g' href='#base'/>",
       "{FFBF0040}{FF4000BF}{FFBF0040}{FF4000BF}"},
      {"a looping chain ends at the repeat",
       "<linearGradient id='g' href='#h'/><linearGradient id='h' xlink:href='#g'/>", "...."},
      {"a chain stops at a non-gradient",
       "<linearGradient id='g' href='#s'/><g id='s'>" + std::string(kRedToBlue) + "</g>", "...."},
  };
  for (const Case& c : cases) EXPECT_EQ(row(c.defs, "url(#g)"), c.picture) << c.name;
}

// Only the last member of the chain has stops: it lends them when it is the
// eighth member, and is out of reach as the ninth.
TEST(SvgPaint, GradientChainsAreFollowedEightDeep) {
  constexpr std::size_t kDepth = limits::kMaxGradientChain;
  for (std::size_t members : {kDepth, kDepth + 1}) {
    // The stops sit on the member with the highest number, and the loop links each lower one to
    // the next, so painting with g0 has to walk the whole chain.
    std::string defs = linear("", kRedToBlue, "g" + std::to_string(members - 1));
    for (std::size_t i = 0; i + 1 < members; ++i) {
      defs += "<linearGradient id='g" + std::to_string(i) + "' href='#g" + std::to_string(i + 1) + "'/>";
    }
    EXPECT_EQ(row(defs, "url(#g0)"), members == kDepth ? "{FFDF0020}{FF9F0060}{FF60009F}{FF2000DF}" : "....")
        << members;
  }
}

TEST(SvgPaint, RadialGradientsInBoundingBoxUnitsAreElliptical) {
  // In the upper box of 4 × 2 the circle is stretched to radii 2 and 1. The centre of pixel (0, 0)
  // is (-0.375, -0.25) from the middle in box units, a length of 0.451 against r = 0.5, so t =
  // 0.90 and blue is E6. The lower box borrows the stops but stays a true circle: √(1.5² + 0.5²) /
  // 2 = 0.79 gives CA.
  std::string doc = svgDocument(
      "<radialGradient id='g'><stop stop-color='red'/><stop offset='1' stop-color='blue'/></radialGradient>"
      "<radialGradient id='r' href='#g' gradientUnits='userSpaceOnUse' cx='2' cy='3' r='2'/>"
      "<rect width='4' height='2' fill='url(#g)'/><rect y='2' width='4' height='2' fill='url(#r)'/>",
      "width='4' height='4'");
  EXPECT_EQ(picture(render(doc, 4)),
            "{FF1900E6}{FF70008F}{FF70008F}{FF1900E6}|{FF1900E6}{FF70008F}{FF70008F}{FF1900E6}|"
            "{FF3500CA}{FFA5005A}{FFA5005A}{FF3500CA}|{FF3500CA}{FFA5005A}{FFA5005A}{FF3500CA}");
}

TEST(SvgPaint, UserSpaceDefaultsRunOverTheRootViewport) {
  // x2 is 100 % of the root viewBox width (8), not of the shape (4).
  std::string doc = svgDocument(linear("gradientUnits='userSpaceOnUse'", kRedToBlue) +
                                    "<rect width='4' height='1' fill='url(#g)'/>",
                                "width='8' height='1'");
  EXPECT_EQ(picture(render(doc, 8)), "{FFEF0010}{FFCF0030}{FFAF0050}{FF8F0070}....");
}

TEST(SvgPaint, BoundingBoxWithoutAreaDrawsNothing) {
  // The box of a horizontal line has no height, so box units cannot be mapped onto it. The stroke
  // is dropped although it has a width, and the lime fallback is not used.
  EXPECT_EQ(picture4(linear("", kRedToBlue) +
                     "<line x1='0' y1='1' x2='4' y2='1' stroke='url(#g)' stroke-width='2'/>"
                     "<line x1='0' y1='3' x2='4' y2='3' stroke='url(#g) lime' stroke-width='2'/>"),
            "....|....|....|....");
}

TEST(SvgPaint, OpacityFoldsIntoEveryStop) {
  // Stop alphas 255 · 0.5 · 0.5 = 64 and 0x88 · 1 · 0.5 = 68, then interpolated.
  std::string defs = linear("", "<stop stop-color='red' stop-opacity='0.5'/>"
                                "<stop offset='1' stop-color='#00f8' stop-opacity='2'/>");
  // Each stop's alpha is rounded before interpolation: the first pixel gets 64 + 4 · 0.125 = 64.5,
  // hence 41, whereas the unrounded 63.75 would lead to 40. A stop-opacity of 2 counts as 1.
  EXPECT_EQ(picture(render(svgDocument(defs + "<rect width='4' height='1' fill='url(#g)' fill-opacity='0.5'/>",
                                       "width='4' height='1'"),
                           4)),
            "{41DF0020}{429F0060}{4360009F}{442000DF}");
}

}  // namespace
}  // namespace tidecaster::svg
