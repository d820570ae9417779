/*
 * Renders small SVG documents and compares the pixels with a picture string to check clipping.
 * Rows are separated by bars; R and B are red and blue pixels, a dot is an empty one, and braces
 * hold a colour as hex digits with alpha first. Most tests paint a shape over the full 4 by 4
 * area, so the pixels that remain show the mask itself. The cases go from the content of a single
 * clip path to references that do not apply, nested clips, bounding box units and the depth of use
 * chains.
 */
#include <gtest/gtest.h>

#include <string>

#include "render_support.h"
#include "svg/limits.h"

namespace tidecaster::svg {
namespace {

// Clipped by whatever has the id c, so a body that uses this must define that clip path itself.
constexpr std::string_view kFull = "<rect width='4' height='4' fill='red' clip-path='url(#c)'/>";

TEST(SvgClip, ClipPathChildrenUniteIntoAMask) {
  struct Case {
    const char* name;
    std::string children;
    std::string attributes;
    std::string picture;
  };
  // Overlapping children take the larger coverage, not a sum or a product: a half-covered column
  // over a full one stays full. Alone, a child 0.5 wide covers half of the first column, which
  // gives alpha 80 in hex. In bounding box units, 0.5 by 0.25 of the 4 by 4 rectangle is 2 by 1
  // pixels.
  const Case cases[] = {
      {"one child", "<rect width='2' height='4'/>", "", "RR..|RR..|RR..|RR.."},
      {"union of two", "<rect width='1' height='1'/><rect x='2' y='2' width='2' height='2'/>", "",
       "R...|....|..RR|..RR"},
      {"overlapping children keep the larger coverage", "<rect width='4' height='4'/><rect width='0.5' height='4'/>",
       "", "RRRR|RRRR|RRRR|RRRR"},
      {"no children hides all", "", "", "....|....|....|...."},
      {"children with display none add nothing",
       "<rect width='4' height='4' display='none'/><rect width='4' height='4' style='display:none'/>", "",
       "....|....|....|...."},
      {"hidden children add nothing", "<rect width='4' height='4' visibility='hidden'/>", "",
       "....|....|....|...."},
      {"visibility comes from the clip path", "<rect width='4' height='1'/>", "visibility='hidden'",
       "....|....|....|...."},
      {"groups and text add nothing", "<g><rect width='4' height='4'/></g><text>x</text>", "",
       "....|....|....|...."},
      {"the clip path's transform", "<rect width='1' height='4'/>", "transform='translate(3)'",
       "...R|...R|...R|...R"},
      {"the child's transform", "<rect width='1' height='1' transform='scale(2)'/>", "",
       "RR..|RR..|....|...."},
      {"clip rule of the child",
       "<path clip-rule='evenodd' d='M0 0H4V4H0Z M1 1H3V3H1Z'/>", "", "RRRR|R..R|R..R|RRRR"},
      {"clip rule inherited from the clip path", "<path d='M0 0H4V4H0Z M1 1H3V3H1Z'/>",
       "clip-rule='evenodd'", "RRRR|R..R|R..R|RRRR"},
      {"object bounding box units", "<rect width='0.5' height='0.25'/>", "clipPathUnits='objectBoundingBox'",
       "RR..|....|....|...."},
      {"strokes and fills of children play no part",
       "<rect width='1' height='1' fill='none' stroke='blue' stroke-width='4'/>", "", "R...|....|....|...."},
      {"coverage scales the paint", "<rect width='0.5' height='4'/>", "",
       "{80FF0000}...|{80FF0000}...|{80FF0000}...|{80FF0000}..."},
      {"use inside a clip path",
       "<use href='#shape' x='3'/>", "", "...R|...R|...R|...R"},
  };
  for (const Case& c : cases) {
    // The shape sits in defs so that it paints nothing itself and shows up only through the case
    // that uses it.
    std::string body = "<defs><rect id='shape' width='1' height='4'/></defs><clipPath id='c' " + c.attributes +
                       ">" + c.children + "</clipPath>" + std::string(kFull);
    EXPECT_EQ(picture4(body), c.picture) << c.name;
  }
}

TEST(SvgClip, ReferencesThatAreNotClipPathsAreIgnored) {
  // The word NONE, a group, a mask and an id that does not exist each leave the rectangle
  // unclipped. The last entry differs: a bare #c without url() does count as a reference and clips
  // to one pixel.
  const std::string cases[] = {
      "clip-path='NONE'",  "clip-path='url(#g)'", "clip-path='url(#m)'",
      "clip-path='url(#missing)'", "clip-path='#c'",
  };
  for (const std::string& attribute : cases) {
    std::string body =
        "<g id='g'><rect width='1' height='1'/></g><mask id='m'><rect width='1' height='1'/></mask>"
        "<clipPath id='c'><rect width='1' height='1'/></clipPath>"
        "<rect width='4' height='4' fill='red' " + attribute + "/>";
    EXPECT_EQ(picture4(body), attribute == "clip-path='#c'" ? "R...|....|....|...." : "RRRR|RRRR|RRRR|RRRR")
        << attribute;
  }
}

// One clip keeps the left two columns and the other the top two rows, so where both apply only the
// upper left 2 by 2 pixels remain.
TEST(SvgClip, MasksMultiplyDownTheTree) {
  std::string defs =
      "<clipPath id='left'><rect width='2' height='4'/></clipPath>"
      "<clipPath id='top'><rect width='4' height='2'/></clipPath>";
  struct Case {
    const char* name;
    std::string body;
    std::string picture;
  };
  // A stroke 2 wide is centred on the edge and so covers one pixel inside it, which gives BBBB and
  // then BRRB before the lower rows are cut. In the last case the whole first row stays red; had
  // the clip path's own clip been applied, only its left half would remain.
  const Case cases[] = {
      {"clipped element in a clipped group",
       "<g clip-path='url(#left)'><rect width='4' height='4' fill='red' clip-path='url(#top)'/></g>",
       "RR..|RR..|....|...."},
      {"group clip reaches a use's target",
       "<g clip-path='url(#left)'><use href='#r' clip-path='url(#top)'/></g>", "RR..|RR..|....|...."},
      {"nested svg clip", "<svg clip-path='url(#top)'><rect width='4' height='4' fill='red'/></svg>",
       "RRRR|RRRR|....|...."},
      {"fill and stroke share the clip",
       "<rect width='4' height='4' fill='red' stroke='blue' stroke-width='2' clip-path='url(#top)'/>",
       "BBBB|BRRB|....|...."},
      // The inner clip lies wholly outside its parent; the corners clip that
      // follows spans the same column and must not find it there.
      {"a clip outside its parent leaves nothing for the next clip",
       "<clipPath id='right'><rect x='2' width='2' height='4'/></clipPath>"
       "<clipPath id='corners'><rect x='3' width='1' height='1'/><rect x='3' y='3' width='1' height='1'/></clipPath>"
       "<g clip-path='url(#left)'><rect width='4' height='4' fill='red' clip-path='url(#right)'/></g>"
       "<rect width='4' height='4' fill='blue' clip-path='url(#corners)'/>",
       "...B|....|....|...B"},
      {"a clip path's own clip-path plays no part",
       "<clipPath id='c' clip-path='url(#left)'><rect width='4' height='1'/></clipPath>"
       "<rect width='4' height='4' fill='red' clip-path='url(#c)'/>",
       "RRRR|....|....|...."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picture4(defs + "<defs><rect id='r' width='4' height='4' fill='red'/></defs>" + c.body), c.picture)
        << c.name;
  }
  // A clip on the outermost svg element works like one on a group, so this case needs the full
  // document helper to set that attribute.
  EXPECT_EQ(picture(render(svgDocument(defs + "<rect width='4' height='4' fill='red'/>",
                                       "width='4' height='4' clip-path='url(#left)'"),
                           4)),
            "RR..|RR..|RR..|RR..");
}

TEST(SvgClip, ObjectBoundingBoxNeedsAnArea) {
  // Half the box height would keep only the top two rows, so a group that still shows all four
  // proves that the clip was not applied.
  std::string clipPath =
      "<clipPath id='c' clipPathUnits='objectBoundingBox'><rect width='1' height='0.5'/></clipPath>";
  // A horizontal line has no height: hidden. On a group the units have no effect.
  EXPECT_EQ(picture4(clipPath + "<line x1='0' y1='1' x2='4' y2='1' stroke='red' stroke-width='2' "
                                "clip-path='url(#c)'/>"),
            "....|....|....|....");
  EXPECT_EQ(picture4(clipPath + "<g clip-path='url(#c)'><rect width='4' height='4' fill='red'/></g>"),
            "RRRR|RRRR|RRRR|RRRR");
}

TEST(SvgClip, UseInsideAClipPathNestsEightDeep) {
  constexpr int kDepth = limits::kMaxSvgUseDepth;
  // Tests the deepest chain that still works and one use more.
  for (int uses : {kDepth, kDepth + 1}) {
    std::string defs = "<rect id='u0' width='1' height='1'/>";
    // Builds a chain in which each use points to the one before and u0 is the rectangle. This adds
    // uses - 1 links, and the use inside the clip path is the last one, so the chain has exactly
    // the number under test.
    for (int i = 1; i < uses; ++i) {
      defs += "<use id='u" + std::to_string(i) + "' href='#u" + std::to_string(i - 1) + "'/>";
    }
    std::string body = "<defs>" + defs + "</defs><clipPath id='c'><use href='#u" + std::to_string(uses - 1) +
                       "'/></clipPath>" + std::string(kFull);
    // Past the limit the chain yields no shape. The clip path is then empty and hides everything;
    // it does not fall back to an unclipped rectangle.
    EXPECT_EQ(picture4(body), uses == kDepth ? "R...|....|....|...." : "....|....|....|....") << uses;
  }
}

}  // namespace
}  // namespace tidecaster::svg
