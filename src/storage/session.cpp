/*
 * Opens, creates and saves a project folder on top of the blob layer. open and create are blocking
 * calls; open_task and create_task run them on the blocking pool inside log spans. The session
 * keeps the persisted state and its slot behind a shared mutex, and readers copy the shared_ptr
 * under that mutex and work on the copy. Each save holds save_lock_ and checks that its revision
 * is newer than the persisted one. It then writes the missing blobs and the other slot's state
 * file on the pool, and only after that swaps in the new state and slot.
 */
#include "storage/session.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "base/panic.h"
#include "base/utf8.h"
#include "log/log.h"
#include "runtime/pool.h"

namespace lurafe::storage {
namespace fs = std::filesystem;

namespace {

// Builds an Info-level span under kSessionLogTarget: a child of parent when one is given,
// otherwise one from Span::detached.
log::Span session_span(const log::Span* parent, std::string_view name, log::Fields fields) {
  if (parent) return parent->child(log::Level::Info, kSessionLogTarget, name, fields);
  return log::Span::detached(log::Level::Info, kSessionLogTarget, name, fields);
}

// Wraps the text of an exception thrown by a blocking job as a task error, with the context
// outermost, for example "project open task failed" around e.what().
StorageError join_failure(std::string_view context, const std::exception& e) {
  return StorageError::task(Error(std::string(context), Error(e.what())));
}

// stat follows symlinks, so a link to a folder counts as a folder; a missing path or a regular
// file gives false.
bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Temporaries of writers that died mid-write (a killed process, a full disk): only the lock holder
// may remove them, since no other writer of ours can be at work in the folder then.
void clear_leftovers(const fs::path& folder) {
  // Logs only when something was removed, with the count returned by remove_leftover_temporaries.
  if (const std::size_t removed = remove_leftover_temporaries(folder); removed > 0)
    log::info(kSessionLogTarget, "removed leftover temporary files",
              {{"path", utf8::lossy(folder.string())}, {"count", static_cast<std::uint64_t>(removed)}});
}

using Clock = std::chrono::steady_clock;

// Times consecutive steps: each mark ends the step that began at the previous one.
class StepClock {
 public:
  // Without steps the clock never reads the time, and every mark returns at once.
  explicit StepClock(OpenSteps* steps) : on_(steps != nullptr), last_(on_ ? Clock::now() : Clock::time_point()) {}
  void mark(double* into) {
    if (!on_) return;
    const Clock::time_point now = Clock::now();
    *into += std::chrono::duration<double, std::milli>(now - last_).count();
    last_ = now;
  }

 private:
  bool on_;
  Clock::time_point last_;
};

}  // namespace

StorageSession::StorageSession(fs::path folder, ProjectHandle handle, std::shared_ptr<const StoredState> state,
                               StateSlot slot)
    : folder_(std::move(folder)), handle_(std::move(handle)), persisted_(std::move(state)), persisted_slot_(slot) {}

StorageResult<StorageSessionPtr> StorageSession::open(const fs::path& folder, OpenSteps* steps) {
  // When steps is null nothing is ever written into unused, because every mark returns early; it
  // only gives `into` something to refer to.
  OpenSteps unused;
  OpenSteps& into = steps ? *steps : unused;
  StepClock clock(steps);
  // This test runs before acquire, so no project.lock is created in a missing path or beside a
  // plain file.
  if (!is_folder(folder)) return unexpected(StorageError::not_a_project());
  auto handle = ProjectHandle::acquire(folder);
  if (!handle) return unexpected(std::move(handle).error());
  // lock_ms covers both the folder test and the acquire, because the clock started at
  // construction.
  clock.mark(&into.lock_ms);
  clear_leftovers(folder);
  clock.mark(&into.leftovers_ms);

  struct Candidate {
    StoredState state;
    StateSlot slot;
  };
  std::vector<Candidate> candidates;
  std::optional<StorageError> first_failure;
  // Both slots are read. A failed read is logged and remembered but does not stop the other slot
  // from being read.
  for (StateSlot slot : {StateSlot::A, StateSlot::B}) {
    auto read = read_state_file(folder, slot);
    if (!read) {
      log::warn(kSessionLogTarget, "state file skipped",
                {{"slot", slot_file_name(slot)}, {"error", read.error().to_error().to_string()}});
      // Only the first failure is kept, so A's error wins over B's when both fail.
      if (!first_failure) first_failure = std::move(read).error();
      continue;
    }
    // An empty inner value is skipped without recording a failure; only states that were actually
    // read become candidates.
    if (*read) candidates.push_back({std::move(**read), slot});
  }
  // Newest revision first, with stable_sort keeping A ahead of B on a tie. Example: A at revision
  // 2 and B at 1 means A is tried first, and B only if A's blobs are incomplete.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.state.revision > b.state.revision; });
  clock.mark(&into.state_files_ms);
  for (Candidate& c : candidates) {
    const BlobSet set = BlobSet::from_ids(c.state.blobs);
    if (auto ok = check_blobs_exist(folder, set); !ok) {
      // An older revision whose blobs are complete is still a good state to open.
      log::warn(kSessionLogTarget, "state file skipped",
                {{"slot", slot_file_name(c.slot)},
                 {"revision", c.state.revision.value()},
                 {"error", ok.error().to_error().to_string()}});
      continue;
    }
    // Each mark measures from the previous one, so this also includes time spent checking the
    // candidates that were skipped.
    clock.mark(&into.blob_check_ms);
    // handle is moved out here; this runs at most once, because the return follows.
    auto session = std::make_shared<StorageSession>(folder, std::move(handle).value(),
                                                    std::make_shared<const StoredState>(std::move(c.state)), c.slot);
    clock.mark(&into.adopt_ms);
    return session;
  }
  // No state was adopted: the first read failure is reported, otherwise not_a_project. This covers
  // both files being absent, or readable states whose blobs were all incomplete.
  return unexpected(first_failure ? std::move(*first_failure) : StorageError::not_a_project());
}

StorageResult<StorageSessionPtr> StorageSession::create(const fs::path& folder, DocumentId document, Bytes scene) {
  std::error_code ec;
  // create_directories also creates the project folder itself, and folders that already exist are
  // not an error.
  fs::create_directories(folder / kBlobsFolderName, ec);
  if (ec) return unexpected(StorageError::io(record::IoError::from_errno(ec.value())));
  // An existing slot file refuses the create; ENOENT goes on; any other stat error is reported as
  // Io. All of this happens before the lock is taken.
  for (StateSlot slot : {StateSlot::A, StateSlot::B}) {
    struct stat st {};
    if (::stat((folder / slot_file_name(slot)).c_str(), &st) == 0)
      return unexpected(StorageError::invalid("project already contains a state"));
    if (errno != ENOENT) return unexpected(StorageError::io(record::IoError::from_errno(errno)));
  }
  auto handle = ProjectHandle::acquire(folder);
  if (!handle) return unexpected(std::move(handle).error());
  clear_leftovers(folder);
  // Revision 0 with no blobs is written to slot A, so the first save goes to B.
  auto state = std::make_shared<StoredState>();
  state->document = document;
  state->revision = Revision(0);
  state->scene = std::move(scene);
  // On failure the handle is destroyed on return, which releases the lock.
  if (auto ok = write_state_file(folder, StateSlot::A, *state); !ok) return unexpected(std::move(ok).error());
  return std::make_shared<StorageSession>(folder, std::move(handle).value(), std::move(state), StateSlot::A);
}

runtime::Task<StorageResult<StorageSessionPtr>> StorageSession::open_task(fs::path folder, const log::Span* parent,
                                                                          OpenSteps* steps) {
  // start is taken before the job is queued, so queue_ms is the wait for a pool thread.
  const Clock::time_point start = Clock::now();
  const std::string path = utf8::lossy(folder.string());
  log::Span span = session_span(parent, "open", {{"path", path}});
  Clock::time_point job_end;
  // Jobs are named locals: g++ 12 destroys lambda temporaries inside a co_await expression twice.
  auto job = [&folder, steps, start, &job_end] {
    if (steps) steps->queue_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    auto opened = open(folder, steps);
    // job_end is set on the pool thread and read after resumption to compute resume_ms.
    if (steps) job_end = Clock::now();
    return opened;
  };
  try {
    auto opened = co_await runtime::blocking(std::move(job));
    if (steps) steps->resume_ms += std::chrono::duration<double, std::milli>(Clock::now() - job_end).count();
    co_return opened;
  } catch (const std::exception& e) {
    co_return unexpected(join_failure("project open task failed", e));
  }
}

runtime::Task<StorageResult<StorageSessionPtr>> StorageSession::create_task(fs::path folder, DocumentId document,
                                                                            Bytes scene, const log::Span* parent) {
  const std::string path = utf8::lossy(folder.string());
  const std::string doc = document.to_string();
  log::Span span = session_span(parent, "create", {{"path", path}, {"document", doc}});
  // The job captures by reference and moves scene, which lives in the frame for the whole
  // co_await.
  auto job = [&] { return create(folder, document, std::move(scene)); };
  try {
    co_return co_await runtime::blocking(std::move(job));
  } catch (const std::exception& e) {
    co_return unexpected(join_failure("project creation task failed", e));
  }
}

StorageResult<BlobSnapshot> StorageSession::load_blob_set() const {
  std::shared_ptr<const StoredState> state;
  {
    // The pointer is copied under the shared lock and the lock is released; a save that swaps
    // persisted_ afterwards does not affect this copy.
    std::shared_lock lock(persisted_mutex_);
    state = persisted_;
  }
  // The persisted state's blob files were tested by the open that adopted it (or written by the save
  // that made it; a new project has none): the view is staged without testing them a second time.
  auto view = stage_blobs(handle_, BlobSet::from_ids(state->blobs), {});
  if (!view) return unexpected(std::move(view).error());
  return BlobSnapshot{state->scene, std::move(view).value(), state->document, state->revision};
}

DocumentId StorageSession::document_id() const {
  std::shared_lock lock(persisted_mutex_);
  return persisted_->document;
}

std::pair<StateSlot, Revision> StorageSession::persisted_slot() const {
  std::shared_lock lock(persisted_mutex_);
  // Slot and revision are read under one lock, so the pair always belongs to the same save.
  return {persisted_slot_, persisted_->revision};
}

StorageResult<StoredState> StorageSession::save_blocking(const fs::path& folder, const BlobView& view,
                                                         DocumentId document, Revision revision, Bytes scene,
                                                         StateSlot target) {
  // Blobs come first, so a published state file never names a blob file that has not been written;
  // a crash here leaves the old state files untouched.
  if (auto ok = write_missing_blobs(folder, view.set(), view.pending()); !ok) return unexpected(std::move(ok).error());
  StoredState state;
  state.document = document;
  state.revision = revision;
  state.blobs = view.set().ids();
  state.scene = std::move(scene);
  // The target is the slot not holding the current state, so a failure here leaves the current
  // state file intact.
  if (auto ok = write_state_file(folder, target, state); !ok) return unexpected(std::move(ok).error());
  return state;
}

StorageResult<StoredState> StorageSession::save_image_blocking(const fs::path& folder, const BlobView& view,
                                                               std::span<const BlobId> present, StateFileImage image,
                                                               StateSlot target) {
  // present lists the persisted state's ids, which are not tested again; the remaining ids are
  // checked in order.
  if (auto ok = write_missing_blobs(folder, view.set(), view.pending(), present); !ok)
    return unexpected(std::move(ok).error());
  // The image's bytes are published as they are, and image.state becomes the returned state.
  if (auto ok = publish_file(folder / slot_file_name(target), image.file.span()); !ok)
    return unexpected(std::move(ok).error());
  return std::move(image.state);
}

runtime::Task<StorageResult<BlobSnapshot>> StorageSession::save(const BlobSnapshot& snapshot, const log::Span* parent) {
  return save_with(snapshot, std::nullopt, parent);
}

runtime::Task<StorageResult<BlobSnapshot>> StorageSession::save(const BlobSnapshot& snapshot, StateFileImage image,
                                                                const log::Span* parent) {
  // The scene must be the same buffer (same data pointer and size), not merely equal contents. A
  // mismatch is a caller's error, so it panics instead of returning a result.
  const StoredState& s = image.state;
  if (s.document != snapshot.document || s.revision != snapshot.revision || !snapshot.view ||
      s.blobs != snapshot.view->set().ids() || s.scene.data() != snapshot.scene.data() ||
      s.scene.size() != snapshot.scene.size())
    panic("state file image does not belong to the snapshot");
  return save_with(snapshot, std::move(image), parent);
}

runtime::Task<StorageResult<BlobSnapshot>> StorageSession::save_with(const BlobSnapshot& snapshot,
                                                                     std::optional<StateFileImage> image,
                                                                     const log::Span* parent) {
  const std::string doc = snapshot.document.to_string();
  log::Span span = session_span(parent, "save", {{"document", doc}, {"revision", snapshot.revision.value()}});
  // The document and handle are checked before the save lock, so these refusals never wait behind
  // another save.
  const DocumentId mine = document_id();
  if (snapshot.document != mine) co_return unexpected(StorageError::document_mismatch(snapshot.document, mine));
  // same_as compares lock acquisitions, so a view staged on another session is refused even if it
  // names this folder.
  if (!snapshot.view || !snapshot.view->handle().same_as(handle_))
    co_return unexpected(StorageError::invalid("state blobs belong to another session"));

  // The guard is held until the coroutine returns, and save_with is the only writer of persisted_,
  // so current stays the persisted state until the swap below.
  auto guard = co_await save_lock_.lock();
  std::shared_ptr<const StoredState> current;
  StateSlot slot;
  {
    std::shared_lock lock(persisted_mutex_);
    current = persisted_;
    slot = persisted_slot_;
  }
  // Example: persisted 7 and a snapshot of 6 give conflict(7, 6). When 6 and 7 race, 7 lands, and
  // 6 lands before it or is refused.
  if (!(snapshot.revision > current->revision))
    co_return unexpected(StorageError::revision_conflict(current->revision, snapshot.revision));
  const StateSlot target = other_slot(slot);

  // A placeholder error that the job's result always overwrites.
  StorageResult<StoredState> written = unexpected(StorageError());
  auto job = [&] {
    // The persisted state's blobs were checked by the open or written by the save that made it.
    if (image) return save_image_blocking(folder_, *snapshot.view, current->blobs, std::move(*image), target);
    return save_blocking(folder_, *snapshot.view, snapshot.document, snapshot.revision, snapshot.scene, target);
  };
  try {
    written = co_await runtime::blocking(std::move(job));
  } catch (const std::exception& e) {
    co_return unexpected(join_failure("project save task failed", e));
  }
  // On failure the persisted state and slot are unchanged, so the next save targets the same slot
  // again.
  if (!written) co_return unexpected(std::move(written).error());
  {
    // The unique lock covers only the swap; readers see either the old pair or the new pair, never
    // a mix.
    std::unique_lock lock(persisted_mutex_);
    persisted_ = std::make_shared<const StoredState>(std::move(written).value());
    persisted_slot_ = target;
  }
  // The new view has no pending bytes, because every blob of the set is now on disk.
  auto view = stage_blobs(handle_, snapshot.view->set(), {});
  if (!view) co_return unexpected(std::move(view).error());
  co_return BlobSnapshot{snapshot.scene, std::move(view).value(), snapshot.document, snapshot.revision};
}

}  // namespace lurafe::storage
