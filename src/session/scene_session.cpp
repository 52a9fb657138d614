// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "session/scene_session.h"

#include <fmt/format.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "runtime/pool.h"
#include "scene/state/rebuild_steps.h"
#include "scene/stored/stored_state.h"

namespace lurafe::session {
namespace fs = std::filesystem;
using scene::SceneError;
using scene::SceneResult;

namespace {

class ViewBlobSet final : public scene::BlobSet {
 public:
  explicit ViewBlobSet(storage::BlobViewPtr view) : view_(std::move(view)) {}
  bool contains(const BlobId& id) const override { return view_ && view_->contains(id); }

 private:
  storage::BlobViewPtr view_;
};

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Below this many pages to encode, the hop to the compute pool costs more than it saves.
constexpr std::size_t kParallelEncodePages = 16;

// The page records of `state` whose saved form is not cached yet: every page at the first commit after
// an open, else the pages the commit changed.
std::vector<const scene::PageRecord*> uncached_pages(const scene::SceneState& state) {
  std::vector<const scene::PageRecord*> out;
  for (const EntityId& page : state.page_order()) {
    auto rec = state.page_record(page);
    if (!rec) panic("ordered page exists");
    if (!(*rec)->encoded.get()) out.push_back(*rec);
  }
  return out;
}

SceneResult<SnapshotPtr> pair(std::shared_ptr<const scene::SceneState> state, storage::BlobSnapshot blobs) {
  auto snapshot = scene::SceneSnapshot::create(std::move(state), scene_blobs(std::move(blobs)));
  if (!snapshot) return unexpected(std::move(snapshot).error());
  return std::make_shared<const scene::SceneSnapshot>(std::move(snapshot).value());
}

}  // namespace

const storage::BlobSnapshot& storage_blobs(const scene::SceneSnapshot& snapshot) {
  const auto* blobs = static_cast<const storage::BlobSnapshot*>(snapshot.blobs().handle.get());
  if (!blobs) panic("snapshot was not made by a scene session");
  return *blobs;
}

scene::BlobSnapshot scene_blobs(storage::BlobSnapshot blobs) {
  scene::BlobSnapshot out;
  out.blobs = std::make_shared<ViewBlobSet>(blobs.view);
  out.document = blobs.document;
  out.revision = blobs.revision;
  out.handle = std::make_shared<const storage::BlobSnapshot>(std::move(blobs));
  return out;
}

runtime::Task<SceneResult<SceneSession>> SceneSession::open(fs::path folder, OpenTimings* timings) {
  const Clock::time_point start = Clock::now();
  const std::string path = utf8::lossy(folder.string());
  log::Span span = log::Span::detached(log::Level::Info, kLogTarget, "open", {{"path", path}});
  storage::OpenSteps* steps = timings ? &timings->storage : nullptr;
  auto storage = co_await storage::StorageSession::open_task(folder, &span, steps);
  if (!storage) co_return unexpected(SceneError::storage(std::move(storage).error()));
  // Everything below runs on this task; a failure drops the storage session and so the lock.
  // With timings, the time before the storage job (the span) counts as its queueing.
  Clock::time_point mark = Clock::now();
  if (timings) steps->queue_ms += ms_between(start, mark) - steps->sum();
  const auto lap = [&](double* into) {
    if (!timings) return;
    const Clock::time_point now = Clock::now();
    *into += ms_between(mark, now);
    mark = now;
  };
  auto blobs = (*storage)->load_blob_set();
  if (!blobs) co_return unexpected(SceneError::storage(std::move(blobs).error()));
  lap(timings ? &timings->attach_ms : nullptr);
  auto stored = scene::StoredState::decode_shared(blobs->scene);
  if (!stored) co_return unexpected(SceneError::codec(std::move(stored).error()));
  lap(timings ? &timings->decode_ms : nullptr);
  // The rebuild ends with the whole-state check, so a state that breaks an invariant never gets here.
  scene::RebuildSteps rebuild;
  std::optional<scene::RebuildStepsScope> scope;
  if (timings) scope.emplace(rebuild);
  auto state = scene::SceneState::from_stored(blobs->document, blobs->revision, std::move(stored).value());
  scope.reset();
  if (timings) {
    timings->validate_ms += rebuild.validate_ms;
    mark += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(rebuild.validate_ms));
    lap(&timings->rebuild_ms);
  }
  if (!state) co_return unexpected(std::move(state).error());
  auto snapshot = pair(std::make_shared<const scene::SceneState>(std::move(state).value()), std::move(blobs).value());
  if (!snapshot) co_return unexpected(std::move(snapshot).error());
  SceneSession session(std::move(storage).value(), std::move(snapshot).value());
  if (timings) {
    lap(&timings->snapshot_ms);
    timings->total_ms = ms_between(start, Clock::now());
  }
  co_return session;
}

runtime::Task<SceneResult<SceneSession>> SceneSession::create(fs::path folder) {
  const std::string path = utf8::lossy(folder.string());
  log::Span span = log::Span::detached(log::Level::Info, kLogTarget, "create", {{"path", path}});
  const DocumentId document = DocumentId::generate();
  auto empty = std::make_shared<const scene::SceneState>(scene::SceneState::empty(document));
  auto encoded = scene::encode_scene_state(*empty);
  if (!encoded) co_return unexpected(std::move(encoded).error());
  auto storage = co_await storage::StorageSession::create_task(folder, document,
                                                               Bytes::from_vector(std::move(encoded).value()), &span);
  if (!storage) co_return unexpected(SceneError::storage(std::move(storage).error()));
  auto blobs = (*storage)->load_blob_set();
  if (!blobs) co_return unexpected(SceneError::storage(std::move(blobs).error()));
  auto snapshot = pair(std::move(empty), std::move(blobs).value());
  if (!snapshot) co_return unexpected(std::move(snapshot).error());
  SceneSession session(std::move(storage).value(), std::move(snapshot).value());
  session.blob_refs_ = std::make_shared<const scene::BlobReferences>();  // an empty scene names no blob
  co_return session;
}

runtime::Task<SceneResult<CommitOutcome>> SceneSession::commit(scene::ScenePatch patch, const log::Span* parent) {
  const std::string project = document().to_string();
  const std::uint64_t base_value = patch.base_revision().value();
  log::Fields fields = {{"project", project}, {"base", base_value}};
  log::Span span = parent ? parent->child(log::Level::Info, kLogTarget, "commit", fields)
                          : log::Span::detached(log::Level::Info, kLogTarget, "commit", fields);

  const SnapshotPtr current = current_;
  const Revision revision = current->revision();
  if (patch.document() != current->document())
    co_return unexpected(SceneError::invalid("patch belongs to another project"));
  if (patch.base_revision() != revision)
    co_return unexpected(SceneError::storage(storage::StorageError::revision_conflict(revision, patch.base_revision())));
  // The same number is not enough: the patch must have been made from this very state.
  if (patch.base().get() != current->shared_state().get())
    co_return unexpected(SceneError::storage(storage::StorageError::revision_conflict(revision, revision)));

  if (patch.operations().empty()) {
    scene::SceneChanges changes;
    changes.from_revision = revision;
    changes.to_revision = revision;
    co_return CommitOutcome{std::move(changes), current, revision, revision};
  }
  if (revision.value() == std::numeric_limits<std::uint64_t>::max())
    co_return unexpected(SceneError::invalid("project revision overflow"));
  const Revision next = revision.next();

  const std::span<const scene::PatchOperation> operations = patch.operations();
  scene::SceneState next_state = *patch.result();  // shares every persistent map with the patch's result
  next_state.set_revision(next);
  const auto state = std::make_shared<const scene::SceneState>(std::move(next_state));

  // Many pages to encode (the first commit after an open encodes them all): their saved forms are made
  // on the compute pool at once, a page per job, into the cells the encoding below reads them from;
  // beside them, the first commit counts the blob references of the current state.
  // Only the first commit after an open, or one of many operations, can leave that many pages to
  // encode: a small commit does not walk the page list for them.
  const std::vector<const scene::PageRecord*> cold =
      !blob_refs_ || operations.size() >= kParallelEncodePages ? uncached_pages(*state)
                                                               : std::vector<const scene::PageRecord*>();
  if (cold.size() >= kParallelEncodePages) {
    std::optional<scene::BlobReferences> counted;
    auto job = [&] {
      tbb::parallel_invoke(
          [&] {
            if (!blob_refs_) counted = scene::BlobReferences::count(current->state());
          },
          [&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cold.size()),
                              [&](const tbb::blocked_range<std::size_t>& range) {
                                for (std::size_t i = range.begin(); i != range.end(); ++i)
                                  (void)cold[i]->encoded.get_or_init([&] { return scene::encode_page_part(*cold[i]); });
                              });
          });
    };
    co_await runtime::compute(std::move(job));
    if (counted) blob_refs_ = std::make_shared<const scene::BlobReferences>(std::move(*counted));
  }

  // The referenced blobs follow from the current ones and the operations; only a count that does not
  // add up (operations that are not the result's) costs a walk of the new state.
  if (!blob_refs_) blob_refs_ = std::make_shared<const scene::BlobReferences>(scene::BlobReferences::count(current->state()));
  std::optional<scene::BlobReferences> refs = blob_refs_->apply(operations);
  if (!refs) {
    log::warn(kLogTarget, "blob references recounted", {{"project", project}});
    refs = scene::BlobReferences::count(*state);
  }

  std::vector<std::pair<BlobId, Bytes>> added;
  added.reserve(patch.blobs().size());
  for (const scene::PendingBlob& b : patch.blobs()) added.emplace_back(b.id, b.bytes);
  const storage::BlobSnapshot& previous = storage_blobs(*current);
  auto staged = storage::stage_blob_ids(previous, next, Bytes(), refs->ids(), std::move(added));
  if (!staged) co_return unexpected(SceneError::storage(std::move(staged).error()));

  // The state file in one buffer: unchanged pages are copied from their cached parts, and the payload
  // is hashed as it is copied.
  const scene::EncodedScene encoded = scene::EncodedScene::of(*state);
  auto builder = storage::StateFileBuilder::begin(current->document(), next, refs->ids(), encoded.size());
  if (!builder) co_return unexpected(SceneError::storage(std::move(builder).error()));
  encoded.for_each_piece([&](std::span<const std::uint8_t> piece) { builder->append(piece); });
  storage::StateFileImage image = std::move(*builder).finish();
  staged->scene = image.state.scene;

  auto saved = co_await storage_->save(*staged, std::move(image), &span);
  if (!saved) co_return unexpected(SceneError::storage(std::move(saved).error()));

  UndoEntry entry{std::make_shared<const std::vector<scene::PatchOperation>>(scene::inverse(operations)),
                  previous.view};
  auto snapshot = pair(state, std::move(saved).value());
  if (!snapshot) co_return unexpected(std::move(snapshot).error());
  blob_refs_ = std::make_shared<const scene::BlobReferences>(std::move(*refs));
  undo_entries_.insert_or_assign(next, std::move(entry));
  scene::SceneChanges changes = scene::SceneChanges::from_operations(patch.base_revision(), next, operations);
  current_ = *snapshot;
  co_return CommitOutcome{std::move(changes), std::move(snapshot).value(), revision, next};
}

SceneResult<scene::ScenePatch> SceneSession::undo_patch(std::vector<Revision> revisions) const {
  std::sort(revisions.begin(), revisions.end(), std::greater<>());
  revisions.erase(std::unique(revisions.begin(), revisions.end()), revisions.end());
  if (revisions.empty()) return unexpected(SceneError::invalid("undo requires at least one revision"));

  std::vector<scene::PatchOperation> combined;
  for (const Revision& r : revisions) {
    auto it = undo_entries_.find(r);
    if (it == undo_entries_.end())
      return unexpected(SceneError::invalid(fmt::format("revision {} is not undoable in this session", r.value())));
    combined.insert(combined.end(), it->second.inverse->begin(), it->second.inverse->end());
  }
  scene::SceneState result = LURAFE_TRY(scene::ScenePatch::apply(current_->state(), combined));
  std::string label = revisions.size() == 1 ? fmt::format("Undo revision {}", revisions.front().value())
                                            : fmt::format("Undo {} revisions", revisions.size());
  return scene::ScenePatch::create(current_->shared_state(), std::move(result), {}, std::move(combined), {},
                                   std::move(label));
}

runtime::Task<SceneResult<CommitOutcome>> SceneSession::undo_many(std::vector<Revision> revisions) {
  log::Span span = log::Span::detached(log::Level::Info, kLogTarget, "undo_many");
  auto patch = undo_patch(std::move(revisions));
  if (!patch) co_return unexpected(std::move(patch).error());
  co_return co_await commit(std::move(patch).value(), &span);
}

}  // namespace lurafe::session
