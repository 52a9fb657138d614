/*
 * Builds a page's surface: the list of layers to draw, with notices for missing pictures and the
 * dependency keys that say when the surface must be made again. render_page_surface_recorded
 * checks the page size, divides shared bubbles among their flowed texts (flow_members, then
 * place_flows), adds the page picture as the bottom layer, then walks the layer tree with
 * walk_tree. The walk turns raster and plain image entities into image layers and text entities
 * into text layers through compose_text_layer. Every read adds a key to a list shared by the whole
 * walk. When an earlier surface and its change set are given, text layers untouched by the changes
 * are copied from it instead of being composed again, and a record of this walk is left for the
 * next one.
 */
#include "render/surface.h"

#include "render/surface_reuse.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "render/bubble/frame.h"
#include "render/bubble/partition.h"
#include "scene/components/component_access.h"
#include "scene/components/relation_lookup.h"
#include "scene/kinds.h"
#include "text/script.h"

namespace lurafe::render {

namespace {

namespace keys = scene::keys;
namespace kinds = scene::kinds;
using record::EntityId;

// Relation kinds and component keys as strings; the same values serve both as lookup kinds
// (kFitsTo and kFlowsIn in region_box) and inside dependency keys.
constexpr std::string_view kPresents = "dev.lurafe.relation.presents";
constexpr std::string_view kFitsTo = "dev.lurafe.relation.fits-to";
constexpr std::string_view kFlowsIn = "dev.lurafe.relation.flows-in";
constexpr std::string_view kRecognizedFrom = "dev.lurafe.relation.recognized-from";
constexpr std::string_view kTranslation = "dev.lurafe.text.translation";
constexpr std::string_view kTypography = "dev.lurafe.text.typography";

// Each helper copies the view into an owned string, so the key does not point into the caller's
// text.
DepKey component(const EntityId& id, std::string_view key) { return dep::Component{id, std::string(key)}; }
DepKey outgoing(const EntityId& id, std::string_view kind) { return dep::Outgoing{id, std::string(kind)}; }
DepKey incoming(const EntityId& id, std::string_view kind) { return dep::Incoming{id, std::string(kind)}; }

// Out of line: g++ 12 warns of an uninitialised variant member when the notice is built in place.
[[gnu::noinline]] void missing_asset(std::vector<FrameNotice>& notices, const EntityId& entity, const std::string& role) {
  // A missing picture is reported as a notice rather than an error: the render goes on without
  // that layer.
  FrameNotice notice;
  notice.entity = entity;
  notice.detail.emplace<FrameNotice::MissingAsset>(FrameNotice::MissingAsset{role});
  notices.push_back(std::move(notice));
}

// Built once and shared by every box region_box makes; those boxes carry no keys of their own
// because region_box writes its keys into the caller's list.
const DepKeys& no_keys() {
  static const DepKeys empty = finish_keys({});
  return empty;
}

// Field-by-field conversions that keep the angle, so a rect converted back gives the same frame.
LayerRect rect_of(const bubble::Frame& f) { return {f.x, f.y, f.width, f.height, f.angle_degrees}; }
bubble::Frame frame_of(const LayerRect& r) { return {r.x, r.y, r.width, r.height, r.angle}; }

// Whether `entity` lies below the page (or is the page).
RendererResult<bool> on_page(const scene::SceneSnapshot& snapshot, EntityId entity, const EntityId& page) {
  // A parent chain is acyclic in a valid state; the bound only guards against a broken one.
  for (std::size_t steps = 0; steps < 1'000'000; ++steps) {
    // Climbs parent links from the entity. For a layer L under group G under page P, the chain is
    // L, G, P, so the result is true. Reaching an entity with no parent before the page gives
    // false.
    if (entity == page) return true;
    // A failed parent lookup ends the walk with that error instead of a false.
    std::optional<EntityId> parent = LURAFE_TRY(snapshot.parent(entity));
    if (!parent) return false;
    entity = *parent;
  }
  // Reached only after a million steps, which a valid, acyclic parent chain never needs.
  return false;
}

// No translation and a translation of only white space count the same, so no layer is made for
// either.
bool blank(const std::optional<scene::TextRecord>& text) {
  return !text || utf8::trim_white_space(text->text).empty();
}

// Follows the layer's relation of the given kind to its target. That target must lie on this page,
// and its analysis region must have a geometry whose outline gives a frame. A missing relation, a
// target off the page, or a frame that cannot be fitted gives no box. A region without geometry is
// an error from require_geometry.
RendererResult<std::optional<TextBox>> region_box(const scene::SceneSnapshot& snapshot, const EntityId& page,
                                                  const EntityId& layer, std::string_view kind, bool with_outline,
                                                  KeyList& keys) {
  auto relation = LURAFE_TRY(scene::find_relation_of_kind(snapshot, layer, scene::RelationKind::unchecked(std::string(kind))));
  if (!relation) return std::optional<TextBox>();
  // The keys are inserted only after the target has passed the page check, so a relation to
  // another page adds no keys here.
  const EntityId target = relation->record().relation.target;
  if (!LURAFE_TRY(on_page(snapshot, target, page))) return std::optional<TextBox>();
  keys.insert(dep::Relation{relation->id()});
  keys.insert(dep::Entity{target});
  keys.insert(component(target, keys::kGeometry));
  scene::EntityRef region = LURAFE_TRY(snapshot.analysis_region(target));
  scene::Geometry geometry = LURAFE_TRY(snapshot.require_geometry(region));
  std::optional<bubble::Frame> frame = bubble::outline_frame(geometry.polygon);
  if (!frame) return std::optional<TextBox>();
  TextBox box;
  // Only flowed text keeps the outline, in frame-local coordinates; fitted text uses just the
  // rectangle.
  if (with_outline) box.outline = bubble::outline_to_local(geometry.polygon, *frame);
  box.geometry = std::move(geometry);
  box.deps = no_keys();
  box.rect = rect_of(*frame);
  return std::optional<TextBox>(std::move(box));
}

// A member of a bubble's flow group.
struct FlowMember {
  EntityId layer;
  KeyList keys;
  std::optional<layout::PointF> anchor;
};

// Groups the members of the page's text group for this language by the bubble they flow into. A
// member is kept only with a flows-in relation to a bubble on the page, a presents relation to a
// line, and a non-blank translation. Keys gathered for a member that is then skipped are dropped
// with it. The result is a map keyed by bubble id, so place_flows visits bubbles in id order,
// while members keep the text group's order.
RendererResult<std::map<EntityId, std::vector<FlowMember>>> flow_members(const scene::SceneSnapshot& snapshot,
                                                                         const EntityId& page,
                                                                         const std::string& language) {
  std::map<EntityId, std::vector<FlowMember>> groups;
  std::optional<scene::EntityRef> group = LURAFE_TRY(snapshot.page_text_group(page, language));
  if (!group) return groups;
  std::vector<scene::EntityRef> members = LURAFE_TRY(group->text_group_members());
  for (const scene::EntityRef& member : members) {
    const EntityId layer = member.id();
    auto flows = LURAFE_TRY(scene::find_flows_in_relation(snapshot, layer));
    if (!flows) continue;
    const EntityId bubble = flows->record().relation.target;
    if (!LURAFE_TRY(on_page(snapshot, bubble, page))) continue;
    // The member is made only after its bubble has passed the page check.
    FlowMember m{layer, {}, std::nullopt};
    m.keys.insert(dep::Entity{layer});
    m.keys.insert(dep::Relation{flows->id()});
    m.keys.insert(outgoing(layer, kFlowsIn));
    auto presents = LURAFE_TRY(scene::find_presents_relation(snapshot, layer));
    if (!presents) continue;
    const EntityId line = presents->record().relation.target;
    m.keys.insert(dep::Relation{presents->id()});
    m.keys.insert(dep::Entity{line});
    m.keys.insert(component(layer, kTranslation));
    m.keys.insert(outgoing(line, kRecognizedFrom));
    std::optional<scene::TextRecord> translation = LURAFE_TRY(snapshot.translation(layer));
    if (blank(translation)) continue;
    auto recognized = LURAFE_TRY(scene::find_recognized_from_relation(snapshot, line));
    if (recognized) {
      const EntityId source = recognized->record().relation.target;
      m.keys.insert(dep::Relation{recognized->id()});
      m.keys.insert(dep::Entity{source});
      m.keys.insert(component(source, keys::kGeometry));
      std::optional<scene::Geometry> geometry = LURAFE_TRY(snapshot.geometry(source));
      if (geometry) {
        // The anchor is the centre of the source outline's bounds: bounds at x 10, y 20, 30 wide
        // and 40 high give (25, 40). A member whose source has no geometry or no bounds keeps no
        // anchor.
        if (auto bounds = bubble::outline_bounds(geometry->polygon))
          m.anchor = layout::PointF{bounds->x + bounds->width / 2, bounds->y + bounds->height / 2};
      }
    }
    // The first member of a bubble creates its list.
    groups[bubble].push_back(std::move(m));
  }
  return groups;
}

// The boxes of flowed text: one per member of every bubble on the page, the bubble divided among two
// or more members. The bubbles' keys join the page's.
RendererResult<void> place_flows(const scene::SceneSnapshot& snapshot,
                                 std::map<EntityId, std::vector<FlowMember>> groups, Placements& placements,
                                 KeyList& page_deps) {
  // For each bubble, fits a frame to its analysis region and gives each member a text box. The box
  // is either an area of the bubble or, for a lone member or an unusable area, the whole bubble.
  for (auto& [bubble_id, members] : groups) {
    scene::EntityRef region = LURAFE_TRY(snapshot.analysis_region(bubble_id));
    scene::Geometry geometry = LURAFE_TRY(snapshot.require_geometry(region));
    std::optional<bubble::Frame> frame = bubble::outline_frame(geometry.polygon);
    // A bubble without a frame places none of its members; compose_text_layer then falls back to
    // the member's own flows-in or fits-to box.
    if (!frame) continue;
    const std::vector<layout::PointF> outline = bubble::outline_to_local(geometry.polygon, *frame);
    KeyList keys;
    keys.insert(dep::Entity{bubble_id});
    keys.insert(component(bubble_id, keys::kGeometry));
    keys.insert(component(bubble_id, keys::kAnalysisRegion));
    keys.insert(incoming(bubble_id, kFlowsIn));
    for (const FlowMember& m : members) keys.insert(m.keys.begin(), m.keys.end());
    std::vector<layout::PointF> anchors;
    anchors.reserve(members.size());
    const layout::PointF centre{frame->x + frame->width / 2, frame->y + frame->height / 2};
    // Members without an anchor are placed as if their source sat at the bubble frame's centre.
    for (const FlowMember& m : members) anchors.push_back(m.anchor.value_or(centre));
    std::vector<std::vector<layout::PointF>> areas;
    // A lone member gets no divided areas, so the loop below gives it the whole bubble geometry.
    if (members.size() >= 2) areas = bubble::fit_text_area(*frame, outline, anchors);
    // The bubble's keys and the keys of all its members go into the page keys before they are
    // moved into the shared set.
    page_deps.insert(keys.begin(), keys.end());
    // One key set serves every member's box, so a change read by any member of a bubble makes all
    // its members out of date.
    const DepKeys shared = finish_keys(std::move(keys));
    for (std::size_t i = 0; i < members.size(); ++i) {
      scene::Geometry own = geometry;
      // An area of fewer than 3 points is no polygon a layer can be drawn on: the bubble's own
      // geometry stands in for it.
      if (i < areas.size() && areas[i].size() >= 3) own.polygon = bubble::local_to_page(areas[i], *frame);
      // Each box is fitted at the bubble's angle, so the members of a tilted bubble stay tilted
      // the same way.
      std::optional<bubble::Frame> box = bubble::outline_frame(own.polygon, frame->angle_degrees);
      if (!box) continue;
      TextBox placed;
      placed.outline = bubble::outline_to_local(own.polygon, *box);
      placed.geometry = std::move(own);
      placed.deps = shared;
      placed.rect = rect_of(*box);
      // The placement is keyed by the member's layer id, which is what compose_text_layer and
      // reusable_text look it up by.
      placements.insert_or_assign(members[i].layer, std::move(placed));
    }
  }
  return {};
}

}  // namespace

// The stored size is set only when the asset metadata gives both width and height. The display
// size is passed through: the page picture gets the page's pixel size, and other images get none.
ImageSource image_source_of_asset(const scene::Asset& asset, std::optional<std::array<std::uint32_t, 2>> display) {
  ImageSource source;
  source.media_type = asset.media_type;
  source.blob = asset.blob;
  if (asset.metadata.width && asset.metadata.height)
    source.stored_size = std::array<std::uint32_t, 2>{*asset.metadata.width, *asset.metadata.height};
  source.display_size = display;
  return source;
}

// The index check comes first, so the get on b below cannot fail. Images are compared by value.
// Two text pointers are equal when both are null, and unequal when only one is null.
bool same_content(const LayerContent& a, const LayerContent& b) {
  if (a.index() != b.index()) return false;
  if (const auto* image = std::get_if<ImageSource>(&a)) return *image == std::get<ImageSource>(b);
  const SharedTextElement& ta = std::get<SharedTextElement>(a);
  const SharedTextElement& tb = std::get<SharedTextElement>(b);
  if (!ta || !tb) return ta == tb;
  // The element's own comparison is field by field with floats compared as numbers; the very same
  // element still differs from itself when it holds a NaN.
  return *ta == *tb;
}

// Maps the alignment to a small code. Without an alignment the code is 0 for vertical text and 1
// for horizontal text. Start and End swap codes only for horizontal right-to-left text: Start
// gives 2 there, but 0 for vertical right-to-left text. Center is always 1 and Justify always 3.
std::uint8_t resolve_alignment(std::optional<scene::TextAlignment> alignment, bool vertical, bool right_to_left) {
  if (!alignment) return vertical ? 0 : 1;
  switch (*alignment) {
    case scene::TextAlignment::Start:
      return !vertical && right_to_left ? 2 : 0;
    case scene::TextAlignment::Center:
      return 1;
    case scene::TextAlignment::End:
      return !vertical && right_to_left ? 0 : 2;
    case scene::TextAlignment::Justify:
      return 3;
  }
  // Reached only for a value outside the listed cases, which then counts as centred.
  return 1;
}

// Moves an outline from one frame to another through page coordinates. compose_text_layer needs
// this when a box's outline must sit in the layer's own frame.
std::vector<layout::PointF> reexpress_outline(const std::vector<layout::PointF>& outline, const LayerRect& from,
                                              const LayerRect& to) {
  const std::vector<scene::Point> page = bubble::local_to_page(outline, frame_of(from));
  return bubble::points_to_local(page, frame_of(to));
}

// Rounds each side up to whole pixels: 100.2 by 50 becomes 101 by 50. The !(x > 0) tests reject
// zero and negative sides.
RendererResult<std::pair<std::uint32_t, std::uint32_t>> page_pixel_size(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0) || !(height > 0))
    return unexpected(RendererError::invalid_input("page dimensions must be finite and positive"));
  const double w = std::ceil(width);
  const double h = std::ceil(height);
  // Checked while still a double, because casting a value past the u32 range is undefined.
  if (w > 4294967295.0 || h > 4294967295.0) return unexpected(RendererError::invalid_input("page dimensions exceed u32"));
  const auto pw = static_cast<std::uint32_t>(w);
  const auto ph = static_cast<std::uint32_t>(h);
  // The product is taken in 64 bits so that two large u32 sides cannot wrap before the area limit
  // is compared.
  if (pw > kMaxPageSide || ph > kMaxPageSide || std::uint64_t{pw} * ph > kMaxPagePixels)
    return unexpected(RendererError::invalid_input(fmt::format("page surface {}x{} exceeds renderer limits", pw, ph)));
  return std::pair{pw, ph};
}

// Gives an image layer the axis-aligned bounds of its polygon as its rect, with the angle left at
// its default. The polygon (0,0), (10,0), (10,5) gives x 0, y 0, width 10, height 5. An empty
// polygon, a non-finite point, or a side that is zero after narrowing to f32 is invalid input.
RendererResult<PageLayer> image_layer_placement(const EntityId& entity, scene::Geometry geometry, ImageSource source,
                                                std::optional<TextSummary> text, float opacity, bool visible,
                                                GroupPath path, KeyList keys) {
  auto invalid = [&] {
    return unexpected(RendererError::invalid_input(fmt::format("invalid image geometry for entity {}", entity.to_string())));
  };
  if (geometry.polygon.empty()) return invalid();
  // The bounds start inverted, at plus and minus infinity, so the first point sets all four.
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
  double x1 = -x0, y1 = -x0;
  for (const scene::Point& p : geometry.polygon) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return invalid();
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  LayerRect rect;
  rect.x = static_cast<float>(x0);
  rect.y = static_cast<float>(y0);
  rect.width = static_cast<float>(x1 - x0);
  rect.height = static_cast<float>(y1 - y0);
  // A side below the smallest f32 subnormal turns 0 in f32.
  if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) || !std::isfinite(rect.height) ||
      !(rect.width > 0) || !(rect.height > 0))
    return invalid();
  // The blob key makes a change of the image's bytes a change of the layer.
  keys.insert(dep::Blob{source.blob});
  PageLayer layer;
  layer.geometry = std::move(geometry);
  layer.content = std::move(source);
  layer.text = std::move(text);
  layer.opacity = opacity;
  layer.visible = visible;
  layer.path = std::move(path);
  layer.deps = finish_keys(std::move(keys));
  layer.entity = entity;
  layer.rect = rect;
  return layer;
}

// Flowed text keeps the region's outline so it can be laid out inside the bubble shape.
RendererResult<std::optional<TextBox>> flows_in_box(const scene::SceneSnapshot& snapshot, const EntityId& page,
                                                    const EntityId& layer, KeyList& keys) {
  return region_box(snapshot, page, layer, kFlowsIn, true, keys);
}

// Fitted text keeps only the region's rectangle.
RendererResult<std::optional<TextBox>> fits_to_box(const scene::SceneSnapshot& snapshot, const EntityId& page,
                                                   const EntityId& layer, KeyList& keys) {
  return region_box(snapshot, page, layer, kFitsTo, false, keys);
}

// Composes a text layer from the layer's translation, typography, geometry and recognised source.
// A layer without a presents relation or with a blank translation gives no layer. Keys inserted
// before it returns none still reach the page keys through the caller, so a later translation can
// bring the layer in.
RendererResult<std::optional<PageLayer>> compose_text_layer(LayerWalkContext& context, const EntityId& layer,
                                                            const scene::TextLayout& layout, float opacity,
                                                            bool visible, GroupPath path, KeyList& keys) {
  const scene::SceneSnapshot& snapshot = *context.snapshot;
  using Out = std::optional<PageLayer>;
  auto presents = LURAFE_TRY(scene::find_presents_relation(snapshot, layer));
  if (!presents) return Out();
  const EntityId line = presents->record().relation.target;
  keys.insert(dep::Relation{presents->id()});
  keys.insert(dep::Entity{line});
  keys.insert(component(layer, kTranslation));
  keys.insert(outgoing(line, kRecognizedFrom));

  std::optional<scene::TextRecord> translation = LURAFE_TRY(snapshot.translation(layer));
  if (blank(translation)) return Out();
  std::optional<scene::Geometry> own_geometry = LURAFE_TRY(snapshot.geometry(layer));

  std::optional<TextBox> box;
  // A placement made by place_flows wins over the layer's own relations, and its shared bubble
  // keys become the layer's keys too.
  if (context.placements) {
    if (auto it = context.placements->find(layer); it != context.placements->end()) {
      box = it->second;
      if (box->deps) keys.insert(box->deps->begin(), box->deps->end());
    }
  }
  // Without a placement, a flows-in box comes first and a fits-to box second.
  if (!box) box = LURAFE_TRY(flows_in_box(snapshot, context.page, layer, keys));
  if (!box) box = LURAFE_TRY(fits_to_box(snapshot, context.page, layer, keys));

  scene::Geometry geometry;
  LayerRect rect;
  std::optional<std::vector<layout::PointF>> outline;
  // With its own geometry, the layer's rect comes from that geometry at the layout's angle. A box
  // then only lends its outline, moved into the layer's frame. A geometry that fits no frame gives
  // no layer.
  if (own_geometry) {
    std::optional<bubble::Frame> frame = bubble::outline_frame(own_geometry->polygon, layout.angle);
    if (!frame) return Out();
    rect = rect_of(*frame);
    geometry = std::move(*own_geometry);
    if (box && box->outline) outline = reexpress_outline(*box->outline, box->rect, rect);
  } else {
    // Without its own geometry, the layer takes the box's geometry, rect and outline, and without
    // a box it has no place.
    if (!box) return Out();
    geometry = box->geometry;
    rect = box->rect;
    outline = box->outline;
  }

  std::optional<scene::Typography> typography = LURAFE_TRY(snapshot.typography(layer));
  std::optional<scene::OcrAnalysis> ocr;
  auto recognized = LURAFE_TRY(scene::find_recognized_from_relation(snapshot, line));
  if (recognized) {
    const EntityId source = recognized->record().relation.target;
    keys.insert(dep::Relation{recognized->id()});
    keys.insert(dep::Entity{source});
    keys.insert(ocr_key(source));
    ocr = LURAFE_TRY(snapshot.read<kinds::OcrAnalysis>(source));
  }

  const std::string& text = translation->text;
  const std::optional<scene::WritingMode> mode = typography ? typography->writing_mode : std::nullopt;
  const std::optional<scene::TextDirection> direction = ocr ? std::optional(ocr->direction) : std::nullopt;
  // The writing mode is chosen from the text, the box's proportions, the typography's mode and the
  // direction OCR found. The right-to-left test then uses that mode.
  const bool vertical =
      text::segment::choose_writing_mode(text, rect.width, rect.height, mode, direction) == scene::WritingMode::Vertical;
  const bool rtl = text::segment::first_strong_script(text, vertical).first == text::Direction::RightToLeft;
  const std::uint8_t alignment =
      resolve_alignment(typography ? typography->alignment : std::nullopt, vertical, rtl);

  // Family keys make a change to the named fonts a change of this layer.
  if (typography && typography->preferred_font) keys.insert(dep::FamilyName{*typography->preferred_font});
  if (context.families)
    for (const std::string& family : *context.families) keys.insert(dep::FamilyName{family});

  TextElement element;
  element.text = text;
  if (context.families) element.families = *context.families;
  if (translation->language) element.language = translation->language->text;
  element.outline = outline;
  element.layer = layer;
  element.box_size = layout::PointF{rect.width, rect.height};
  element.vertical = vertical;
  // Text counts as point text only for a point layout with no outline to flow into.
  element.point_text = layout.kind == scene::TextLayoutKind::Point && !outline;
  element.has_geometry = own_geometry.has_value();
  element.alignment = alignment;
  if (typography) {
    const scene::Typography& t = *typography;
    element.preferred_font = t.preferred_font;
    element.size = t.size;
    element.font_weight = t.font_weight;
    element.font_style = t.font_style;
    if (t.color) element.color = *t.color;
    if (t.line_height) element.line_height = *t.line_height;
    if (t.letter_spacing) element.letter_spacing = *t.letter_spacing;
    element.auto_fit = t.auto_fit;
    // A stroke is drawn only for a positive width, in opaque white unless a colour is given. A
    // zero width draws no stroke and does not turn auto stroke on.
    if (t.stroke_width && *t.stroke_width > 0.0f) {
      element.stroke.enabled = true;
      element.stroke.color = t.stroke_color.value_or(Color{255, 255, 255, 255});
      element.stroke.width = *t.stroke_width;
    }
    // A stroke colour without a width asks for an automatic stroke in that colour.
    element.auto_stroke = !t.stroke_width && t.stroke_color.has_value();
    if (t.stroke_color) element.auto_stroke_color = *t.stroke_color;
  }

  PageLayer out;
  out.geometry = std::move(geometry);
  out.text = TextSummary{text, element.language, rect.angle, vertical, alignment};
  out.content = std::make_shared<const TextElement>(std::move(element));
  out.opacity = opacity;
  out.visible = visible;
  out.path = std::move(path);
  // Copied rather than moved, because the caller still inserts keys into the page keys.
  out.deps = finish_keys(keys);
  out.entity = layer;
  out.rect = rect;
  return Out(std::move(out));
}

// True when the change set is total or names the id in any of its sets, whatever the kind of
// change.
bool names_entity(const ChangeSet& changes, const EntityId& id) {
  return changes.all || changes.entities.contains(id) || changes.children.contains(id) ||
         changes.components.contains(id) || changes.outgoing.contains(id) || changes.incoming.contains(id);
}

namespace {

// A walk's record of what it read, and what it may take over from an earlier walk.
struct WalkMemo {
  // The record this walk fills, the earlier surface it may copy from, and how many text layers it
  // copied.
  SurfaceRecord* record = nullptr;
  const SurfaceReuse* reuse = nullptr;
  std::size_t reused = 0;
};

// Key sets match when they share one pointer (both null included) or hold equal keys.
bool same_box(const TextBox& a, const TextBox& b) {
  const bool same_deps = a.deps == b.deps || (a.deps && b.deps && *a.deps == *b.deps);
  return same_deps && a.geometry == b.geometry && a.outline == b.outline && a.rect == b.rect;
}

// The earlier surface's text layer when nothing it was made from has changed.
const SurfaceRecord::Text* reusable_text(const WalkMemo& memo, const LayerWalkContext& context, const EntityId& layer,
                                         float opacity, bool visible, const std::vector<EntityId>& path) {
  if (!memo.reuse) return nullptr;
  const SurfaceRecord& before = *memo.reuse->record;
  auto it = before.texts.find(layer);
  if (it == before.texts.end()) return nullptr;
  const SurfaceRecord::Text& text = it->second;
  // Compared as numbers: a NaN opacity is never taken over.
  if (!(text.opacity == opacity) || text.visible != visible || text.path != path) return nullptr;
  // Entries without keys, or with a layer index past the earlier surface's layers, are not copied.
  if (!text.keys || text.layer >= memo.reuse->before->layers.size()) return nullptr;
  const ChangeSet& changes = *memo.reuse->changes;
  if (names_entity(changes, layer) || changes.touches(*text.keys)) return nullptr;
  // Any change at all to an entity the layer read from (a component the keys do not name among them)
  // composes it again.
  for (const DepKey& key : *text.keys) {
    const EntityId* read = nullptr;
    if (const auto* e = std::get_if<dep::Entity>(&key)) read = &e->id;
    if (const auto* c = std::get_if<dep::Component>(&key)) read = &c->id;
    if (read && names_entity(changes, *read)) return nullptr;
  }
  auto was = before.placements.find(layer);
  // The default iterator is never dereferenced: has is false whenever there are no placements.
  auto now = context.placements ? context.placements->find(layer) : Placements::const_iterator();
  const bool had = was != before.placements.end();
  const bool has = context.placements && now != context.placements->end();
  if (had != has || (had && !same_box(was->second, now->second))) return nullptr;
  return &text;
}

// Declared ahead because walk_layer_tree, defined before it, calls it.
RendererResult<void> walk_tree(LayerWalkContext& context, const EntityId& parent, float opacity, bool visible,
                               const std::vector<EntityId>& path, WalkMemo* memo);

}  // namespace

// Walks without a memo, so nothing is recorded and nothing is copied.
RendererResult<void> walk_layer_tree(LayerWalkContext& context, const EntityId& parent, float opacity, bool visible,
                                     const std::vector<EntityId>& path) {
  return walk_tree(context, parent, opacity, visible, path, nullptr);
}

namespace {

// Visits the parent's children in snapshot order, so their layers stack in that order above
// everything pushed before. Group children are entered recursively. Raster layers, text layers and
// plain image entities become layers, and analysis regions add only their keys.
RendererResult<void> walk_tree(LayerWalkContext& context, const EntityId& parent, float opacity, bool visible,
                               const std::vector<EntityId>& path, WalkMemo* memo) {
  const scene::SceneSnapshot& snapshot = *context.snapshot;
  // Recording the child list makes an added, removed or reordered child a change of the page.
  context.page_deps.insert(dep::Children{parent});
  std::vector<EntityId> children = LURAFE_TRY(snapshot.children(parent));
  // All children of one parent share one path vector, made only when a child needs it.
  GroupPath shared_path;  // made once per parent, on first need
  auto path_of = [&] {
    if (!shared_path) shared_path = std::make_shared<const std::vector<EntityId>>(path);
    return shared_path;
  };
  for (const EntityId& child : children) {
    KeyList keys;
    keys.insert(dep::Entity{child});
    keys.insert(dep::Children{parent});
    keys.insert(dep::Children{child});
    keys.insert(component(child, keys::kVisibility));
    std::optional<scene::Visibility> own = LURAFE_TRY(snapshot.read<kinds::Visibility>(child));
    // Visibility is ANDed and opacity multiplied down the tree: a child at 0.8 in a group at 0.5
    // draws at 0.4.
    const bool child_visible = (own ? own->visible : true) && visible;
    const float child_opacity = (own ? own->opacity : 1.0f) * opacity;

    if (LURAFE_TRY(snapshot.group_component(child))) {
      keys.insert(component(child, keys::kGroup));
      // Group keys go to the page now, because the continue below skips the insert at the end of
      // the loop.
      context.page_deps.insert(keys.begin(), keys.end());
      std::optional<scene::TextGroup> text_group = LURAFE_TRY(snapshot.text_group(child));
      // A text group of another language is skipped with its whole subtree, though its keys still
      // count.
      if (text_group && text_group->language.text != context.language) continue;
      std::vector<EntityId> inner = path;
      inner.push_back(child);
      LURAFE_TRY(walk_tree(context, child, child_opacity, child_visible, inner, memo));
      continue;
    }
    // A raster layer always covers the whole page, from 0,0 to the page's pixel size.
    if (LURAFE_TRY(snapshot.read<kinds::RasterLayer>(child))) {
      keys.insert(component(child, keys::kLayerRaster));
      keys.insert(component(child, keys::kAssets));
      std::optional<scene::Asset> asset = LURAFE_TRY(snapshot.asset(child, context.role));
      if (!asset) {
        missing_asset(context.notices, child, context.role);
      } else {
        keys.insert(dep::Blob{asset->blob});
        PageLayer layer = LURAFE_TRY(image_layer_placement(
            child, scene::Geometry::rectangle(0, 0, context.width, context.height), image_source_of_asset(*asset, std::nullopt),
            std::nullopt, child_opacity, child_visible, path_of(), keys));
        context.layers.push_back(std::move(layer));
      }
    } else if (std::optional<scene::TextLayout> layout = LURAFE_TRY(snapshot.text_layout_component(child))) {
      keys.insert(component(child, keys::kLayerText));
      keys.insert(component(child, kTypography));
      keys.insert(component(child, keys::kGeometry));
      keys.insert(outgoing(child, kPresents));
      keys.insert(outgoing(child, kFitsTo));
      keys.insert(outgoing(child, kFlowsIn));
      if (memo) {
        // A copied layer brings its earlier keys, and its new record entry points at the index it
        // now has in this walk's layers.
        if (const SurfaceRecord::Text* kept = reusable_text(*memo, context, child, child_opacity, child_visible, path)) {
          context.layers.push_back(memo->reuse->before->layers[kept->layer]);
          context.page_deps.insert(kept->keys->begin(), kept->keys->end());
          if (memo->record)
            memo->record->texts[child] =
                SurfaceRecord::Text{kept->keys, child_opacity, child_visible, path, context.layers.size() - 1};
          ++memo->reused;
          continue;
        }
      }
      std::optional<PageLayer> layer =
          LURAFE_TRY(compose_text_layer(context, child, *layout, child_opacity, child_visible, path_of(), keys));
      if (layer) {
        context.layers.push_back(std::move(*layer));
        // Only composed layers are recorded, so a text entity that gave no layer is composed again
        // on the next walk.
        if (memo && memo->record)
          memo->record->texts[child] = SurfaceRecord::Text{
              std::make_shared<const std::vector<DepKey>>(keys.begin(), keys.end()), child_opacity, child_visible,
              path, context.layers.size() - 1};
      }
    } else if (LURAFE_TRY(snapshot.analysis_region_component(child))) {
      keys.insert(component(child, keys::kAnalysisRegion));
    } else {
      // Any other child becomes an image only when it has both a geometry and an asset of this
      // role; otherwise it adds only its keys.
      keys.insert(component(child, keys::kGeometry));
      keys.insert(component(child, keys::kAssets));
      std::optional<scene::Geometry> geometry = LURAFE_TRY(snapshot.geometry(child));
      std::optional<scene::Asset> asset = LURAFE_TRY(snapshot.asset(child, context.role));
      if (geometry && asset) {
        keys.insert(dep::Blob{asset->blob});
        PageLayer layer = LURAFE_TRY(image_layer_placement(child, std::move(*geometry),
                                                           image_source_of_asset(*asset, std::nullopt), std::nullopt,
                                                           child_opacity, child_visible, path_of(), keys));
        context.layers.push_back(std::move(layer));
      }
    }
    context.page_deps.insert(keys.begin(), keys.end());
  }
  return {};
}

}  // namespace

// Renders with a record that is thrown away and without an earlier surface.
RendererResult<PageSurface> render_page_surface(const std::vector<std::string>& families,
                                                const scene::SceneSnapshot& snapshot, const EntityId& page,
                                                const std::string& language) {
  SurfaceRecord record;
  return render_page_surface_recorded(families, snapshot, page, language, record);
}

// Order matters here. Placements must exist before the walk, because compose_text_layer looks them
// up. The page picture is pushed before the walk, so it lies under every other layer. The page
// keys are handed to the context only after the picture's keys have joined them.
RendererResult<PageSurface> render_page_surface_recorded(const std::vector<std::string>& families,
                                                         const scene::SceneSnapshot& snapshot, const EntityId& page,
                                                         const std::string& language, SurfaceRecord& record,
                                                         const SurfaceReuse* reuse, std::size_t* reused) {
  WalkMemo memo;
  memo.record = &record;
  // Another language or other families make other text: nothing is taken over.
  if (reuse && reuse->before && reuse->record && reuse->changes && !reuse->changes->all &&
      reuse->record->language == language && reuse->record->families == families)
    memo.reuse = reuse;
  // An error here stops the render when the page entity does not exist.
  LURAFE_TRY(snapshot.entity(page));
  scene::PageRef ref = LURAFE_TRY(snapshot.page_ref(page));
  scene::Page stored = LURAFE_TRY(ref.page());
  const auto [width, height] = LURAFE_TRY(page_pixel_size(stored.width, stored.height));
  const scene::AssetRole role = LURAFE_TRY(scene::parse_asset_role("source"));

  Placements placements;
  KeyList page_deps;
  auto groups = LURAFE_TRY(flow_members(snapshot, page, language));
  // place_flows adds the bubbles' keys to the page keys before the walk starts.
  LURAFE_TRY(place_flows(snapshot, std::move(groups), placements, page_deps));

  page_deps.insert(dep::Entity{page});
  page_deps.insert(dep::Children{page});
  page_deps.insert(page_key(page));
  page_deps.insert(component(page, keys::kAssets));

  LayerWalkContext context;
  context.snapshot = &snapshot;
  context.role = role.text;
  context.families = &families;
  context.language = language;
  context.placements = &placements;
  context.page = page;
  context.width = width;
  context.height = height;

  std::optional<scene::Asset> picture = LURAFE_TRY(snapshot.asset(page, context.role));
  if (!picture) {
    missing_asset(context.notices, page, context.role);
  } else {
    // The page picture is sized to the page's whole pixels and given an empty group path.
    KeyList keys{dep::Entity{page}, page_key(page), component(page, keys::kAssets), dep::Blob{picture->blob}};
    page_deps.insert(keys.begin(), keys.end());
    PageLayer layer = LURAFE_TRY(image_layer_placement(
        page, scene::Geometry::rectangle(0, 0, width, height),
        image_source_of_asset(*picture, std::array<std::uint32_t, 2>{width, height}), std::nullopt, 1.0f, true,
        std::make_shared<const std::vector<EntityId>>(), std::move(keys)));
    context.layers.push_back(std::move(layer));
  }
  context.page_deps = std::move(page_deps);
  LURAFE_TRY(walk_tree(context, page, 1.0f, true, {}, &memo));

  PageSurface surface;
  surface.language = language;
  surface.layers = std::move(context.layers);
  surface.notices = std::move(context.notices);
  // The keys as gathered, in insertion order, which is what the record keeps for the next
  // comparison.
  std::vector<DepKey> gathered = std::move(context.page_deps).take();
  // The same keys gathered in the same order make the same sorted set: the earlier one is shared.
  if (memo.reuse && memo.reuse->before->deps && gathered == memo.reuse->record->page_keys) {
    surface.deps = memo.reuse->before->deps;
  } else {
    KeyList copy;
    copy.insert(gathered.begin(), gathered.end());
    surface.deps = finish_keys(std::move(copy));
  }
  // The record holds what the next call compares against: families, language, placements and the
  // gathered page keys.
  record.families = families;
  record.language = language;
  record.placements = std::move(placements);
  record.page_keys = std::move(gathered);
  // The copy count is reported only when the caller asks for it.
  if (reused) *reused = memo.reused;
  surface.revision = snapshot.revision().value();
  surface.page = page;
  surface.width = width;
  surface.height = height;
  return surface;
}

}  // namespace lurafe::render
