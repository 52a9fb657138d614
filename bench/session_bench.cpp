// Commit and open latency of the scene session on synthetic projects of 50, 300 and 1000 pages (50
// entities and one page image each), on tmpfs (/dev/shm) and on disk (the current folder). The commit
// is split into its phases — scene encoding, hashing, writing the state file and its fsync — and every
// phase reports median and 95th percentile in milliseconds; the open likewise by phase (the rebuild
// includes the whole-state check, which is also timed alone).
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
#include <string>
#include <vector>

#include "base/hash.h"
#include "runtime/runtime.h"
#include "scene/edit.h"
#include "scene/stored_state.h"
#include "session/scene_session.h"
#include "storage/blob_view.h"
#include "storage/state_file.h"

namespace {

using namespace lurafe;
using namespace lurafe::scene;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class Anything final : public ReferenceContext {
 public:
  bool has_entity(const EntityId&) const override { return true; }
  bool has_blob(const BlobId&) const override { return true; }
};

runtime::Runtime& rt() {
  static runtime::Runtime r;
  return r;
}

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

// A project folder with `pages` pages at revision 0, every page image blob written.
fs::path make_project(int pages, int where) {
  const fs::path folder = root_for(where) / std::to_string(pages);
  fs::remove_all(folder);
  fs::create_directories(folder / "blobs");
  SceneState s = SceneState::empty(DocumentId::generate());
  const StoredComponent origin = *build<kinds::EntityOrigin>(EntityOrigin{Origin::user()}, Anything{});
  std::vector<BlobId> blobs;
  storage::PendingBlobs pending;
  for (int p = 0; p < pages; ++p) {
    const EntityId pid = EntityId::generate();
    ComponentList root;
    root.put(keys::key(keys::kEntityOrigin), origin);
    root.put(keys::key(keys::kPage), *build<kinds::Page>(Page{"page " + std::to_string(p), 1000, 1500}, Anything{}));
    (void)s.insert_page(pid, static_cast<std::size_t>(p), root);
    const std::string bytes = "image of page " + std::to_string(p);
    const Bytes blob = Bytes::copy_of(std::string_view(bytes));
    const BlobId id = BlobId::digest_of(blob.span());
    pending.emplace(id, blob);
    blobs.push_back(id);
    for (int e = 0; e < 50; ++e) {
      ComponentList l;
      l.put(keys::key(keys::kEntityOrigin), origin);
      if (e == 0) {  // the page image: a raster layer with its blob
        l.put(keys::key(keys::kLayerRaster),
              *build<kinds::RasterLayer>(RasterLayer{Origin::user(), "artwork", RasterLayerKind::Cleanup}, Anything{}));
        Assets assets;
        assets.entries.emplace("dev.lurafe.asset.source", Asset{Origin::user(), id, "image/png", {}});
        l.put(keys::key(keys::kAssets), *build<kinds::Assets>(assets, Anything{}));
      } else {
        l.put(keys::key(keys::kGroup), *build<kinds::Group>(Group{Origin::user(), std::to_string(e)}, Anything{}));
      }
      (void)s.insert_entity(pid, EntityId::generate(), pid, static_cast<std::size_t>(e), l);
    }
  }
  const storage::BlobSet set = storage::BlobSet::from_ids(blobs);
  (void)storage::write_missing_blobs(folder, set, pending);
  storage::StoredState st;
  st.document = s.document();
  st.revision = Revision(0);
  st.blobs = set.ids();
  st.scene = Bytes::from_vector(*encode_scene_state(s));
  (void)storage::write_state_file(folder, storage::StateSlot::A, st);
  return folder;
}

ScenePatch relabel_first(const session::SceneSession& s, int n) {
  SceneEdit edit = s.current_snapshot()->edit();
  const EntityId page = s.current_snapshot()->state().page_order()[0];
  (void)edit.set_page(page, Page{"relabelled " + std::to_string(n), 1000, 1500});
  return *SceneEdit::finish(std::move(edit));
}

void BM_Commit(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const int where = static_cast<int>(state.range(1));
  const fs::path folder = make_project(pages, where);
  auto session = rt().block_on(session::SceneSession::open(folder));
  if (!session) {
    state.SkipWithError(session.error().message().c_str());
    return;
  }
  Phases phases;
  int n = 0;
  std::size_t scene_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ScenePatch patch = relabel_first(*session, ++n);
    state.ResumeTiming();
    const auto start = Clock::now();
    auto out = rt().block_on(session->commit(std::move(patch)));
    phases.add("commit", Clock::now() - start);
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      break;
    }
    // The same work in its parts, on the state just committed.
    state.PauseTiming();
    const SceneState& committed = session->current_snapshot()->state();
    auto t0 = Clock::now();
    const std::vector<std::uint8_t> encoded = *encode_scene_state(committed);
    auto t1 = Clock::now();
    const Digest32 digest = Blake3::digest(encoded);
    auto t2 = Clock::now();
    const fs::path scratch = folder / "phase-scratch";
    const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    (void)!::write(fd, encoded.data(), encoded.size());
    auto t3 = Clock::now();
    ::fsync(fd);
    auto t4 = Clock::now();
    ::close(fd);
    benchmark::DoNotOptimize(digest);
    phases.add("encode", t1 - t0);
    phases.add("hash", t2 - t1);
    phases.add("write", t3 - t2);
    phases.add("fsync", t4 - t3);
    scene_bytes = encoded.size();
    state.ResumeTiming();
  }
  phases.report(state);
  state.counters["scene_MB"] = static_cast<double>(scene_bytes) / 1e6;
  state.SetLabel(where == 0 ? "tmpfs" : "disk");
  session = unexpected(SceneError::invalid("closed"));
  fs::remove_all(folder);
}

void BM_Open(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const int where = static_cast<int>(state.range(1));
  const fs::path folder = make_project(pages, where);
  Phases phases;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto s = rt().block_on(session::SceneSession::open(folder));
    phases.add("open", Clock::now() - start);
    if (!s) {
      state.SkipWithError(s.error().message().c_str());
      break;
    }
    s = unexpected(SceneError::invalid("closed"));  // releases the lock for the next round

    state.PauseTiming();
    auto t0 = Clock::now();
    auto stored = storage::read_state_file(folder, storage::StateSlot::A);  // header, length, digest
    auto t1 = Clock::now();
    const Digest32 digest = Blake3::digest((*stored)->scene.span());
    auto t2 = Clock::now();
    auto record = StoredState::decode_shared((*stored)->scene);
    auto t3 = Clock::now();
    auto rebuilt = SceneState::from_stored((*stored)->document, (*stored)->revision, std::move(record).value());
    auto t4 = Clock::now();
    (void)rebuilt->validate();
    auto t5 = Clock::now();
    (void)storage::check_blobs_exist(folder, storage::BlobSet::from_ids((*stored)->blobs));
    auto t6 = Clock::now();
    benchmark::DoNotOptimize(digest);
    phases.add("read_header_digest", t1 - t0);
    phases.add("digest", t2 - t1);
    phases.add("decode", t3 - t2);
    phases.add("rebuild_and_validate", t4 - t3);
    phases.add("validate_alone", t5 - t4);
    phases.add("blob_checks", t6 - t5);
    state.ResumeTiming();
  }
  phases.report(state);
  state.SetLabel(where == 0 ? "tmpfs" : "disk");
  fs::remove_all(folder);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int where : {0, 1})
    for (int pages : {50, 300, 1000}) b->Args({pages, where});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Commit)->Apply(sizes)->Iterations(20);
BENCHMARK(BM_Open)->Apply(sizes)->Iterations(10);

}  // namespace
