/*
 * Exposes CanvasCore to the page's glue as plain C calls, each one turning C buffers into views or
 * vectors, running one core operation and writing the outcome into strings held by the canvas. A
 * call that can fail returns nullptr, or a pointer to the message kept in `error`; a call with a
 * JSON result builds it in `result`, which lurafe_canvas_result reads afterwards. Most calls hold
 * a Borrow for their whole run and then check `core.usable()` through the macro before touching
 * the core. The const readers skip both.
 */
#include "canvas/core/c_api.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "canvas/core/canvas_core.h"
#include "canvas/core/items_json.h"

using namespace lurafe;
using namespace lurafe::canvas;

// The opaque handle the header forward-declares, owned by the caller from lurafe_canvas_new until
// lurafe_canvas_free.
struct LurafeCanvas {
  CanvasCore core;
  // The last borrowed call's JSON output; emptied as each borrowed call starts, so a call that
  // fails or writes nothing leaves it empty.
  std::string result;
  // Holds the last failure's message; it is never cleared, only overwritten by the next failure,
  // so the returned pointer stays valid until then.
  std::string error;
  // Kept apart from `result` and `error` so the pointer lurafe_canvas_take_cancelled_sample
  // returns survives later calls that rewrite those two.
  std::string cancelled;
  // True only while a Borrow is alive; lurafe_canvas_free aborts rather than delete a canvas with
  // this set.
  bool busy = false;
};

namespace {

using json::json_affine;
using json::json_string;

// Borrows the canvas for one call; a nested call is a broken caller and ends the instance.
class Borrow {
 public:
  // Aborts on re-entry instead of returning an error, because the nested call would run against
  // state the outer call is halfway through changing.
  explicit Borrow(LurafeCanvas* c) : c_(c) {
    if (c_->busy) std::abort();
    c_->busy = true;
    c_->result.clear();
  }
  // Runs on every return path, including the early returns of LURAFE_CANVAS_USABLE, so the canvas
  // is always released.
  ~Borrow() { c_->busy = false; }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;

 private:
  LurafeCanvas* c_;
};

// Moves the message into the canvas, so the returned C string outlives the call that produced it.
const char* fail(LurafeCanvas* c, std::string message) {
  c->error = std::move(message);
  return c->error.c_str();
}

// Takes the error out of a failed result; call it only when the result holds no value.
template <class T>
const char* fail_of(LurafeCanvas* c, CanvasResult<T>& r) {
  return fail(c, std::move(r).error());
}

// A null pointer gives an empty view whatever the length, so text(nullptr, 5) is "" rather than a
// read through null.
std::string_view text(const char* p, std::size_t n) { return p ? std::string_view(p, n) : std::string_view(); }


// Turns a yes/no outcome into the result text, so a true value leaves `result` as "true" and
// returns nullptr.
const char* boolean(LurafeCanvas* c, CanvasResult<bool>& r) {
  if (!r) return fail_of(c, r);
  c->result = *r ? "true" : "false";
  return nullptr;
}

// Revisions cross to the page as numbers: only safe integers survive the trip.
constexpr std::uint64_t kMaxSafeInteger = 9007199254740991ull;

// Splits the concatenated ids by their lengths and reads five floats per element. With count 2,
// lengths {3, 4} and ids "abcdefg", the elements are "abc" and "defg", and the second frame is
// frames[5] to frames[9].
CanvasResult<std::vector<ElementEdit>> elements_of(const char* ids, const uint32_t* lengths, const float* frames,
                                                   std::size_t count) {
  std::vector<ElementEdit> out;
  out.reserve(count);
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    ElementEdit e;
    e.element = std::string(ids + at, lengths[i]);
    at += lengths[i];
    const float* f = frames + 5 * i;
    e.frame = {f[0], f[1], f[2], f[3], f[4]};
    out.push_back(std::move(e));
  }
  return out;
}


}  // namespace

// Wrapped in do/while(0) so it acts as one statement after an `if`. It returns a message, so it
// only fits the calls that return const char*.
#define LURAFE_CANVAS_USABLE(c)                                         \
  do {                                                                  \
    if (auto usable_ = (c)->core.usable(); !usable_) return fail_of((c), usable_); \
  } while (0)

extern "C" {

LurafeCanvas* lurafe_canvas_new(void) { return new LurafeCanvas(); }
void lurafe_canvas_free(LurafeCanvas* c) {
  if (c && c->busy) std::abort();
  delete c;
}
// A zero-length request is raised to one byte, so the glue still gets a real pointer rather than
// whatever malloc(0) gives.
uint8_t* lurafe_canvas_alloc(size_t size) { return static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size)); }
// The size is ignored because std::free needs none; the header keeps it for symmetry with alloc.
void lurafe_canvas_dealloc(uint8_t* bytes, size_t) { std::free(bytes); }

const char* lurafe_canvas_result(const LurafeCanvas* c, size_t* length) {
  if (length) *length = c->result.size();
  return c->result.c_str();
}

const char* lurafe_canvas_stage_manifest(LurafeCanvas* c, const uint8_t* bytes, size_t length) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  auto r = c->core.stage_manifest({bytes, length});
  if (!r) return fail_of(c, r);
  // Double braces are fmt's escape for a literal brace, so a token of 7 with two missing ids gives
  // {"token":7,"missing":["…","…"]}.
  c->result = fmt::format("{{\"token\":{},\"missing\":[", r->token);
  for (std::size_t i = 0; i < r->missing.size(); ++i) {
    if (i) c->result += ',';
    json_string(c->result, r->missing[i].to_string());
  }
  c->result += "]}";
  return nullptr;
}

const char* lurafe_canvas_begin_install(LurafeCanvas* c, const char* id, size_t id_length, const uint8_t* bytes,
                                        size_t length) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  auto r = c->core.begin_install(text(id, id_length), {bytes, length});
  if (!r) return fail_of(c, r);
  if (!r->needs_decode) {
    c->result = "{\"decode\":false}";
    return nullptr;
  }
  // The media type goes through json_string, while the ticket, width and height are numbers
  // written straight by fmt.
  c->result = fmt::format("{{\"decode\":true,\"ticket\":{},\"mediaType\":", r->ticket);
  json_string(c->result, r->media_type);
  c->result += fmt::format(",\"width\":{},\"height\":{}}}", r->width, r->height);
  return nullptr;
}

// Takes no Borrow and no usable check. A ticket with no pending bytes gives nullptr and a length
// of 0.
const uint8_t* lurafe_canvas_pending_bytes(const LurafeCanvas* c, uint32_t ticket, size_t* length) {
  const raster::SharedBytes bytes = c->core.pending_bytes(ticket);
  if (length) *length = bytes ? bytes->size() : 0;
  return bytes ? bytes->data() : nullptr;
}

const char* lurafe_canvas_plan_raster_upload(LurafeCanvas* c, uint32_t ticket, uint32_t width, uint32_t height) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  auto r = c->core.plan_raster_upload(ticket, width, height);
  if (!r) return fail_of(c, r);
  c->result = fmt::format("{{\"dropped\":{},\"uploads\":[", r->dropped);
  for (std::size_t i = 0; i < r->uploads.size(); ++i) {
    const TileUpload& u = r->uploads[i];
    if (i) c->result += ',';
    // Tile ids are put between literal quotes with to_string rather than through json_string.
    c->result += fmt::format("{{\"tile\":\"{}\",\"x\":{},\"y\":{},\"width\":{},\"height\":{}}}", u.tile.to_string(), u.x,
                             u.y, u.width, u.height);
  }
  c->result += "]}";
  return nullptr;
}

const char* lurafe_canvas_commit_raster_upload(LurafeCanvas* c, uint32_t ticket) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  auto r = c->core.commit_raster_upload(ticket);
  return r ? nullptr : fail_of(c, r);
}

// Returns nothing, so it cannot report the usable check's error and calls the core directly.
void lurafe_canvas_abandon_install(LurafeCanvas* c, uint32_t ticket) {
  Borrow b(c);
  c->core.abandon_install(ticket);
}

const char* lurafe_canvas_activate_frame(LurafeCanvas* c, uint32_t token) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  auto r = c->core.activate_frame(token);
  return boolean(c, r);
}

const char* lurafe_canvas_cache_frame(LurafeCanvas* c, uint32_t token) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  auto r = c->core.cache_frame(token);
  return boolean(c, r);
}

const char* lurafe_canvas_activate_page(LurafeCanvas* c, const char* page, size_t page_length, uint64_t revision) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  auto r = c->core.activate_page(text(page, page_length), revision);
  return boolean(c, r);
}

const char* lurafe_canvas_clear(LurafeCanvas* c) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  c->core.clear();
  return nullptr;
}

const char* lurafe_canvas_textures(LurafeCanvas* c) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  c->result = c->core.textures();
  return nullptr;
}

// No usable check, so released tiles can still be collected while usable() reports an error.
const char* lurafe_canvas_take_released_tiles(LurafeCanvas* c) {
  Borrow b(c);
  c->result = "[";
  const std::vector<ResourceId> tiles = c->core.take_released_tiles();
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (i) c->result += ',';
    json_string(c->result, tiles[i].to_string());
  }
  c->result += ']';
  return nullptr;
}

// The length is zeroed first, so both nullptr returns, an unparsable id or a resource not
// installed, report 0 bytes.
const uint8_t* lurafe_canvas_resource_bytes(const LurafeCanvas* c, const char* id, size_t id_length, size_t* length) {
  if (length) *length = 0;
  auto parsed = raster::parse_resource_id(text(id, id_length));
  if (!parsed) return nullptr;
  const raster::PreparedResource* r = c->core.installed(*parsed);
  if (!r) return nullptr;
  const auto bytes = raster::resource_bytes(*r);
  if (length) *length = bytes.size();
  return bytes.data();
}

const char* lurafe_canvas_layer_items(LurafeCanvas* c, uint32_t layer) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  const CurrentFrame* current = c->core.current();
  // The checks run in order: a shown frame, then the index, then the layer kind. Index 3 on a
  // two-layer frame fails with "canvas frame has no layer 3".
  if (!current) return fail(c, "canvas shows no frame");
  const auto& layers = current->manifest->layers;
  if (layer >= layers.size()) return fail(c, fmt::format("canvas frame has no layer {}", layer));
  const auto* items = std::get_if<std::vector<raster::VectorItem>>(&layers[layer].content);
  if (!items) return fail(c, fmt::format("canvas frame layer {} is not a vector layer", layer));
  c->result = vector_layer_json(layers[layer]);
  return nullptr;
}

const char* lurafe_canvas_stroke_scene(LurafeCanvas* c) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  const auto& s = c->core.stroke();
  if (!s) {
    // No stroke in progress is the JSON literal null, not a failure.
    c->result = "null";
    return nullptr;
  }
  c->result = stroke_json(*s);
  return nullptr;
}

const char* lurafe_canvas_resize(LurafeCanvas* c, double width, double height, double ratio, const uint8_t* color,
                                 size_t color_length) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  auto r = c->core.resize(width, height, ratio, {color, color_length});
  if (!r) return fail_of(c, r);
  // The sizes are read after resize, so they report the state it just set.
  const auto size = c->core.physical_size(), target = c->core.target_size();
  c->result = fmt::format(
      "{{\"sizeChanged\":{},\"reconfigure\":{},\"width\":{},\"height\":{},\"targetWidth\":{},\"targetHeight\":{}}}",
      r->size_changed, r->reconfigure_surface, size[0], size[1], target[0], target[1]);
  return nullptr;
}

const char* lurafe_canvas_set_view(LurafeCanvas* c, double zoom, double x, double y) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  auto r = c->core.set_view(zoom, x, y);
  return r ? nullptr : fail_of(c, r);
}

void lurafe_canvas_set_texture_limit(LurafeCanvas* c, uint32_t limit) {
  Borrow b(c);
  c->core.set_texture_limit(limit);
}

void lurafe_canvas_set_surface_size(LurafeCanvas* c, uint32_t width, uint32_t height) {
  Borrow b(c);
  c->core.set_surface_size(width, height);
}

void lurafe_canvas_set_overlays(LurafeCanvas* c, const uint32_t* sizes, size_t count) {
  Borrow b(c);
  std::vector<std::array<std::uint32_t, 2>> overlays;
  // `sizes` holds 2 × count values. With count 2 and {100, 50, 20, 20}, the overlays are {100, 50}
  // and {20, 20}.
  for (std::size_t i = 0; i < count; ++i) overlays.push_back({sizes[2 * i], sizes[2 * i + 1]});
  c->core.set_overlays(std::move(overlays));
}

const char* lurafe_canvas_preview_opacity(LurafeCanvas* c, const char* layer, size_t layer_length, int has_opacity,
                                          double opacity) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  // A zero has_opacity passes nullopt and ignores `opacity`.
  auto r = c->core.preview_opacity(text(layer, layer_length),
                                   has_opacity ? std::optional<double>(opacity) : std::nullopt);
  return r ? nullptr : fail_of(c, r);
}

const char* lurafe_canvas_begin_stroke(LurafeCanvas* c, const char* kind, size_t kind_length, const char* layer,
                                       size_t layer_length, double x, double y, double diameter, const uint8_t* color,
                                       size_t color_length) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  // Only a null layer pointer means no layer. A non-null pointer with length 0 passes an empty
  // view.
  auto r = c->core.begin_stroke(text(kind, kind_length),
                                layer ? std::optional<std::string_view>(text(layer, layer_length)) : std::nullopt, x, y,
                                diameter, {color, color_length});
  return r ? nullptr : fail_of(c, r);
}

const char* lurafe_canvas_extend_stroke(LurafeCanvas* c, const double* xy, size_t count) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  std::vector<FramePoint> points(count);
  // `xy` holds 2 × count doubles, x then y for each point.
  for (std::size_t i = 0; i < count; ++i) points[i] = {xy[2 * i], xy[2 * i + 1]};
  auto r = c->core.extend_stroke(points);
  return r ? nullptr : fail_of(c, r);
}

const char* lurafe_canvas_finish_stroke(LurafeCanvas* c) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  // 9007199254740991 is 2^53 − 1, the largest integer a double holds exactly. The check runs
  // before finish_stroke, so a too-large revision is refused while the stroke is still in the
  // core, and only once it is no longer waiting.
  const auto& s = c->core.stroke();
  if (s && !s->waiting && s->revision > kMaxSafeInteger)
    return fail(c, "prepared frame revision is beyond the page's safe integers");
  auto r = c->core.finish_stroke();
  if (!r) return fail_of(c, r);
  const bool paint = r->kind == StrokeKind::Paint;
  // A paint stroke carries a "color" array and an erase stroke omits it, and a missing layer is
  // written as null. An example is
  // {"kind":"erase","page":"…","revision":4,"layer":null,"diameter":8,"points":[{"x":1,"y":2}]}.
  c->result = fmt::format("{{\"kind\":\"{}\",\"page\":\"{}\",\"revision\":{},\"layer\":", paint ? "paint" : "erase",
                          uuid_to_string(r->page), r->revision);
  c->result += r->layer ? "\"" + uuid_to_string(*r->layer) + "\"" : std::string("null");
  c->result += fmt::format(",\"diameter\":{}", r->diameter);
  if (paint) c->result += fmt::format(",\"color\":[{},{},{},{}]", r->color[0], r->color[1], r->color[2], r->color[3]);
  c->result += ",\"points\":[";
  for (std::size_t i = 0; i < r->points.size(); ++i)
    c->result += fmt::format("{}{{\"x\":{},\"y\":{}}}", i ? "," : "", r->points[i].x, r->points[i].y);
  c->result += "]}";
  return nullptr;
}

const char* lurafe_canvas_cancel_stroke(LurafeCanvas* c) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  c->core.cancel_stroke();
  return nullptr;
}

const char* lurafe_canvas_begin_transform(LurafeCanvas* c, const char* ids, const uint32_t* id_lengths,
                                          const float* frames, size_t count) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  // Element lists are rebuilt for every call, so begin and update each pass their own full set.
  auto elements = elements_of(ids, id_lengths, frames, count);
  if (!elements) return fail_of(c, elements);
  auto r = c->core.begin_transform(*elements);
  return r ? nullptr : fail_of(c, r);
}

const char* lurafe_canvas_update_transform(LurafeCanvas* c, double sequence, const char* ids,
                                           const uint32_t* id_lengths, const float* frames, size_t count) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  auto elements = elements_of(ids, id_lengths, frames, count);
  if (!elements) return fail_of(c, elements);
  auto r = c->core.update_transform(sequence, *elements);
  return r ? nullptr : fail_of(c, r);
}

const char* lurafe_canvas_finish_transform(LurafeCanvas* c) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  const auto& t = c->core.transform();
  // Same revision guard as finish_stroke, checked before the core finishes the transform.
  if (t && !t->waiting && t->revision > kMaxSafeInteger)
    return fail(c, "prepared frame revision is beyond the page's safe integers");
  auto r = c->core.finish_transform();
  if (!r) return fail_of(c, r);
  c->result = fmt::format("{{\"page\":\"{}\",\"revision\":{},\"elements\":[", uuid_to_string(r->page), r->revision);
  for (std::size_t i = 0; i < r->elements.size(); ++i) {
    const auto& [id, f] = r->elements[i];
    c->result += fmt::format(
        "{}{{\"element\":\"{}\",\"frame\":{{\"x\":{},\"y\":{},\"width\":{},\"height\":{},\"angleDegrees\":{}}}}}",
        i ? "," : "", uuid_to_string(id), f.x, f.y, f.width, f.height, f.angle_degrees);
  }
  c->result += "]}";
  return nullptr;
}

const char* lurafe_canvas_cancel_transform(LurafeCanvas* c) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  c->core.cancel_transform();
  return nullptr;
}

const char* lurafe_canvas_draw_plan(LurafeCanvas* c) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  auto r = c->core.draw_plan();
  if (!r) return fail_of(c, r);
  const DrawPlan& p = *r;
  std::string& o = c->result;
  o = fmt::format("{{\"background\":[{},{},{},{}],\"target\":[{},{}],\"hasFrame\":{},\"frame\":{},\"scissor\":[{},{},{},{}],\"camera\":",
                  p.background[0], p.background[1], p.background[2], p.background[3], p.target_width,
                  p.target_height, p.has_frame, p.frame, p.scissor.x0, p.scissor.y0, p.scissor.x1, p.scissor.y1);
  json_affine(o, p.camera);
  o += fmt::format(",\"eraseOverlay\":{},\"ops\":[", p.erase_overlay);
  for (std::size_t i = 0; i < p.ops.size(); ++i) {
    if (i) o += ',';
    // Each op is either a VectorFlush or a RasterDraw. `continue` skips the raster branch, so
    // std::get below sees only raster ops.
    if (const auto* v = std::get_if<VectorFlush>(&p.ops[i])) {
      o += "{\"vector\":[";
      for (std::size_t k = 0; k < v->layers.size(); ++k) {
        o += fmt::format("{}{{\"layer\":{},\"transform\":", k ? "," : "", v->layers[k].layer);
        json_affine(o, v->layers[k].transform);
        o += fmt::format(",\"opacity\":{}}}", v->layers[k].opacity);
      }
      o += fmt::format("],\"paintStroke\":{}}}", v->paint_stroke);
      continue;
    }
    const auto& d = std::get<RasterDraw>(p.ops[i]);
    o += fmt::format("{{\"raster\":{},\"tile\":\"{}\",\"uniforms\":[", d.layer, d.tile.to_string());
    // `first` spans all five uniform arrays, so their floats form one flat comma-separated list in
    // the order listed.
    bool first = true;
    for (const auto* v : {&d.uniforms.linear, &d.uniforms.translation_source, &d.uniforms.target_options,
                          &d.uniforms.format_options, &d.uniforms.sampling_options})
      for (float f : *v) {
        o += fmt::format("{}{}", first ? "" : ",", f);
        first = false;
      }
    o += fmt::format("],\"erase\":{}}}", d.erase);
  }
  o += "]}";
  return nullptr;
}

void lurafe_canvas_composite_done(LurafeCanvas* c) {
  Borrow b(c);
  c->core.composite_done();
}
// The const queries read the core without a Borrow and so do not clear `result`.
int lurafe_canvas_changed(const LurafeCanvas* c) { return c->core.changed() ? 1 : 0; }
uint64_t lurafe_canvas_frame_count(const LurafeCanvas* c) { return c->core.frame_count(); }
// These flags are taken, not just read, so they borrow the canvas like any other call that changes
// state.
int lurafe_canvas_take_draw_now(LurafeCanvas* c) {
  Borrow b(c);
  return c->core.take_draw_now() ? 1 : 0;
}
int lurafe_canvas_take_schedule(LurafeCanvas* c) {
  Borrow b(c);
  return c->core.take_schedule() ? 1 : 0;
}

const char* lurafe_canvas_begin_sample(LurafeCanvas* c, double x, double y) {
  Borrow b(c);
  LURAFE_CANVAS_USABLE(c);
  auto r = c->core.begin_sample(x, y);
  if (!r) return fail_of(c, r);
  // The result is the texel pair, for example [12,40].
  c->result = fmt::format("[{},{}]", (*r)[0], (*r)[1]);
  return nullptr;
}

void lurafe_canvas_finish_sample(LurafeCanvas* c) {
  Borrow b(c);
  c->core.finish_sample();
}

// Returns nullptr when no sample was cancelled; otherwise the message stays in `cancelled` until
// the next such take.
const char* lurafe_canvas_take_cancelled_sample(LurafeCanvas* c) {
  Borrow b(c);
  auto m = c->core.take_cancelled_sample();
  if (!m) return nullptr;
  c->cancelled = std::move(*m);
  return c->cancelled.c_str();
}

int lurafe_canvas_device_lost(LurafeCanvas* c, const char* reason, size_t length) {
  Borrow b(c);
  // The reason is copied into a std::string, so the caller's buffer may be freed afterwards. The
  // core's answer becomes 1 or 0.
  return c->core.device_lost(std::string(text(reason, length))) ? 1 : 0;
}

// No Borrow: this returns a pointer into the core's stored reason, or nullptr while none is
// stored.
const char* lurafe_canvas_lost_reason(const LurafeCanvas* c) {
  const auto& r = c->core.lost_reason();
  return r ? r->c_str() : nullptr;
}

// No usable check, so dispose runs even after a lost device has made the core unusable.
void lurafe_canvas_dispose(LurafeCanvas* c) {
  Borrow b(c);
  c->core.dispose();
}

}  // extern "C"
