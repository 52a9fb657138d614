// The local detector as the webtoon cutter uses it: the text boxes of an image made of strip rows.
#pragma once

#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cloud/context.h"
#include "detector/detector.h"
#include "page/raster.h"

namespace lurafe::cloud {

// The context's detector pair (loaded on first use), run on the image; the boxes of the text rows in
// list order (main model first, then the comic rows the merge kept); panel rows are left out. Runs the
// models on the calling thread: call it from a compute job.
Result<std::vector<detector::Box>, Error> detect_strip_text_boxes(const LurafeContext& context,
                                                                   const page::Rgb8& image);

}  // namespace lurafe::cloud
