// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/canvas_edits.h"
#include "app/commands/common.h"
#include "app/commands/edit_frame.h"
#include "app/commands/text_edits.h"
#include "desktop/desktop.h"
#include "cloud/context.h"
#include "codec/codec.h"
#include "codec/png.h"
#include "library/raster_brush.h"
#include "session/scene_session.h"
#include "storage/blob_view.h"
#include "scene/components/component_ops.h"
#include "session/canvas_patches.h"
#include "wire/records/canvas.h"

namespace lurafe::app {
namespace {
using record::EntityId;
using session::CommitOutcome;

// Builds the refusal returned when the caller's expected revision is not the snapshot's revision,
// with both revision values written into the message.
Error expected_revision(record::Revision expected, record::Revision at) {
  return Error(fmt::format("canvas edit expected revision {}, but the project is at {}", expected.value(), at.value()));
}

// The layer image a stroke is drawn into: the target's stored image decoded to RGBA, or a transparent
// page when it has none yet. The encoded bytes go before the stroke's own PNG is made, and an RGBA
// image is taken as it was decoded, so a stroke holds one decoded layer and one PNG at a time.
runtime::Task<Result<codec::Rgba8, Error>> target_image(const session::SnapshotPtr& snapshot, const EntityId& layer,
                                                        std::uint32_t width, std::uint32_t height) {
  // A lookup error fails the load. A present but empty result means the layer has no stored image
  // yet, so a blank page of the page's size is returned without reading storage.
  auto asset = snapshot->asset(layer, "source");
  if (!asset) co_return unexpected(asset.error().to_error());
  if (!*asset) co_return codec::Rgba8(width, height);
  // The blob is read from the blob store that belongs to this snapshot, so it matches the revision
  // being edited.
  auto reading = storage::read_blob(session::storage_blobs(*snapshot).view, (*asset)->blob);
  auto read = co_await std::move(reading);
  if (!read) co_return unexpected(read.error().to_error());
  Bytes bytes = std::move(read).value();
  auto decoded = codec::decode(bytes.span());
  bytes = Bytes();
  if (!decoded) co_return unexpected(std::move(decoded).error());
  // The decoded variant is moved out when it already holds RGBA, and any other pixel format is
  // converted to RGBA.
  if (auto* rgba = std::get_if<codec::Rgba8>(&*decoded)) co_return std::move(*rgba);
  co_return codec::to_rgba8(*decoded);
}

}  // namespace

namespace canvas {

// Under the project lock, the stroke's revision, page, diameter and points are checked. The target
// layer's image (or a blank page) is loaded, the stroke is drawn, the result is encoded to PNG,
// and it is written through one raster-layer patch and commit. After the lock is released, the
// canvas is refreshed and pushed. The reply carries the new revision and the written layer, which
// is a newly created layer when no target was given.
runtime::Task<Result<wire::LayerCommit, Error>> commit_raster_stroke(AppHandle& app, RasterStroke stroke) {
  CommitOutcome outcome;
  std::optional<EntityId> active;
  EntityId layer;
  {
    // The lock is held until the closing brace of this block, so the revision check, the drawing
    // and the commit all see the same project state. The refresh and push that follow run without
    // it.
    auto guard = co_await app.state<CurrentProject>().slot.lock();
    if (!*guard) co_return unexpected(Error(std::string(commands::kNoProjectOpen)));
    OpenProject& p = **guard;
    const session::SnapshotPtr snapshot = p.session.current_snapshot();
    // The stroke was drawn against the revision the caller saw, so any commit made since then
    // refuses it rather than drawing onto changed content.
    if (snapshot->revision() != stroke.expected) co_return unexpected(expected_revision(stroke.expected, snapshot->revision()));
    if (!p.active_page) co_return unexpected(Error("the project has no active page"));
    const EntityId page = *p.active_page;
    // A positive subnormal diameter is a diameter: it draws nothing visible, but it is not refused.
    if (!std::isfinite(stroke.diameter) || !(stroke.diameter > 0.0f) || stroke.points.empty())
      co_return unexpected(Error("a raster stroke requires a positive diameter and at least one point"));
    // Every point is checked before any image work: one non-finite coordinate refuses the whole
    // stroke.
    std::vector<project::StrokePoint> points;
    points.reserve(stroke.points.size());
    for (const wire::Point& point : stroke.points) {
      if (!std::isfinite(point.x) || !std::isfinite(point.y)) co_return unexpected(Error("raster stroke points must be finite"));
      points.push_back({point.x, point.y});
    }
    auto ref = snapshot->page_ref(page);
    if (!ref) co_return unexpected(ref.error().to_error());
    auto record = ref->page();
    if (!record) co_return unexpected(record.error().to_error());
    const std::uint32_t width = page::pixel_side(record->width);
    const std::uint32_t height = page::pixel_side(record->height);
    // The sides are checked after pixel_side converts the page record's width and height, because
    // a zero side can't hold an image.
    if (width == 0 || height == 0) co_return unexpected(Error("page dimensions must be positive"));
    // Four channels, because the layer is held as RGBA. A 10000×10000 page, for example, needs
    // 400,000,000 bytes, which must not exceed codec::kMaxDecodedBytes.
    if (auto fits = commands::ensure_editable_size(width, height, 4); !fits) co_return unexpected(std::move(fits).error());

    std::optional<scene::RasterLayer> current;
    bool claim = false;
    codec::Rgba8 image;
    if (stroke.layer) {
      // This one error serves two cases: a layer whose parent is not the active page, and a child
      // of the page that has no raster.
      const Error not_on_page("the raster target must be a layer on the active page");
      auto parent = snapshot->parent(*stroke.layer);
      if (!parent) co_return unexpected(parent.error().to_error());
      // A layer with no parent compares unequal to the wrapped page too, so it is refused in the
      // same way.
      if (*parent != std::optional<EntityId>(page)) co_return unexpected(not_on_page);
      auto raster = scene::read_layer_raster(*snapshot, *stroke.layer);
      if (!raster) co_return unexpected(raster.error().to_error());
      if (!*raster) co_return unexpected(not_on_page);
      current = std::move(*raster);
      // The pipeline's layer (its cleanup) is taken over by the reader's first stroke on it.
      claim = current->origin.is_generated();
      // When the raster's own origin is not generated, the entity's recorded origin is checked.
      // Either one being generated makes this stroke claim the layer.
      if (!claim) {
        auto origin = scene::read_entity_origin(*snapshot, *stroke.layer);
        if (!origin) co_return unexpected(origin.error().to_error());
        claim = *origin && (*origin)->origin.is_generated();
      }
      auto loading = target_image(snapshot, *stroke.layer, width, height);
      auto loaded = co_await std::move(loading);
      if (!loaded) co_return unexpected(std::move(loaded).error());
      image = std::move(loaded).value();
    } else {
      // Only painting may start without a target; it draws into a blank page-sized image.
      if (stroke.erase) co_return unexpected(Error("eraser requires a raster layer target"));
      image = codec::Rgba8(width, height);
    }
    // A stored image of another size is refused rather than scaled, so the stroke coordinates
    // always land in page pixels.
    if (image.width() != width || image.height() != height)
      co_return unexpected(Error("raster layer dimensions must match the page"));

    project::RasterLayer::draw_stroke(image, stroke.erase ? project::StrokeMode::Erase : project::StrokeMode::Paint,
                                      stroke.colour, stroke.diameter, points);
    auto png = codec::encode_png(image);
    if (!png) co_return unexpected(std::move(png).error());
    auto children = snapshot->children(page);
    if (!children) co_return unexpected(children.error().to_error());
    // The layer name counts the existing paint layers among the page's children. With two already
    // present, the name is "Paint 3".
    const std::uint64_t paint_layers = page::count_paint_layers(*children, 0, *snapshot);

    patch::RasterWrite write;
    write.name = fmt::format("Paint {}", paint_layers + 1);
    write.png = Bytes::from_vector(std::move(png).value());
    write.target = stroke.layer;
    write.claim = claim;
    write.current = std::move(current);
    write.page = page;
    write.width = width;
    write.height = height;
    // write_raster_layer turns the PNG, target, claim flag and current raster into one patch and
    // reports the layer it writes. That patch is committed as a single revision.
    auto written = patch::write_raster_layer(*snapshot, std::move(write));
    if (!written) co_return unexpected(written.error().to_error());
    layer = written->layer;
    auto committing = p.commit_patch(std::move(written->patch));
    auto committed = co_await std::move(committing);
    if (!committed) co_return unexpected(std::move(committed).error());
    outcome = std::move(committed).value();
    // The revision is recorded only after a successful commit; any earlier return leaves the
    // project as it was.
    p.record_current_revision(outcome);
    // The active page is copied while the lock is held, because the refresh below runs after the
    // lock is released.
    active = p.active_page;
  }
  // The stroke is saved and undoable from here; a canvas failure is still the answer.
  auto pushing = commands::refresh_and_push(app, outcome, active);
  if (auto pushed = co_await std::move(pushing); !pushed) co_return unexpected(std::move(pushed).error());
  co_return wire::LayerCommit{outcome.revision, layer};
}

// An empty list returns an empty optional. Otherwise a single run_edit step checks the revision,
// turns each placement into a text-layer update, and commits them all as one patch. The reply is
// the new revision.
runtime::Task<Result<std::optional<record::Revision>, Error>> commit_placements(AppHandle& app, record::Revision expected,
                                                                               std::vector<Placement> placements) {
  // Nothing moved: nothing is locked, committed or sent.
  if (placements.empty()) co_return std::optional<record::Revision>();
  // The step captures expected and placements by reference; both live in this coroutine's frame,
  // which awaits the run below before returning.
  commands::CommitStep commit = [&](OpenProject& p) -> runtime::Task<Result<CommitOutcome, Error>> {
    const session::SnapshotPtr snapshot = p.session.current_snapshot();
    if (snapshot->revision() != expected) co_return unexpected(expected_revision(expected, snapshot->revision()));
    std::vector<patch::ElementUpdate> updates;
    updates.reserve(placements.size());
    // The loop iterates by non-const reference so that each polygon can be moved into its outline
    // instead of copied.
    for (Placement& placed : placements) {
      auto layout = scene::read_layer_text(*snapshot, placed.element);
      if (!layout) co_return unexpected(layout.error().to_error());
      // One element that isn't a text layer fails the whole batch, and nothing is committed.
      if (!*layout) co_return unexpected(Error("only text layers can change geometry"));
      scene::TextLayout moved = std::move(**layout);
      // Once moved by the reader, the layout is marked as user-made, with the gesture's angle
      // replacing the stored one.
      moved.origin = scene::Origin::user();
      moved.angle = placed.angle_degrees;
      auto content = line::content_of(*snapshot, placed.element);
      if (!content) co_return unexpected(content.error().to_error());
      scene::Geometry outline;
      outline.polygon = std::move(placed.polygon);
      updates.push_back(patch::ElementUpdate{placed.element, *content, std::move(outline), std::move(moved)});
    }
    // All updates go into one patch, so the whole gesture is one revision and one undo step.
    auto patch = patch::transform_elements(*snapshot, updates);
    if (!patch) co_return unexpected(patch.error().to_error());
    co_return co_await p.commit_patch(std::move(patch).value());
  };
  auto run = commands::run_edit(app, {}, std::move(commit));
  auto done = co_await std::move(run);
  if (!done) co_return unexpected(std::move(done).error());
  co_return std::optional<record::Revision>(done->outcome.revision);
}

}  // namespace canvas

namespace commands {
namespace {

// Each of the three states is required; the first one missing returns its error text. Callers
// discard the true value and use only the failure.
Result<bool, std::string> canvas_states(const Call& call) {
  if (auto s = call.state<Desktop>("desktop"); !s) return unexpected(std::move(s).error());
  if (auto s = call.state<CurrentProject>("project"); !s) return unexpected(std::move(s).error());
  if (auto s = call.state<CanvasChannel>("canvasChannel"); !s) return unexpected(std::move(s).error());
  return true;
}

// Channel 0 goes in the low byte and channel 3 in the high byte. For example, {255, 0, 0, 255}
// packs to 0xFF0000FF.
std::uint32_t packed(const wire::Rgba& c) {
  return static_cast<std::uint32_t>(c[0]) | static_cast<std::uint32_t>(c[1]) << 8 | static_cast<std::uint32_t>(c[2]) << 16 |
         static_cast<std::uint32_t>(c[3]) << 24;
}

// A failure becomes an error reply. A success is the revision and layer as JSON text.
shell::IpcReply layer_commit_reply(const Result<wire::LayerCommit, Error>& r) {
  if (!r) return error_reply(r.error());
  return text_reply(wire::to_json_text(*r, 64));
}

// The layer is optional here, so painting without a target creates a new layer. All arguments are
// read before the states are checked, so a bad argument is reported first.
runtime::Task<shell::IpcReply> commit_paint(Call& call) {
  canvas::RasterStroke stroke;
  stroke.expected = LURAFE_ARG(call.arg<record::Revision>("expectedRevision"));
  stroke.layer = LURAFE_ARG(call.optional_arg<EntityId>("layer"));
  stroke.points = LURAFE_ARG(call.arg<std::vector<wire::Point>>("points"));
  const wire::PaintBrush brush = LURAFE_ARG(call.arg<wire::PaintBrush>("brush"));
  (void)LURAFE_ARG(canvas_states(call));
  stroke.diameter = brush.diameter;
  stroke.colour = packed(brush.color);
  auto body = canvas::commit_raster_stroke(call.handle(), std::move(stroke));
  co_return layer_commit_reply(co_await std::move(body));
}

// The eraser requires its layer argument, takes the diameter directly, and sets no colour; the
// erase flag selects the erase mode when the stroke is drawn.
runtime::Task<shell::IpcReply> commit_erase(Call& call) {
  canvas::RasterStroke stroke;
  stroke.expected = LURAFE_ARG(call.arg<record::Revision>("expectedRevision"));
  stroke.layer = LURAFE_ARG(call.arg<EntityId>("layer"));
  stroke.points = LURAFE_ARG(call.arg<std::vector<wire::Point>>("points"));
  stroke.diameter = LURAFE_ARG(call.arg<float>("diameter"));
  (void)LURAFE_ARG(canvas_states(call));
  stroke.erase = true;
  auto body = canvas::commit_raster_stroke(call.handle(), std::move(stroke));
  co_return layer_commit_reply(co_await std::move(body));
}

// The step runs inside run_edit. The layer id it receives from add_text_box is captured by
// reference and read only after the run has completed.
runtime::Task<shell::IpcReply> add_text_box(Call& call) {
  const wire::Frame frame = LURAFE_ARG(call.arg<wire::Frame>("frame"));
  (void)LURAFE_ARG(canvas_states(call));
  EntityId layer;
  CommitStep commit = [&](OpenProject& p) -> runtime::Task<Result<CommitOutcome, Error>> {
    if (!p.active_page) co_return unexpected(Error("the project has no active page"));
    const session::SnapshotPtr snapshot = p.session.current_snapshot();
    // The reader's font for the edition's language, else the built-in dialogue family: never fails.
    std::string font = cloud::LurafeContext::with_settings(p.edition.text);
    // A frame that can't be turned into a polygon fails the step before any patch is built.
    auto outline = frame::to_polygon(frame);
    if (!outline) co_return unexpected(std::move(outline).error());
    patch::TextBox box{*p.active_page, p.edition, frame.angle_degrees, std::move(outline).value(), std::move(font)};
    auto added = patch::add_text_box(*snapshot, std::move(box));
    if (!added) co_return unexpected(added.error().to_error());
    layer = added->layer;
    co_return co_await p.commit_patch(std::move(added->patch));
  };
  auto run = run_edit(call.handle(), {}, std::move(commit));
  auto done = co_await std::move(run);
  if (!done) co_return error_reply(done.error());
  co_return layer_commit_reply(wire::LayerCommit{done->outcome.revision, layer});
}

// The canvas turns the gesture into placements against the frame it shows (nothing is locked for that);
// only then is the project locked and the revision compared.
runtime::Task<shell::IpcReply> commit_transform(Call& call) {
  const auto expected = LURAFE_ARG(call.arg<record::Revision>("expectedRevision"));
  auto elements = LURAFE_ARG(call.arg<std::vector<wire::TransformFrame>>("elements"));
  auto canvas = LURAFE_ARG(call.state<desktop::Desktop>("desktop"));
  (void)LURAFE_ARG(canvas_states(call));
  // The desktop converts the shown frames into element placements. A failure there returns before
  // the project is locked.
  auto placed = canvas->apply_canvas_transform(expected, elements);
  if (!placed) co_return error_reply(placed.error());
  std::vector<canvas::Placement> placements;
  placements.reserve(placed->size());
  // Outlines are moved into the placements, since the placed list isn't used again.
  for (desktop::ElementPlacement& p : *placed)
    placements.push_back(canvas::Placement{p.element, p.angle_degrees, std::move(p.outline)});
  auto committing = canvas::commit_placements(call.handle(), expected, std::move(placements));
  auto committed = co_await std::move(committing);
  if (!committed) co_return error_reply(committed.error());
  // An empty optional means there were no placements, so "null" is returned. Otherwise the reply
  // is the bare revision number as text.
  if (!*committed) co_return text_reply("null");
  co_return text_reply(fmt::format("{}", (*committed)->value()));
}

// The page shown with the line's translation as typed (none: as saved); nothing is committed. A preview
// superseded by a newer canvas task pushes nothing: the newer one reports its own state.
runtime::Task<shell::IpcReply> preview_translation(Call& call) {
  const EntityId layer = LURAFE_ARG(call.arg<EntityId>("layer"));
  std::optional<std::string> text = LURAFE_ARG(call.optional_arg<std::string>("text"));
  auto canvas = LURAFE_ARG(call.state<desktop::Desktop>("desktop"));
  auto current = LURAFE_ARG(call.state<CurrentProject>("project"));
  (void)LURAFE_ARG(call.state<CanvasChannel>("canvasChannel"));
  session::SnapshotPtr scene;
  EntityId page;
  {
    // The lock is held only while the scene is chosen; drawing happens after it is released.
    auto guard = co_await current->slot.lock();
    if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
    OpenProject& p = **guard;
    if (!p.active_page) co_return error_reply(Error("no page is shown"));
    page = *p.active_page;
    // With typed text, a snapshot carrying that translation is built and drawn as a preview.
    // Without it, the saved snapshot is shown through show_page.
    if (text) {
      auto built = preview::translation_snapshot(p, layer, std::move(*text));
      if (!built) co_return error_reply(built.error());
      scene = std::move(built).value();
    } else {
      scene = p.session.current_snapshot();
    }
  }
  auto drawing = text ? canvas->preview(std::move(scene), page) : canvas->show_page(std::move(scene), page);
  auto drawn = co_await std::move(drawing);
  if (!drawn) co_return error_reply(drawn.error());
  if (*drawn) push_canvas(call.handle(), canvas->canvas_state());
  co_return text_reply("null");
}

}  // namespace

// The byte count is computed in 128 bits, because two 32-bit sides times the channel count can
// exceed 64 bits. With 1000×1000 and 4 channels, for example, the count is 4,000,000 bytes.
Result<void, Error> ensure_editable_size(std::uint32_t width, std::uint32_t height, unsigned channels) {
  const unsigned __int128 bytes = static_cast<unsigned __int128>(width) * height * channels;
  if (bytes > codec::kMaxDecodedBytes) return unexpected(Error("the page is too large to edit"));
  return {};
}

// These names are the IPC command names; each maps to the handler of the same name.
void register_canvas_gesture_commands(CommandTable& table) {
  table.set("commit_paint", &commit_paint);
  table.set("commit_erase", &commit_erase);
  table.set("add_text_box", &add_text_box);
  table.set("commit_transform", &commit_transform);
  table.set("preview_translation", &preview_translation);
}

}  // namespace commands
}  // namespace lurafe::app
