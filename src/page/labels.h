// Connected-component labelling of a grey raster: non-zero pixels are set, 0 is background. Labels are
// numbered from 1 in the order a row-by-row scan (top row first, each row left to right) first meets each
// component.
#pragma once

#include <cstdint>

#include "page/raster.h"

namespace lurafe::page {

enum class Connectivity { Four, Eight };

struct Labelling {
  Labels labels;
  std::uint32_t count = 0;  // the highest label
};

Labelling label_components(const Gray8& image, Connectivity connectivity);

}  // namespace lurafe::page
