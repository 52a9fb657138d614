// SceneSession: an open project as the rest of the application edits it. It owns the project's storage
// session (and with it the project lock), holds the snapshot of the latest revision, and remembers how
// to undo every revision committed through it. Every change enters through `commit`, which is also the
// save: a commit that returns has its revision on disk.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "log/log.h"
#include "runtime/task.h"
#include "scene/state/changes.h"
#include "scene/state/patch.h"
#include "scene/state/scene_encoding.h"
#include "scene/state/snapshot.h"
#include "storage/session.h"

namespace lurafe::session {

using record::BlobId;
using record::DocumentId;
using record::EntityId;
using record::Revision;

inline constexpr std::string_view kLogTarget = "lurafe_scene::session";

using SnapshotPtr = std::shared_ptr<const scene::SceneSnapshot>;

// How to take one committed revision back: the inverse of each of its operations, last first, and the
// blob view of the revision it replaced (kept alive while the entry exists).
struct UndoEntry {
  std::shared_ptr<const std::vector<scene::PatchOperation>> inverse;
  storage::BlobViewPtr kept_view;
};

struct CommitOutcome {
  scene::SceneChanges changes;
  SnapshotPtr snapshot;  // the session's new current snapshot
  Revision before;       // equal to `revision` when the patch changed nothing
  Revision revision;
};

// The storage half of a scene snapshot made by a session (its encoded scene and blob view).
const storage::BlobSnapshot& storage_blobs(const scene::SceneSnapshot& snapshot);
// The scene-side form of a storage snapshot: the blob set answers from the view.
scene::BlobSnapshot scene_blobs(storage::BlobSnapshot blobs);

// The steps of one open in milliseconds, measured where each ran; each starts where the one before it
// ended, so `sum()` is the whole open less the moment it takes to return.
struct OpenTimings {
  storage::OpenSteps storage;  // the project lock, the state files, the blob files, the hops to the pool
  double attach_ms = 0;        // the blob view the first snapshot is made over
  double decode_ms = 0;        // the scene record decoded into its stored form
  double rebuild_ms = 0;       // the scene state built from the stored form, the stored form let go
  double validate_ms = 0;      // the whole-state check that ends the rebuild
  double snapshot_ms = 0;      // the first snapshot and the session made
  double total_ms = 0;         // the whole open, from its start until it returns

  double sum() const noexcept {
    return storage.sum() + attach_ms + decode_ms + rebuild_ms + validate_ms + snapshot_ms;
  }
};

class SceneSession {
 public:
  // An existing project folder (writes nothing). With `timings`, the open's steps are timed into it.
  static runtime::Task<scene::SceneResult<SceneSession>> open(std::filesystem::path folder,
                                                              OpenTimings* timings = nullptr);
  // A new project at revision 0: the folder and its `blobs` folder, `project.lock`, `state-a.luf`.
  static runtime::Task<scene::SceneResult<SceneSession>> create(std::filesystem::path folder);

  SceneSession(SceneSession&&) noexcept = default;
  SceneSession& operator=(SceneSession&&) noexcept = default;
  SceneSession(const SceneSession&) = delete;
  SceneSession& operator=(const SceneSession&) = delete;

  // Needs exclusive access for its whole run (the caller holds the project's lock).
  runtime::Task<scene::SceneResult<CommitOutcome>> commit(scene::ScenePatch patch,
                                                          const log::Span* parent = nullptr);
  // Commits the combined inverse of the given revisions (any order, duplicates allowed) as one revision.
  runtime::Task<scene::SceneResult<CommitOutcome>> undo_many(std::vector<Revision> revisions);
  // The patch `undo_many` commits: the inverses newest revision first, applied to the current scene.
  scene::SceneResult<scene::ScenePatch> undo_patch(std::vector<Revision> revisions) const;

  const SnapshotPtr& current_snapshot() const noexcept { return current_; }
  Revision revision() const noexcept { return current_->revision(); }
  const DocumentId& document() const noexcept { return current_->document(); }
  const storage::StorageSession& storage() const noexcept { return *storage_; }
  const std::map<Revision, UndoEntry>& undo_entries() const noexcept { return undo_entries_; }

 private:
  SceneSession(storage::StorageSessionPtr storage, SnapshotPtr current)
      : storage_(std::move(storage)), current_(std::move(current)) {}

  storage::StorageSessionPtr storage_;
  SnapshotPtr current_;
  // The blob references of the current state; counted at the first commit after an open, then carried
  // over from commit to commit through the patches' operations.
  std::shared_ptr<const scene::BlobReferences> blob_refs_;
  std::map<Revision, UndoEntry> undo_entries_;
};

}  // namespace lurafe::session
