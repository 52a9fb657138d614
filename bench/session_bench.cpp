// Commit latency of the scene session on synthetic projects (50 entities and one page image per page),
// on tmpfs (/dev/shm) and on disk (the current folder), at 50, 300, 1000 and 3000 pages. Each commit of
// a one-field change is measured beside, in the same iteration, on the same bytes (the state file the
// commit wrote) in the same folder:
//   - the floor of the save's own design: a temporary file written, its fsync, the rename over a slot
//     file and the folder's fsync (what publishing a state file does, and nothing else);
//   - a plain write + fsync of a new file.
// The first commit after an open, which encodes every page, is measured in BM_FirstCommit. The open is
// measured in session_open_bench.cpp.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/hash.h"
#include "bench_memory.h"
#include "session_fixture.h"
#include "runtime/runtime.h"
#include "scene/state/edit.h"
#include "scene/state/scene_encoding.h"
#include "scene/stored/stored_state.h"
#include "session/scene_session.h"
#include "storage/blob_view.h"
#include "storage/state_file.h"

namespace {

using namespace lurafe;
using namespace lurafe::scene;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Per-phase samples in milliseconds, reported as p50 and p95 counters.
class Phases {
 public:
  void add(const std::string& phase, Clock::duration d) {
    samples_[phase].push_back(std::chrono::duration<double, std::milli>(d).count());
  }
  void report(benchmark::State& state) {
    for (auto& [phase, v] : samples_) {
      std::sort(v.begin(), v.end());
      state.counters[phase + "_p50_ms"] = v[v.size() / 2];
      state.counters[phase + "_p95_ms"] = v[std::min(v.size() - 1, v.size() * 95 / 100)];
    }
  }

 private:
  std::map<std::string, std::vector<double>> samples_;
};

fs::path root_for(int where) {
  const fs::path base = where == 0 ? fs::path("/dev/shm") : fs::current_path();
  return base / ("lurafe-session-bench-" + std::to_string(::getpid()));
}

runtime::Runtime& rt() { return lurafe::bench::session_runtime(); }

fs::path make_project(int pages, int where) {
  return lurafe::bench::make_session_project(root_for(where) / std::to_string(pages), pages);
}

ScenePatch relabel_first(const session::SceneSession& s, int n) {
  SceneEdit edit = s.current_snapshot()->edit();
  const EntityId page = s.current_snapshot()->state().page_order()[0];
  (void)edit.set_page(page, Page{"relabelled " + std::to_string(n), 1000, 1500});
  return *SceneEdit::finish(std::move(edit));
}

void write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

// Writes `bytes` to a new file in `folder` and flushes it, as `dd conv=fsync` would. Returns the time of
// the whole.
Clock::duration raw_write_fsync(const fs::path& folder, std::span<const std::uint8_t> bytes) {
  const fs::path path = folder / "raw-reference";
  ::unlink(path.c_str());
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  write_all(fd, bytes);
  ::fsync(fd);
  ::close(fd);
  return Clock::now() - start;
}

// The save's protocol and nothing else: a new temporary file written and flushed, renamed over the
// previous file of that name, then the folder flushed. Returns the time of the whole.
Clock::duration publish_reference(const fs::path& folder, std::span<const std::uint8_t> bytes) {
  const fs::path temp = folder / "publish-reference.tmp";
  const fs::path slot = folder / "publish-reference.luf";
  const auto start = Clock::now();
  const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  write_all(fd, bytes);
  ::fsync(fd);
  ::rename(temp.c_str(), slot.c_str());
  ::close(fd);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(dir);
  ::close(dir);
  return Clock::now() - start;
}

std::vector<std::uint8_t> read_whole(const fs::path& path) {
  std::vector<std::uint8_t> out(fs::file_size(path));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(done);
  return out;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// One commit of a one-field change (a page's label) through the session, and beside it in the same
// iteration the publish protocol and a raw write + fsync of the bytes the commit wrote, to the same
// folder. The counters:
//   commit_*_ms, publish_*_ms, raw_*_ms   the three, median and 95th percentile
//   vs_publish                 median commit / median publish (the target is at most 1.2)
//   vs_raw                     median commit / median raw write
//   phase_*_ms                 the commit's steps done one by one on another such change (same calls as
//                              the commit: carry the blob references over, encode, build the state file
//                              with its hash, stage, write missing blobs, then publishing split into
//                              write, fsync and rename + folder fsync); phase_other_ms is what the
//                              commit spends besides them (task hops, snapshot, undo entry), so the
//                              phases add up to commit_p50_ms
//   peak_MiB, grown_MiB        the case's peak resident memory (the open and its state included)
//
// A raw write is one journal commit (its fsync), while a state save needs two (the new file's fsync,
// then the rename over the slot and the folder's fsync): vs_raw stays above vs_publish by that second
// flush on disk. On tmpfs, where fsync is free, both references are a copy into the page cache, and
// the commit adds the hash of the payload and the hop to the blocking pool.
void BM_Commit(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const int where = static_cast<int>(state.range(1));
  const fs::path folder = make_project(pages, where);
  bench::PeakMemory memory;
  auto session = rt().block_on(session::SceneSession::open(folder));
  if (!session) {
    state.SkipWithError(session.error().message().c_str());
    return;
  }
  Phases phases;
  std::vector<double> commits, raws, publishes;
  std::map<std::string, std::vector<double>> steps;
  int n = 0;
  std::size_t file_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ScenePatch patch = relabel_first(*session, ++n);
    state.ResumeTiming();
    const auto start = Clock::now();
    auto out = rt().block_on(session->commit(std::move(patch)));
    const auto took = Clock::now() - start;
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      break;
    }
    state.PauseTiming();
    const std::vector<std::uint8_t> same =
        read_whole(folder / storage::slot_file_name(session->storage().persisted_slot().first));
    file_bytes = same.size();
    const auto publish = publish_reference(folder, same);
    const auto raw = raw_write_fsync(folder, same);
    if (n > 1) {  // the first commit after the open encodes every page: BM_FirstCommit
      commits.push_back(ms(took));
      raws.push_back(ms(raw));
      publishes.push_back(ms(publish));
      phases.add("commit", took);
      phases.add("publish", publish);
      phases.add("raw", raw);
    }

    // The commit's steps one by one, on another one-field change of the committed state.
    ScenePatch probe = relabel_first(*session, ++n);
    const auto& current = session->current_snapshot();
    // The counts of the committed state, as the session holds them (counted here, untimed).
    const BlobReferences counted = BlobReferences::count(current->state());
    const storage::BlobSnapshot& previous = session::storage_blobs(*current);
    const auto t0 = Clock::now();
    SceneState next = *probe.result();
    next.set_revision(current->revision().next());
    const auto shared = std::make_shared<const SceneState>(std::move(next));
    const std::optional<BlobReferences> refs = counted.apply(probe.operations());
    const auto t1 = Clock::now();
    const EncodedScene encoded = EncodedScene::of(*shared);
    const auto t2 = Clock::now();
    auto builder = storage::StateFileBuilder::begin(current->document(), shared->revision(), refs->ids(),
                                                    encoded.size());
    encoded.for_each_piece([&](std::span<const std::uint8_t> piece) { builder->append(piece); });
    storage::StateFileImage image = std::move(*builder).finish();
    const auto t3 = Clock::now();
    auto staged = storage::stage_blob_ids(previous, shared->revision(), image.state.scene, refs->ids(), {});
    const auto t4 = Clock::now();
    (void)storage::write_missing_blobs(folder, staged->view->set(), staged->view->pending(), previous.view->set().ids());
    const auto t5 = Clock::now();
    const fs::path temp = folder / "phase-state.tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    (void)!::write(fd, image.file.data(), image.file.size());
    const auto t6 = Clock::now();
    ::fsync(fd);
    const auto t7 = Clock::now();
    ::close(fd);
    ::rename(temp.c_str(), (folder / "phase-state.luf").c_str());  // over the previous one, like a slot
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dir);
    ::close(dir);
    const auto t8 = Clock::now();
    if (n > 2) {
      steps["blob_refs"].push_back(ms(t1 - t0));
      steps["encode"].push_back(ms(t2 - t1));
      steps["build_and_hash"].push_back(ms(t3 - t2));
      steps["stage"].push_back(ms(t4 - t3));
      steps["blob_checks"].push_back(ms(t5 - t4));
      steps["write"].push_back(ms(t6 - t5));
      steps["fsync"].push_back(ms(t7 - t6));
      steps["rename_dir_fsync"].push_back(ms(t8 - t7));
    }
    state.ResumeTiming();
  }
  phases.report(state);
  double sum = 0;
  for (auto& [name, v] : steps) {
    const double m = median(v);
    state.counters["phase_" + name + "_ms"] = m;
    sum += m;
  }
  state.counters["phase_other_ms"] = median(commits) - sum;
  state.counters["vs_publish"] = median(commits) / median(publishes);
  state.counters["vs_raw"] = median(commits) / median(raws);
  state.counters["file_MB"] = static_cast<double>(file_bytes) / 1e6;
  memory.report(state);
  state.SetLabel(where == 0 ? "tmpfs" : "disk");
  session = unexpected(SceneError::invalid("closed"));
  fs::remove_all(folder);
}

void commit_sizes(benchmark::internal::Benchmark* b) {
  for (int where : {0, 1})
    for (int pages : {50, 300, 1000, 3000}) b->Args({pages, where});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Commit)->Apply(commit_sizes)->Iterations(21);

// The first commit after an open, which encodes every page (in parallel on the compute pool), beside a
// warm commit of the same kind on the same session and the publish protocol on its bytes, each
// iteration on a freshly opened session. The counters:
//   cold_ms, warm_ms, publish_ms   medians
//   cold_vs_warm                   the target is at most 2 at 1000 pages
//   cold_vs_publish, warm_vs_publish
void BM_FirstCommit(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const int where = static_cast<int>(state.range(1));
  const fs::path folder = make_project(pages, where);
  bench::PeakMemory memory;
  std::vector<double> colds, warms, publishes;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto session = rt().block_on(session::SceneSession::open(folder));
    if (!session) {
      state.SkipWithError(session.error().message().c_str());
      break;
    }
    ScenePatch first = relabel_first(*session, ++n);
    state.ResumeTiming();
    const auto start = Clock::now();
    auto cold = rt().block_on(session->commit(std::move(first)));
    const auto cold_took = Clock::now() - start;
    state.PauseTiming();
    ScenePatch second = relabel_first(*session, ++n);
    const auto warm_start = Clock::now();
    auto warm = rt().block_on(session->commit(std::move(second)));
    const auto warm_took = Clock::now() - warm_start;
    if (!cold || !warm) {
      state.SkipWithError("commit failed");
      break;
    }
    const std::vector<std::uint8_t> same =
        read_whole(folder / storage::slot_file_name(session->storage().persisted_slot().first));
    publishes.push_back(ms(publish_reference(folder, same)));
    colds.push_back(ms(cold_took));
    warms.push_back(ms(warm_took));
    session = unexpected(SceneError::invalid("closed"));
    state.ResumeTiming();
  }
  const double cold = median(colds), warm = median(warms), publish = median(publishes);
  state.counters["cold_ms"] = cold;
  state.counters["warm_ms"] = warm;
  state.counters["publish_ms"] = publish;
  state.counters["cold_vs_warm"] = cold / warm;
  state.counters["cold_vs_publish"] = cold / publish;
  state.counters["warm_vs_publish"] = warm / publish;
  memory.report(state);
  state.SetLabel(where == 0 ? "tmpfs" : "disk");
  fs::remove_all(folder);
}

BENCHMARK(BM_FirstCommit)->Apply(commit_sizes)->Iterations(9);

// The project folders' roots go when the program ends, also after a failed case.
struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    for (int where : {0, 1}) fs::remove_all(root_for(where), ec);
  }
} cleanup;

}  // namespace
