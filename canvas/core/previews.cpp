// Gesture previews: paint and erase strokes, transforms of elements, shown-only layer opacities.
#include "canvas/core/previews.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>

namespace lurafe::canvas {
namespace {

using Error = std::string;

// Requires all five values to be finite and both sizes to be strictly positive, because the sizes
// become divisors in preview_matrix. A NaN fails both the isfinite and the > 0 tests.
bool finite_non_empty(const EditFrame& f) noexcept {
  return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) && std::isfinite(f.height) &&
         std::isfinite(f.angle_degrees) && f.width > 0 && f.height > 0;
}

// Returns the matrix mapping (x, y) to (x cos − y sin, x sin + y cos). With y pointing down, 90
// degrees takes (1, 0) to (0, 1), which is a clockwise quarter turn.
Affine rotation(double degrees) noexcept {
  const double r = degrees * std::numbers::pi / 180.0;
  const double c = std::cos(r), s = std::sin(r);
  return {c, s, -s, c, 0, 0};
}

EditFrame edit_frame(const raster::ElementFrame& f) noexcept { return {f.x, f.y, f.width, f.height, f.rotation}; }

}  // namespace

// Worked example: start {10,20,30,40,0} and latest {15,25,30,40,0} have centres (25,40) and
// (30,45). The rotations are the identity and the scale is 1, so the result is a pure translation
// by (5,5). The scale divides by the start sizes, which must be non-zero.
Affine preview_matrix(const EditFrame& s, const EditFrame& l) noexcept {
  // Each field is widened to double before half the size is added, so the centres are computed in
  // double precision whatever the frame fields' type.
  const double c0x = double{s.x} + double{s.width} / 2, c0y = double{s.y} + double{s.height} / 2;
  const double c1x = double{l.x} + double{l.width} / 2, c1y = double{l.y} + double{l.height} / 2;
  Affine m = Affine::translation(-c0x, -c0y);
  m = raster::compose(rotation(-double{s.angle_degrees}), m);
  m = raster::compose(Affine{double{l.width} / s.width, 0, 0, double{l.height} / s.height, 0, 0}, m);
  m = raster::compose(rotation(l.angle_degrees), m);
  return raster::compose(Affine::translation(c1x, c1y), m);
}

// Linear search of the installed frame's layers by id. The returned pointer points into current_'s
// manifest and is valid only while that frame stays installed.
const raster::PreparedLayer* CanvasCore::frame_layer(const Uuid& id) const {
  if (!current_) return nullptr;
  for (const raster::PreparedLayer& l : current_->manifest->layers)
    if (l.id == id) return &l;
  return nullptr;
}

// Keeps opacity_ holding only overrides that differ from the layer's own opacity: passing no
// value, or the layer's own value, erases the entry. changed_ is set only when the map really
// changes, while schedule_ is always set.
CanvasResult<void> CanvasCore::preview_opacity(std::string_view layer_text, std::optional<double> opacity) {
  const auto id = parse_uuid(layer_text);
  if (!id) return unexpected(Error("layer id is not a UUID"));
  if (!current_) return unexpected(Error("no prepared frame is installed"));
  const raster::PreparedLayer* layer = frame_layer(*id);
  if (!layer) return unexpected(Error("opacity target is not in the prepared frame"));
  bool changed = false;
  if (!opacity) {
    changed = opacity_.erase(*id) != 0;
  } else {
    if (!std::isfinite(*opacity) || *opacity < 0 || *opacity > 1)
      return unexpected(Error("opacity must be between zero and one"));
    // The comparison is made after narrowing to float, so a double that rounds to the layer's
    // stored opacity counts as equal and removes the override.
    const float value = static_cast<float>(*opacity);
    if (value == layer->opacity) {
      changed = opacity_.erase(*id) != 0;
    } else {
      auto [it, inserted] = opacity_.try_emplace(*id, value);
      // Sending the current override value again leaves changed false, so no redraw is flagged for
      // it.
      changed = inserted || it->second != value;
      it->second = value;
    }
  }
  if (changed) changed_ = true;
  schedule_ = true;
  return {};
}

// Checks run in a fixed order and the first failure is returned: finite point, diameter, colour
// length, another active edit, installed frame, start inside the page, kind, then the target
// layer. Nothing is stored until every check passes.
CanvasResult<void> CanvasCore::begin_stroke(std::string_view kind, std::optional<std::string_view> layer_text, double x,
                                            double y, double diameter, std::span<const std::uint8_t> color) {
  if (!std::isfinite(x) || !std::isfinite(y)) return unexpected(Error("stroke points must be finite"));
  if (!std::isfinite(diameter) || !(diameter > 0) || diameter > kMaxBrushDiameter)
    return unexpected(Error("brush diameter must be in (0, 128]"));
  if (color.size() != 4) return unexpected(Error("colors require exactly four RGBA bytes"));
  if (stroke_ || transform_) return unexpected(Error("another canvas edit is already active"));
  if (!current_) return unexpected(Error("no prepared frame is installed"));
  const raster::FrameManifest& m = *current_->manifest;
  // The bounds are inclusive, so a start exactly on the far corner (width, height) is accepted.
  if (x < 0 || y < 0 || x > m.width || y > m.height) return unexpected(Error("stroke must begin inside the page"));
  StrokePreview s;
  if (kind == "paint") {
    s.kind = StrokeKind::Paint;
  } else if (kind == "erase") {
    s.kind = StrokeKind::Erase;
  } else {
    return unexpected(Error("unknown canvas stroke kind"));
  }
  const bool erase = s.kind == StrokeKind::Erase;
  // Paint may omit the layer, but erase must name a raster layer in the installed frame.
  if (layer_text) {
    const auto id = parse_uuid(*layer_text);
    if (!id) return unexpected(Error("layer id is not a UUID"));
    const raster::PreparedLayer* layer = frame_layer(*id);
    if (!layer)
      return unexpected(Error(erase ? "erase target is not in the prepared frame" : "paint target is not in the prepared frame"));
    if (layer->kind != raster::LayerKind::Raster)
      return unexpected(Error(erase ? "erase target is not a raster layer" : "paint target is not a raster layer"));
    s.layer = *id;
  } else if (erase) {
    return unexpected(Error("erase requires a raster layer"));
  }
  // The page and serial of the frame the stroke began on travel with the commit.
  s.page = m.page;
  s.revision = m.serial;
  s.diameter = static_cast<float>(diameter);
  // Alpha is always forced to 255, so the given alpha byte is ignored. Erase strokes use opaque
  // black whatever colour was passed.
  s.color = erase ? Color{0, 0, 0, 255} : Color{color[0], color[1], color[2], 255};
  s.points.push_back({x, y});
  stroke_ = std::move(s);
  mark_changed();
  return {};
}

// Appends points in order and stops at the first point that is not finite, returning its error.
// Points accepted before it stay in the stroke.
CanvasResult<void> CanvasCore::extend_stroke(std::span<const FramePoint> points) {
  if (!stroke_) return unexpected(Error("no stroke is active"));
  if (stroke_->waiting) return unexpected(Error("stroke is waiting for its replacement frame"));
  if (!current_) return unexpected(Error("no prepared frame is installed"));
  const double w = current_->manifest->width, h = current_->manifest->height;
  // A quarter of a device pixel, in page pixels.
  const double min_step = 0.25 / std::max(zoom_, std::numeric_limits<double>::epsilon());
  bool added = false;
  CanvasResult<void> out;
  for (const FramePoint& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
      out = unexpected(Error("stroke points must be finite"));
      break;
    }
    // Points outside the page are clamped to its edges rather than rejected; for example (500, −3)
    // on a 100 × 80 page becomes (100, 0).
    const FramePoint q{std::clamp(p.x, 0.0, w), std::clamp(p.y, 0.0, h)};
    const FramePoint& last = stroke_->points.back();
    // Distance is measured from the last stored point, not from the previous input, so a run of
    // tiny moves is kept once together they reach the step.
    if (std::hypot(q.x - last.x, q.y - last.y) < min_step) continue;
    stroke_->points.push_back(q);
    added = true;
  }
  if (added) changed_ = true;
  // schedule_ is set even when nothing was added or an error stopped the batch.
  schedule_ = true;
  return out;
}

// Marks the stroke as waiting and returns a copy of its data. The preview stays in place, and
// further extend or finish calls are refused until it is cancelled or replaced.
CanvasResult<StrokeCommit> CanvasCore::finish_stroke() {
  if (!stroke_) return unexpected(Error("no stroke is active"));
  if (stroke_->waiting) return unexpected(Error("stroke is already waiting for replacement"));
  stroke_->waiting = true;
  const StrokePreview& s = *stroke_;
  return StrokeCommit{s.kind, s.page, s.revision, s.layer, s.diameter, s.color, s.points};
}

void CanvasCore::cancel_stroke() {
  stroke_.reset();
  mark_changed();
}

// Validates each element in turn and fails on the first problem. The frames passed in are only
// checked: both start and latest are taken from the layer's own control frame.
CanvasResult<void> CanvasCore::begin_transform(std::span<const ElementEdit> elements) {
  if (stroke_ || transform_) return unexpected(Error("another canvas edit is already active"));
  if (!current_) return unexpected(Error("no prepared frame is installed"));
  if (elements.empty()) return unexpected(Error("a transform requires at least one element"));
  TransformPreview t;
  std::set<Uuid> seen;
  for (const ElementEdit& e : elements) {
    if (!finite_non_empty(e.frame)) return unexpected(Error("transform control frame must be finite and non-empty"));
    const auto id = parse_uuid(e.element);
    if (!id) return unexpected(Error("layer id is not a UUID"));
    // seen catches an element listed twice before any layer lookup is made for the repeat.
    if (!seen.insert(*id).second) return unexpected(Error("transform selection repeats an element"));
    const raster::PreparedLayer* layer = frame_layer(*id);
    if (!layer) return unexpected(Error("transform element is not in the prepared frame"));
    // Raster layers, hidden layers, and layers whose opacity is zero or NaN are rejected; the
    // negated comparison is what makes NaN fail.
    if (layer->kind == raster::LayerKind::Raster || !layer->visible || !(layer->opacity > 0))
      return unexpected(Error("transform element is not selectable and visible"));
    if (!layer->element_frame) return unexpected(Error("transform element has no control frame"));
    const EditFrame start = edit_frame(*layer->element_frame);
    t.elements.push_back({*id, start, start});
  }
  t.page = current_->page();
  t.revision = current_->revision();
  transform_ = std::move(t);
  mark_changed();
  return {};
}

// An update must name every element of the transform exactly once. It checks all ids, then
// completeness, then the frames, and writes nothing until all pass, so a rejected update leaves
// the previous frames intact.
CanvasResult<void> CanvasCore::update_transform(double sequence, std::span<const ElementEdit> elements) {
  // 9007199254740991 is 2^53 − 1, the largest integer a double holds exactly, so the cast to
  // uint64 below is exact.
  if (!std::isfinite(sequence) || sequence < 0 || sequence > 9007199254740991.0 || std::floor(sequence) != sequence)
    return unexpected(Error("transform sequence must be a non-negative safe integer"));
  if (!transform_) return unexpected(Error("no transform is active"));
  if (transform_->waiting) return unexpected(Error("transform is waiting for its replacement frame"));
  const auto seq = static_cast<std::uint64_t>(sequence);
  // A sequence not greater than the last accepted one succeeds without any checks or changes, so
  // late or duplicate updates are dropped silently. The first update accepts any sequence,
  // including 0.
  if (transform_->sequence && seq <= *transform_->sequence) return {};
  // slot[i] is the index in transform_->elements that the i-th edit updates.
  std::vector<std::size_t> slot(elements.size());
  std::set<std::size_t> seen;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const auto id = parse_uuid(elements[i].element);
    auto it = id ? std::find_if(transform_->elements.begin(), transform_->elements.end(),
                                [&](const TransformElement& e) { return e.id == *id; })
                 : transform_->elements.end();
    if (it == transform_->elements.end() ||
        !seen.insert(static_cast<std::size_t>(it - transform_->elements.begin())).second)
      return unexpected(Error("transform update has unknown or repeated elements"));
    slot[i] = static_cast<std::size_t>(it - transform_->elements.begin());
  }
  // With no unknown or repeated ids, equal sizes mean that every element was named.
  if (seen.size() != transform_->elements.size()) return unexpected(Error("transform update is incomplete"));
  for (const ElementEdit& e : elements)
    if (!finite_non_empty(e.frame)) return unexpected(Error("transform frame must be finite and non-empty"));
  for (std::size_t i = 0; i < elements.size(); ++i) transform_->elements[slot[i]].latest = elements[i].frame;
  transform_->sequence = seq;
  mark_changed();
  return {};
}

// Marks the transform as waiting, like finish_stroke. It returns the page, the revision and each
// element's id with its latest frame, in the order begin_transform received them.
CanvasResult<TransformCommit> CanvasCore::finish_transform() {
  if (!transform_) return unexpected(Error("no transform is active"));
  if (transform_->waiting) return unexpected(Error("transform is already waiting for replacement"));
  transform_->waiting = true;
  TransformCommit c{transform_->page, transform_->revision, {}};
  for (const TransformElement& e : transform_->elements) c.elements.emplace_back(e.id, e.latest);
  return c;
}

// Also drops a transform that is waiting for replacement.
void CanvasCore::cancel_transform() {
  transform_.reset();
  mark_changed();
}

}  // namespace lurafe::canvas
