// The retouch of a page: each block the reader chose is cut out with the art around it, redrawn by
// the service without its lettering, and pasted back into a working copy of the page's text-free
// raster, one block after the other. Blocks that do not come back are noted; nothing is written to the
// scene here.
#pragma once

#include <optional>

#include "base/error.h"
#include "base/result.h"
#include "pipeline/stage_runner.h"
#include "pipeline/stages/cloud_steps.h"
#include "runtime/task.h"

namespace lurafe::pipeline::stages::service {

// Log target of the cleaning's service work.
inline constexpr std::string_view kCleanTarget = "lurafe_pipeline::stages::lurafe::clean";

// The retouch of the context's order on the page: the working raster with the areas put back (its
// list extended only when it had one) when at least one block came back, else none. The order's
// progress sees (0, n) first and then one step per block; a pass that ends with an error stops there.
runtime::Task<Result<std::optional<RetouchedImage>, Error>> run_retouch(const StageContext& context, PageImage image);

}  // namespace lurafe::pipeline::stages::service
