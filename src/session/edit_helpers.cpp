/*
 * Maps image formats to media types, selects a page's raster layers by origin, removes such a
 * selection in one commit, and builds the patches for inserting pages, removing entities, writing
 * the project record and clearing the over-allowance mark. Selection scans only a page's direct
 * children and reads each one's raster-layer and origin components. The removal coroutines take
 * the project's current snapshot, select from it, build a patch with remove_generated, and commit
 * it through the project. commit_line_edit runs after a line edit has been committed: it removes
 * the reader's cleanup layers and records the line edit's revision and the removal's revision as a
 * single undo step.
 */
#include "session/edit_helpers.h"

#include <array>
#include <utility>
#include <vector>

#include "scene/components/component_access.h"
#include "scene/components/component_ops.h"
#include "scene/stored/layers.h"

namespace lurafe::session {

// The enum's underlying value indexes the 16-entry table; any value past the table gives
// application/octet-stream instead of reading out of range.
std::string_view media_type(ImageFormat format) noexcept {
  static constexpr std::array<std::string_view, 16> kTypes = {
      "image/png",           "image/jpeg",         "image/gif",         "image/webp",
      "image/x-portable-anymap", "image/tiff",     "image/x-targa",     "image/vnd-ms.dds",
      "image/bmp",           "image/x-icon",       "image/vnd.radiance", "image/x-exr",
      "application/octet-stream", "image/avif",    "image/x-qoi",       "image/vnd.zbrush.pcx",
  };
  const auto i = static_cast<std::size_t>(format);
  return i < kTypes.size() ? kTypes[i] : std::string_view("application/octet-stream");
}

namespace {

// The page's direct children that are cleanup layers the reader made or took over.
scene::SceneResult<std::vector<EntityId>> reader_cleanup_layers(const scene::SceneSnapshot& s, const EntityId& page) {
  std::vector<EntityId> selected;
  const std::vector<EntityId> children = LURAFE_TRY(s.children(page));
  for (const EntityId& child : children) {
    const auto layer = LURAFE_TRY(scene::read_layer_raster(s, child));
    // Non-layers and raster layers of any other kind are skipped, as are children with no origin
    // record.
    if (!layer || layer->kind != scene::RasterLayerKind::Cleanup) continue;
    const auto origin = LURAFE_TRY(scene::read_entity_origin(s, child));
    if (!origin || !origin->origin.is_user()) continue;
    selected.push_back(child);
  }
  return selected;
}

// Removes the selected entities in one commit; none when nothing was selected.
runtime::Task<Result<std::optional<CommitOutcome>, Error>> remove_selected(
    OpenProject& project, const SnapshotPtr& snapshot, scene::SceneResult<std::vector<EntityId>> selected) {
  // An empty selection returns an empty optional without committing, so no revision is made for
  // nothing.
  if (!selected) co_return unexpected(selected.error().to_error());
  if (selected->empty()) co_return std::optional<CommitOutcome>();
  // Each selected id is removed with its whole subtree in one edit, so the commit is a single
  // revision.
  auto patch = patch::remove_generated(*snapshot, *selected);
  if (!patch) co_return unexpected(patch.error().to_error());
  auto outcome = co_await project.commit_patch(std::move(patch).value());
  if (!outcome) co_return unexpected(std::move(outcome).error());
  co_return std::optional<CommitOutcome>(std::move(outcome).value());
}

}  // namespace

// Unlike reader_cleanup_layers, any raster kind qualifies here, paint or cleanup, as long as the
// origin is generated.
scene::SceneResult<std::vector<EntityId>> generated_raster_layers(const scene::SceneSnapshot& s, const EntityId& page) {
  std::vector<EntityId> selected;
  const std::vector<EntityId> children = LURAFE_TRY(s.children(page));
  for (const EntityId& child : children) {
    const auto layer = LURAFE_TRY(scene::read_layer_raster(s, child));
    if (!layer) continue;
    const auto origin = LURAFE_TRY(scene::read_entity_origin(s, child));
    if (!origin || !origin->origin.is_generated()) continue;
    selected.push_back(child);
  }
  return selected;
}

runtime::Task<Result<std::optional<CommitOutcome>, Error>> remove_generated_rasters(OpenProject& project,
                                                                                    EntityId page) {
  // One snapshot serves both the selection and the patch, so the ids removed are those seen in the
  // same state.
  const SnapshotPtr snapshot = project.session.current_snapshot();
  co_return co_await remove_selected(project, snapshot, generated_raster_layers(*snapshot, page));
}

runtime::Task<Result<std::optional<CommitOutcome>, Error>> remove_reader_cleanup_layers(OpenProject& project,
                                                                                        EntityId page) {
  const SnapshotPtr snapshot = project.session.current_snapshot();
  co_return co_await remove_selected(project, snapshot, reader_cleanup_layers(*snapshot, page));
}

runtime::Task<Result<CommitOutcome, Error>> commit_line_edit(OpenProject& project, CommitOutcome line_edit,
                                                             EntityId page) {
  // A revision goes into the step only if its commit changed something, that is, before differs
  // from revision.
  UndoStep step;
  if (line_edit.before != line_edit.revision) step.push_back(line_edit.revision);
  auto removal = co_await remove_reader_cleanup_layers(project, page);
  if (!removal) {
    // The line edit is committed and saved already; without its own step it could never be undone.
    project.record_undo_step(std::move(step));
    co_return unexpected(std::move(removal).error());
  }
  // For example, a line edit r1→r2 followed by a removal r2→r3 records the step {r2, r3} and
  // returns the r3 outcome. With no removal, the step is {r2} and the line edit's outcome is
  // returned.
  if (*removal && (*removal)->before != (*removal)->revision) step.push_back((*removal)->revision);
  project.record_undo_step(std::move(step));
  if (*removal) co_return std::move(**removal);
  co_return line_edit;
}

}  // namespace lurafe::session

namespace lurafe::patch {

// All images go into one edit, so one failing page or asset leaves no patch at all. Each image
// becomes a page sized from its pixel width and height, holding one asset in the source role whose
// media type comes from its format.
scene::SceneResult<scene::ScenePatch> insert_pages(const scene::SceneSnapshot& snapshot,
                                                   std::span<const session::DecodedImage> images,
                                                   const scene::SiblingPosition& position) {
  const scene::AssetRole role = LURAFE_TRY(scene::parse_asset_role("source"));
  scene::SceneEdit edit = snapshot.edit();
  for (const session::DecodedImage& image : images) {
    const record::EntityId page = LURAFE_TRY(edit.create_page(
        scene::Page{image.name, static_cast<double>(image.width), static_cast<double>(image.height)}, position));
    scene::AssetMetadata metadata;
    metadata.width = image.width;
    metadata.height = image.height;
    LURAFE_TRY(edit.add_asset(page, role.text, std::string(session::media_type(image.format)), std::move(metadata),
                              image.bytes));
  }
  return scene::SceneEdit::finish(std::move(edit));
}

// Every listed id is removed with its subtree whatever its origin; choosing which ids qualify is
// left to the caller.
scene::SceneResult<scene::ScenePatch> remove_generated(const scene::SceneSnapshot& snapshot,
                                                       std::span<const scene::EntityId> ids) {
  scene::SceneEdit edit = snapshot.edit();
  for (const scene::EntityId& id : ids) LURAFE_TRY(edit.remove_entity(id, scene::RemovalMode::Subtree));
  return scene::SceneEdit::finish(std::move(edit));
}

scene::SceneResult<scene::ScenePatch> add_edition(const scene::SceneSnapshot& snapshot, const scene::Project& record) {
  scene::SceneEdit edit = snapshot.edit();
  LURAFE_TRY(scene::write_project(edit, record));
  return scene::SceneEdit::finish(std::move(edit));
}

scene::SceneResult<scene::ScenePatch> clear_over_allowance(const scene::SceneSnapshot& snapshot,
                                                           const scene::EntityId& page) {
  // The mark is read before the edit opens; the page is observed in every case, but the removal
  // runs only when the read found a mark.
  const auto mark = LURAFE_TRY(scene::read_page_over(snapshot, page));
  scene::SceneEdit edit = snapshot.edit();
  LURAFE_TRY(scene::observe_page_over(edit, page));
  if (mark) LURAFE_TRY(scene::remove_page_over(edit, page));
  return scene::SceneEdit::finish(std::move(edit));
}

}  // namespace lurafe::patch
