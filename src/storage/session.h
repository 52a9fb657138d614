// An open project folder: holds the project lock, knows which state file holds the current state, and
// saves each new revision into the other slot together with the blobs it adds.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "log/log.h"
#include "runtime/sync.h"
#include "runtime/task.h"
#include "storage/blob_view.h"
#include "storage/state_file.h"

namespace lurafe::storage {

inline constexpr std::string_view kSessionLogTarget = "lurafe_storage::session";

// The steps of one open in milliseconds, as the open measured them where they ran. Each starts where the
// one before it ended, so together they are the whole open.
struct OpenSteps {
  double queue_ms = 0;        // from the task's start until the blocking pool runs the job
  double lock_ms = 0;         // the folder test and the project lock
  double leftovers_ms = 0;    // temporaries of a writer that died, looked for and removed
  double state_files_ms = 0;  // both state files read, their lengths and digests checked, records decoded
  double blob_check_ms = 0;   // the blob files of the adopted state tested
  double adopt_ms = 0;        // the session made around the adopted state
  double resume_ms = 0;       // from the job's end until the awaiting task runs again

  double sum() const noexcept {
    return queue_ms + lock_ms + leftovers_ms + state_files_ms + blob_check_ms + adopt_ms + resume_ms;
  }
};

class StorageSession : public std::enable_shared_from_this<StorageSession> {
 public:
  // Blocking. Adopts the newest readable slot whose blob files all exist. With `steps`, each step's time
  // is written there.
  static StorageResult<std::shared_ptr<StorageSession>> open(const std::filesystem::path& folder,
                                                             OpenSteps* steps = nullptr);
  // Blocking. A new project at revision 0 in slot A.
  static StorageResult<std::shared_ptr<StorageSession>> create(const std::filesystem::path& folder,
                                                               DocumentId document, Bytes scene);
  // The same on the blocking pool, inside the "open" / "create" spans (children of `parent` when given,
  // since a coroutine cannot keep a span entered across its suspension).
  static runtime::Task<StorageResult<std::shared_ptr<StorageSession>>> open_task(
      std::filesystem::path folder, const log::Span* parent = nullptr, OpenSteps* steps = nullptr);
  static runtime::Task<StorageResult<std::shared_ptr<StorageSession>>> create_task(
      std::filesystem::path folder, DocumentId document, Bytes scene, const log::Span* parent = nullptr);

  // The snapshot of the persisted state. Its blob files are not tested again: the open tested them
  // before adopting the state, and a save writes them before publishing its state.
  StorageResult<BlobSnapshot> load_blob_set() const;
  DocumentId document_id() const;
  const std::filesystem::path& folder() const noexcept { return folder_; }
  const ProjectHandle& handle() const noexcept { return handle_; }
  // Which slot holds the persisted state, and its revision.
  std::pair<StateSlot, Revision> persisted_slot() const;

  // Saves a snapshot derived from the persisted one; serialised with other saves of this session.
  runtime::Task<StorageResult<BlobSnapshot>> save(const BlobSnapshot& snapshot, const log::Span* parent = nullptr);
  // The same with the state file already built (see StateFileBuilder): its document, revision, blob
  // list and scene must be the snapshot's.
  runtime::Task<StorageResult<BlobSnapshot>> save(const BlobSnapshot& snapshot, StateFileImage image,
                                                  const log::Span* parent = nullptr);
  // The blocking part of a save: missing blobs first, then the state file of the target slot.
  static StorageResult<StoredState> save_blocking(const std::filesystem::path& folder, const BlobView& view,
                                                  DocumentId document, Revision revision, Bytes scene,
                                                  StateSlot target);
  static StorageResult<StoredState> save_image_blocking(const std::filesystem::path& folder, const BlobView& view,
                                                        std::span<const BlobId> present, StateFileImage image,
                                                        StateSlot target);

  StorageSession(std::filesystem::path folder, ProjectHandle handle, std::shared_ptr<const StoredState> state,
                 StateSlot slot);

 private:
  runtime::Task<StorageResult<BlobSnapshot>> save_with(const BlobSnapshot& snapshot, std::optional<StateFileImage> image,
                                                       const log::Span* parent);

  std::filesystem::path folder_;
  ProjectHandle handle_;
  mutable std::shared_mutex persisted_mutex_;
  std::shared_ptr<const StoredState> persisted_;
  StateSlot persisted_slot_;
  runtime::AsyncMutex save_lock_;
};

using StorageSessionPtr = std::shared_ptr<StorageSession>;

}  // namespace lurafe::storage
