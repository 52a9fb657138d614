// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "pipeline/images.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "codec/codec.h"
#include "runtime/decode_budget.h"
#include "runtime/pool.h"
#include "scene/components/component_access.h"
#include "scene/components/component_ops.h"

namespace lurafe::page_images {

namespace {

// Carries a failed fill out of the once-cell (which then stays empty) back to `load_source`.
struct FillFailed {
  Error error;
};

}  // namespace

SourceLoader SourceLoader::standard() {
  SourceLoader loader;
  loader.read = [](session::SnapshotPtr snapshot, record::BlobId blob) {
    return storage::read_blob(session::storage_blobs(*snapshot).view, blob);
  };
  loader.decode = [](const Bytes& bytes) { return codec::decode(bytes.span()); };
  return loader;
}

SourceImageCache::SourceImageCache() : SourceImageCache(SourceLoader::standard()) {}

SourceImageCache::SourceImageCache(SourceLoader loader) : loader_(std::move(loader)) {}

std::shared_ptr<SourceImageCache::Cell> SourceImageCache::cell(const record::BlobId& blob) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<Cell>& cell = cells_[blob];
  if (!cell) cell = std::make_shared<Cell>();
  return cell;
}

std::size_t SourceImageCache::size() const {
  std::lock_guard lock(mutex_);
  return cells_.size();
}

runtime::Task<Result<std::optional<SharedImage>, Error>> load_source(SourceImageCache& cache,
                                                                     session::SnapshotPtr snapshot,
                                                                     std::string role, record::EntityId entity) {
  if (!scene::parse_asset_role(role)) co_return unexpected(Error("asset role is invalid"));
  auto assets = scene::read_assets(*snapshot, entity);
  if (!assets) co_return unexpected(assets.error().to_error());
  if (!*assets) co_return std::optional<SharedImage>();
  const auto asset = (*assets)->entries.find(role);
  if (asset == (*assets)->entries.end()) co_return std::optional<SharedImage>();
  const record::BlobId blob = asset->second.blob;

  const std::shared_ptr<SourceImageCache::Cell> cell = cache.cell(blob);
  if (const SharedImage* ready = cell->get()) co_return std::optional<SharedImage>(*ready);

  const SourceLoader& loader = cache.loader();
  auto fill = [&]() -> runtime::Task<SharedImage> {
    auto bytes = co_await loader.read(snapshot, blob);
    if (!bytes) throw FillFailed{bytes.error().to_error()};
    // Room for the pixels in the process's budget while they are decoded. It is not held for the life
    // of the cached image: a stage may hold one image while it loads another, and holding both against
    // the budget could leave every stage waiting on the others.
    runtime::DecodeBudget::Permit room;
    if (const auto format = codec::sniff(*bytes)) {
      if (auto info = codec::read_header(*bytes, *format))
        room = co_await runtime::DecodeBudget::global().reserve(std::min(info->decoded_bytes(), codec::kMaxDecodedBytes));
    }
    // The job is a named local: g++ 12 destroys lambda temporaries inside a co_await expression twice.
    auto job = [&loader, &bytes] { return loader.decode(*bytes); };
    Result<codec::DecodedImage, Error> decoded = co_await runtime::compute(std::move(job));
    room.release();
    if (!decoded) {
      throw FillFailed{
          Error(fmt::format("failed to decode {} image for entity {}", role, entity), std::move(decoded).error())};
    }
    co_return std::make_shared<const codec::DecodedImage>(std::move(decoded).value());
  };
  try {
    SharedImage image = co_await cell->get_or_fill(std::move(fill));
    co_return std::optional<SharedImage>(std::move(image));
  } catch (FillFailed& failed) {
    co_return unexpected(std::move(failed.error));
  }
}

}  // namespace lurafe::page_images
