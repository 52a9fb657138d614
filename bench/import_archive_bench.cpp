// Reading a 300-page CBZ (stored or deflated) and a 300-page stored RAR5 archive (pages of ~100 KB
// each, incompressible like JPEG data) next to `bsdtar -xOf` of the same file, one thread each;
// bsdtar's start-up (listing a one-member archive) is taken off in "ratio_net". Peak memory against the
// archive's page bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_memory.h"
#include "import/archive.h"

namespace {

namespace fs = std::filesystem;

// Used both as the benchmark argument and as the index into names and labels, so these three must
// stay in the same order.
enum Kind { kStored, kDeflated, kRar5 };

fs::path volume(Kind kind) {
  const fs::path dir = fs::temp_directory_path() / "lurafe-archive-bench";
  fs::create_directories(dir);
  const char* names[] = {"stored.cbz", "deflated.cbz", "pages.rar"};
  const fs::path out = dir / names[kind];
  // Made once, whatever the kind: the one-member archive that bsdtar lists to measure its
  // start-up.
  if (!fs::exists(dir / "one.zip"))
    std::system(("cd '" + dir.string() + "' && echo x > one.txt && bsdtar -cf one.zip --format zip one.txt").c_str());
  // An existing archive is reused. Changes to the generators take effect only after the temp
  // directory is cleared.
  if (fs::exists(out)) return out;
  if (kind == kRar5) {
    // The test tree's writer of stored RAR archives, given the same kind of pages as files.
    const std::string py = "/usr/bin/python3 -c \"import os,sys\n"
                           "d=sys.argv[1]\n"
                           "[open(os.path.join(d,'p%03d.jpg'%i),'wb').write(b'\\xff\\xd8\\xff'+os.urandom(100000)) for i in range(300)]\n"
                           "a=['Vol/p%03d.jpg=%s'%(i,os.path.join(d,'p%03d.jpg'%i)) for i in range(300)]\n"
                           "os.execv('/usr/bin/python3',['python3',sys.argv[2],'5',sys.argv[3]]+a)\" '" +
                           (dir / "rar-pages").string() + "' '" + LURAFE_RAR_WRITER + "' '" + out.string() + "'";
    // The script writes its page files into this directory, so it must exist before the script
    // runs.
    fs::create_directories(dir / "rar-pages");
    std::system(py.c_str());
    return out;
  }
  const bool deflate = kind == kDeflated;
  // Each page is three fixed bytes followed by 100000 random ones, plus one tiny.txt member,
  // giving 301 members in all. The argument chooses deflated (1) or stored (0).
  const std::string py = "/usr/bin/python3 -c \"import os,zipfile,sys\n"
                         "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED if sys.argv[2]=='1' else zipfile.ZIP_STORED)\n"
                         "[z.writestr('Vol/%03d.jpg'%i, b'\\xff\\xd8\\xff'+os.urandom(100000)) for i in range(300)]\n"
                         "z.writestr('tiny.txt', b'x');z.close()\" '" +
                         out.string() + "' " + (deflate ? "1" : "0");
  std::system(py.c_str());
  return out;
}

double seconds(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ArchiveVsBsdtar(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const fs::path in = volume(kind);
  // -xO extracts every member to standard output, and the output is discarded, so bsdtar reads and
  // decompresses all pages without writing files.
  const std::string cmd = "bsdtar -xOf '" + in.string() + "' > /dev/null";
  const std::string start = "bsdtar -tf '" + (in.parent_path() / "one.zip").string() + "' > /dev/null";
  double ours = 0, theirs = 0, startup = 0;
  std::uint64_t bytes = 0;
  lurafe::bench::PeakMemory memory;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // Our side is timed on the reader matching the archive kind; nullptr is passed as the second
    // argument.
    auto pages = kind == kRar5 ? lurafe::import::read_rar(in, nullptr) : lurafe::import::read_zip(in, nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    if (!pages) {
      state.SkipWithError("reading failed");
      break;
    }
    // Totals the page bytes of the current iteration. The pages are then released before bsdtar
    // runs, so they are not held while the other side is measured.
    bytes = 0;
    for (const auto& p : *pages) bytes += p.bytes.size();
    pages = {};
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += seconds(cmd);
    startup += seconds(start);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  memory.report(state);
  const double n = static_cast<double>(state.iterations());
  const char* labels[] = {"cbz stored", "cbz deflated", "rar5 stored"};
  state.SetLabel(labels[kind]);
  // For 300 pages of 100003 bytes: 30000900 / 1048576 ≈ 28.6.
  state.counters["pages_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["bsdtar_ms"] = theirs / n * 1e3;
  state.counters["ratio"] = ours / theirs;
  // Example: ours 60 ms, bsdtar 90 ms, start-up 10 ms gives 60 / 80 = 0.75. The max keeps the
  // divisor positive.
  state.counters["ratio_net"] = ours / std::max(theirs - startup, 1e-9);
}
// DenseRange runs kStored, kDeflated and kRar5 as arguments 0, 1 and 2.
BENCHMARK(BM_ArchiveVsBsdtar)->DenseRange(kStored, kRar5)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
