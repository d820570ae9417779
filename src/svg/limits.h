// Every limit of the SVG rasterizer that refuses or cuts input, in one place,
// so that the list of what the program does not accept can be checked against
// the code. They bound the work on a hostile document; each line says what
// happens at the limit, the module named there enforces it, and its messages
// and tests are built from the constant. Constants only: usable from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tidecaster::limits {

// ---- The document (parseSvgXml, SvgDocument, Cascade)

// Descendant elements of the root; one more fails "SVG has too many elements".
inline constexpr std::int64_t kMaxSvgElements = 20'000;
// A start tag with more attributes (namespace declarations included), or more
// namespace declarations in scope at one element, fails "SVG is too complex".
inline constexpr std::int64_t kMaxSvgAttributesPerTag = 256;
inline constexpr std::int64_t kMaxSvgNamespacesInScope = 1024;
// More style-sheet text in one document (all style elements together) fails
// "SVG is too complex".
inline constexpr std::size_t kMaxSvgStyleBytes = 4 << 20;
// More style-sheet rules kept, or more rule-against-element tests while
// cascading, fail "SVG is too complex".
inline constexpr std::size_t kMaxCssRules = 10'000;
inline constexpr std::int64_t kMaxCssRuleTests = 10'000'000;

// ---- The rendering (DocumentRenderer, ClipPaths, PaintReader, budgets)

// SVG elements one rendering may enter (a use chain revisits subtrees); the
// next one fails "SVG is too complex".
inline constexpr std::int64_t kMaxSvgElementVisits = 80'000;
// use elements nest at most this deep; a deeper one draws nothing.
inline constexpr int kMaxSvgUseDepth = 8;
// A gradient and the gradients it names through href are read up to this
// many; the rest of the chain is not followed.
inline constexpr std::size_t kMaxGradientChain = 8;
// Path and stroke points of one rendering; the next one fails "SVG is too
// complex".
inline constexpr std::int64_t kMaxSvgPoints = 400'000;
// Rendering work of one document, in units of about a nanosecond (about a
// second and a half; 40 000 small shapes fit); beyond, it fails "SVG is too
// complex".
inline constexpr std::int64_t kMaxSvgWorkUnits = 1'500'000'000;
// The longer side of the raster a caller asks for; more fails "Raster size
// must be 1 to 4096 pixels".
inline constexpr int kMaxRasterSide = 4096;

}  // namespace tidecaster::limits
