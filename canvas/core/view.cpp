// The camera, the canvas size and background, the colour sample's checks and the draw plan.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "canvas/core/canvas_core.h"
#include "canvas/core/previews.h"

namespace lurafe::canvas {
namespace {

// NaN and anything at or below zero give 0 and anything at or above hi gives hi; the rest is
// truncated, so with hi 10, 3.9 gives 3 and 12.7 gives 10.
std::uint32_t clamp_to(double v, std::uint32_t hi) {
  if (!(v > 0)) return 0;
  if (v >= hi) return hi;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// True only for an identity linear part with a finite, whole-number translation; e 3 and f -2
// pass, e 3.5 fails, and a NaN in a..d fails its equality test.
bool exact_texel(const Affine& m) noexcept {
  return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && std::isfinite(m.e) && std::isfinite(m.f) &&
         std::floor(m.e) == m.e && std::floor(m.f) == m.f;
}

// Packs one tile's draw into groups of four floats: the 2x2 linear part, the translation with the
// tile's size, the target size with opacity and the erase flag, the exact-texel flag, and a
// sampling box grown by the tile's margins, so left 2, width 256, right 2 gives x from 2 to 260.
DrawUniforms tile_uniforms(const Affine& m, const raster::RasterTile& tile, std::uint32_t target_width,
                           std::uint32_t target_height, float opacity, bool erase) {
  DrawUniforms u;
  u.linear = {static_cast<float>(m.a), static_cast<float>(m.b), static_cast<float>(m.c), static_cast<float>(m.d)};
  u.translation_source = {static_cast<float>(m.e), static_cast<float>(m.f), static_cast<float>(tile.width),
                          static_cast<float>(tile.height)};
  u.target_options = {static_cast<float>(target_width), static_cast<float>(target_height), opacity, erase ? 1.0f : 0.0f};
  u.format_options = {0, exact_texel(m) ? 1.0f : 0.0f, 0, 0};
  u.sampling_options = {static_cast<float>(tile.left), static_cast<float>(tile.top),
                        static_cast<float>(tile.left + tile.width + tile.right),
                        static_cast<float>(tile.top + tile.height + tile.bottom)};
  return u;
}

// Checks every input before any state changes, so a rejected call leaves the camera, size and
// background as they were. The physical size is the logical size times the ratio, rounded; width
// 100.25 at ratio 2 gives 200.5, which becomes 201.
CanvasResult<ResizeOutcome> CanvasCore::resize(double width, double height, double ratio,
                                               std::span<const std::uint8_t> color) {
  if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0 || !std::isfinite(ratio) ||
      !(ratio > 0))
    return unexpected(std::string("canvas size or device-pixel ratio is invalid"));
  // std::round takes halves away from zero.
  const double pw = std::round(width * ratio), ph = std::round(height * ratio);
  // A finite width times a finite ratio can still overflow to infinity; the negated test rejects
  // that as well.
  if (!(pw <= 4294967295.0) || !(ph <= 4294967295.0))
    return unexpected(std::string("canvas physical size exceeds u32"));
  // A target beyond the device's largest texture could not be made, and every draw into it would fail.
  if (pw > texture_limit_ || ph > texture_limit_)
    return unexpected(fmt::format("canvas physical size exceeds the device limit {}", texture_limit_));
  if (color.size() != 4) return unexpected(std::string("colors require exactly four RGBA bytes"));
  const std::array<std::uint32_t, 2> size{static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(ph)};
  ResizeOutcome out;
  // A zero width or height is kept in physical_, but surface_ keeps its last nonzero size and no
  // reconfigure is asked for. target_ is raised to at least 1x1, and a pending sample was checked
  // against the old target_, so it is cancelled.
  if (size != physical_) {
    out.size_changed = true;
    physical_ = size;
    if (size[0] != 0 && size[1] != 0 && size != surface_) {
      surface_ = size;
      out.reconfigure_surface = true;
    }
    cancel_sample("color sample was cancelled by resize");
    target_ = {std::max<std::uint32_t>(size[0], 1), std::max<std::uint32_t>(size[1], 1)};
  }
  const Color c{color[0], color[1], color[2], color[3]};
  // A size change always marks the frame as changed, even when the colour stays the same;
  // schedule_ is set on every accepted call, changed or not.
  if (out.size_changed || c != background_) {
    background_ = c;
    changed_ = true;
  }
  schedule_ = true;
  return out;
}

// Only a real change of a value sets changed_; a repeated call with the same values only
// schedules.
CanvasResult<void> CanvasCore::set_view(double zoom, double x, double y) {
  if (!std::isfinite(zoom) || !(zoom > 0) || !std::isfinite(x) || !std::isfinite(y))
    return unexpected(std::string("camera values must be finite and zoom must be positive"));
  if (zoom != zoom_ || x != tx_ || y != ty_) {
    zoom_ = zoom;
    tx_ = x;
    ty_ = y;
    changed_ = true;
  }
  schedule_ = true;
  return {};
}

CanvasResult<std::array<std::uint32_t, 2>> CanvasCore::begin_sample(double x, double y) {
  if (sample_pending_) return unexpected(std::string("a color sample is already pending"));
  if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0 || std::floor(x) >= target_[0] ||
      std::floor(y) >= target_[1])
    return unexpected(std::string("sample point is outside the canvas"));
  sample_pending_ = true;
  schedule_ = true;
  return std::array{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
}

// The next tick is only asked for while both physical dimensions are nonzero.
void CanvasCore::composite_done() noexcept {
  changed_ = false;
  if (physical_[0] != 0 && physical_[1] != 0) next_tick(frame_count_);
}

// The camera is a uniform scale by zoom_ plus the view offset; with no current frame the plan
// holds only background, target and camera, with no ops.
CanvasResult<DrawPlan> CanvasCore::draw_plan() const {
  DrawPlan plan;
  plan.background = background_;
  plan.target_width = target_[0];
  plan.target_height = target_[1];
  plan.camera = Affine{zoom_, 0, 0, zoom_, tx_, ty_};
  if (!current_) return plan;
  const raster::FrameManifest& m = *current_->manifest;
  plan.has_frame = true;
  plan.frame = shown_;
  // The frame's device bounds are rounded outward, then clamped to the target. With tx 10.4, zoom
  // 2 and width 100, x runs from 10 to ceil(210.4) = 211.
  plan.scissor = {clamp_to(std::floor(tx_), target_[0]), clamp_to(std::floor(ty_), target_[1]),
                  clamp_to(std::ceil(tx_ + zoom_ * m.width), target_[0]),
                  clamp_to(std::ceil(ty_ + zoom_ * m.height), target_[1])};
  const bool erasing = stroke_ && stroke_->kind == StrokeKind::Erase;
  plan.erase_overlay = erasing;
  VectorFlush pending;
  auto flush = [&] {
    if (pending.layers.empty() && !pending.paint_stroke) return;
    plan.ops.emplace_back(std::move(pending));
    pending = VectorFlush{};
  };
  // Vector layers gather into one pending flush, while each raster layer emits one draw per tile,
  // so the ops follow the layer order. A transform preview is applied after the layer's own
  // placement.
  for (std::size_t i = 0; i < m.layers.size(); ++i) {
    const raster::PreparedLayer& layer = m.layers[i];
    Affine local = raster::compose(m.normalization, layer.placement);
    if (transform_) {
      for (const TransformElement& e : transform_->elements)
        if (e.id == layer.id) local = raster::compose(preview_matrix(e.start, e.latest), local);
    }
    const Affine device = raster::compose(plan.camera, local);
    auto preview = opacity_.find(layer.id);
    float opacity = preview != opacity_.end() ? preview->second : layer.opacity;
    // Visibility is judged before clamping, so a NaN or zero opacity is skipped, while 1.5 is
    // drawn at 1.
    const bool drawn = layer.visible && std::isfinite(opacity) && opacity > 0;
    opacity = std::clamp(opacity, 0.0f, 1.0f);
    const auto* content = std::get_if<raster::RasterContent>(&layer.content);
    if (!content) {
      if (drawn) pending.layers.push_back(VectorLayerDraw{i, device, opacity});
      continue;
    }
    // A raster layer ends the pending vector overlay, drawn or not, so the layer order holds.
    flush();
    if (!drawn) continue;
    const bool erase = erasing && stroke_->layer == layer.id;
    for (const raster::RasterTile& t : content->tiles) {
      const ResourceId tile = raster::raster_tile_key(content->source, t);
      // One missing tile fails the whole plan rather than leaving out part of a layer.
      if (tiles_.count(tile) == 0)
        return unexpected(fmt::format("raster tile {} is not resident on the GPU", tile.to_string()));
      // Each tile is moved to its own offset inside the layer before the device transform.
      const Affine at = raster::compose(device, Affine::translation(t.x, t.y));
      plan.ops.emplace_back(RasterDraw{i, tile, tile_uniforms(at, t, target_[0], target_[1], opacity, erase), erase});
    }
  }
  // The paint stroke goes into the last flush, after every layer; that flush is emitted even when
  // no vector layer is pending.
  if (stroke_ && stroke_->kind == StrokeKind::Paint) pending.paint_stroke = true;
  flush();
  return plan;
}

}  // namespace lurafe::canvas
