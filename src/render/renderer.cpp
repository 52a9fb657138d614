// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "render/renderer.h"

#include "render/surface_reuse.h"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "codec/codec.h"
#include "fonts/catalogue.h"
#include "fonts/font_set.h"
#include "log/log.h"
#include "runtime/join.h"
#include "runtime/runtime.h"
#include "session/scene_session.h"
#include "storage/blob_view.h"

namespace lurafe::render {

// ---- typesetting -------------------------------------------------------------------------------------

Result<std::vector<std::string>, Error> TypesettingConfig::read_families() const {
  // A shared lock, so readers do not block each other. After a writer has thrown, every read fails
  // rather than returning a list the writer may have left half changed. On success a copy of the
  // list is returned.
  std::shared_lock lock(mu_);
  if (poisoned_) return unexpected(Error("configuration read lock is poisoned"));
  return families_;
}

// The writer edits the list in place under the exclusive lock. If it throws, the configuration is
// poisoned and the exception goes on to the caller. The change counter is bumped only after a
// successful write, and only after the lock is released.
void TypesettingConfig::update(const std::function<void(std::vector<std::string>&)>& writer) {
  {
    std::unique_lock lock(mu_);
    try {
      writer(families_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }
  changes_.modify([](std::uint64_t& n) { ++n; });
}

// Runs for as long as the runtime keeps it, and is the only holder of the configuration that
// `Renderer::create` makes. Each change is published to the families slot the renderer reads. A
// failed read is logged and skipped, and the task waits for the next change.
runtime::Task<void> reload_typesetting(std::shared_ptr<const TypesettingConfig> config,
                                       std::shared_ptr<FamiliesSlot> families) {
  // The published families are the configuration as made (version 0): a change before this task
  // first runs is still seen.
  std::uint64_t seen = 0;
  for (;;) {
    auto next = co_await config->changes().changed(seen);
    seen = next.version;
    auto list = config->read_families();
    if (!list) {
      const std::string reason = list.error().to_string();
      log::error(kLogTarget, "failed to reload typesetting", {{"error", reason}});
      continue;
    }
    families->store(std::move(list).value());
  }
}

// ---- worker pool -------------------------------------------------------------------------------------

unsigned render_pool_threads(unsigned parallelism) noexcept {
  // `hardware_concurrency` may report 0, which gives 2. Other values are clamped to between 2 and
  // 8: 1 gives 2 and 16 gives 8.
  if (parallelism == 0) return 2;
  return std::clamp(parallelism, 2u, 8u);
}

// Each worker thread holds the queue through its own shared pointer. `stopping` tells the threads
// to end once no jobs are left.
struct RenderPool::Queue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<runtime::detail::UniqueJob> jobs;
  bool stopping = false;
};

RenderPool::RenderPool(unsigned threads) : queue_(std::make_shared<Queue>()) {
  threads_.reserve(threads);
  try {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([queue = queue_, i] {
        // Thread names are cut to 15 characters because the platform limits names to 16 bytes
        // including the terminator; "lurafe-render-10" would become "lurafe-render-1".
        const std::string name = fmt::format("lurafe-render-{}", i).substr(0, 15);
        pthread_setname_np(pthread_self(), name.c_str());
        for (;;) {
          runtime::detail::UniqueJob job;
          {
            std::unique_lock lock(queue->mu);
            queue->cv.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
            // Jobs still queued run before the threads end: their awaiters wait for them.
            if (queue->jobs.empty()) return;
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
          }
          // The job runs outside the lock, so other threads can take jobs and `submit` can queue
          // more while it runs.
          job();
        }
      });
    }
  } catch (...) {
    {
      std::lock_guard lock(queue_->mu);
      queue_->stopping = true;
    }
    queue_->cv.notify_all();
    for (std::thread& t : threads_) t.join();
    throw;
  }
}

// After `stopping` is set, each thread keeps taking jobs until the queue is empty, so queued jobs
// still run before the join returns.
RenderPool::~RenderPool() {
  {
    std::lock_guard lock(queue_->mu);
    queue_->stopping = true;
  }
  queue_->cv.notify_all();
  for (std::thread& t : threads_) t.join();
}

// Notified after the lock is released, so the woken thread can take the job without waiting on the
// mutex.
void RenderPool::submit(runtime::detail::UniqueJob job) {
  {
    std::lock_guard lock(queue_->mu);
    queue_->jobs.push_back(std::move(job));
  }
  queue_->cv.notify_one();
}

// Runs `body` for the indices 0 to n−1 on the calling thread plus up to `thread_count`−1 pool
// helpers; with 4 threads and 10 jobs, 3 helpers are queued. Each index is claimed once through
// `next`. The results come back in index order, or the error with the lowest index, or the first
// exception caught is rethrown.
template <class T>
RendererResult<std::vector<T>> parallel_jobs(RenderPool& pool, std::size_t n,
                                             const std::function<RendererResult<T>(std::size_t)>& body) {
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mu;
    std::condition_variable idle;
    std::size_t active = 0;
    // Set once the caller stops waiting. A helper job that starts after this returns without
    // touching `body` or `work`, which live on the caller's stack.
    bool closed = false;  // after this no helper touches `body` or the results
    std::vector<std::optional<RendererResult<T>>> results;
    std::exception_ptr fault;
  };
  auto shared = std::make_shared<Shared>();
  shared->results.resize(n);
  // A failure stops new indices from being claimed; jobs already running still finish.
  // `results[i]` is written only by the thread that claimed `i`.
  auto work = [&body](Shared& s) {
    for (;;) {
      if (s.failed.load(std::memory_order_acquire)) return;
      const std::size_t i = s.next.fetch_add(1, std::memory_order_acq_rel);
      if (i >= s.results.size()) return;
      try {
        RendererResult<T> r = body(i);
        if (!r) s.failed.store(true, std::memory_order_release);
        s.results[i].emplace(std::move(r));
      } catch (...) {
        std::lock_guard lock(s.mu);
        if (!s.fault) s.fault = std::current_exception();
        s.failed.store(true, std::memory_order_release);
      }
    }
  };
  // With `n` at 0 no helper is queued, and the caller's own loop ends at once.
  const std::size_t helpers = std::min<std::size_t>(pool.thread_count(), n) - (n > 0 ? 1 : 0);
  for (std::size_t h = 0; h < helpers; ++h) {
    // The shared state is held by pointer, so a helper that starts late still finds valid state
    // and sees `closed`.
    pool.submit(runtime::detail::UniqueJob([shared, &work] {
      {
        std::lock_guard lock(shared->mu);
        if (shared->closed) return;
        ++shared->active;
      }
      work(*shared);
      {
        std::lock_guard lock(shared->mu);
        --shared->active;
      }
      shared->idle.notify_all();
    }));
  }
  work(*shared);
  {
    std::unique_lock lock(shared->mu);
    // Waits for every helper that has started; helpers that have not started yet return on
    // `closed`.
    shared->idle.wait(lock, [&] { return shared->active == 0; });
    shared->closed = true;
  }
  if (shared->fault) std::rethrow_exception(shared->fault);
  std::vector<T> out;
  out.reserve(n);
  for (auto& r : shared->results) {
    // Not started after a failure: the failure is among the earlier ones.
    if (!r) continue;
    if (!*r) return unexpected(std::move(*r).error());
    out.push_back(std::move(*r).value());
  }
  return out;
}

// The one instantiation, used by `frame_task` to render layer nodes.
template RendererResult<std::vector<RetainedNode>> parallel_jobs<RetainedNode>(
    RenderPool&, std::size_t, const std::function<RendererResult<RetainedNode>(std::size_t)>&);

// ---- images ------------------------------------------------------------------------------------------

BlobReader storage_blob_reader() {
  // Reads from the storage blob view of the snapshot the reader is given. A storage error becomes
  // a scene storage error.
  return [](const scene::SceneSnapshot& snapshot,
            const record::BlobId& blob) -> runtime::Task<Result<Bytes, scene::SceneError>> {
    storage::BlobViewPtr view = session::storage_blobs(snapshot).view;
    auto reading = storage::read_blob(std::move(view), blob);
    auto bytes = co_await std::move(reading);
    if (!bytes) co_return unexpected(scene::SceneError::storage(std::move(bytes).error()));
    co_return std::move(bytes).value();
  };
}

// Only the format and the pixel size are read here; the image stays encoded. Null bytes are probed
// as an empty span.
RendererResult<SharedImage> probe_image_header(raster::SharedBytes bytes, const record::BlobId& blob) {
  const std::span<const std::uint8_t> view = bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>();
  std::optional<codec::Format> format = codec::sniff(view);
  if (!format) return unexpected(RendererError::image(blob, Error("unrecognised image format")));
  auto info = codec::probe(view, *format);
  if (!info) return unexpected(RendererError::image(blob, std::move(info).error()));
  return SharedImage(std::make_shared<const EncodedImage>(EncodedImage{std::move(bytes), info->width, info->height}));
}

// ---- renderer ----------------------------------------------------------------------------------------

namespace {

// The last page surfaces walked and the frames assembled from them. A surface is a function of the scene
// state, the blob set, the page, the language and the families, so a render of the same five takes the
// walked surface over; a frame is a function of its surface, its nodes and its counts, so a pass that
// resolved the very nodes of the last frame with the same counts returns that frame. An update finds the
// surface of the frame it carries forward and walks only what the commit touched.
class SurfaceMemo {
 public:
  // At most four pages are remembered; when all four slots are taken, the least recently used
  // entry is replaced.
  static constexpr std::size_t kEntries = 4;

  // The state and the blob set are held weakly: a remembered page keeps no project open. While the weak
  // pointer lives, the address is still that object's.
  struct Key {
    const scene::SceneState* state = nullptr;
    std::weak_ptr<const scene::SceneState> state_alive;
    const scene::BlobSet* blobs = nullptr;
    std::weak_ptr<const scene::BlobSet> blobs_alive;
    record::EntityId page;
    std::string language;
    FamilyList families;
  };
  struct Found {
    std::shared_ptr<const PageSurface> surface;
    std::shared_ptr<const SurfaceRecord> record;
  };

  // Each raw pointer and its weak pointer come from the same shared pointer, so the addresses in a
  // key are those of the objects the weak pointers watch.
  static Key key_of(const scene::SceneSnapshot& snapshot, const record::EntityId& page, std::string language,
                    FamilyList families) {
    const auto& state = snapshot.shared_state();
    const auto& blobs = snapshot.blobs().blobs;
    return Key{state.get(), state, blobs.get(), blobs, page, std::move(language), std::move(families)};
  }

  // A hit marks the entry as the most recently used.
  std::optional<Found> surface_for(const Key& key) {
    std::lock_guard lock(mu_);
    for (Entry& e : entries_)
      if (matches(e.key, key)) {
        e.used = ++tick_;
        return Found{e.surface, e.record};
      }
    return std::nullopt;
  }

  // The surface and record the frame was assembled from.
  std::optional<Found> surface_of_frame(const SharedFrame& frame) {
    // A null frame matches nothing, including entries remembered without a frame.
    if (!frame) return std::nullopt;
    std::lock_guard lock(mu_);
    for (Entry& e : entries_)
      if (e.frame == frame) {
        e.used = ++tick_;
        return Found{e.surface, e.record};
      }
    return std::nullopt;
  }

  // The frame last assembled from the surface when it was assembled from these nodes with these counts.
  SharedFrame frame_for(const std::shared_ptr<const PageSurface>& surface, const std::vector<SharedNode>& nodes,
                        const RenderCounts& counts) {
    // A match needs the same surface object, equal counts and, at each position, the same node
    // pointer as the frame's layer; an equal node held in a different object does not match.
    std::lock_guard lock(mu_);
    for (Entry& e : entries_) {
      if (e.surface != surface || !e.frame || !(e.frame->counts == counts) || !e.frame->layers) continue;
      const std::vector<SharedLayer>& layers = *e.frame->layers;
      if (layers.size() != nodes.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < nodes.size() && same; ++i) same = layers[i]->node == nodes[i];
      if (!same) continue;
      e.used = ++tick_;
      return e.frame;
    }
    return nullptr;
  }

  // An entry with an equal key is overwritten in place. Otherwise a new slot is used while there
  // are fewer than four, and after that the entry with the smallest `used` tick is replaced.
  void remember(Key key, std::shared_ptr<const PageSurface> surface, std::shared_ptr<const SurfaceRecord> record,
                SharedFrame frame) {
    Entry gone;  // the entry replaced, freed after the lock
    // `gone` is declared before the lock, so it is destroyed after the lock is released, and
    // freeing the old surface and frame happens outside the mutex.
    std::lock_guard lock(mu_);
    Entry* slot = nullptr;
    for (Entry& e : entries_)
      if (matches(e.key, key)) slot = &e;
    if (!slot && entries_.size() < kEntries) slot = &entries_.emplace_back();
    if (!slot)
      slot = &*std::min_element(entries_.begin(), entries_.end(),
                                [](const Entry& a, const Entry& b) { return a.used < b.used; });
    gone = std::exchange(*slot, Entry{std::move(key), std::move(surface), std::move(record), std::move(frame), ++tick_});
  }

  // The same ordering as in `remember`: the entries are freed after the lock is released.
  void clear() {
    std::vector<Entry> gone;
    std::lock_guard lock(mu_);
    gone.swap(entries_);
  }

 private:
  struct Entry {
    Key key;
    std::shared_ptr<const PageSurface> surface;
    std::shared_ptr<const SurfaceRecord> record;
    SharedFrame frame;
    std::uint64_t used = 0;
  };
  // Addresses are compared only while both weak pointers live, because a freed object's address
  // can be reused by a new state. A null blob set matches on its pointer alone. Family lists must
  // be non-null, and they match when they are the same pointer or equal in content.
  static bool matches(const Key& a, const Key& b) {
    return a.state == b.state && a.blobs == b.blobs && !a.state_alive.expired() && !b.state_alive.expired() &&
           (a.blobs == nullptr || (!a.blobs_alive.expired() && !b.blobs_alive.expired())) && a.page == b.page &&
           a.language == b.language && a.families &&
           b.families && (a.families == b.families || *a.families == *b.families);
  }
  std::mutex mu_;
  std::vector<Entry> entries_;
  std::uint64_t tick_ = 0;
};

}  // namespace

// Held through a shared pointer; coroutines such as `load_image` take a copy of it, so the caches
// stay alive while they run.
struct Renderer::State {
  SurfaceMemo memo;
  std::shared_ptr<FamiliesSlot> families;
  std::shared_ptr<fonts::FontSystem> fonts;
  ImageCache images;
  LoadCells loads;
  NodeCache nodes;
  std::mutex pool_mu;
  std::shared_ptr<RenderPool> pool;
  std::optional<unsigned> parallelism;
  BlobReader read_blob;

  // Without a blob reader in the options, blobs are read from the snapshot's storage.
  State(std::vector<std::string> list, std::shared_ptr<fonts::FontSystem> f, const Options& o)
      : families(std::make_shared<FamiliesSlot>(std::move(list))),
        fonts(std::move(f)),
        images(o.image_budget),
        nodes(o.node_entries, o.node_budget),
        parallelism(o.parallelism),
        read_blob(o.read_blob ? o.read_blob : storage_blob_reader()) {}
};

RendererResult<Renderer> Renderer::create(std::optional<std::filesystem::path> fonts_folder,
                                          std::optional<runtime::Executor> executor, Options options) {
  auto system = std::make_shared<fonts::FontSystem>(fonts::starting_font_set(fonts_folder), fonts_folder);
  return create(std::move(system), std::move(executor), std::move(options));
}

// The families are published from a fresh configuration holding the default list. The reload task
// spawned on the executor becomes the only owner of that configuration and shares the families
// slot with the renderer.
RendererResult<Renderer> Renderer::create(std::shared_ptr<fonts::FontSystem> fonts,
                                          std::optional<runtime::Executor> executor, Options options) {
  auto config = std::make_shared<TypesettingConfig>(fonts::default_family_list());
  auto families = config->read_families();
  if (!families) return unexpected(RendererError::backend(std::move(families).error()));
  auto state = std::make_shared<State>(std::move(families).value(), std::move(fonts), options);
  if (!executor)
    return unexpected(RendererError::backend(
        Error("the renderer requires an asynchronous runtime", Error("no runtime executor was given"))));
  runtime::spawn(*executor, reload_typesetting(std::move(config), state->families));
  return Renderer(std::move(state));
}

// The pool is built on first use. The fast path checks for an existing pool under the lock; the
// build itself happens outside the lock, so a slow build does not hold up other callers.
RendererResult<std::shared_ptr<RenderPool>> Renderer::worker_pool() const {
  {
    std::lock_guard lock(state_->pool_mu);
    if (state_->pool) return state_->pool;
  }
  const unsigned reported = state_->parallelism ? *state_->parallelism : std::thread::hardware_concurrency();
  std::shared_ptr<RenderPool> built;
  try {
    built = std::make_shared<RenderPool>(render_pool_threads(reported));
  } catch (const std::system_error& e) {
    return unexpected(RendererError::backend(Error(e.what())));
  }
  std::lock_guard lock(state_->pool_mu);
  // Racing first callers each built one; the first stored survives and the others end with `built`.
  if (!state_->pool) state_->pool = built;
  if (!state_->pool) panic("renderer worker pool was initialized");
  return state_->pool;
}

std::optional<std::filesystem::path> Renderer::font_folder() const { return state_->fonts->fonts_folder(); }
fonts::SharedFontSet Renderer::fonts() const { return state_->fonts->font_set(); }
const std::shared_ptr<fonts::FontSystem>& Renderer::font_system() const { return state_->fonts; }
void Renderer::set_font_preferences(std::vector<std::string> families) const {
  state_->fonts->set_added_families(std::move(families));
}
FamilyList Renderer::typesetting_families() const { return state_->families->load(); }
const LoadCells& Renderer::load_cells() const { return state_->loads; }

// The node cache is cleared under its own lock, which is released before the memo is cleared, so
// the two locks are never held together.
void Renderer::clear_node_cache() const {
  {
    auto lock = state_->nodes.lock();
    state_->nodes.clear(lock);
  }
  state_->memo.clear();
}

Renderer::Stats Renderer::cache_stats() const {
  Stats out;
  const ImageCache::Stats images = state_->images.stats();
  out.image_entries = images.entries;
  out.image_bytes = images.bytes;
  auto lock = state_->nodes.lock();
  const NodeCache::Stats nodes = state_->nodes.stats(lock);
  out.node_entries = nodes.entries;
  out.node_bytes = nodes.bytes;
  return out;
}

// The frame needs every slot filled; an empty slot is a broken invariant and panics.
std::vector<SharedNode> resolve_retained_nodes(std::vector<SharedNode> slots) {
  for (const SharedNode& node : slots)
    if (!node) panic("every retained node must be resolved");
  return slots;
}

namespace {

// A load's hold on its blob's cell: the cell's lock released and the cell let go of on every way out.
struct CellHold {
  LoadCells& cells;
  record::BlobId blob;
  std::shared_ptr<LoadCell> cell;
  runtime::AsyncMutex::Guard guard;
  ~CellHold() {
    guard.unlock();
    cells.evict_dead(blob, cell);
  }
};

}  // namespace

// The per-blob async lock means only one load of a blob reads storage at a time. A later waiter
// finds the image in the cache, or through the cell's weak `last` while some holder keeps it
// alive.
runtime::Task<RendererResult<std::pair<record::BlobId, SharedImage>>> Renderer::load_image(
    std::shared_ptr<const scene::SceneSnapshot> snapshot, record::BlobId blob) const {
  using Out = RendererResult<std::pair<record::BlobId, SharedImage>>;
  std::shared_ptr<State> state = state_;
  CellHold hold{state->loads, blob, state->loads.cell(blob), {}};
  hold.guard = co_await hold.cell->loading.lock();
  if (SharedImage hit = state->images.get(blob)) co_return Out(std::pair{blob, std::move(hit)});
  {
    std::lock_guard lock(hold.cell->last_mu);
    // A waiter whose image the cache did not keep (larger than its budget) still gets it.
    if (SharedImage last = hold.cell->last.lock()) co_return Out(std::pair{blob, std::move(last)});
  }
  auto reading = state->read_blob(*snapshot, blob);
  auto bytes = co_await std::move(reading);
  if (!bytes) co_return unexpected(RendererError::scene(std::move(bytes).error()));
  // The bytes are copied into a shared vector that the probed image then keeps.
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes->begin(), bytes->end());
  auto pool = worker_pool();
  if (!pool) co_return unexpected(std::move(pool).error());
  auto probe = [&shared, &blob] { return probe_image_header(shared, blob); };
  RendererResult<SharedImage> image = co_await run_on(**pool, probe);
  if (!image) co_return unexpected(std::move(image).error());
  state->images.insert(blob, *image);
  {
    std::lock_guard lock(hold.cell->last_mu);
    // `last` is weak, so it keeps nothing alive on its own; it only reaches waiters while the
    // image is held elsewhere.
    hold.cell->last = *image;
  }
  co_return Out(std::pair{blob, std::move(image).value()});
}

namespace {

// One pass over a page surface: nodes taken over from the previous frame or the node cache, the rest
// rendered on the pool, the frame assembled. With a memo key the frame is remembered with its surface,
// and a frame assembled earlier from the same surface, nodes and counts is returned as it is.
template <class StatePtr>
runtime::Task<RendererResult<SharedFrame>> frame_task(Renderer self, StatePtr state,
                                                      std::shared_ptr<const PageSurface> surface,
                                                      std::shared_ptr<const scene::SceneSnapshot> snapshot,
                                                      SharedFrame previous, std::optional<ChangeSet> changes,
                                                      std::optional<SurfaceMemo::Key> key,
                                                      std::shared_ptr<const SurfaceRecord> record) {
  // Every layer gets a slot. `counts.changed` counts layers that are new, or that are touched when
  // there is a change set. `font_changes` is read once, so all reuse checks in this pass compare
  // against the same value.
  const std::size_t n = surface->layers.size();
  std::vector<SharedNode> slots(n);
  struct Job {
    std::size_t slot;
    LayerContent content;
  };
  std::vector<Job> jobs;
  RenderCounts counts;
  std::uint64_t pass = 0;
  const std::uint64_t font_changes = state->fonts->change_count();
  {
    auto lock = state->nodes.lock();
    pass = state->nodes.begin_pass(lock);
    for (std::size_t i = 0; i < n; ++i) {
      const PageLayer& layer = surface->layers[i];
      SharedLayer before = previous ? previous->layer_of(layer.entity) : nullptr;
      if (!previous || !before || (changes && layer.deps && changes->touches(*layer.deps))) ++counts.changed;
      // A node is taken from the previous frame when its content is unchanged. For text nodes, the
      // font system's change count must also be the same as when the node was rendered, so text is
      // rendered again after the fonts change.
      if (before && before->node && same_content(before->node->content, layer.content) &&
          (!before->node->is_text() || before->node->font_changes == font_changes)) {
        slots[i] = before->node;
        ++counts.reused;
        continue;
      }
      // Next the node cache is tried, keyed by page and entity. Layers found in neither place
      // become jobs.
      if (SharedNode cached =
              state->nodes.reuse_node(lock, node_key(surface->page, layer.entity), layer.content, pass, font_changes)) {
        slots[i] = std::move(cached);
        ++counts.reused;
        continue;
      }
      jobs.push_back(Job{i, layer.content});
    }
  }

  if (!jobs.empty()) {
    std::vector<const LayerContent*> contents;
    contents.reserve(jobs.size());
    for (const Job& job : jobs) contents.push_back(&job.content);
    // The fonts are loaded only when a job asks for them; the load's result is ignored.
    if (!collect_font_requests(contents).empty()) {
      auto loading = fonts::load_once(*state->fonts);
      (void)co_await std::move(loading);
    }
  }

  // The set removes duplicate blobs. Cache hits go straight into the map, and the rest load eight
  // at a time: 20 missing blobs load as groups of 8, 8 and 4. The first failed load ends the frame
  // with its error.
  std::set<record::BlobId> wanted;
  for (const Job& job : jobs)
    if (const auto* image = std::get_if<ImageSource>(&job.content)) wanted.insert(image->blob);
  auto images = std::make_shared<ImageMap>();
  std::vector<record::BlobId> missing;
  for (const record::BlobId& blob : wanted) {
    if (SharedImage hit = state->images.get(blob))
      images->emplace(blob, std::move(hit));
    else
      missing.push_back(blob);
  }
  constexpr std::size_t kLoadGroup = 8;
  for (std::size_t start = 0; start < missing.size(); start += kLoadGroup) {
    using Loaded = std::pair<record::BlobId, SharedImage>;
    std::vector<runtime::Task<RendererResult<Loaded>>> loads;
    for (std::size_t i = start; i < std::min(missing.size(), start + kLoadGroup); ++i)
      loads.push_back(self.load_image(snapshot, missing[i]));
    auto joined = runtime::join_first_error(std::move(loads));
    auto group = co_await std::move(joined);
    if (!group) co_return unexpected(std::move(group).error());
    for (Loaded& loaded : *group) images->insert_or_assign(loaded.first, std::move(loaded.second));
  }

  if (!jobs.empty()) {
    auto pool = self.worker_pool();
    if (!pool) co_return unexpected(std::move(pool).error());
    RenderPool& workers = **pool;
    const fonts::FontSystem& fonts = *state->fonts;
    // `body` refers to `jobs`, `fonts` and `images` in this frame, and `parallel_jobs` returns
    // only after every started call has finished.
    const std::function<RendererResult<RetainedNode>(std::size_t)> body = [&](std::size_t i) {
      return render_layer_job(jobs[i].content, fonts, *images);
    };
    auto run_all = [&] { return parallel_jobs<RetainedNode>(workers, jobs.size(), body); };
    RendererResult<std::vector<RetainedNode>> rendered = co_await run_on(workers, run_all);
    if (!rendered) co_return unexpected(std::move(rendered).error());
    // The results are in job order. Each node is cached under the pass begun above before it fills
    // its slot.
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      auto node = std::make_shared<const RetainedNode>(std::move((*rendered)[j]));
      {
        auto lock = state->nodes.lock();
        state->nodes.insert_node(lock, node_key(surface->page, surface->layers[jobs[j].slot].entity), node, pass);
      }
      slots[jobs[j].slot] = std::move(node);
    }
  }

  std::vector<SharedNode> nodes = resolve_retained_nodes(std::move(slots));
  // `reused` never exceeds `n`; the check keeps the subtraction from wrapping.
  counts.rendered = n > counts.reused ? n - counts.reused : 0;
  // With a memo key, a frame already built from the same surface, nodes and counts is returned as
  // the same object.
  if (key)
    if (SharedFrame same = state->memo.frame_for(surface, nodes, counts)) co_return same;
  auto pool = self.worker_pool();
  if (!pool) co_return unexpected(std::move(pool).error());
  // Assembly gets its own copy of the surface and runs on the pool.
  auto assemble = [&] { return RenderedFrame::assemble(PageSurface(*surface), nodes, counts); };
  RendererResult<SharedFrame> frame = co_await run_on(**pool, assemble);
  if (frame && key) state->memo.remember(std::move(*key), surface, std::move(record), *frame);
  co_return frame;
}

}  // namespace

// The families are loaded once, so the memo key and a fresh surface walk use the same list. With
// no previous frame every layer counts as changed, and nodes can be reused only from the node
// cache.
runtime::Task<RendererResult<SharedFrame>> Renderer::render(record::EntityId page,
                                                            std::shared_ptr<const scene::SceneSnapshot> snapshot,
                                                            std::string language) const {
  log::Span span;
  // The span's fields are built only when info logging is on for this target.
  if (log::enabled(log::Level::Info, kLogTarget)) {
    const std::string page_text = page.to_string();
    span = log::Span::detached(log::Level::Info, kLogTarget, "render",
                               {{"page", page_text}, {"revision", snapshot->revision().value()}});
  }
  const FamilyList families = state_->families->load();
  SurfaceMemo::Key key = SurfaceMemo::key_of(*snapshot, page, language, families);
  std::shared_ptr<const PageSurface> surface;
  std::shared_ptr<const SurfaceRecord> record;
  if (auto found = state_->memo.surface_for(key)) {
    surface = std::move(found->surface);
    record = std::move(found->record);
  } else {
    auto walked_record = std::make_shared<SurfaceRecord>();
    auto walked = render_page_surface_recorded(*families, *snapshot, page, language, *walked_record);
    if (!walked) co_return unexpected(std::move(walked).error());
    surface = std::make_shared<const PageSurface>(std::move(walked).value());
    record = std::move(walked_record);
  }
  auto task = frame_task(*this, state_, std::move(surface), std::move(snapshot), nullptr, std::nullopt, std::move(key),
                         std::move(record));
  co_return co_await std::move(task);
}

// No memo key is passed, so this frame is neither looked up in nor added to the memo.
runtime::Task<RendererResult<SharedFrame>> Renderer::render_frame_task(
    PageSurface surface, std::shared_ptr<const scene::SceneSnapshot> snapshot, SharedFrame previous,
    std::optional<ChangeSet> changes) const {
  auto task = frame_task(*this, state_, std::make_shared<const PageSurface>(std::move(surface)), std::move(snapshot),
                         std::move(previous), std::move(changes), std::nullopt, nullptr);
  co_return co_await std::move(task);
}

runtime::Task<RendererResult<SharedFrame>> Renderer::apply_update(
    SharedFrame previous, scene::SceneChanges changes, std::shared_ptr<const scene::SceneSnapshot> snapshot) const {
  const std::uint64_t from = changes.from_revision.value();
  const std::uint64_t to = changes.to_revision.value();
  log::Span span;
  if (log::enabled(log::Level::Info, kLogTarget)) {
    const std::string page_text = previous->page.to_string();
    span = log::Span::detached(log::Level::Info, kLogTarget, "update", {{"page", page_text}, {"from", from}, {"to", to}});
  }
  const std::uint64_t at = snapshot->revision().value();
  // The frame's revision must equal the change's start and the snapshot's revision its end. A
  // frame at 5 with a 5→6 change and a snapshot at 6 passes; the same frame with a snapshot at 7
  // fails.
  if (previous->revision != from || at != to)
    co_return unexpected(RendererError::invalid_input(fmt::format(
        "renderer update is not contiguous: frame {}, change {} -> {}, snapshot {}", previous->revision, from, to, at)));
  // Reached only when the change spans no revisions, so the frame is returned as it is.
  if (previous->revision == at) co_return previous;
  auto change_set = ChangeSet::from_changes(*snapshot, changes);
  if (!change_set) co_return unexpected(std::move(change_set).error());
  const FamilyList families = state_->families->load();
  // The surface the shown frame was assembled from, when it is still remembered.
  std::optional<SurfaceMemo::Found> before = state_->memo.surface_of_frame(previous);
  SurfaceMemo::Key key = SurfaceMemo::key_of(*snapshot, previous->page, previous->language, families);
  // When the change touches what the page read, the page surface is walked again, reusing parts of
  // the remembered surface when there is one. `before` is then released, so the old surface is no
  // longer held while the frame is built.
  if (previous->deps && change_set->touches(*previous->deps)) {
    auto walked_record = std::make_shared<SurfaceRecord>();
    SurfaceReuse reuse;
    if (before) reuse = SurfaceReuse{before->surface.get(), before->record.get(), &*change_set};
    auto walked = render_page_surface_recorded(*families, *snapshot, previous->page, previous->language, *walked_record,
                                               before ? &reuse : nullptr);
    if (!walked) co_return unexpected(std::move(walked).error());
    auto surface = std::make_shared<const PageSurface>(std::move(walked).value());
    before.reset();
    auto task = frame_task(*this, state_, std::move(surface), std::move(snapshot), std::move(previous),
                           std::move(change_set).value(), std::move(key), std::move(walked_record));
    co_return co_await std::move(task);
  }
  const std::uint64_t layers = previous->layers ? previous->layers->size() : 0;
  // The same layers are restamped to the new revision, with counts built from the layer total.
  SharedFrame restamped = previous->restamp(to, RenderCounts{0, layers, 0});
  // Nothing the page read changed: the new snapshot's surface is the old one at the new revision.
  if (before && before->record && before->record->families == *families) {
    auto surface = std::make_shared<PageSurface>(*before->surface);
    surface->revision = to;
    state_->memo.remember(std::move(key), std::move(surface), std::move(before->record), restamped);
  }
  co_return restamped;
}

}  // namespace lurafe::render
