// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "desktop/desktop.h"

#include <cmath>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>

#include "log/log.h"
#include "raster/packets.h"
#include "render/supersede.h"
#include "runtime/pool.h"

namespace lurafe::desktop {

namespace {

// Only the text of the prepared-frame error is carried over.
Error prepared_error(const raster::PreparedFrameError& e) { return Error(e.to_string()); }

// Adapts a Renderer to FrameSource by forwarding each call unchanged.
class RendererFrames final : public FrameSource {
 public:
  explicit RendererFrames(render::Renderer renderer) : renderer_(std::move(renderer)) {}

  runtime::Task<render::RendererResult<SharedFrame>> render(EntityId page, SnapshotPtr snapshot,
                                                            std::string language) override {
    return renderer_.render(page, std::move(snapshot), std::move(language));
  }
  runtime::Task<render::RendererResult<SharedFrame>> apply_update(SharedFrame shown, scene::SceneChanges changes,
                                                                  SnapshotPtr snapshot) override {
    return renderer_.apply_update(std::move(shown), std::move(changes), std::move(snapshot));
  }
  // Clearing frame caches here clears only the renderer's node cache.
  void clear_frame_caches() override { renderer_.clear_node_cache(); }
  render::Renderer::Stats cache_stats() const override { return renderer_.cache_stats(); }

 private:
  render::Renderer renderer_;
};

Result<std::vector<std::uint8_t>, Error> manifest_packet(const SharedFrame& frame) {
  // Dereferences frame->prepared, so the frame must already be prepared. Both steps convert their
  // errors with prepared_error.
  auto manifest = raster::manifest_of_frame(*frame->prepared);
  if (!manifest) return unexpected(prepared_error(manifest.error()));
  auto bytes = raster::encode_frame_manifest(*manifest);
  if (!bytes) return unexpected(prepared_error(bytes.error()));
  return std::move(bytes).value();
}

Result<std::vector<std::uint8_t>, Error> resource_packet(const SharedFrame& frame, const raster::ResourceId& id) {
  // Same two steps as manifest_packet, for one resource of the prepared frame.
  auto resource = raster::resource_of_frame(*frame->prepared, id);
  if (!resource) return unexpected(prepared_error(resource.error()));
  auto bytes = raster::encode_resource_packet(*resource);
  if (!bytes) return unexpected(prepared_error(bytes.error()));
  return std::move(bytes).value();
}

Error not_prepared(const EntityId& page, record::Revision revision) {
  return Error(fmt::format("canvas page {} at revision {} is not prepared", page.to_string(), revision.value()));
}

}  // namespace

std::shared_ptr<FrameSource> renderer_frame_source(render::Renderer renderer) {
  return std::make_shared<RendererFrames>(std::move(renderer));
}

// ---- PageFrameCache -----------------------------------------------------------------------------

SharedFrame PageFrameCache::get(const EntityId& page, record::Revision revision) {
  // Every lookup advances the clock, even a miss. A hit stamps its entry, so last_use orders
  // entries by recency.
  ++clock_;
  for (Entry& e : entries_) {
    if (e.page == page && e.revision == revision) {
      e.last_use = clock_;
      return e.frame;
    }
  }
  return nullptr;
}

void PageFrameCache::insert(SharedFrame frame) {
  ++clock_;
  const EntityId page = frame->page;
  const record::Revision revision(frame->revision);
  // A frame for a page and revision already present replaces the old one in place; nothing is
  // evicted.
  for (Entry& e : entries_) {
    if (e.page == page && e.revision == revision) {
      e.frame = std::move(frame);
      e.last_use = clock_;
      return;
    }
  }
  // Fullness is measured before the append. For example, at capacity N with N entries, the new
  // entry makes N + 1, and the least recently used one is removed to return to N.
  const bool full = entries_.size() >= kPageFrameCacheSize;
  entries_.push_back(Entry{std::move(frame), page, revision, clock_});
  if (!full) return;
  std::size_t oldest = 0;
  for (std::size_t i = 1; i < entries_.size(); ++i)
    if (entries_[i].last_use < entries_[oldest].last_use) oldest = i;
  // The entry just appended carries the newest clock value, so it is never the one removed.
  if (oldest != entries_.size() - 1) entries_[oldest] = std::move(entries_.back());
  // The removed slot is filled by moving the last entry into it, so entry order is not preserved.
  entries_.pop_back();
}

void PageFrameCache::clear(bool reset_clock) {
  entries_.clear();
  // Without a reset, the clock keeps counting, and stamps given later stay above any given
  // earlier.
  if (reset_clock) clock_ = 0;
}

// ---- Desktop: construction, fonts ---------------------------------------------------------------

Result<std::shared_ptr<Desktop>, Error> Desktop::create(std::shared_ptr<fonts::FontSystem> fonts,
                                                        std::optional<runtime::Executor> executor) {
  auto renderer = render::Renderer::create(std::move(fonts), std::move(executor));
  // The renderer's failure is turned into a plain Error.
  if (!renderer) return unexpected(renderer.error().to_error());
  render::Renderer made = std::move(renderer).value();
  // made is passed as an lvalue, so the frame source and the desktop each receive their own copy
  // of the Renderer object.
  return std::make_shared<Desktop>(renderer_frame_source(made), made);
}

Desktop::Desktop(std::shared_ptr<FrameSource> frames, std::optional<render::Renderer> renderer)
    : frames_(std::move(frames)), renderer_(std::move(renderer)) {
  // Without a renderer, font_system creates a default set on first use.
  if (renderer_) fonts_ = renderer_->font_system();
}

std::shared_ptr<fonts::FontSystem> Desktop::font_system() const {
  std::lock_guard lock(fonts_lock_);
  // Lazily creates a built-in font system under the lock, so concurrent callers share one
  // instance.
  if (!fonts_) fonts_ = std::make_shared<fonts::FontSystem>(fonts::built_in_font_set(), std::nullopt);
  return fonts_;
}

void Desktop::set_font_system(std::shared_ptr<fonts::FontSystem> system) {
  std::lock_guard lock(fonts_lock_);
  fonts_ = std::move(system);
}

runtime::Task<Result<void, Error>> Desktop::download_font(std::string language) {
  Provisioning provisioning;
  {
    std::lock_guard lock(fonts_lock_);
    // The function is copied under the lock and called after the lock is released, so the awaited
    // provisioning runs without holding fonts_lock_.
    provisioning = provisioning_;
  }
  // With no provisioning set, downloading succeeds without doing anything.
  if (!provisioning) co_return Result<void, Error>{};
  co_return co_await provisioning(std::move(language));
}

void Desktop::set_provisioning(Provisioning provisioning) {
  std::lock_guard lock(fonts_lock_);
  provisioning_ = std::move(provisioning);
}

// ---- The slot -----------------------------------------------------------------------------------

std::uint64_t Desktop::next_generation() {
  // Each request takes a new generation, which makes every older one stale. The notify happens
  // after the lock is released and wakes renders waiting in race_superseded so they can see they
  // were superseded.
  std::uint64_t g = 0;
  {
    std::unique_lock lock(slot_lock_);
    g = ++slot_.generation;
  }
  generation_changed_.notify_all();
  return g;
}

std::uint64_t Desktop::current_generation() const {
  std::shared_lock lock(slot_lock_);
  return slot_.generation;
}

bool Desktop::is_current_generation(std::uint64_t g) const {
  std::shared_lock lock(slot_lock_);
  return slot_.generation == g;
}

std::uint64_t Desktop::frame_generation() const {
  std::shared_lock lock(slot_lock_);
  return slot_.frame_generation;
}

bool Desktop::showing_preview() const {
  std::shared_lock lock(slot_lock_);
  return slot_.preview;
}

bool Desktop::publish_frame(std::uint64_t g, SharedFrame frame, bool preview) {
  // none and cached are taken before frame is moved into the slot. Preview frames never enter the
  // page cache.
  const bool none = frame == nullptr;
  SharedFrame cached = preview ? nullptr : frame;
  SharedFrame replaced;  // released outside the lock
  {
    std::unique_lock lock(slot_lock_);
    // A publish for a superseded generation changes nothing and returns false.
    if (g != slot_.generation) return false;
    // Wrapping from the maximum value goes to 1, never to 0.
    slot_.frame_generation = slot_.frame_generation + 1 == 0 ? 1 : slot_.frame_generation + 1;
    replaced = std::exchange(slot_.frame, std::move(frame));
    slot_.preview = preview;
  }
  // The cache lock is taken only after the slot lock is released, so the two are never held
  // together here.
  std::lock_guard lock(cache_lock_);
  if (none)
    page_frames_.clear();
  else if (cached)
    page_frames_.insert(std::move(cached));
  return true;
}

Result<SharedFrame, Error> Desktop::current_frame(std::uint64_t g) const {
  std::shared_lock lock(slot_lock_);
  // Clients present the frame generation from canvas_state, not the request generation. Any
  // publish, even of the same page, makes older values stale.
  if (g != slot_.frame_generation)
    return unexpected(Error(
        fmt::format("canvas generation {} is stale; current generation is {}", g, slot_.frame_generation)));
  if (!slot_.frame) return unexpected(Error("there is no prepared canvas frame"));
  return slot_.frame;
}

wire::CanvasState canvas_state_of(const render::RenderedFrame* frame, std::uint64_t generation) {
  wire::CanvasState state;
  state.generation = generation;
  // Without a frame, only the generation is reported.
  if (!frame) return state;
  state.page = frame->page;
  state.revision = record::Revision(frame->revision);
  state.width = frame->width;
  state.height = frame->height;
  if (!frame->layers) return state;
  const std::vector<render::SharedLayer>& layers = *frame->layers;
  static const std::vector<render::FrameNotice> kNoNotices;
  const std::vector<render::FrameNotice>& notices = frame->notices ? *frame->notices : kNoNotices;

  // The first pass counts layers only to reserve space. framed is an upper bound, since
  // frame_of_layer may still yield nothing.
  std::size_t framed = 0, lettered = 0;
  for (const render::SharedLayer& layer : layers) {
    if (std::holds_alternative<render::TextDescriptor>(layer->content)) ++lettered;
    if (layer->entity != frame->page && layer->visible && layer->opacity > 0) ++framed;
  }
  state.element_frames.reserve(framed);
  state.texts.reserve(lettered);
  for (const render::SharedLayer& layer : layers) {
    // The page's own layer, hidden layers and layers whose opacity is not above zero (NaN
    // included) get no element frame.
    if (layer->entity == frame->page || !layer->visible || !(layer->opacity > 0)) continue;
    const std::optional<raster::ElementFrame> f = render::frame_of_layer(*layer);
    if (!f) continue;
    state.element_frames.push_back(
        wire::TransformFrame{layer->entity, wire::Frame{f->x, f->y, f->width, f->height, f->rotation}});
  }
  // Text state is reported for every text layer, including hidden ones.
  for (const render::SharedLayer& layer : layers) {
    const auto* text = std::get_if<render::TextDescriptor>(&layer->content);
    if (!text) continue;
    wire::TextState t;
    t.element = layer->entity;
    t.font_size = text->font_size;
    t.vertical = text->vertical;
    bool fallback_seen = false, missing_seen = false;
    // Any overflow notice marks the text. Of the fallback and missing-font notices, only the first
    // of each kind is kept.
    for (const render::FrameNotice& n : notices) {
      if (n.entity != layer->entity) continue;
      if (std::holds_alternative<render::FrameNotice::Overflow>(n.detail)) {
        t.overflow = true;
      } else if (const auto* fb = std::get_if<render::FrameNotice::Fallback>(&n.detail); fb && !fallback_seen) {
        fallback_seen = true;
        t.fallback_characters = fb->characters;
        t.fallback_family = fb->family;
      } else if (const auto* mf = std::get_if<render::FrameNotice::MissingFont>(&n.detail); mf && !missing_seen) {
        missing_seen = true;
        t.missing_font = mf->requested;
        t.missing_drawn = mf->drawn;
      }
    }
    state.texts.push_back(std::move(t));
  }
  return state;
}

wire::CanvasState Desktop::canvas_state() const {
  std::shared_lock lock(slot_lock_);
  // Reports the frame generation, which current_frame, canvas_manifest and canvas_resource check
  // against.
  return canvas_state_of(slot_.frame.get(), slot_.frame_generation);
}

Result<std::vector<std::uint8_t>, Error> Desktop::canvas_manifest(std::uint64_t g) const {
  // A stale generation or an empty slot fails before any packet is built.
  auto frame = current_frame(g);
  if (!frame) return unexpected(std::move(frame).error());
  return manifest_packet(*frame);
}

Result<std::vector<std::uint8_t>, Error> Desktop::canvas_resource(std::uint64_t g, const raster::ResourceId& id) const {
  auto frame = current_frame(g);
  if (!frame) return unexpected(std::move(frame).error());
  return resource_packet(*frame, id);
}

// ---- The page-frame cache -----------------------------------------------------------------------

SharedFrame Desktop::cache_get(const EntityId& page, record::Revision revision) {
  // get also updates recency, so a cache lock is needed even for a read.
  std::lock_guard lock(cache_lock_);
  return page_frames_.get(page, revision);
}

void Desktop::cache_insert(SharedFrame frame) {
  std::lock_guard lock(cache_lock_);
  page_frames_.insert(std::move(frame));
}

std::size_t Desktop::cached_frames() const {
  std::lock_guard lock(cache_lock_);
  return page_frames_.entries().size();
}

Result<SharedFrame, Error> Desktop::cached_page_frame(const EntityId& page, record::Revision revision) {
  // Only frames put in the cache, by publish_frame or prepare_page, are found; anything else
  // reports the page as not prepared.
  SharedFrame frame = cache_get(page, revision);
  if (!frame) return unexpected(not_prepared(page, revision));
  return frame;
}

Result<std::vector<std::uint8_t>, Error> Desktop::page_manifest(const EntityId& page, record::Revision revision) {
  auto frame = cached_page_frame(page, revision);
  if (!frame) return unexpected(std::move(frame).error());
  return manifest_packet(*frame);
}

Result<std::vector<std::uint8_t>, Error> Desktop::page_resource(const EntityId& page, record::Revision revision,
                                                                const raster::ResourceId& id) {
  auto frame = cached_page_frame(page, revision);
  if (!frame) return unexpected(std::move(frame).error());
  return resource_packet(*frame, id);
}

// ---- Language -----------------------------------------------------------------------------------

void Desktop::set_language(std::string_view tag) {
  bool changed = false;
  {
    std::lock_guard lock(language_lock_);
    // The string is replaced even when unchanged, but caches are cleared only on a real change.
    changed = language_.size() != tag.size() || language_ != tag;
    language_.assign(tag);
  }
  if (!changed) return;
  std::lock_guard lock(cache_lock_);
  // Cached frames were rendered with the earlier language() value, so they are all dropped and the
  // recency clock restarts.
  page_frames_.clear(true);
}

std::string Desktop::language() const {
  std::lock_guard lock(language_lock_);
  return language_;
}

// ---- Memory -------------------------------------------------------------------------------------

std::string Desktop::memory_report() const {
  // Renderer stats are read before the cache lock is taken.
  const render::Renderer::Stats stats = frames_->cache_stats();
  std::size_t entries = 0;
  std::uint64_t resource_bytes = 0;
  {
    std::lock_guard lock(cache_lock_);
    entries = page_frames_.entries().size();
    // A resource shared by several cached frames is counted once, by id.
    std::unordered_set<raster::ResourceId, raster::ResourceIdHash> seen;
    for (const PageFrameCache::Entry& e : page_frames_.entries()) {
      if (!e.frame->prepared) continue;
      for (const raster::PreparedResource& r : e.frame->prepared->resources)
        if (seen.insert(raster::resource_id(r)).second) resource_bytes += raster::resource_bytes(r).size();
    }
  }
  // Byte totals are shifted right by 20, so 3.5 MiB is reported as 3.
  return fmt::format("frames={} frame_resources={}MB images={}/{}MB nodes={}/{}MB", entries, resource_bytes >> 20,
                     stats.image_entries, stats.image_bytes >> 20, stats.node_entries, stats.node_bytes >> 20);
}

// ---- Transforms ---------------------------------------------------------------------------------

std::array<double, 6> frame_transform(const raster::ElementFrame& from, const wire::Frame& to) {
  // Builds the affine map x' = a·x + c·y + e, y' = b·x + d·y + f that carries the source frame
  // onto the target. Its linear part undoes the source rotation, scales by the ratio of the sides,
  // then applies the target rotation. The translation moves the source centre to the target
  // centre. For example, from (0,0,10,10, rotation 0) to (5,5,20,10, angle 0): sx = 2, sy = 1, e =
  // 15 − 2·5 = 5, f = 10 − 5 = 5, so corner (10,10) maps to (25,15).
  const float c0x = from.x + from.width * 0.5f;
  const float c0y = from.y + from.height * 0.5f;
  const float c1x = to.x + to.width * 0.5f;
  const float c1y = to.y + to.height * 0.5f;
  const auto sx = static_cast<double>(to.width / from.width);
  const auto sy = static_cast<double>(to.height / from.height);
  const double phi0 = static_cast<double>(from.rotation) * 0.017453292519943295;
  const double phi1 = static_cast<double>(to.angle_degrees) * 0.017453292519943295;
  const double cos0 = std::cos(phi0), sin0 = std::sin(phi0);
  const double cos1 = std::cos(phi1), sin1 = std::sin(phi1);
  const double a = sx * cos1 * cos0 + sy * sin1 * sin0;
  const double b = sx * sin1 * cos0 - sy * cos1 * sin0;
  const double c = sx * cos1 * sin0 - sy * sin1 * cos0;
  const double d = sx * sin1 * sin0 + sy * cos1 * cos0;
  const double e = (static_cast<double>(c1x) - a * static_cast<double>(c0x)) - c * static_cast<double>(c0y);
  const double f = (static_cast<double>(c1y) - b * static_cast<double>(c0x)) - d * static_cast<double>(c0y);
  return {a, b, c, d, e, f};
}

Result<std::vector<ElementPlacement>, Error> Desktop::apply_canvas_transform(
    record::Revision expected_revision, const std::vector<wire::TransformFrame>& frames) const {
  // The shared slot lock is held for the whole call, so the shown frame cannot change while
  // placements are computed.
  std::shared_lock lock(slot_lock_);
  const SharedFrame& shown = slot_.frame;
  if (!shown) return unexpected(Error("there is no prepared canvas frame"));
  if (shown->revision != expected_revision.value())
    return unexpected(Error(fmt::format("canvas transform expected revision {}, but the prepared frame is at {}",
                                        expected_revision.value(), shown->revision)));
  std::set<EntityId> seen;
  std::vector<ElementPlacement> out;
  out.reserve(frames.size());
  for (const wire::TransformFrame& request : frames) {
    // An element that appears twice fails the whole request. Any error returns without partial
    // results.
    if (!seen.insert(request.element).second)
      return unexpected(Error(fmt::format("canvas transform repeats element {}", request.element.to_string())));
    const wire::Frame& f = request.frame;
    // Writing !(width > 0) instead of width <= 0 rejects NaN as well as zero and negative sizes.
    if (!std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.width) || !std::isfinite(f.height) ||
        !std::isfinite(f.angle_degrees) || !(f.width > 0) || !(f.height > 0))
      return unexpected(Error("canvas transform frame must be finite and non-empty"));
    const render::SharedLayer layer = shown->layer_of(request.element);
    if (!layer)
      return unexpected(Error(fmt::format("canvas transform element {} is not rendered", request.element.to_string())));
    // Only visible text layers with positive opacity can be transformed.
    if (!(layer->opacity > 0) || !layer->visible || !std::holds_alternative<render::TextDescriptor>(layer->content))
      return unexpected(
          Error(fmt::format("canvas transform element {} is not selectable", request.element.to_string())));
    const std::optional<raster::ElementFrame> control = render::frame_of_layer(*layer);
    if (!control) return unexpected(Error("canvas transform element has no control frame"));

    ElementPlacement placement;
    placement.element = request.element;
    placement.angle_degrees = f.angle_degrees;
    placement.transform = frame_transform(*control, f);
    const auto [a, b, c, d, e, ff] = placement.transform;
    const std::vector<scene::Point>& points = layer->geometry.polygon;
    placement.outline.resize(points.size());
    // Exact comparison: a placement is dropped only when the angle is the same and every outline
    // point maps exactly onto itself. An empty polygon with an unchanged angle is therefore
    // dropped.
    bool unchanged = f.angle_degrees == control->rotation;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const double x = points[i].x, y = points[i].y;
      scene::Point& p = placement.outline[i];
      p.x = (a * x + c * y) + e;
      p.y = (b * x + d * y) + ff;
      unchanged = unchanged && p.x == x && p.y == y;
    }
    if (!unchanged) out.push_back(std::move(placement));
  }
  return out;
}

// ---- Canvas tasks -------------------------------------------------------------------------------

runtime::Task<std::optional<render::RendererResult<SharedFrame>>> Desktop::await_render_or_supersede(
    std::uint64_t g, runtime::Task<render::RendererResult<SharedFrame>> render) {
  // Yields nullopt when generation g stops being current before the render finishes. The check
  // reruns when next_generation notifies.
  co_return co_await render::race_superseded(
      generation_changed_, [this, g] { return is_current_generation(g); }, std::move(render));
}

bool Desktop::publish_nothing(std::uint64_t g) {
  // The renderer's caches are cleared only when the empty frame was actually installed for g.
  const bool installed = publish_rendered_frame(g, nullptr);
  if (installed) frames_->clear_frame_caches();
  return installed;
}

runtime::Task<Result<bool, Error>> Desktop::render_shown_page(std::uint64_t g, SnapshotPtr snapshot,
                                                              std::optional<EntityId> page) {
  // Returns false when superseded, true or false from the publish, and an error only when
  // rendering fails.
  if (!is_current_generation(g)) co_return false;
  if (!page || !snapshot) co_return publish_nothing(g);
  // A cached frame for the same page and revision is published without rendering again.
  if (SharedFrame cached = cache_get(*page, snapshot->revision())) co_return publish_rendered_frame(g, std::move(cached));
  auto raced = co_await await_render_or_supersede(g, frames_->render(*page, snapshot, language()));
  if (!raced) co_return false;
  if (!*raced) co_return unexpected(raced->error().to_error());
  co_return publish_rendered_frame(g, std::move(**raced));
}

runtime::Task<Result<bool, Error>> Desktop::show_page(SnapshotPtr snapshot, std::optional<EntityId> page) {
  log::Span span = log::Span::detached(log::Level::Info, kLogTarget, "show_page");
  // The generation is taken before waiting for the render lock. A newer request that arrives
  // meanwhile makes this one return false as soon as it gets the lock, so queued stale work is
  // skipped.
  const std::uint64_t g = next_generation();
  auto guard = co_await render_lock_.lock();
  if (!is_current_generation(g)) co_return false;
  co_return co_await render_shown_page(g, std::move(snapshot), page);
}

runtime::Task<Result<bool, Error>> Desktop::synchronize(session::CommitOutcome commit,
                                                        std::optional<EntityId> page) {
  log::Span span = log::Span::detached(log::Level::Info, kLogTarget, "synchronize");
  const std::uint64_t g = next_generation();
  auto guard = co_await render_lock_.lock();
  if (!is_current_generation(g)) co_return false;
  const SnapshotPtr snapshot = commit.snapshot;
  SharedFrame shown;
  bool preview = false;
  {
    std::shared_lock lock(slot_lock_);
    shown = slot_.frame;
    preview = slot_.preview;
  }
  // With no snapshot the target revision is 0, so any shown frame counts as up to date in case b.
  const std::uint64_t revision = snapshot ? snapshot->revision().value() : 0;
  // a. Another page, a page where none is shown, or a preview to replace: the full path.
  if ((shown && (!page || *page != shown->page)) || (!shown && page) || (shown && preview))
    co_return co_await render_shown_page(g, snapshot, page);
  // b. Up to date.
  if (shown && shown->revision >= revision) co_return false;
  // c. Nothing to show.
  if (!shown) {
    // The result of publish_nothing is ignored; synchronize reports false here.
    publish_nothing(g);
    co_return false;
  }
  // d. Exactly one commit behind: the shown frame carried over its changes. e. Otherwise in full.
  runtime::Task<render::RendererResult<SharedFrame>> work =
      commit.before.value() == shown->revision && commit.revision.value() == revision
          ? frames_->apply_update(shown, std::move(commit.changes), snapshot)
          : frames_->render(*page, snapshot, language());
  auto raced = co_await await_render_or_supersede(g, std::move(work));
  if (!raced) co_return false;
  if (!*raced) co_return unexpected(raced->error().to_error());
  co_return publish_rendered_frame(g, std::move(**raced));
}

runtime::Task<Result<bool, Error>> Desktop::preview(SnapshotPtr snapshot, EntityId page) {
  // The frame is published with preview set, which keeps it out of the page cache and sends the
  // next synchronize down the full path.
  log::Span span = log::Span::detached(log::Level::Info, kLogTarget, "preview");
  const std::uint64_t g = next_generation();
  auto guard = co_await render_lock_.lock();
  if (!is_current_generation(g)) co_return false;
  auto raced = co_await await_render_or_supersede(g, frames_->render(page, std::move(snapshot), language()));
  if (!raced) co_return false;
  if (!*raced) co_return unexpected(raced->error().to_error());
  co_return publish_frame(g, std::move(**raced), true);
}

runtime::Task<void> Desktop::clear_canvas() {
  const std::uint64_t g = next_generation();
  auto guard = co_await render_lock_.lock();
  // Clears the slot only if no newer request has arrived while waiting for the lock.
  if (is_current_generation(g)) publish_nothing(g);
}

runtime::Task<void> Desktop::forget_frames() {
  // A new generation stops a render or preparation in flight; holding the render lock, none is left to
  // put a frame of the old scene back.
  next_generation();
  auto guard = co_await render_lock_.lock();
  {
    std::lock_guard lock(cache_lock_);
    page_frames_.clear();
  }
  // Neither the slot nor its frame is touched here; only the cached page frames and the renderer's
  // caches are dropped.
  frames_->clear_frame_caches();
}

runtime::Task<Result<bool, Error>> Desktop::prepare_page(SnapshotPtr snapshot, EntityId page) {
  // Reads the current generation instead of taking a new one, so preparing a page does not
  // supersede what is being shown, but any later request does supersede it.
  const std::uint64_t g = current_generation();
  auto guard = co_await render_lock_.lock();
  if (!is_current_generation(g)) co_return false;
  // snapshot is dereferenced here, so it must not be null.
  if (cache_get(page, snapshot->revision())) co_return true;
  auto raced = co_await await_render_or_supersede(g, frames_->render(page, std::move(snapshot), language()));
  if (!raced) co_return false;
  if (!*raced) co_return unexpected(raced->error().to_error());
  // Checked again because a new generation may have started between the render finishing and this
  // point; a stale frame is not cached.
  if (!is_current_generation(g)) co_return false;
  cache_insert(std::move(**raced));
  co_return true;
}

runtime::Task<Result<std::shared_ptr<rasterizer::NativeRasterizer>, Error>> Desktop::native_rasterizer() {
  // After the first success, each later call returns the stored rasterizer without waiting.
  if (const auto* made = rasterizer_.get()) co_return *made;
  // A failure stores nothing, so the next caller tries again.
  auto fill = []() -> runtime::Task<std::shared_ptr<rasterizer::NativeRasterizer>> {
    auto made = co_await runtime::compute([] { return rasterizer::NativeRasterizer::create(); });
    // The failure becomes an exception so that get_or_fill stores nothing. It is turned back into
    // an Error in the catch below.
    if (!made) throw std::runtime_error(made.error().to_string());
    co_return std::move(made).value();
  };
  try {
    co_return co_await rasterizer_.get_or_fill(fill);
  } catch (const std::runtime_error& e) {
    co_return unexpected(Error(e.what()));
  }
}

}  // namespace lurafe::desktop
