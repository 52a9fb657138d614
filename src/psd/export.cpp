// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "psd/export.h"

#include <utility>

#include "log/log.h"
#include "psd/writer.h"
#include "runtime/pool.h"

namespace lurafe::psd {

runtime::Task<Result<std::vector<std::uint8_t>, PsdError>> export_page(session::SnapshotPtr snapshot,
                                                                       output::RenderedPagePtr page,
                                                                       PsdLayerOptions options) {
  // Not entered: the build resumes on other threads.
  log::Span span = log::Span::detached(log::Level::Info, kExportTarget, "export_page");
  auto building = build_document(std::move(snapshot), std::move(page), options);
  auto built = co_await std::move(building);
  if (!built) co_return unexpected(std::move(built).error());
  // The job owns the document and drops it when the file bytes exist.
  auto document = std::make_shared<PsdDocument>(std::move(built).value());
  auto write = [&document] {
    auto bytes = psd_write_document(*document);
    document.reset();
    return bytes;
  };
  co_return co_await runtime::compute(std::move(write));
}

}  // namespace lurafe::psd
