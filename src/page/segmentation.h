// The translation service's segmentation of one page, as page analysis takes it: three lists of polygons
// in page pixels of the analysed page (the detection stage divides the service's coordinates by the upload's
// downscale factor before handing them over).
#pragma once

#include <vector>

#include "page/polygon.h"

namespace lurafe::page {

struct Polygons {
  std::vector<Polygon> bubbles;  // speech bubbles and caption boxes
  std::vector<Polygon> sfx;      // sound effects drawn on the art
  std::vector<Polygon> glyphs;   // single pieces of lettering
};

}  // namespace lurafe::page
