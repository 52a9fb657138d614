// The page canvas's state and rules, apart from the GPU: staged manifests, installed resources and resident
// tiles with their use ticks and the memory-bounded trim, the shown and cached page frames, supersession, the
// camera and target size, gesture previews and the draw plan the GPU side (or the 2D fallback) executes.
// Nothing here touches a device: the glue decodes images and uploads tiles as the core tells it, reports
// back, and draws the plan it is handed.
//
// Built natively for the tests and for wasm32 (no exceptions, no threads, no files).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/uuid.h"
#include "raster/prepared.h"

namespace lurafe::canvas {

using raster::Affine;
using raster::ResourceId;

template <class T>
using CanvasResult = Result<T, std::string>;

inline constexpr std::size_t kMaxCachedPages = 4;
inline constexpr std::uint64_t kResourceByteBudget = 268435456;  // installed + resident bytes
inline constexpr std::size_t kMaxInstalledResources = 1024;
inline constexpr float kMaxBrushDiameter = 128;
// WebGPU's default maxTextureDimension2D; the glue reports the device's own.
inline constexpr std::uint32_t kDefaultTextureLimit = 8192;

using Color = std::array<std::uint8_t, 4>;

// Raises a use counter: by one, and a wrap to 0 lands on 1, so a tick is never 0.
constexpr std::uint64_t next_tick(std::uint64_t& counter) noexcept {
  if (++counter == 0) counter = 1;
  return counter;
}
constexpr std::uint32_t next_token(std::uint32_t& counter) noexcept {
  if (++counter == 0) counter = 1;
  return counter;
}

// Whole mebibytes, rounded down.
constexpr std::uint64_t mib(std::uint64_t bytes) noexcept { return bytes >> 20; }

struct StagedManifestResult {
  std::uint32_t token = 0;
  std::vector<ResourceId> missing;  // manifest order
};

// What `begin_install` asks of the glue: nothing more (done), or a browser decode of the encoded bytes
// followed by `plan_raster_upload` with the same ticket.
struct InstallBegin {
  bool needs_decode = false;
  std::uint32_t ticket = 0;
  std::string media_type;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  raster::SharedBytes bytes;
};

// One texture to make and fill: `width` × `height` pixels copied from the decoded image at (x, y).
struct TileUpload {
  ResourceId tile;
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct UploadPlan {
  bool dropped = false;  // the staged manifest no longer wants the raster: drop the bitmap, resolve
  std::vector<TileUpload> uploads;
};

struct FramePoint {
  double x = 0;
  double y = 0;
};

// x, y, width, height, clockwise degrees; 32-bit as the page sends them.
struct EditFrame {
  float x = 0, y = 0, width = 0, height = 0, angle_degrees = 0;
};

struct ElementEdit {
  std::string element;  // as given (the id's text)
  EditFrame frame;
};

enum class StrokeKind : std::uint8_t { Paint, Erase };

struct StrokePreview {
  StrokeKind kind = StrokeKind::Paint;
  std::optional<Uuid> layer;
  Uuid page{};
  std::uint64_t revision = 0;
  float diameter = 0;
  Color color{};
  std::vector<FramePoint> points;
  bool waiting = false;
};

struct TransformElement {
  Uuid id{};
  EditFrame start;
  EditFrame latest;
};

struct TransformPreview {
  Uuid page{};
  std::uint64_t revision = 0;
  std::vector<TransformElement> elements;
  std::optional<std::uint64_t> sequence;
  bool waiting = false;
};

struct StrokeCommit {
  StrokeKind kind = StrokeKind::Paint;
  Uuid page{};
  std::uint64_t revision = 0;
  std::optional<Uuid> layer;
  float diameter = 0;
  Color color{};
  std::vector<FramePoint> points;
};

struct TransformCommit {
  Uuid page{};
  std::uint64_t revision = 0;
  std::vector<std::pair<Uuid, EditFrame>> elements;
};

// The shown frame: the manifest checked against what is installed.
struct CurrentFrame {
  std::shared_ptr<const raster::FrameManifest> manifest;
  std::vector<ResourceId> resources;  // manifest order
  const Uuid& page() const noexcept { return manifest->page; }
  std::uint64_t revision() const noexcept { return manifest->serial; }
};

// ---- draw plan ----

// Five vectors of four floats, the compositor's uniform block.
struct DrawUniforms {
  std::array<float, 4> linear{};              // a, b, c, d
  std::array<float, 4> translation_source{};  // e, f, source width, source height
  std::array<float, 4> target_options{};      // target width, height, opacity, erase flag
  std::array<float, 4> format_options{};      // 0, exact-texel flag, 0, 0
  std::array<float, 4> sampling_options{};    // source x, source y, texture width, texture height
};

// The affine map (a, b, c, d, e, f) exactly: unit linear part and whole offsets.
bool exact_texel(const Affine& m) noexcept;
DrawUniforms tile_uniforms(const Affine& tile_transform, const raster::RasterTile& tile, std::uint32_t target_width,
                           std::uint32_t target_height, float opacity, bool erase);

struct ScissorRect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const ScissorRect&) const = default;
};

struct VectorLayerDraw {
  std::size_t layer = 0;  // index into the frame's layers
  Affine transform;       // layer coordinates → target pixels
  float opacity = 1;      // below 1: drawn in a group at that opacity, clipped to the local bounds
};

// Rendered into the vector overlay, then drawn as one full-target quad (identity, opacity 1, no erase).
struct VectorFlush {
  std::vector<VectorLayerDraw> layers;
  bool paint_stroke = false;  // the paint preview goes on top of these
};

struct RasterDraw {
  std::size_t layer = 0;
  ResourceId tile;
  DrawUniforms uniforms;
  bool erase = false;  // the erase overlay is bound as the erase texture
};

using DrawOp = std::variant<VectorFlush, RasterDraw>;

struct DrawPlan {
  Color background{};
  std::uint32_t target_width = 1, target_height = 1;
  bool has_frame = false;
  std::uint64_t frame = 0;  // changes whenever another frame is shown (the glue's vector layer cache)
  ScissorRect scissor;  // every layer draw and both strokes
  Affine camera;        // page pixels → target pixels (stroke previews)
  bool erase_overlay = false;  // an erase stroke is rendered into the erase overlay first
  std::vector<DrawOp> ops;     // in layer order, after the clear pass
};

struct ResidentTile {
  ResourceId source;
  std::uint64_t bytes = 0;
  std::uint32_t width = 0, height = 0;  // padded texture size
  bool browser_decoded = true;
  std::uint64_t tick = 0;
};

struct ResizeOutcome {
  bool size_changed = false;
  bool reconfigure_surface = false;  // configure the surface at `surface` size
};

class CanvasCore {
 public:
  CanvasCore();

  // ---- frames and resources ----
  CanvasResult<StagedManifestResult> stage_manifest(std::span<const std::uint8_t> bytes);
  CanvasResult<InstallBegin> begin_install(std::string_view id_text, std::span<const std::uint8_t> packet);
  // After the browser decoded the bitmap of `ticket`: checks it and lists the textures to fill.
  CanvasResult<UploadPlan> plan_raster_upload(std::uint32_t ticket, std::uint32_t bitmap_width,
                                              std::uint32_t bitmap_height);
  // The planned textures are filled: the tiles become resident and the raster installed.
  CanvasResult<void> commit_raster_upload(std::uint32_t ticket);
  // A decode or upload that failed: forget the ticket (nothing is installed).
  void abandon_install(std::uint32_t ticket);
  // The encoded bytes of a pending decode (null when the ticket is not pending).
  raster::SharedBytes pending_bytes(std::uint32_t ticket) const;
  CanvasResult<bool> activate_frame(std::uint32_t token);
  CanvasResult<bool> cache_frame(std::uint32_t token);
  CanvasResult<bool> activate_page(std::string_view page, std::uint64_t revision);
  void clear();
  std::string textures() const;

  // ---- view ----
  CanvasResult<ResizeOutcome> resize(double width, double height, double ratio, std::span<const std::uint8_t> color);
  CanvasResult<void> set_view(double zoom, double x, double y);
  void set_texture_limit(std::uint32_t limit) noexcept { texture_limit_ = limit; }
  void set_surface_size(std::uint32_t width, std::uint32_t height) noexcept { surface_ = {width, height}; }
  // Overlay textures the glue holds (width, height), for `textures`.
  void set_overlays(std::vector<std::array<std::uint32_t, 2>> overlays) { overlays_ = std::move(overlays); }

  // ---- previews ----
  CanvasResult<void> preview_opacity(std::string_view layer, std::optional<double> opacity);
  CanvasResult<void> begin_stroke(std::string_view kind, std::optional<std::string_view> layer, double x, double y,
                                  double diameter, std::span<const std::uint8_t> color);
  CanvasResult<void> extend_stroke(std::span<const FramePoint> points);
  CanvasResult<StrokeCommit> finish_stroke();
  void cancel_stroke();
  CanvasResult<void> begin_transform(std::span<const ElementEdit> elements);
  CanvasResult<void> update_transform(double sequence, std::span<const ElementEdit> elements);
  CanvasResult<TransformCommit> finish_transform();
  void cancel_transform();

  // ---- drawing ----
  bool changed() const noexcept { return changed_; }
  // The composite of the current state; a tile that is not resident fails it (the changed flag stays).
  CanvasResult<DrawPlan> draw_plan() const;
  // The plan was drawn: clears the changed flag and counts the frame.
  void composite_done() noexcept;
  std::uint64_t frame_count() const noexcept { return frame_count_; }
  // Set by activation and clear: draw at once rather than on the next animation frame. Taking it resets it.
  bool take_draw_now() noexcept { return std::exchange(draw_now_, false); }
  // A draw was asked for (every state change); the glue requests at most one animation frame.
  bool take_schedule() noexcept { return std::exchange(schedule_, false); }

  // ---- colour sample ----
  // Checks the point against the target and marks a sample pending; gives the texel to read.
  CanvasResult<std::array<std::uint32_t, 2>> begin_sample(double x, double y);
  void finish_sample() noexcept { sample_pending_ = false; }
  // The cancellation a clear, resize or dispose made of a pending sample, taken once.
  std::optional<std::string> take_cancelled_sample() { return std::exchange(cancelled_sample_, std::nullopt); }

  // ---- lifecycle ----
  // The first reason is kept; true when this call stored it (the callback is due once).
  bool device_lost(std::string reason);
  const std::optional<std::string>& lost_reason() const noexcept { return lost_; }
  void dispose();
  bool disposed() const noexcept { return disposed_; }
  // "browser canvas is disposed" or the lost message, for the state-using calls.
  CanvasResult<void> usable() const;

  // Tiles whose sources the trim evicted (or `dispose` dropped): destroy their textures.
  std::vector<ResourceId> take_released_tiles() { return std::exchange(released_tiles_, {}); }

  // ---- inspection (tests, glue) ----
  const CurrentFrame* current() const noexcept { return current_ ? &*current_ : nullptr; }
  std::optional<std::uint32_t> staged_token() const noexcept;
  std::size_t cached_pages() const noexcept { return cached_.size(); }
  bool is_cached(const Uuid& page) const noexcept { return cached_.count(page) != 0; }
  bool is_installed(const ResourceId& id) const noexcept { return installed_.count(id) != 0; }
  std::size_t installed_count() const noexcept { return installed_.size(); }
  std::uint64_t installed_bytes() const noexcept { return installed_bytes_; }
  std::uint64_t resident_bytes() const noexcept { return resident_bytes_; }
  std::size_t resident_tiles() const noexcept { return tiles_.size(); }
  const ResidentTile* resident(const ResourceId& tile) const noexcept;
  const raster::PreparedResource* installed(const ResourceId& id) const noexcept;
  std::array<std::uint32_t, 2> physical_size() const noexcept { return physical_; }
  std::array<std::uint32_t, 2> target_size() const noexcept { return target_; }
  std::array<double, 3> camera() const noexcept { return {zoom_, tx_, ty_}; }
  const std::optional<StrokePreview>& stroke() const noexcept { return stroke_; }
  const std::optional<TransformPreview>& transform() const noexcept { return transform_; }
  const std::map<Uuid, float>& opacity_previews() const noexcept { return opacity_; }
  std::optional<std::uint64_t> cached_revision(const Uuid& page) const;

  // Test seams for the counters' wrap.
  void set_token_counter(std::uint32_t value) noexcept { token_counter_ = value; }
  void set_tick_counters(std::uint64_t value) noexcept { tick_counter_ = page_tick_counter_ = value; }

 private:
  struct Staged {
    std::uint32_t token = 0;
    std::shared_ptr<const raster::FrameManifest> manifest;
    std::vector<ResourceId> resources;  // manifest order
  };
  struct Installed {
    raster::PreparedResource resource;
    std::uint64_t bytes = 0;
    std::uint64_t tick = 0;
  };
  struct PendingDecode {
    raster::PreparedEncodedRaster raster;
    std::vector<TileUpload> planned;
    bool planned_ready = false;
  };
  struct CachedPage {
    std::shared_ptr<const raster::FrameManifest> manifest;
    std::uint64_t tick = 0;
  };

  void touch(const ResourceId& id);
  void trim();
  void evict_resource(const ResourceId& id);
  const raster::ResourceRef* staged_ref(const ResourceId& id) const;
  std::size_t count_missing(std::span<const ResourceId> ids) const;
  CanvasResult<void> check_built(const raster::FrameManifest& manifest) const;
  // Activation from step 3 on: build, supersession, entry and show. False when superseded.
  CanvasResult<bool> show(std::shared_ptr<const raster::FrameManifest> manifest, bool from_staged);
  void mark_changed() noexcept {
    changed_ = true;
    schedule_ = true;
  }
  void cancel_sample(const char* message);
  const raster::PreparedLayer* frame_layer(const Uuid& id) const;

  std::optional<Staged> staged_;
  std::uint32_t token_counter_ = 0;
  std::map<ResourceId, Installed> installed_;
  std::uint64_t installed_bytes_ = 0;
  std::uint64_t tick_counter_ = 0;
  std::map<ResourceId, ResidentTile> tiles_;
  std::uint64_t resident_bytes_ = 0;
  std::vector<ResourceId> released_tiles_;
  std::map<std::uint32_t, PendingDecode> pending_;
  std::uint32_t ticket_counter_ = 0;
  std::optional<CurrentFrame> current_;
  std::uint64_t shown_ = 0;
  std::map<Uuid, CachedPage> cached_;
  std::uint64_t page_tick_counter_ = 0;

  std::array<std::uint32_t, 2> physical_{0, 0};
  std::array<std::uint32_t, 2> target_{1, 1};
  std::array<std::uint32_t, 2> surface_{0, 0};
  std::vector<std::array<std::uint32_t, 2>> overlays_;
  std::uint32_t texture_limit_ = kDefaultTextureLimit;
  double zoom_ = 1, tx_ = 0, ty_ = 0;
  Color background_{245, 245, 245, 255};
  bool changed_ = true;
  bool schedule_ = false;
  bool draw_now_ = false;
  std::uint64_t frame_count_ = 0;

  std::optional<StrokePreview> stroke_;
  std::optional<TransformPreview> transform_;
  std::map<Uuid, float> opacity_;

  bool sample_pending_ = false;
  std::optional<std::string> cancelled_sample_;

  std::optional<std::string> lost_;
  bool disposed_ = false;
};

}  // namespace lurafe::canvas
