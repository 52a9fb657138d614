/*
 * Builds a one-page summary from a scene snapshot and writes it as a JSON object. build reads the
 * page record, its assets, its descendants, the language's text group and several page-level
 * marker components. Each read goes through LURAFE_TRY, so the first failed read becomes the
 * result instead of a partial summary. Texts come from two paths into one set, so an entity
 * reached both ways counts once. write emits every field in member order, and to_json turns that
 * into text.
 */
#include "library/page_summary.h"

#include <set>

#include "base/utf8.h"
#include "scene/kinds.h"
#include "session/scene_edits.h"

namespace lurafe::project {
namespace keys = scene::keys;
namespace kinds = scene::kinds;

namespace {

// The exact role of a sound-effect text; it is compared with ==, so a role that only contains or
// ends in these characters is not a sound effect.
constexpr std::string_view kSfxRole = "dev.lurafe.text.sfx";

// Yields whether the entity stores a component under key; a failed lookup returns its error
// instead of false.
scene::SceneResult<bool> carries(const scene::SceneSnapshot& s, const EntityId& id, std::string_view key) {
  const scene::StoredComponent* c = LURAFE_TRY(s.state().entity_component(id, key));
  return c != nullptr;
}

// Yields whether the entity has an asset in that role; a failed lookup returns its error instead
// of false.
scene::SceneResult<bool> has_asset(const scene::SceneSnapshot& s, const EntityId& id, std::string_view role) {
  const std::optional<scene::Asset> a = LURAFE_TRY(s.asset(id, role));
  return a.has_value();
}

}  // namespace

scene::SceneResult<PageSummary> PageSummary::build(const scene::SceneSnapshot& snapshot, const EntityId& page,
                                                   std::string_view language) {
  PageSummary out;
  out.id = page;
  const scene::PageRef ref = LURAFE_TRY(snapshot.page_ref(page));
  scene::Page record = LURAFE_TRY(ref.page());
  out.label = std::move(record.label);
  out.size = {record.width, record.height};

  // The page's artwork counts as the first layer; without a source asset the count starts at 0 and
  // only leaf layers among the descendants add to it.
  if (std::optional<scene::Asset> source = LURAFE_TRY(snapshot.asset(page, "source"))) {
    out.source_asset = source->blob;
    out.layer_count = 1;
  }

  const std::vector<EntityId> below = LURAFE_TRY(snapshot.descendants(page));

  std::set<EntityId> texts;
  // Each descendant is checked three times over: for a leaf layer, for a retouch mark and for a
  // source text. A source that trims to empty is left out of the set here, but the same entity can
  // still enter it through the text group below.
  for (const EntityId& id : below) {
    if (LURAFE_TRY(layers::is_leaf_layer(snapshot, id))) ++out.layer_count;
    if (LURAFE_TRY(carries(snapshot, id, keys::kLineToRetouch))) ++out.to_retouch;
    const std::optional<scene::TextRecord> source = LURAFE_TRY(snapshot.text_source(id));
    if (source && !utf8::trim_white_space(source->text).empty()) texts.insert(id);
  }

  bool has_translation = false;
  // Only the group for this language is read; with no such group the text set holds just the
  // descendant sources and has_translation stays false.
  if (std::optional<scene::EntityRef> group = LURAFE_TRY(snapshot.page_text_group(page, language))) {
    const std::vector<EntityId> members = LURAFE_TRY(snapshot.children(group->id()));
    for (const EntityId& member : members) {
      // A line without (exactly one) presented text is not a line of the page; its failure is dropped.
      scene::SceneResult<scene::EntityRef> content = scene::EntityRef(snapshot, member).presented_content();
      if (!content) continue;
      texts.insert(content->id());
      // One translated member is enough to mark the page translated.
      if (LURAFE_TRY(snapshot.translation(member))) has_translation = true;
    }
  }
  // Counted only after both paths have filled the set, so an entity found twice counts once.
  out.texts = texts.size();
  std::uint64_t sfx = 0;
  // Sound effects are counted over the merged set, for the all-sound-effects rule that sets
  // translated.
  for (const EntityId& id : texts) {
    const std::optional<scene::TextRole> role = LURAFE_TRY(snapshot.text_role(id));
    if (role && role->role == kSfxRole) ++sfx;
  }

  // These two records are only read here; they are applied after translated is known.
  const std::optional<scene::ContentBlocked> blocked = LURAFE_TRY(snapshot.read<kinds::ContentBlocked>(page));
  const std::optional<scene::OverAllowance> over = LURAFE_TRY(snapshot.read<kinds::OverAllowance>(page));
  out.detected = LURAFE_TRY(has_asset(snapshot, page, "text-mask"));
  out.retouched = LURAFE_TRY(has_asset(snapshot, page, "text-free"));
  if (std::optional<scene::FromScript> script = LURAFE_TRY(snapshot.read<kinds::FromScript>(page)))
    out.script = ScriptMark{std::move(script->file), std::move(script->day)};
  if (std::optional<scene::CheckOrder> order = LURAFE_TRY(snapshot.read<kinds::CheckOrder>(page)))
    out.check_order = OrderCount{order->lines, order->boxes};
  if (std::optional<scene::NotPlaced> np = LURAFE_TRY(snapshot.read<kinds::NotPlaced>(page))) {
    for (scene::NotPlacedLine& line : np->lines) out.not_placed.push_back({std::move(line.text), line.sfx});
  }
  // Decided only for a page that has a text mask and no texts: a missing Segmented record then
  // sets lines_deleted, and in every other case it stays false.
  if (out.texts == 0 && out.detected) {
    const std::optional<scene::Segmented> segmented = LURAFE_TRY(snapshot.read<kinds::Segmented>(page));
    out.lines_deleted = !segmented.has_value();
  }
  // Example: 3 texts that are all sound effects give true with no translation; 2 sound effects out
  // of 3 texts give false; 0 texts give false because of the >= 1 test.
  out.translated = has_translation || (out.texts >= 1 && sfx == out.texts);
  // A translated page is never reported blocked, even when a ContentBlocked record is present.
  out.blocked = blocked.has_value() && !out.translated;
  // Without a block record this stays true, the same as the field's default.
  out.blocked_refunded = blocked ? blocked->refunded : true;
  if (over) {
    out.over_price = over->price;
    out.over_what = over->what;
  }
  return out;
}

// Every member is written on each call, optional ones as null when empty, so the key set never
// depends on what the page holds.
void PageSummary::write(wire::JsonWriter& w) const {
  w.begin_object();
  w.field("id", id);
  w.field("label", label);
  w.key("size").begin_object().field("width", size.width).field("height", size.height).end_object();
  w.field("source_asset", source_asset);
  w.field("layer_count", layer_count);
  w.field("translated", translated);
  w.field("detected", detected);
  w.field("texts", texts);
  w.field("retouched", retouched);
  w.field("lines_deleted", lines_deleted);
  w.field("blocked", blocked);
  w.field("blocked_refunded", blocked_refunded);
  w.field("over_price", over_price);
  w.field("over_what", over_what);
  w.field("to_retouch", to_retouch);
  w.key("script");
  if (script)
    w.begin_object().field("file", script->file).field("day", script->day).end_object();
  else
    w.null();
  w.key("check_order");
  if (check_order)
    w.begin_object().field("lines", check_order->lines).field("boxes", check_order->boxes).end_object();
  else
    w.null();
  // Always an array; it stays empty when the page has no NotPlaced record.
  w.key("not_placed").begin_array();
  for (const NotPlacedView& n : not_placed) w.begin_object().field("text", n.text).field("sfx", n.sfx).end_object();
  w.end_array();
  w.end_object();
}

std::string to_json(const PageSummary& summary) { return wire::to_json_text(summary, 512); }

}  // namespace lurafe::project
