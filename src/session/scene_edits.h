// The reader's edits of pages, layers, lines and masks as patch builders, and the rules they share:
// which entities a removal takes, what counts as a layer, and which lines were read from the page.
// Builders only build: each is one reader's edit of the given snapshot, ended at the first scene error;
// committing, undo steps and the canvas are their callers'.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "scene/stored/layers.h"
#include "scene/state/edit.h"
#include "scene/state/patch.h"
#include "scene/state/snapshot.h"

namespace lurafe::session {

// One line's new typography as the reader asked for it (the interface's fields, converted as they
// are); the builder applies the storing rules.
struct TypographyUpdate {
  scene::EntityId layer;
  scene::Typography typography;
};

// An update with its line resolved: the text layer and the text content it presents.
struct TypographyTarget {
  scene::Typography typography;
  scene::EntityId layer;
  scene::EntityId content;
};

// What the line's typography becomes: the request with a size and a line height only when above 0,
// no extensions and no stamp (the writer stamps it as the reader's).
scene::Typography stored_typography(const scene::Typography& asked);

}  // namespace lurafe::session

namespace lurafe::patch {

// The page record with the new label and the given size.
scene::SceneResult<scene::ScenePatch> rename_page(const scene::SceneSnapshot& snapshot, const scene::EntityId& page,
                                                  std::string label, double width, double height);

// Each listed entity, in order, with its subtree and every relation touching them.
scene::SceneResult<scene::ScenePatch> remove_entities(const scene::SceneSnapshot& snapshot,
                                                      std::span<const scene::EntityId> ids);

// Each listed page, in order, to `position` among the pages.
scene::SceneResult<scene::ScenePatch> move_pages(const scene::SceneSnapshot& snapshot,
                                                 std::span<const scene::EntityId> pages,
                                                 const scene::SiblingPosition& position);

// Claims the layer (and a text group it goes into) for the reader, then moves it under `parent`,
// before `anchor` or last. The claims are written even when the layer stays where it is.
scene::SceneResult<scene::ScenePatch> move_layer(const scene::SceneSnapshot& snapshot, const scene::EntityId& layer,
                                                 const scene::EntityId& parent,
                                                 const std::optional<scene::EntityId>& anchor);

// Removes the layers with their subtrees ("delete pages with delete_pages" for a page), then the
// presented contents that are still there: one an earlier removal of the same edit took is skipped.
scene::SceneResult<scene::ScenePatch> delete_layers(const scene::SceneSnapshot& snapshot,
                                                    std::span<const scene::EntityId> layers,
                                                    std::span<const scene::EntityId> contents);

// Each layer, in order (a repeat again), from its stored visibility (visible at 1.0 when it has none)
// with the given flag and opacity, written as the reader's.
scene::SceneResult<scene::ScenePatch> set_visibility(const scene::SceneSnapshot& snapshot,
                                                     std::span<const scene::EntityId> layers,
                                                     std::optional<bool> visible, std::optional<float> opacity);

// Claims the line (layer, then content) and writes the content's source text as given, keeping
// `language` (the old record's tag).
scene::SceneResult<scene::ScenePatch> set_source_text(const scene::SceneSnapshot& snapshot, std::string text,
                                                      std::optional<scene::LanguageTag> language,
                                                      const scene::EntityId& layer, const scene::EntityId& content);

// Claims the line (layer, then content); removes the layer's translation when `lettered` is none,
// else writes it (the text already in the edition's lettering case) with `language`.
scene::SceneResult<scene::ScenePatch> translation_text(const scene::SceneSnapshot& snapshot,
                                                       std::optional<std::string> lettered,
                                                       std::optional<scene::LanguageTag> language,
                                                       const scene::EntityId& layer, const scene::EntityId& content);

// For each target in order: the stored typography must read, the line is claimed (layer, then
// content), and the whole value is replaced by `stored_typography` of the request.
scene::SceneResult<scene::ScenePatch> set_typography(const scene::SceneSnapshot& snapshot,
                                                     std::span<const session::TypographyTarget> targets);

struct AddedMask {
  scene::ScenePatch patch;
  scene::EntityId mask;
};
// A new last child of the page with the rectangle's geometry and a mask region without label.
scene::SceneResult<AddedMask> add_mask(const scene::SceneSnapshot& snapshot, const scene::EntityId& page, double x,
                                       double y, double width, double height);

// The mask with its subtree.
scene::SceneResult<scene::ScenePatch> remove_mask(const scene::SceneSnapshot& snapshot, const scene::EntityId& mask);

}  // namespace lurafe::patch

namespace lurafe::entities {

// The ids a removal of `requested` takes: each once, without those under another listed id, in
// ascending order of their bytes. An id the project does not hold fails.
scene::SceneResult<std::vector<scene::EntityId>> resolve_unique(const scene::SceneSnapshot& snapshot,
                                                                std::span<const scene::EntityId> requested);

}  // namespace lurafe::entities

namespace lurafe::layers {

// A group, a text or raster layer, or an entity with geometry and a "source" asset (tested in that
// order); a component that cannot be read is the error.
scene::SceneResult<bool> is_layer(const scene::SceneSnapshot& snapshot, const scene::EntityId& id);
// The same without groups.
scene::SceneResult<bool> is_leaf_layer(const scene::SceneSnapshot& snapshot, const scene::EntityId& id);

// Refuses when one of the ids is a line read from the page ("a line read from the page is not
// deleted: clear its translation or turn it off"); the first error of the test is the error.
Result<void, Error> ensure_lines_deletable(const scene::SceneSnapshot& snapshot, std::span<const scene::EntityId> ids);

// The contents that removing the layers takes along: for each layer in order, the target of its one
// presents relation when no other layer presents it.
scene::SceneResult<std::vector<scene::EntityId>> sole_presented_contents(const scene::SceneSnapshot& snapshot,
                                                                         std::span<const scene::EntityId> layers);

}  // namespace lurafe::layers

namespace lurafe::semantics {

// A text region the reader drew: kind `dev.lurafe.region.text` without a producer's stamp.
scene::SceneResult<bool> is_reader_text_region(const scene::SceneSnapshot& snapshot, const scene::EntityId& id);

}  // namespace lurafe::semantics

namespace lurafe::line {

// Whether the text layer's line was read from the artwork: its source text is not blank, or it came
// from a region the pipeline found on a page not lettered from a script; never for a reader's text box.
scene::SceneResult<bool> is_read_from_page(const scene::SceneSnapshot& snapshot, const scene::EntityId& layer);

}  // namespace lurafe::line
