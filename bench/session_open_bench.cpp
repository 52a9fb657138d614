// Opening a project through the scene session, next to reading and hashing its state file in the same
// run. Synthetic projects of 50, 300, 1000 and 3000 pages (50 entities and one page image each) on
// tmpfs (/dev/shm), so both sides read from memory.
//
// The process allocates as the application does (memory::return_large_buffers_to_system, set at its
// start).
//
// Counters (milliseconds are medians over the iterations; the steps are the open's own accounting,
// each measured where it ran, in the open being timed):
//   open_ms        SceneSession::open, the whole of it, as its caller sees it
//   ref_ms         the reference: open(2), read(2) of the whole state file, BLAKE3 of its bytes
//                  into a fresh buffer, as the open reads it (with the application's allocator settings a
//                  buffer this large is mapped afresh, so its first touches fault as the open's do)
//   open_vs_ref    open_ms / ref_ms (target: at most 20)
//   ref_warm_ms, open_vs_warm_ref   the reference into a buffer kept from the round before (no faults)
//   queue_ms       until the blocking pool runs the storage job (and the log span before it)
//   lock_ms        the folder test and the project lock
//   leftovers_ms   temporaries of a dead writer looked for
//   state_files_ms both state files read, their lengths and digests checked, their records decoded
//   blob_check_ms  the blob files of the adopted state tested
//   adopt_ms       the storage session made
//   resume_ms      from the storage job's end until the open's task runs again
//   attach_ms      the blob view the snapshot is made over (its blob files tested once more)
//   decode_ms      the scene record decoded into its stored form
//   rebuild_ms     the scene state built from the stored form, the stored form let go
//   validate_ms    the whole-state check that ends the rebuild
//   snapshot_ms    the first snapshot and the session made
//   rest_ms        open_ms minus the steps above: the open's return to the caller
//   open_cpu_ms, ref_cpu_ms, cpu_vs_ref   the same two in CPU time of the process (every thread; the
//                  clock ticks in microseconds), for a machine too busy for wall times to compare
//   faults         minor page faults of the process during the open (first touches of fresh memory)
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
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/memory.h"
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

const bool kAllocatesAsTheApplication = lurafe::memory::return_large_buffers_to_system();

// CPU time of the whole process (every thread), in milliseconds: on a loaded machine a ratio of CPU
// times says what a ratio of wall times cannot.
double process_cpu_ms() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return (static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3) +
         (static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3);
}

long minor_faults() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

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
  std::vector<std::uint8_t> buffer, warm_buffer;
  bench::PeakMemory peak;
  double held = 0;
  for (auto _ : state) {
    // The reference, on the same bytes in the same iteration.
    const double rc0 = process_cpu_ms();
    auto r0 = Clock::now();
    benchmark::DoNotOptimize(read_and_hash(file, buffer));
    s.add("ref", ms(Clock::now() - r0));
    s.add("ref_cpu", process_cpu_ms() - rc0);
    std::vector<std::uint8_t>().swap(buffer);
    // The same into a buffer kept from the last round, whose pages are already resident.
    auto w0 = Clock::now();
    benchmark::DoNotOptimize(read_and_hash(file, warm_buffer));
    s.add("ref_warm", ms(Clock::now() - w0));

    const std::size_t before = heap_in_use();
    const long faults = minor_faults();
    session::OpenTimings t;
    const double oc0 = process_cpu_ms();
    auto t0 = Clock::now();
    auto session = rt().block_on(session::SceneSession::open(folder, &t));
    const double took = ms(Clock::now() - t0);
    s.add("open_cpu", process_cpu_ms() - oc0);
    s.add("faults", static_cast<double>(minor_faults() - faults));
    s.add("open", took);
    if (!session) {
      state.SkipWithError(session.error().message().c_str());
      break;
    }
    held = static_cast<double>(heap_in_use()) - static_cast<double>(before);
    session = unexpected(SceneError::invalid("closed"));
    const storage::OpenSteps& st = t.storage;
    s.add("queue", st.queue_ms);
    s.add("lock", st.lock_ms);
    s.add("leftovers", st.leftovers_ms);
    s.add("state_files", st.state_files_ms);
    s.add("blob_check", st.blob_check_ms);
    s.add("adopt", st.adopt_ms);
    s.add("resume", st.resume_ms);
    s.add("attach", t.attach_ms);
    s.add("decode", t.decode_ms);
    s.add("rebuild", t.rebuild_ms);
    s.add("validate", t.validate_ms);
    s.add("snapshot", t.snapshot_ms);
    s.add("rest", took - t.sum());
  }
  const double open = s.median("open"), ref = s.median("ref");
  state.counters["open_ms"] = open;
  state.counters["ref_ms"] = ref;
  state.counters["open_vs_ref"] = ref > 0 ? open / ref : 0;
  const double ref_warm = s.median("ref_warm");
  state.counters["ref_warm_ms"] = ref_warm;
  state.counters["open_vs_warm_ref"] = ref_warm > 0 ? open / ref_warm : 0;
  for (const char* phase : {"queue", "lock", "leftovers", "state_files", "blob_check", "adopt", "resume", "attach",
                            "decode", "rebuild", "validate", "snapshot", "rest"})
    state.counters[std::string(phase) + "_ms"] = s.median(phase);
  state.counters["faults"] = s.median("faults");
  const double open_cpu = s.median("open_cpu"), ref_cpu = s.median("ref_cpu");
  state.counters["open_cpu_ms"] = open_cpu;
  state.counters["ref_cpu_ms"] = ref_cpu;
  state.counters["cpu_vs_ref"] = ref_cpu > 0 ? open_cpu / ref_cpu : 0;
  state.counters["file_MB"] = file_bytes / 1e6;
  state.counters["held_MiB"] = held / (1024.0 * 1024.0);
  state.counters["held_vs_file"] = held / file_bytes;
  peak.report(state);
  state.SetLabel(std::string(open / ref <= 20 && held / file_bytes <= 6 ? "targets met" : "target missed") +
                 (kAllocatesAsTheApplication ? "" : " (allocator settings refused)"));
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
