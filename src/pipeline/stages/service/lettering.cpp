/*
 * Builds the lettering plan of a cleaned page. line_lists gathers, for each block region, the
 * translations of the layers in the edition language's text group that present content recognized
 * from that region. plan_blocks passes those lines, the cleaner's result and a ColumnContext to
 * the typesetting pass. The pass calls back into analyze_columns for each block, and only regions
 * the cleaner patched get a measured layout. After a successful pass, the plan_blocks records
 * unplaced layers as notes in the installed context, then turns the cleaner's leftover blocks and
 * the typeset records into the plan.
 */
#include "pipeline/stages/service/lettering.h"

#include <map>

#include "base/utf8.h"
#include "cloud/context.h"
#include "pipeline/columns.h"
#include "pipeline/stages/service/cleaning.h"
#include "scene/components/component_ops.h"
#include "scene/components/relation_lookup.h"

namespace lurafe::pipeline::stages::service {

namespace {

// With no edition language this gives an empty view. That view is used both to look up the page's
// text group and as the columns' language.
std::string_view language_of(const StageContext& context) {
  return context.edition_language ? std::string_view(*context.edition_language) : std::string_view();
}

}  // namespace

Result<std::vector<std::vector<page::typeset::LayerLine>>, Error> line_lists(const StageContext& context,
                                                                              std::span<const EntityId> regions) {
  const scene::SceneSnapshot& snapshot = *context.snapshot;
  // Fails early when the page entity itself cannot be read.
  LURAFE_TRY(scene_step(snapshot.entity(context.page)));
  // Content -> the group's layers presenting it, in the group's order.
  std::map<EntityId, std::vector<EntityId>> layers;
  // With no group in the language, `layers` stays empty and the early return below gives one empty
  // list per region. A context set to "fr" with no "fr" group plans nothing this way.
  const auto group = LURAFE_TRY(scene_step(snapshot.page_text_group(context.page, language_of(context))));
  if (group) {
    const auto members = LURAFE_TRY(scene_step(group->text_group_members()));
    for (const scene::EntityRef& layer : members) {
      const scene::EntityRef content = LURAFE_TRY(scene_step(layer.presented_content()));
      // When two layers present one content, both are kept, in member order.
      layers[content.id()].push_back(layer.id());
    }
  }
  std::vector<std::vector<page::typeset::LayerLine>> out(regions.size());
  if (layers.empty()) return out;
  for (std::size_t i = 0; i < regions.size(); ++i)
    for (const scene::RelationRef& r : scene::incoming_recognized_from_relations(snapshot, regions[i])) {
      const auto it = layers.find(r.record().relation.source);
      if (it == layers.end()) continue;
      for (const EntityId& layer : it->second) {
        const auto translation = LURAFE_TRY(scene_step(scene::read_text_translation(snapshot, layer)));
        // Layers with no translation are skipped, and so are translations that are blank after
        // trimming, such as " \t ".
        if (!translation) continue;
        const std::string_view text = utf8::trim_white_space(translation->text);
        if (!text.empty()) out[i].push_back({std::string(text), layer});
      }
    }
  return out;
}

std::optional<page::typeset::LineLayout> analyze_columns(const ColumnContext& columns, const page::Gray8& gray,
                                                         const EntityId& region, page::PageRect box,
                                                         std::string_view translation, std::string_view source,
                                                         const scene::Origin& stamp,
                                                         std::span<const page::PageRect> others) {
  // A measured layout is made only for regions the cleaner restored from the text-free raster.
  if (columns.retouched.empty() || !columns.retouched.contains(region)) return std::nullopt;
  // The measurement reads both the original page and the text-free raster, so either one missing
  // gives none.
  if (columns.text_free == nullptr || columns.page == nullptr) return std::nullopt;
  std::vector<page::PageRect> panels = columns.panels;
  return columns::split_columns(*columns.page, *columns.text_free, gray, {box.x0, box.y0, box.x1, box.y1},
                                translation, source, columns.language, stamp, panels, others);
}

Result<LetteringPlan, Error> plan_blocks(const StageContext& context, const CleaningInputs& inputs,
                                         const page::clean::CleanResult& cleaned, const ProducerStamp& stamp,
                                         const page::Rgb8& page, const RetouchedImage* text_free) {
  const scene::SceneSnapshot& snapshot = *context.snapshot;
  const auto lines = LURAFE_TRY(line_lists(context, inputs.block_regions));

  ColumnContext columns;
  columns.language = std::string(language_of(context));
  columns.panels = LURAFE_TRY(collect_panel_regions(context));
  columns.page = &page;
  std::set<std::size_t> retouched;
  // Patched keys are indices into block_regions, and out-of-range keys are ignored. Each valid key
  // is kept both as an index for the typesetter and as a region id for analyze_columns.
  for (const std::uint64_t key : cleaned.patched)
    if (key < inputs.block_regions.size()) {
      retouched.insert(static_cast<std::size_t>(key));
      columns.retouched.insert(inputs.block_regions[key]);
    }
  // A raster whose size differs from the page is not used. text_free then stays null, and
  // analyze_columns gives none for every block.
  if (text_free && text_free->image.width() == page.width() && text_free->image.height() == page.height())
    columns.text_free = &text_free->image;

  const scene::Origin origin = scene::Origin::generated(stamp.generation);
  // The 700 is passed to the typesetter, and the records' font_weight comes back as 700.
  const page::typeset::TypesetInputs typeset{cleaned.image, inputs.layout, inputs.blocks, lines, retouched,
                                             inputs.clean_sound_effects,
                                             cloud::LurafeContext::with_settings(columns.language), 700};
  auto analyse = [&](const page::drawn::CleanBlock& block, const page::Gray8& gray,
                     std::span<const page::typeset::LayerLine> block_lines,
                     std::span<const page::PageRect> others) -> Result<std::optional<page::typeset::LineLayout>, Error> {
    const EntityId& region = inputs.block_regions[block.key];
    const std::string source = LURAFE_TRY(region_source_text(snapshot, region));
    // The translation that gets measured is the text of the block's first line.
    return analyze_columns(columns, gray, region, block.rect, block_lines.front().text, source, origin, others);
  };
  page::typeset::TypesetResult result = LURAFE_TRY(page::typeset::typeset_areas(typeset, analyse));

  // LURAFE_TRY has already returned on a failed pass, so notes are filed only after success, and
  // only when a context is installed.
  if (const auto installed = cloud::LurafeContext::current())
    for (const EntityId& layer : result.unplaced)
      installed->record_left_as_it_was(cloud::StageNote{context.page, layer, std::nullopt, cloud::NoteReason::NoArea});

  LetteringPlan plan;
  // Leftover keys outside block_regions are dropped. Each kept block's rect is copied into the
  // four-number rect of the plan.
  for (const page::clean::LeftoverBlock& left : cleaned.left)
    if (left.key < inputs.block_regions.size())
      plan.to_retouch.push_back({inputs.block_regions[left.key], {left.rect.x0, left.rect.y0, left.rect.x1, left.rect.y1}});
  plan.items.reserve(result.records.size());
  for (page::typeset::TypesetRecord& r : result.records) {
    // Every record is stamped with the generated origin of this stage's generation before it is
    // moved into the plan.
    r.typography.origin = origin;
    plan.items.push_back(LetteringItem{r.layer, std::move(r.typography), {r.box.x0, r.box.y0, r.box.x1, r.box.y1}});
  }
  for (auto& [layer, text] : result.reflows) plan.revised.push_back({layer, std::move(text)});
  return plan;
}

}  // namespace lurafe::pipeline::stages::service
