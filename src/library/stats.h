// The shelf's numbers of a project computed from its scene, and the summary that a closing project
// leaves in its folder so that the next listing need not open it.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "base/result.h"
#include "library/summary.h"
#include "runtime/task.h"
#include "scene/state/snapshot.h"
#include "session/open_project.h"

namespace lurafe::shelf {

// Blocking (it walks the whole folder for `bytes`): page summaries for the first edition and for every
// edition, the glossary, the folder's size, the cover page and the webtoon mark. Fails with the first
// page summary or project record that cannot be read.
Result<Stats, Error> compute_stats(const scene::SceneSnapshot& snapshot, const std::filesystem::path& folder);

// The glossary the project's story context names, none when there is none or it cannot be read.
std::optional<std::string> story_glossary(const scene::SceneSnapshot& snapshot);

}  // namespace lurafe::shelf

namespace lurafe::project {

inline constexpr std::string_view kProjectLogTarget = "lurafe_app::commands::project";

// Takes over the closing project: computes its numbers from its last snapshot, ends the project (its
// sessions and its lock) before anything is written, then stores the numbers as current. Never fails;
// a computation that fails is logged as "could not summarize a project". File work runs on the blocking
// pool.
runtime::Task<void> summarize_project(std::filesystem::path library_root, session::OpenProject project);

}  // namespace lurafe::project
