// Commit latency of the scene session on synthetic projects (50 entities and one page image per page),
// on tmpfs (/dev/shm) and on disk (the current folder). A commit of a one-field change is measured beside
// a raw write + fsync of the same number of bytes in the same run, at 50, 300, 1000 and 3000 pages, with
// its steps timed one by one. The open is measured in session_open_bench.cpp.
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

// Writes `bytes` to a new file in `folder` and flushes it, as `dd conv=fsync` would: the reference a
// commit is measured against. Returns the time of the whole.
Clock::duration raw_write_fsync(const fs::path& folder, std::span<const std::uint8_t> bytes) {
  const fs::path path = folder / "raw-reference";
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  return Clock::now() - start;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// One commit of a one-field change (a page's label) through the session, and beside it in the same
// iteration a raw write + fsync of the same number of bytes to the same folder. The counters:
//   commit_*_ms, raw_*_ms      the two, median and 95th percentile
//   commit_per_raw             median commit / median raw write (the target is at most 1.5)
//   first_commit_ms            the first commit after the open, which encodes every page once
//   phase_*_ms                 the commit's steps done one by one on another such change (same calls as
//                              the commit: carry the blob references over, encode, build the state file
//                              with its hash, stage, write missing blobs, then publishing split into
//                              write, fsync and rename + folder fsync); phase_other_ms is what the
//                              commit spends besides them (task hops, snapshot, undo entry), so the
//                              phases add up to commit_p50_ms
//   peak_MiB, grown_MiB        the case's peak resident memory (the open and its state included)
//
// Where the ratio stays above 1.5 on disk, the difference is the atomic replace: the raw write is one
// journal commit (its fsync), while a state save needs two — the new file's fsync, then the rename over
// the slot and the folder's fsync (phase_rename_dir_fsync_ms). The encoding, building and hashing
// together stay a few per cent of the write. On tmpfs, where fsync is free, the ratio is the copy and
// hash of the payload and the hop to the blocking pool against a bare memory copy.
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
  std::vector<double> commits, raws;
  std::map<std::string, std::vector<double>> steps;
  double first_commit = 0, first_raw = 0;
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
    file_bytes = fs::file_size(folder / storage::slot_file_name(session->storage().persisted_slot().first));
    const std::vector<std::uint8_t> same(file_bytes, 0x5a);
    const auto raw = raw_write_fsync(folder, same);
    if (n == 1) {
      first_commit = ms(took);
      first_raw = ms(raw);
    } else {
      commits.push_back(ms(took));
      raws.push_back(ms(raw));
      phases.add("commit", took);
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
  state.counters["commit_per_raw"] = median(commits) / median(raws);
  state.counters["first_commit_ms"] = first_commit;
  state.counters["first_commit_per_raw"] = first_commit / first_raw;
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

}  // namespace
