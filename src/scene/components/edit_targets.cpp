/*
 * Resolves what the interface names into scene data. A text layer is resolved by reading its
 * TextLayout and following its single presents relation to text content. Pages are turned into
 * (page, label) pairs. The add-line command becomes one reader edit finished into a patch.
 */
#include "scene/components/edit_targets.h"

#include <fmt/format.h>

#include "scene/components/app_writers.h"
#include "scene/state/edit.h"
#include "scene/components/relation_lookup.h"

namespace lurafe::scene {

namespace {

// What the layer presents, once the layout is known to be there.
SceneResult<LayerText> presented_text(const SceneSnapshot& snapshot, const EntityId& layer, TextLayout layout) {
  // Errors from the lookup propagate, such as a layer with several presents relations.
  std::optional<RelationRef> presents = LURAFE_TRY(find_presents_relation(snapshot, layer));
  if (!presents)
    return unexpected(SceneError::invalid(fmt::format("text layer {} has no content", layer.to_string())));
  const EntityId text = presents->record().relation.target;
  // Only the check matters here; its value is discarded before the component is read.
  LURAFE_TRY(snapshot.text_content(text));
  std::optional<TextContent> content = LURAFE_TRY(snapshot.read<kinds::TextContent>(text));
  // text_content() above guarantees the component; keep the message should that ever change.
  if (!content)
    return unexpected(SceneError::invalid(fmt::format("entity {} is not text content", text.to_string())));
  return LayerText{std::move(layout), text, std::move(*content)};
}

SceneResult<TextLayout> required_layout(const SceneSnapshot& snapshot, const EntityId& layer) {
  // Validates the layer's layout before reading it, so a malformed layout fails here and not in
  // the caller.
  LURAFE_TRY(snapshot.text_layout(layer));
  std::optional<TextLayout> layout = LURAFE_TRY(snapshot.read<kinds::TextLayout>(layer));
  if (!layout)
    return unexpected(SceneError::invalid(fmt::format("entity {} is not text layout", layer.to_string())));
  return std::move(*layout);
}

}  // namespace

SceneResult<LayerText> resolve_geometry_layer(const SceneSnapshot& snapshot, const EntityId& layer) {
  // A first plain read picks the geometry-specific message for non-layers; required_layout then
  // reads again with its checks.
  std::optional<TextLayout> layout = LURAFE_TRY(snapshot.read<kinds::TextLayout>(layer));
  if (!layout) return unexpected(SceneError::invalid("only text layers can change geometry"));
  TextLayout required = LURAFE_TRY(required_layout(snapshot, layer));
  return presented_text(snapshot, layer, std::move(required));
}

SceneResult<LayerText> resolve_typography_layer(const SceneSnapshot& snapshot, const EntityId& layer) {
  TextLayout layout = LURAFE_TRY(required_layout(snapshot, layer));
  return presented_text(snapshot, layer, std::move(layout));
}

std::vector<PageLabel> page_labels(const SceneSnapshot& snapshot, std::span<const EntityId> pages) {
  std::vector<PageLabel> out;
  out.reserve(pages.size());
  for (const EntityId& page : pages) {
    auto record = snapshot.read<kinds::Page>(page);
    // Script matching copes with an unlabelled page; a broken record must not hide the other pages.
    out.push_back(PageLabel{page, record && *record ? std::move((*record)->label) : std::string()});
  }
  return out;
}

SceneResult<AddLineResult> add_line_at_box(const SceneSnapshot& snapshot, AddLineRequest request) {
  SceneEdit edit = snapshot.edit();
  const double x = request.left;
  const double y = request.top;
  // The width and height are differences, so left 10 and right 50 give a width of 40. Nothing here
  // guards against negatives, because the caller clamps the box.
  const Geometry box = Geometry::rectangle(x, y, request.right - x, request.bottom - y);

  const EntityId region =
      LURAFE_TRY(app::create_text_region(edit, request.page, SiblingPosition::end(), box, std::string("text")));

  const EntityId text = LURAFE_TRY(edit.write_text_content(request.page, SiblingPosition::end()));
  const EntityId layer =
      LURAFE_TRY(edit.write_text_layers(request.page, LanguageTag{std::move(request.language)}, SiblingPosition::end(),
                                        text, TextLayout{edit.own_origin(), TextLayoutKind::Paragraph, std::nullopt}));
  LURAFE_TRY(edit.create_relation(relation_kinds::kRecognizedFrom, text, region));
  LURAFE_TRY(edit.create_relation(relation_kinds::kFitsTo, layer, region));

  AssetMetadata metadata;
  metadata.width = request.width;
  metadata.height = request.height;
  LURAFE_TRY(edit.add_asset(request.page, std::move(request.mask_role), "image/png", std::move(metadata),
                            std::move(request.mask_image)));

  // Finishing checks the whole edit. Any earlier LURAFE_TRY failure returns first, dropping the
  // edit with nothing kept.
  ScenePatch patch = LURAFE_TRY(SceneEdit::finish(std::move(edit)));
  return AddLineResult{std::move(patch), region};
}

}  // namespace lurafe::scene
