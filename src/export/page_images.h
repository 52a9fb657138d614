// Rendered pages turned into encoded images in memory for the page files, the CBZ and the PDF: each page
// rasterized at its own size and encoded, the batch spread over the compute pool one page a thread, in
// page order, stopping at the first failure. A page counts towards the progress once it is encoded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "export/page_render.h"
#include "export/pdf.h"
#include "runtime/task.h"
#include "wire/progress.h"

namespace lurafe::output {

// RGBA, deflate level 9, a filter chosen per row, no ancillary chunk.
Result<std::vector<std::uint8_t>, Error> render_page_png(const RenderedPage& page, wire::ProgressTracker& progress);
// Baseline JPEG of the page's colour with alpha dropped (the export JPEG of the codec).
Result<JpegPage, Error> render_page_jpeg(const RenderedPage& page, wire::ProgressTracker& progress);

runtime::Task<Result<std::vector<std::vector<std::uint8_t>>, Error>> render_pages_png(
    std::vector<RenderedPagePtr> pages, std::shared_ptr<wire::ProgressTracker> progress);
runtime::Task<Result<std::vector<JpegPage>, Error>> render_pages_jpeg(std::vector<RenderedPagePtr> pages,
                                                                     std::shared_ptr<wire::ProgressTracker> progress);

}  // namespace lurafe::output
