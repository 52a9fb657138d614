// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "export/page_images.h"

#include <utility>

#include "codec/export_jpeg.h"
#include "codec/png.h"
#include "runtime/map_collect.h"
#include "runtime/pool.h"

namespace lurafe::output {

Result<std::vector<std::uint8_t>, Error> render_page_png(const RenderedPage& page, wire::ProgressTracker& progress) {
  auto pixels = page.rasterize();
  // The RenderFailure's stage is dropped; only its Error is returned.
  if (!pixels) return unexpected(std::move(pixels).error().error);
  auto png = codec::encode_png(*pixels, 9, true);
  if (!png) return png;
  // Counted only after a successful encode, so a failed page never advances the progress.
  progress.add_done(1);
  return png;
}

Result<JpegPage, Error> render_page_jpeg(const RenderedPage& page, wire::ProgressTracker& progress) {
  auto pixels = page.rasterize();
  if (!pixels) return unexpected(std::move(pixels).error().error);
  JpegPage out;
  // Width and height come from the raster, so they match the encoded bytes.
  out.width = pixels->width();
  out.height = pixels->height();
  auto jpeg = codec::encode_export_jpeg(*pixels);
  if (!jpeg) return unexpected(std::move(jpeg).error());
  out.bytes = std::move(jpeg).value();
  progress.add_done(1);
  return out;
}

runtime::Task<Result<std::vector<std::vector<std::uint8_t>>, Error>> render_pages_png(
    std::vector<RenderedPagePtr> pages, std::shared_ptr<wire::ProgressTracker> progress) {
  // The references point into this coroutine's frame, which stays alive while co_await waits for
  // the job.
  auto job = [&pages, &progress] {
    auto out = runtime::map_collect(
        pages, [&](const RenderedPagePtr& p, std::size_t) { return render_page_png(*p, *progress); });
    // Drops this task's page references on the compute thread, before the coroutine resumes.
    pages.clear();  // the frames go with the job
    return out;
  };
  // map_collect's result, including its first error, is returned unchanged.
  co_return co_await runtime::compute(std::move(job));
}

runtime::Task<Result<std::vector<JpegPage>, Error>> render_pages_jpeg(std::vector<RenderedPagePtr> pages,
                                                                     std::shared_ptr<wire::ProgressTracker> progress) {
  auto job = [&pages, &progress] {
    auto out = runtime::map_collect(
        pages, [&](const RenderedPagePtr& p, std::size_t) { return render_page_jpeg(*p, *progress); });
    // Same as in render_pages_png: the page references are released inside the job.
    pages.clear();
    return out;
  };
  co_return co_await runtime::compute(std::move(job));
}

}  // namespace lurafe::output
