// The lettering plan of a cleaned page: the translated lines of every text region, the typesetting
// pass over the page's text areas (with the layout measured from the removed lettering where a block
// was restored from the text-free raster), the "left as it was" notes of lines that found no area,
// and what the cleaner left for a retouch.
#pragma once

#include <set>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "page/clean.h"
#include "page/typeset.h"
#include "pipeline/stage_runner.h"
#include "pipeline/stages/cloud_steps.h"
#include "pipeline/stages/stage.h"

namespace lurafe::pipeline::stages::service {

// What the layout measured from the removed lettering needs of the page.
struct ColumnContext {
  std::string language;
  std::vector<page::PageRect> panels;
  const page::Rgb8* page = nullptr;       // the page as it came
  std::set<EntityId> retouched;           // regions restored from the text-free raster
  const page::Rgb8* text_free = nullptr;  // of the page's size, when there is one
};

// One list per text region of `regions` (same order): the trimmed, non-blank translations of the
// layers of the context's language group that present a line read from the region, in relation order
// then group order.
Result<std::vector<std::vector<page::typeset::LayerLine>>, Error> line_lists(const StageContext& context,
                                                                              std::span<const EntityId> regions);

// The layout measured from the region's removed lettering, when the region was restored from the
// text-free raster and there is one; none otherwise.
std::optional<page::typeset::LineLayout> analyze_columns(const ColumnContext& columns, const page::Gray8& gray,
                                                         const EntityId& region, page::PageRect box,
                                                         std::string_view translation, std::string_view source,
                                                         const scene::Origin& stamp,
                                                         std::span<const page::PageRect> others);

// The plan: lettering entries stamped with `stamp`, the rewritten translations by layer, and the
// cleaner's left blocks by region. The notes are filed only once the typesetting pass succeeded.
// Pixel work: the cleaning stage calls it on the compute pool.
Result<LetteringPlan, Error> plan_blocks(const StageContext& context, const CleaningInputs& inputs,
                                         const page::clean::CleanResult& cleaned, const ProducerStamp& stamp,
                                         const page::Rgb8& page, const RetouchedImage* text_free);

}  // namespace lurafe::pipeline::stages::service
