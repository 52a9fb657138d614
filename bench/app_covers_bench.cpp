// The shelf's covers: `get_project_cover` for each of 200 closed projects with current summaries and
// cover files, called through the command layer as the page calls it (the cover served from its file,
// no project opened), next to the bare reads such an answer cannot avoid, in the same process: each
// project's summary.json and cover file read whole with std::ifstream. Reported: microseconds per cover
// on both sides and their ratio.
// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/call.h"
#include "app/commands/output.h"
#include "app/dispatcher.h"
#include "app/state.h"
#include "codec/codec.h"
#include "session_fixture.h"
#include "wire/catalogue.h"

namespace {

namespace fs = std::filesystem;
using namespace lurafe;
using Clock = std::chrono::steady_clock;

constexpr int kProjects = 200;

// 200 closed projects "Volume <i>", each with one 1000 × 1500 page, its 320 × 480 cover and a current
// summary that names the page as the cover's.
struct CoverShelf {
  bench::ScratchLibrary library{"lurafe-covers-bench"};
  runtime::Runtime rt{{.worker_threads = 2}};
  runtime::StateRegistry states;
  app::AppHandle app{states, rt.executor()};
  app::CommandTable table;
  std::vector<std::string> names;
  std::vector<fs::path> folders;
  std::vector<fs::path> cover_files;
  std::size_t cover_bytes = 0;

  CoverShelf() {
    states.manage(std::make_shared<app::ProjectLibrary>(app::ProjectLibrary{library.root()}));
    states.manage(std::make_shared<app::CurrentProject>());
    app::commands::register_output_commands(table);
    codec::Rgb8 art(320, 480, 240);
    for (std::uint32_t y = 0; y < 480; ++y)
      for (std::uint32_t x = 0; x < 320; ++x) art.at(x, y, 0) = static_cast<std::uint8_t>((x ^ y) & 0xff);
    const std::vector<std::uint8_t> cover = *codec::encode_webp(art);
    cover_bytes = cover.size();
    for (int i = 0; i < kProjects; ++i) {
      const std::string name = "Volume " + std::to_string(i);
      record::EntityId first;
      fs::path folder;
      {
        session::OpenProject p =
            bench::create_project(rt, library.root(), name, bench::ProjectPages{.blank = 1, .width = 1000, .height = 1500});
        first = p.session.current_snapshot()->state().page_order()[0];
        folder = p.folder();
      }  // closed
      shelf::save_cover(folder, first, cover);
      shelf::Stats stats;
      stats.pages = 1;
      stats.target_lang = "en";
      stats.cover_page = first;
      shelf::store_stats(folder, stats);
      names.push_back(name);
      folders.push_back(folder);
      cover_files.push_back(folder / shelf::cover_file_name(first));
    }
  }

  shell::IpcReply cover(const std::string& name) {
    auto run = [](app::CommandBody body, shell::IpcRequest request, app::AppHandle* app) -> runtime::Task<shell::IpcReply> {
      app::Call call(std::move(request), *app);
      co_return co_await body(call);
    };
    const app::CommandBody body = table.body(*wire::find_command("get_project_cover"));
    return rt.block_on(run(body, shell::IpcRequest{"get_project_cover", nlohmann::json{{"name", name}}.dump(), false, "main"}, &app));
  }
};

std::size_t read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {}).size();
}

void BM_ClosedCovers200(benchmark::State& state) {
  CoverShelf shelf;
  double ours = 0, reads = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const std::string& name : shelf.names) {
      const shell::IpcReply r = shelf.cover(name);
      if (r.kind != shell::IpcReply::Kind::Bytes || r.bytes.size() != shelf.cover_bytes) {
        state.SkipWithError(("no cover for " + name + ": " + r.text).c_str());
        return;
      }
    }
    const auto t1 = Clock::now();
    std::size_t bytes = 0;
    for (int i = 0; i < kProjects; ++i) {
      bytes += read_whole(shelf.folders[static_cast<std::size_t>(i)] / shelf::kSummaryFileName);
      bytes += read_whole(shelf.cover_files[static_cast<std::size_t>(i)]);
    }
    benchmark::DoNotOptimize(bytes);
    const auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    reads += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double covers = static_cast<double>(state.iterations()) * kProjects;
  state.counters["ours_us_per_cover"] = ours / covers * 1e6;
  state.counters["reads_us_per_cover"] = reads / covers * 1e6;
  state.counters["ratio"] = ours / reads;
}
BENCHMARK(BM_ClosedCovers200)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
