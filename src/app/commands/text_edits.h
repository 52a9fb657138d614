// A line's translation as the reader types it: the patch that stores it in the edition's lettering
// case, and the preview of the page with it, which stores nothing.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "record/ids.h"
#include "scene/state/patch.h"
#include "scene/state/snapshot.h"
#include "session/open_project.h"

namespace lurafe::app::translation {

// Resolves the line (a text layout presenting a text content), keeps the language tag of its current
// translation and builds `patch::translation_text` with `text` lettered for `edition`; none removes
// the translation.
Result<scene::ScenePatch, Error> set_text_patch(const scene::SceneSnapshot& snapshot, const record::EntityId& layer,
                                                std::optional<std::string> text, std::string_view edition);

}  // namespace lurafe::app::translation

namespace lurafe::app::preview {

// The open project's current snapshot with the line's translation replaced by `text` exactly as
// `set_translation` would store it. Nothing is committed, saved or recorded.
Result<session::SnapshotPtr, Error> translation_snapshot(const session::OpenProject& project,
                                                         const record::EntityId& layer, std::string text);

// `snapshot` with the patch applied (the snapshot itself without one), over the same blob store; blob
// bytes the patch brings stay in memory. The rebase's errors are the errors.
Result<session::SnapshotPtr, Error> apply_patch(const session::SnapshotPtr& snapshot,
                                                const std::optional<scene::ScenePatch>& patch);

}  // namespace lurafe::app::preview
