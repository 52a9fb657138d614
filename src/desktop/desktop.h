// The desktop: the one process-wide object between the open project's scene and the interface's canvas.
// It owns the page renderer, the native rasterizer once made, the frame the canvas shows, a small cache
// of rendered page frames (the frames it installed and the pages the interface prepared ahead of time)
// and the language pages are lettered in.
//
// Two counters order its work. The render generation identifies a canvas task: every task that may
// install a frame draws a new one, and only the task holding the current one may install. The frame
// generation rises with every installation (never 0 again after the first) and is what the interface
// sees and quotes back when it fetches the shown frame's manifest and resources.
//
// Frames are immutable and shared: a frame replaced in the slot or dropped from the cache stays valid
// for whoever still holds it (a packet being encoded, an export). Short locks only guard the slot, the
// cache and the language; no operation holds two of them at once, and encoding runs outside them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "fonts/system.h"
#include "raster/prepared.h"
#include "rasterizer/native.h"
#include "record/ids.h"
#include "render/frame.h"
#include "render/renderer.h"
#include "runtime/once_cell.h"
#include "runtime/sync.h"
#include "runtime/task.h"
#include "scene/state/changes.h"
#include "scene/state/snapshot.h"
#include "session/scene_session.h"
#include "wire/records/canvas.h"

namespace lurafe::desktop {

inline constexpr std::string_view kLogTarget = "lurafe_desktop";
inline constexpr std::size_t kPageFrameCacheSize = 8;

using record::EntityId;
using render::SharedFrame;
using SnapshotPtr = std::shared_ptr<const scene::SceneSnapshot>;

// What the desktop draws frames with: the renderer in the application, a scripted stand-in in tests.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual runtime::Task<render::RendererResult<SharedFrame>> render(EntityId page, SnapshotPtr snapshot,
                                                                    std::string language) = 0;
  // The shown frame carried over one commit's changes to the snapshot it made.
  virtual runtime::Task<render::RendererResult<SharedFrame>> apply_update(SharedFrame shown,
                                                                          scene::SceneChanges changes,
                                                                          SnapshotPtr snapshot) = 0;
  virtual void clear_frame_caches() = 0;
  virtual render::Renderer::Stats cache_stats() const = 0;
};

// The renderer as a frame source.
std::shared_ptr<FrameSource> renderer_frame_source(render::Renderer renderer);

// The frames of recently shown and prepared pages, keyed by page and revision; at most 8, the least
// recently used leaving first. Every lookup and insertion draws a new clock value. Not locked itself:
// the desktop's `page_frames` lock guards it.
class PageFrameCache {
 public:
  struct Entry {
    SharedFrame frame;
    EntityId page;
    record::Revision revision;
    std::uint64_t last_use = 0;
  };

  SharedFrame get(const EntityId& page, record::Revision revision);
  void insert(SharedFrame frame);
  // Every entry released; the clock keeps its value unless `reset_clock`.
  void clear(bool reset_clock = false);

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::uint64_t clock() const noexcept { return clock_; }

 private:
  std::vector<Entry> entries_;
  std::uint64_t clock_ = 0;
};

// One element whose geometry a canvas transform changes: its outline mapped by `transform` (same
// points, same order), the requested angle and the affine [a, b, c, d, e, f] (x, y) → (a·x + c·y + e,
// b·x + d·y + f).
struct ElementPlacement {
  EntityId element;
  std::vector<scene::Point> outline;
  float angle_degrees = 0;
  std::array<double, 6> transform{};
  bool operator==(const ElementPlacement&) const = default;
};

// The result of a render raced against newer canvas tasks.
enum class RaceOutcome : std::uint8_t { Frame, Superseded };

class Desktop {
 public:
  static constexpr std::string_view kStateTypeName = "lurafe_desktop::Desktop";

  // The renderer made around the font system; its failure is the error.
  static Result<std::shared_ptr<Desktop>, Error> create(std::shared_ptr<fonts::FontSystem> fonts,
                                                        std::optional<runtime::Executor> executor);
  // Around a frame source (tests); `renderer`, when given, is what exports and font commands use.
  explicit Desktop(std::shared_ptr<FrameSource> frames, std::optional<render::Renderer> renderer = std::nullopt);
  virtual ~Desktop() = default;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // --- The slot and its generations -------------------------------------------------------------
  // Raises the render generation under the write lock, then wakes every waiter; the new value.
  std::uint64_t next_generation();
  std::uint64_t current_generation() const;
  bool is_current_generation(std::uint64_t g) const;
  // Installs `frame` (none: no frame) when `g` is still the render generation; true when installed.
  // Installing none empties the page-frame cache; a preview never enters it.
  bool publish_frame(std::uint64_t g, SharedFrame frame, bool preview);
  bool publish_rendered_frame(std::uint64_t g, SharedFrame frame) { return publish_frame(g, std::move(frame), false); }
  // The shown frame when `g` is the frame generation.
  Result<SharedFrame, Error> current_frame(std::uint64_t g) const;
  std::uint64_t frame_generation() const;
  bool showing_preview() const;

  virtual wire::CanvasState canvas_state() const;
  Result<std::vector<std::uint8_t>, Error> canvas_manifest(std::uint64_t g) const;
  Result<std::vector<std::uint8_t>, Error> canvas_resource(std::uint64_t g, const raster::ResourceId& id) const;

  // --- The page-frame cache ---------------------------------------------------------------------
  Result<SharedFrame, Error> cached_page_frame(const EntityId& page, record::Revision revision);
  Result<std::vector<std::uint8_t>, Error> page_manifest(const EntityId& page, record::Revision revision);
  Result<std::vector<std::uint8_t>, Error> page_resource(const EntityId& page, record::Revision revision,
                                                         const raster::ResourceId& id);
  // Under the cache lock.
  SharedFrame cache_get(const EntityId& page, record::Revision revision);
  void cache_insert(SharedFrame frame);
  std::size_t cached_frames() const;

  // --- Language ---------------------------------------------------------------------------------
  // A changed tag (any byte) empties the page-frame cache and resets its clock; the shown frame stays.
  virtual void set_language(std::string_view tag);
  std::string language() const;

  // --- Transforms -------------------------------------------------------------------------------
  // Checks a gesture's frames against the shown frame and maps each changed element's outline; nothing
  // is changed. The slot's read lock is held for the whole call.
  Result<std::vector<ElementPlacement>, Error> apply_canvas_transform(record::Revision expected_revision,
                                                                      const std::vector<wire::TransformFrame>& frames) const;

  std::string memory_report() const;

  // --- Canvas tasks -----------------------------------------------------------------------------
  // Each returns whether it installed a frame; superseded is false, not an error.
  virtual runtime::Task<Result<bool, Error>> synchronize(session::CommitOutcome commit,
                                                         std::optional<EntityId> page);
  virtual runtime::Task<Result<bool, Error>> show_page(SnapshotPtr snapshot, std::optional<EntityId> page);
  virtual runtime::Task<Result<bool, Error>> preview(SnapshotPtr snapshot, EntityId page);
  virtual runtime::Task<void> clear_canvas();
  // Forgets every rendered frame but the shown one (the page-frame cache and the renderer's frame
  // caches) once the canvas tasks in flight are superseded and done. For a project switch: frames are
  // known by page and revision only, which two copies of one project folder share.
  runtime::Task<void> forget_frames();
  // The process's native rasterizer, made once on the compute pool; a failed creation is retried by the
  // next caller.
  runtime::Task<Result<std::shared_ptr<rasterizer::NativeRasterizer>, Error>> native_rasterizer();

  // Ahead-of-time preparation of `page` (never draws a generation, so it never supersedes a canvas
  // task): the frame of `snapshot`'s page in the page-frame cache, rendered unless already there. False
  // when a newer canvas task came first (nothing cached).
  runtime::Task<Result<bool, Error>> prepare_page(SnapshotPtr snapshot, EntityId page);

  // The render raced against supersession of `g` (supersession looked at first): none when superseded.
  runtime::Task<std::optional<render::RendererResult<SharedFrame>>> await_render_or_supersede(
      std::uint64_t g, runtime::Task<render::RendererResult<SharedFrame>> render);

  // --- Fonts and exports ------------------------------------------------------------------------
  // The renderer of the application (none on a scripted desktop).
  const std::optional<render::Renderer>& renderer() const noexcept { return renderer_; }
  // The font system lettering draws on: the renderer's, else the built-in set without a fonts folder.
  std::shared_ptr<fonts::FontSystem> font_system() const;
  void set_font_system(std::shared_ptr<fonts::FontSystem> system);
  // Makes the faces that lettering in the language needs available (the language's font provisioning,
  // once installed; before that nothing is needed).
  virtual runtime::Task<Result<void, Error>> download_font(std::string language);
  using Provisioning = std::function<runtime::Task<Result<void, Error>>(std::string language)>;
  void set_provisioning(Provisioning provisioning);

  FrameSource& frames() const noexcept { return *frames_; }

 private:
  runtime::Task<Result<bool, Error>> render_shown_page(std::uint64_t g, SnapshotPtr snapshot,
                                                       std::optional<EntityId> page);
  // Publishes none and, when that installed, empties the renderer's frame caches.
  bool publish_nothing(std::uint64_t g);

  struct Slot {
    std::uint64_t frame_generation = 0;
    SharedFrame frame;
    std::uint64_t generation = 0;
    bool preview = false;
  };

  std::shared_ptr<FrameSource> frames_;
  std::optional<render::Renderer> renderer_;
  runtime::OnceCell<std::shared_ptr<rasterizer::NativeRasterizer>> rasterizer_;

  mutable std::shared_mutex slot_lock_;
  Slot slot_;

  mutable std::mutex cache_lock_;
  PageFrameCache page_frames_;

  mutable std::mutex language_lock_;
  std::string language_ = "en";

  runtime::AsyncMutex render_lock_;
  runtime::Notify generation_changed_;

  mutable std::mutex fonts_lock_;
  mutable std::shared_ptr<fonts::FontSystem> fonts_;
  Provisioning provisioning_;
};

// The canvas state of a frame at a frame generation (none: the state without a frame).
wire::CanvasState canvas_state_of(const render::RenderedFrame* frame, std::uint64_t generation);

// The affine that carries the control frame onto the requested one, in the desktop's arithmetic.
std::array<double, 6> frame_transform(const raster::ElementFrame& from, const wire::Frame& to);

}  // namespace lurafe::desktop
