// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "export/page_thumbnail.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "export/thumbnail.h"
#include "storage/blob_view.h"

namespace lurafe::output {

runtime::Task<Result<std::vector<std::uint8_t>, Error>> page_thumbnail(session::SnapshotPtr snapshot,
                                                                       record::EntityId page, std::uint32_t box) {
  if (auto entity = snapshot->entity(page); !entity) co_return unexpected(entity.error().to_error());
  auto source = snapshot->asset(page, "source");
  if (!source) co_return unexpected(source.error().to_error());
  if (!*source) co_return unexpected(Error(fmt::format("page {} has no source image", page.to_string())));
  const record::BlobId blob = (*source)->blob;
  storage::BlobViewPtr view = session::storage_blobs(*snapshot).view;
  snapshot.reset();  // only the blob view is needed from here on
  auto reading = storage::read_blob(std::move(view), blob);  // a named task (g++ 12, see lifecycle)
  auto bytes = co_await std::move(reading);
  if (!bytes) co_return unexpected(bytes.error().to_error());
  auto job = spawn_thumbnail_job(std::move(bytes).value(), box);
  co_return co_await std::move(job);
}

}  // namespace lurafe::output
