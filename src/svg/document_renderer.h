// The walk over an SVG document's element tree that draws every visible shape
// into the four float planes, and the conversion of the planes into pixels.
#pragma once

#include <cstdint>

#include "svg/clip_path.h"
#include "svg/element.h"
#include "svg/limits.h"
#include "svg/mask.h"
#include "svg/matrix.h"
#include "svg/paint_reader.h"
#include "svg/planes.h"
#include "svg/property_map.h"
#include "svg/raster.h"
#include "svg/rasterizer.h"
#include "svg/style.h"
#include "svg/svg_document.h"

namespace tidecaster::svg {

// Draws one document once; borrows it for its lifetime. Confined to the
// rendering's thread.
class DocumentRenderer {
 public:
  explicit DocumentRenderer(SvgDocument& document);

  // Draws the document. Throws IoError "SVG is not displayed" (the root's
  // display is none) or "SVG is too complex".
  Raster draw();

 private:
  void renderElement(Element e, const Matrix& parentMatrix, const Style& parentStyle,
                     const Mask& parentClip, int depth);
  void renderChildren(Element e, const Matrix& m, const Style& style, const Mask& clip, int depth);
  void renderViewport(Element e, const PropertyMap& declarations, const Matrix& m, const Style& style,
                      const Mask& parentClip, int depth);
  void renderUse(Element e, const PropertyMap& declarations, const Matrix& m, const Style& style,
                 const Mask& parentClip, int depth);
  void renderShape(Element e, const PropertyMap& declarations, const Matrix& m, const Style& style,
                   const Mask& parentClip);
  // Scan-converts the polygons and blends the paint through the coverage.
  void draw(const Polygons& polygons, bool evenOdd, const Paint& paint, const Mask& clipMask);
  Raster pixels() const;

  SvgDocument& document_;
  Planes planes_;
  Rasterizer rasterizer_;
  ClipPaths clipPaths_;
  PaintReader paints_;
  int64_t renderCount_ = 0;
};

}  // namespace tidecaster::svg
