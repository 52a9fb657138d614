// Opening a project through the scene session, next to reading and hashing its state file in the same
// run. Synthetic projects of 50, 300, 1000 and 3000 pages (50 entities and one page image each) on
// tmpfs (/dev/shm), so both sides read from memory.
//
// Counters (milliseconds are medians over the iterations):
//   open_ms        SceneSession::open, the whole of it
//   ref_ms         the reference: open(2), read(2) of the whole state file, BLAKE3 of its bytes
//   open_vs_ref    open_ms / ref_ms (target: at most 20)
//   storage_ms     the storage session's open: project lock, both state files read, checked and decoded,
//                  the blob files checked
//   blobs_ms       the blob view the snapshot is made over (its blob files checked once more)
//   decode_ms      the scene record decoded into its stored form
//   rebuild_ms     the scene state built from the stored form (from_stored without its whole-state check)
//   validate_ms    the whole-state check alone, on the rebuilt state
//   rest_ms        open_ms minus the phases above (the task's hop to the blocking pool, the snapshot).
//                  The phases run again on this thread, whose heap still holds the memory the last
//                  round gave back; the open itself runs on a runtime thread whose heap gives its
//                  memory back to the system, so it pays for first touching every page it allocates.
//                  Most of rest_ms is that (with GLIBC_TUNABLES=glibc.malloc.arena_max=1, which puts
//                  every thread on one heap, it shrinks to a few milliseconds).
//   file_MB        the state file's size
//   held_MiB       heap in use while the opened session is held, less the heap in use before it
//   held_vs_file   held bytes / state file bytes (target: at most 6)
//   peak_MiB, grown_MiB   the case's peak resident size, and its growth during the case
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/hash.h"
#include "bench_memory.h"
#include "session_fixture.h"
#include "runtime/runtime.h"
#include "scene/state/edit.h"
#include "scene/stored/stored_state.h"
#include "session/scene_session.h"
#include "storage/blob_view.h"
#include "storage/session.h"
#include "storage/state_file.h"

namespace {

using namespace lurafe;
using namespace lurafe::scene;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class Samples {
 public:
  void add(const std::string& name, double v) { samples_[name].push_back(v); }
  double median(const std::string& name) {
    std::vector<double>& v = samples_[name];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> samples_;
};

std::size_t heap_in_use() {
  const struct mallinfo2 mi = ::mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

fs::path root() { return fs::path("/dev/shm") / ("lurafe-open-bench-" + std::to_string(::getpid())); }

runtime::Runtime& rt() { return lurafe::bench::session_runtime(); }

fs::path make_project(int pages) { return lurafe::bench::make_session_project(root() / std::to_string(pages), pages); }

// The reference: the state file read whole with plain system calls, then hashed.
Digest32 read_and_hash(const fs::path& file, std::vector<std::uint8_t>& buffer) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  ::fstat(fd, &st);
  buffer.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return Blake3::digest(std::span<const std::uint8_t>(buffer.data(), done));
}

void BM_Open(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const fs::path folder = make_project(pages);
  const fs::path file = folder / storage::slot_file_name(storage::StateSlot::A);
  const double file_bytes = static_cast<double>(fs::file_size(file));
  Samples s;
  std::vector<std::uint8_t> buffer;
  bench::PeakMemory peak;
  double held = 0;
  for (auto _ : state) {
    // The reference, on the same bytes in the same iteration.
    auto r0 = Clock::now();
    benchmark::DoNotOptimize(read_and_hash(file, buffer));
    s.add("ref", ms(Clock::now() - r0));
    std::vector<std::uint8_t>().swap(buffer);

    const std::size_t before = heap_in_use();
    auto t0 = Clock::now();
    auto session = rt().block_on(session::SceneSession::open(folder));
    s.add("open", ms(Clock::now() - t0));
    if (!session) {
      state.SkipWithError(session.error().message().c_str());
      break;
    }
    held = static_cast<double>(heap_in_use()) - static_cast<double>(before);
    session = unexpected(SceneError::invalid("closed"));  // releases the lock for the phases

    // The same steps one by one.
    state.PauseTiming();
    auto p0 = Clock::now();
    auto storage = storage::StorageSession::open(folder);
    auto p1 = Clock::now();
    auto blobs = (*storage)->load_blob_set();
    auto p2 = Clock::now();
    auto stored = StoredState::decode_shared(blobs->scene);
    auto p3 = Clock::now();
    auto rebuilt = SceneState::from_stored(blobs->document, blobs->revision, std::move(stored).value());
    auto p4 = Clock::now();
    (void)rebuilt->validate();
    auto p5 = Clock::now();
    s.add("storage", ms(p1 - p0));
    s.add("blobs", ms(p2 - p1));
    s.add("decode", ms(p3 - p2));
    s.add("rebuild", ms((p4 - p3) - (p5 - p4)));
    s.add("validate", ms(p5 - p4));
    rebuilt = unexpected(SceneError::invalid("dropped"));
    blobs = unexpected(storage::StorageError::invalid("dropped"));
    storage = unexpected(storage::StorageError::invalid("dropped"));
    state.ResumeTiming();
  }
  const double open = s.median("open"), ref = s.median("ref");
  state.counters["open_ms"] = open;
  state.counters["ref_ms"] = ref;
  state.counters["open_vs_ref"] = ref > 0 ? open / ref : 0;
  double phases = 0;
  for (const char* phase : {"storage", "blobs", "decode", "rebuild", "validate"}) {
    const double v = s.median(phase);
    state.counters[std::string(phase) + "_ms"] = v;
    phases += v;
  }
  state.counters["rest_ms"] = open - phases;
  state.counters["file_MB"] = file_bytes / 1e6;
  state.counters["held_MiB"] = held / (1024.0 * 1024.0);
  state.counters["held_vs_file"] = held / file_bytes;
  peak.report(state);
  state.SetLabel(open / ref <= 20 && held / file_bytes <= 6 ? "targets met" : "target missed");
  fs::remove_all(folder);
}

BENCHMARK(BM_Open)
    ->Arg(50)
    ->Arg(300)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// The project folders go when the program ends, also after a failed case.
struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    fs::remove_all(root(), ec);
  }
} cleanup;

}  // namespace
