/*
 * Builds the patch that stores a line's translation and applies patches to snapshots without
 * committing them. `set_text_patch` resolves the line's layout and the text content it presents,
 * keeps the language tag of the current translation, letters the text for the edition and hands
 * everything to `patch::translation_text`. `translation_snapshot` runs it on the open project's
 * current snapshot with the open edition. `apply_patch` rebases the patch onto that snapshot's
 * state, stages the patch's blob bytes beside the snapshot's blobs and wraps the result as a new
 * snapshot, leaving the input snapshot as it was.
 */
#include "app/commands/text_edits.h"

#include <utility>
#include <vector>

#include "page/script.h"
#include "scene/components/component_ops.h"
#include "session/scene_edits.h"
#include "storage/blob_view.h"

namespace lurafe::app::translation {

Result<scene::ScenePatch, Error> set_text_patch(const scene::SceneSnapshot& snapshot, const record::EntityId& layer,
                                                std::optional<std::string> text, std::string_view edition) {
  // Each read stops at the first failure and returns the scene error as an `Error`, in this order:
  // layout, presented content, current translation.
  auto line = snapshot.text_layout(layer);
  if (!line) return unexpected(line.error().to_error());
  auto content = line->presented_content();
  if (!content) return unexpected(content.error().to_error());
  auto current = scene::read_text_translation(snapshot, layer);
  if (!current) return unexpected(current.error().to_error());
  // Absent both when the line has no translation yet and when its translation carries no tag. In
  // either case nullopt is passed on.
  std::optional<scene::LanguageTag> language = *current ? (*current)->language : std::nullopt;
  std::optional<std::string> lettered;
  // Without text, `lettered` stays nullopt. That none goes to `translation_text` as the request to
  // remove the translation.
  if (text) lettered = page::script::target_language_of(edition, *text);
  auto patch = patch::translation_text(snapshot, std::move(lettered), std::move(language), layer, content->id());
  if (!patch) return unexpected(patch.error().to_error());
  return std::move(patch).value();
}

}  // namespace lurafe::app::translation

namespace lurafe::app::preview {

Result<session::SnapshotPtr, Error> translation_snapshot(const session::OpenProject& project,
                                                         const record::EntityId& layer, std::string text) {
  const session::SnapshotPtr snapshot = project.session.current_snapshot();
  // The text is always present here, so a preview never removes the translation. The edition comes
  // from the open project, as in a real edit.
  auto patch = translation::set_text_patch(*snapshot, layer, std::move(text), project.edition.text);
  if (!patch) return unexpected(std::move(patch).error());
  return apply_patch(snapshot, std::move(patch).value());
}

Result<session::SnapshotPtr, Error> apply_patch(const session::SnapshotPtr& snapshot,
                                                const std::optional<scene::ScenePatch>& patch) {
  // Without a patch the same snapshot pointer is returned, and no rebase or staging happens.
  if (!patch) return snapshot;
  // The patch is rebased onto this snapshot's shared state. A rebase failure is the function's
  // failure.
  auto rebased = scene::ScenePatch::rebase(*patch, snapshot->shared_state());
  if (!rebased) return unexpected(rebased.error().to_error());
  const std::shared_ptr<const scene::SceneState>& state = rebased->result();
  std::vector<std::pair<record::BlobId, Bytes>> added;
  added.reserve(rebased->blobs().size());
  for (const scene::PendingBlob& b : rebased->blobs()) added.emplace_back(b.id, b.bytes);
  // The new state's referenced blobs are staged over the snapshot's blob store at its revision,
  // together with the patch's pending bytes copied out above. A staging failure is wrapped as a
  // scene storage error.
  auto staged = storage::stage_blob_ids(session::storage_blobs(*snapshot), snapshot->revision(), Bytes(),
                                        state->referenced_blobs(), std::move(added));
  if (!staged) return unexpected(scene::SceneError::storage(std::move(staged).error()).to_error());
  // The new snapshot is built from the rebased state and the staged blobs. A failure here is
  // returned and nothing else changes.
  auto made = scene::SceneSnapshot::create(state, session::scene_blobs(std::move(staged).value()));
  if (!made) return unexpected(made.error().to_error());
  return std::make_shared<const scene::SceneSnapshot>(std::move(made).value());
}

}  // namespace lurafe::app::preview
