// The renderer: the one object through which pages are rendered. It owns the font system, the current
// typesetting families, the image cache, the map of image loads in flight, the node cache and its own
// pool of worker threads. `render` draws a page of a snapshot into a `RenderedFrame`; `apply_update`
// carries a shown frame over a commit with as little work as the commit allows.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "fonts/system.h"
#include "record/ids.h"
#include "render/error.h"
#include "render/frame.h"
#include "render/image_cache.h"
#include "render/node.h"
#include "runtime/detail/unique_function.h"
#include "runtime/pool.h"
#include "runtime/task.h"
#include "runtime/watch.h"
#include "scene/state/changes.h"
#include "scene/state/snapshot.h"

namespace lurafe::render {

inline constexpr std::string_view kLogTarget = "lurafe_renderer::renderer";

using FamilyList = std::shared_ptr<const std::vector<std::string>>;

// The typesetting families as readers take them: the whole list swapped at once; a reader holds the lock
// only to copy the pointer. (The library's atomic shared pointer on this toolchain ends a load by
// releasing its inner lock with relaxed order, which leaves that load unordered with the next store: a
// data race by the memory model, and ThreadSanitizer reports it.)
class FamiliesSlot {
 public:
  explicit FamiliesSlot(std::vector<std::string> families)
      : list_(std::make_shared<const std::vector<std::string>>(std::move(families))) {}
  FamilyList load() const {
    std::lock_guard lock(mu_);
    return list_;
  }
  void store(std::vector<std::string> families) {
    FamilyList next = std::make_shared<const std::vector<std::string>>(std::move(families));
    std::lock_guard lock(mu_);
    list_.swap(next);
    // `next` now holds the old list; it dies after the guard, so the old list is freed outside the lock.
  }

 private:
  mutable std::mutex mu_;
  FamilyList list_;
};

// The typesetting settings and the notice of their change. The lock is marked poisoned when a writer
// fails while holding it; readers then get "configuration read lock is poisoned".
class TypesettingConfig {
 public:
  explicit TypesettingConfig(std::vector<std::string> families) : families_(std::move(families)) {}

  Result<std::vector<std::string>, Error> read_families() const;
  // Runs the writer on the list under the write lock and announces the change; a writer that throws
  // poisons the lock and the exception goes on.
  void update(const std::function<void(std::vector<std::string>&)>& writer);

  const runtime::ChangeWatch<std::uint64_t>& changes() const { return changes_; }

 private:
  mutable std::shared_mutex mu_;
  bool poisoned_ = false;
  std::vector<std::string> families_;
  runtime::ChangeWatch<std::uint64_t> changes_{0};
};

// Republishes the families after each change of the configuration; a poisoned lock is logged and the
// published families stay.
runtime::Task<void> reload_typesetting(std::shared_ptr<const TypesettingConfig> config,
                                       std::shared_ptr<FamiliesSlot> families);

// The renderer's own worker threads ("lurafe-render-{i}").
class RenderPool {
 public:
  explicit RenderPool(unsigned threads);
  ~RenderPool();
  RenderPool(const RenderPool&) = delete;
  RenderPool& operator=(const RenderPool&) = delete;

  void submit(runtime::detail::UniqueJob job);
  unsigned thread_count() const noexcept { return static_cast<unsigned>(threads_.size()); }

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
  std::vector<std::thread> threads_;
};

// The pool's size for the parallelism the system reports (0: it cannot tell).
unsigned render_pool_threads(unsigned parallelism) noexcept;

// Runs `fn` on the pool and resumes the caller with its result (or its exception).
template <class F>
runtime::Task<std::invoke_result_t<F&>> run_on(RenderPool& pool, F fn) {
  using R = std::invoke_result_t<F&>;
  runtime::detail::Outcome<R> outcome;
  co_await runtime::detail::offload([&](runtime::detail::UniqueJob job) { pool.submit(std::move(job)); },
                                    runtime::detail::UniqueJob([&] { outcome.capture(fn); }));
  co_return outcome.take();
}

// Runs body(0) … body(n − 1) over the pool's threads (the calling pool thread taking part) and returns
// the results in index order, or the first failure; no index starts after a failure was seen.
template <class T>
RendererResult<std::vector<T>> parallel_jobs(RenderPool& pool, std::size_t n,
                                             const std::function<RendererResult<T>(std::size_t)>& body);

// How the renderer reads an image blob of a snapshot.
using BlobReader =
    std::function<runtime::Task<Result<Bytes, scene::SceneError>>(const scene::SceneSnapshot&, const record::BlobId&)>;

// The blob through the snapshot's storage session.
BlobReader storage_blob_reader();

RendererResult<SharedImage> probe_image_header(raster::SharedBytes bytes, const record::BlobId& blob);

struct RendererOptions {
  BlobReader read_blob;                        // the storage session's when unset
  std::optional<unsigned> parallelism;         // what the system reports when unset
  std::size_t node_entries = kNodeCacheEntries;
  std::uint64_t node_budget = kNodeCacheBudget;
  std::uint64_t image_budget = kImageCacheBudget;
};

class Renderer {
 public:
  struct Stats {
    std::uint64_t image_entries = 0;
    std::uint64_t image_bytes = 0;
    std::uint64_t node_entries = 0;
    std::uint64_t node_bytes = 0;
  };

  using Options = RendererOptions;

  // The font set from the fonts folder (the built-in set without one), the caches empty, the reload
  // task started on the executor ("renderer backend failed" without one).
  static RendererResult<Renderer> create(std::optional<std::filesystem::path> fonts_folder,
                                         std::optional<runtime::Executor> executor, Options options = {});
  // Around an existing font system (shared with the rest of the application).
  static RendererResult<Renderer> create(std::shared_ptr<fonts::FontSystem> fonts,
                                         std::optional<runtime::Executor> executor, Options options = {});

  RendererResult<std::shared_ptr<RenderPool>> worker_pool() const;
  std::optional<std::filesystem::path> font_folder() const;
  fonts::SharedFontSet fonts() const;
  const std::shared_ptr<fonts::FontSystem>& font_system() const;
  void set_font_preferences(std::vector<std::string> families) const;
  FamilyList typesetting_families() const;
  void clear_node_cache() const;
  Stats cache_stats() const;

  runtime::Task<RendererResult<SharedFrame>> render(record::EntityId page,
                                                    std::shared_ptr<const scene::SceneSnapshot> snapshot,
                                                    std::string language) const;
  runtime::Task<RendererResult<SharedFrame>> render_frame_task(PageSurface surface,
                                                               std::shared_ptr<const scene::SceneSnapshot> snapshot,
                                                               SharedFrame previous,
                                                               std::optional<ChangeSet> changes) const;
  // The frame carried over a commit's changes to the snapshot the commit made.
  runtime::Task<RendererResult<SharedFrame>> apply_update(SharedFrame previous, scene::SceneChanges changes,
                                                          std::shared_ptr<const scene::SceneSnapshot> snapshot) const;
  runtime::Task<RendererResult<std::pair<record::BlobId, SharedImage>>> load_image(
      std::shared_ptr<const scene::SceneSnapshot> snapshot, record::BlobId blob) const;

  // For tests: the map of loads in flight.
  const LoadCells& load_cells() const;

 private:
  struct State;
  explicit Renderer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Every slot filled ("every retained node must be resolved").
std::vector<SharedNode> resolve_retained_nodes(std::vector<SharedNode> slots);

}  // namespace lurafe::render
