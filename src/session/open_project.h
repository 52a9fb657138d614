// OpenProject: the project the reader has open, as the current-project state holds it: its name, the
// edition being translated into, a copy of the page order, the active page, the undo and redo steps of
// this session, and the scene session itself. Every operation here runs under the current-project lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "runtime/task.h"
#include "scene/stored/origin.h"
#include "session/languages.h"
#include "session/scene_edits.h"
#include "session/scene_session.h"

namespace lurafe::session {

// The revisions one change of the reader, or one job, made; undone and redone together. Never empty.
using UndoStep = std::vector<Revision>;

class OpenProject {
 public:
  OpenProject(SceneSession session, std::string name);

  std::string name;
  scene::LanguageTag edition;
  std::vector<EntityId> page_order;
  std::vector<UndoStep> undo_steps;  // oldest first
  std::vector<UndoStep> redo_steps;  // oldest first
  SceneSession session;
  std::optional<EntityId> active_page;

  // The project's own folder, which it was opened from (the name alone may fit several folders).
  const std::filesystem::path& folder() const noexcept { return session.storage().folder(); }

  bool can_undo() const noexcept { return !undo_steps.empty(); }
  bool can_redo() const noexcept { return !redo_steps.empty(); }

  // An empty list is dropped (and leaves the redo steps alone); any other becomes the newest undo step
  // and empties the redo steps.
  void record_undo_step(UndoStep revisions);
  // The outcome's revision as one step, unless the commit made no revision.
  void record_current_revision(const CommitOutcome& outcome);
  // Joins a job's revisions to the step that holds `anchor` when that is the newest step.
  void extend_undo_step(Revision anchor, UndoStep revisions);
  // Only pages of the current snapshot; refreshes the page order.
  scene::SceneResult<void> set_active_page(const EntityId& page);
  // After a commit that may have removed pages: the next surviving page after the removed active one,
  // else the one before it, else the first page.
  void repair_active_page();

  // Commits and saves through the session; a scene error becomes the command error with its causes.
  runtime::Task<Result<CommitOutcome, Error>> commit_patch(scene::ScenePatch patch);
  // Resolves every update's line first (the first failure commits nothing), then commits
  // `patch::set_typography`. Records no undo step.
  runtime::Task<Result<CommitOutcome, Error>> set_typography(std::vector<TypographyUpdate> updates);
  // Commits `patch::set_visibility` of the layers. Records no undo step.
  runtime::Task<Result<CommitOutcome, Error>> set_visibility(std::vector<EntityId> layers, std::optional<bool> visible,
                                                             std::optional<float> opacity);
};

namespace edition {
// Makes `tag` the open edition when the project has it (exact bytes).
Result<void, Error> ensure_exists(OpenProject& project, std::string_view tag);
}  // namespace edition

}  // namespace lurafe::session

namespace lurafe::project {
using session::OpenProject;

// The editions list of the project component, in the order they were made; empty when it is absent or
// cannot be read.
std::vector<scene::LanguageTag> editions(const scene::SceneSnapshot& snapshot);
// The first edition when it is one of the target tags, else "en". Never fails.
scene::LanguageTag default_edition(const scene::SceneSnapshot& snapshot);
// The stored source language when it is one of the source languages; "ja" in every other case (no
// record, no source, an unreadable record).
std::string source_language(const scene::SceneSnapshot& snapshot);

// The project of that name in the library folder: opened from the folder the name leads to
// (`find_folder`), or made new at revision 0. A new project is refused while another folder already
// holds that name in another letter case.
runtime::Task<Result<OpenProject, Error>> open_session(std::filesystem::path library, std::string name);
// The project in that folder, known by `name`.
runtime::Task<Result<OpenProject, Error>> open_session_at(std::filesystem::path folder, std::string name);
runtime::Task<Result<OpenProject, Error>> create_session(std::filesystem::path library, std::string name);

}  // namespace lurafe::project
