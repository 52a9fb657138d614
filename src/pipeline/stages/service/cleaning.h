// What the cleaning of a page starts from: the region lists of the page (text regions with their boxes,
// panels, hidden blocks, blocks with text), the cleaner's inputs (its layout of the page's text areas
// and one block per text region with the facts of how it is drawn), the page's stored text-free raster
// and the blocks a retouch can redraw. Nothing here writes to the scene.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "page/raster.h"
#include "pipeline/stage_runner.h"
#include "pipeline/stages/cloud_steps.h"
#include "pipeline/stages/inpainting.h"
#include "record/ids.h"
#include "runtime/task.h"
#include "scene/state/snapshot.h"

namespace lurafe::pipeline::stages::service {

using record::EntityId;

// --- region lists ----------------------------------------------------------------------------------

// The boxes of the page's panel regions in walk order (the scope is not asked).
Result<std::vector<page::PageRect>, Error> collect_panel_regions(const StageContext& context);

// The text regions (of `regions`) every line of which is presented only by hidden layers of the
// context's language group; regions without a recognized line are never hidden.
Result<std::set<EntityId>, Error> hidden_blocks(const StageContext& context, std::span<const TextRegion> regions);
// The text regions (of `regions`) that a line with a non-blank translation in the context's language
// was recognized from.
Result<std::set<EntityId>, Error> blocks_with_text(const StageContext& context, std::span<const TextRegion> regions);

// The first non-blank source text (trimmed) of a line recognized from the region; empty when none.
Result<std::string, Error> region_source_text(const scene::SceneSnapshot& snapshot, const EntityId& region);

// The entries of `blocks` whose region is each chosen id, in the chosen order; "a chosen block is no
// longer on the page" when one id has no block (no partial list).
template <class Block>
Result<std::vector<Block>, Error> find_chosen_blocks(std::span<const EntityId> chosen, std::span<const Block> blocks);

// --- the cleaner's inputs --------------------------------------------------------------------------

// The page's text areas as the cleaner's layout, and one cleaner block per text region in scope: its
// key the region's index, its rect the region's box, its role the role of the line read from it, left
// alone when hidden (or when it is neither a block with text nor drawn by the reader), patched from the
// text-free raster when the reader drew it, dialogue when it has text. Sound effects are cleaned unless
// the reader keeps them (also without an installed context).
runtime::Task<Result<CleaningInputs, Error>> prepare_cleaning(const StageContext& context);

// The page's stored "text-free" raster when its size is the page's (width × height), with its areas
// ("areas" absent: no list). No such asset, or another size: none. A bad "areas" text is the error.
runtime::Task<Result<std::optional<RetouchedImage>, Error>> text_free_image(const StageContext& context,
                                                                            std::uint32_t width, std::uint32_t height);

// --- the blocks a retouch can redraw ----------------------------------------------------------------

struct PageBlock {
  std::string source;     // the region's source text, empty when none
  EntityId region;        // the text region
  page::PixelRect area;   // what a retouch redraws and puts back, within the page
  bool retouched = false; // the stored text-free raster already covers more than half of `area`
  friend bool operator==(const PageBlock&, const PageBlock&) = default;
};

// The blocks of the page as the cleaner would leave them for a retouch, in block order: a block the
// reader drew (patched) unless its background is plain, with its pixel rect; a block the cleaner
// would redraw from the text-free raster, with its padded pixel rect. `page` is the page unpainted.
Result<std::vector<PageBlock>, Error> list_blocks(const scene::SceneSnapshot& snapshot, const CleaningInputs& inputs,
                                                  const page::Rgb8& page, const RetouchedImage* text_free);

// prepare_cleaning, text_free_image and list_blocks over the page's source image (what the interface
// lists as the page's blocks).
runtime::Task<Result<std::vector<PageBlock>, Error>> page_blocks(const StageContext& context, PageImage image);

// --- template definitions ---------------------------------------------------------------------------

inline Error no_longer_on_page() { return Error("a chosen block is no longer on the page"); }

template <class Block>
Result<std::vector<Block>, Error> find_chosen_blocks(std::span<const EntityId> chosen, std::span<const Block> blocks) {
  std::vector<Block> out;
  out.reserve(chosen.size());
  for (const EntityId& id : chosen) {
    const Block* found = nullptr;
    for (const Block& b : blocks)
      if (b.region == id) {
        found = &b;
        break;
      }
    if (found == nullptr) return unexpected(no_longer_on_page());
    out.push_back(*found);
  }
  return out;
}

}  // namespace lurafe::pipeline::stages::service
