// The page images a stage reads, through the page's image cache of the run.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "pipeline/stage_runner.h"
#include "pipeline/stages/cloud_steps.h"
#include "runtime/task.h"

namespace lurafe::pipeline::stages {

// The page's image of the role: none when the page has no such asset.
runtime::Task<Result<std::optional<PageImage>, Error>> load_page_image(const StageContext& context,
                                                                      std::string_view role);
// The page's "source" image, or "page {} has no source image".
runtime::Task<Result<PageImage, Error>> load_source_image(const StageContext& context);

// An image of any layout as 8-bit grey (luma of RGB; alpha dropped; 16-bit and float samples scaled).
codec::Gray8 to_gray8(const codec::DecodedImage& image);

}  // namespace lurafe::pipeline::stages
