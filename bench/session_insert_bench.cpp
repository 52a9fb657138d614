// Making a project from many tiny images: the pages and their image assets inserted as one patch and
// committed (every image becomes a blob file), beside copying the same bytes into as many files of one
// folder in the same file system (like with like: the same bytes, one thread, no process start). The
// reference is timed twice: plain writes, and each file written, fsynced and renamed into place with
// the folder fsynced, as a blob is published. "vs_copy" and "vs_published" are the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "session_fixture.h"

namespace {

using namespace lurafe;
using Clock = std::chrono::steady_clock;

// `n` distinct tiny page images of 70 bytes (a blob per page: their bytes differ); insertion keeps
// bytes as they are, so they need not decode.
std::vector<session::DecodedImage> tiny_pages(int n) {
  std::vector<session::DecodedImage> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::vector<std::uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    bytes.resize(70, 0);
    for (int b = 0; b < 4; ++b) bytes[20 + b] = static_cast<std::uint8_t>(i >> (8 * b));
    out.push_back(session::DecodedImage{std::to_string(i) + ".png", Bytes::from_vector(std::move(bytes)), 2, 2,
                                        session::ImageFormat::Png});
  }
  return out;
}

double copy_into_files(const std::filesystem::path& dir, const std::vector<session::DecodedImage>& pages,
                       bool publish) {
  std::filesystem::create_directories(dir);
  const auto t0 = Clock::now();
  int dir_fd = publish ? ::open(dir.c_str(), O_RDONLY | O_DIRECTORY) : -1;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string name = (dir / std::to_string(i)).string();
    const std::string temp = name + ".tmp";
    const int fd = ::open(publish ? temp.c_str() : name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return -1;
    const auto& bytes = pages[i].bytes;
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return -1;
    if (publish) (void)::fsync(fd);
    ::close(fd);
    if (publish) {
      if (::rename(temp.c_str(), name.c_str()) != 0) return -1;
      (void)::fsync(dir_fd);
    }
  }
  if (dir_fd >= 0) ::close(dir_fd);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_InsertTinyPages(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  runtime::Runtime& rt = bench::session_runtime();
  const std::vector<session::DecodedImage> pages = tiny_pages(n);
  double ours = 0, copy = 0, published = 0, patch_s = 0;
  for (auto _ : state) {
    bench::ScratchLibrary library("lurafe-insert-bench");
    auto created = rt.block_on(project::create_session(library.root(), "P"));
    if (!created) {
      state.SkipWithError("no project");
      break;
    }
    const auto t0 = Clock::now();
    auto patch = patch::insert_pages(*created->session.current_snapshot(), std::span(pages),
                                     scene::SiblingPosition::end());
    const auto t1 = Clock::now();
    if (!patch) {
      state.SkipWithError("no patch");
      break;
    }
    auto committed = rt.block_on(created->commit_patch(std::move(*patch)));
    const auto t2 = Clock::now();
    if (!committed) {
      state.SkipWithError(committed.error().to_string().c_str());
      break;
    }
    const double seconds = std::chrono::duration<double>(t2 - t0).count();
    state.SetIterationTime(seconds);
    ours += seconds;
    patch_s += std::chrono::duration<double>(t1 - t0).count();
    copy += copy_into_files(library / "copy", pages, false);
    published += copy_into_files(library / "published", pages, true);
  }
  const double it = static_cast<double>(state.iterations());
  state.counters["pages"] = n;
  state.counters["patch_ms"] = patch_s / it * 1e3;
  state.counters["copy_ms"] = copy / it * 1e3;
  state.counters["published_ms"] = published / it * 1e3;
  state.counters["vs_copy"] = ours / copy;
  state.counters["vs_published"] = ours / published;
}
BENCHMARK(BM_InsertTinyPages)->Arg(1'000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertTinyPages)->Arg(10'000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertTinyPages)->Arg(100'000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
