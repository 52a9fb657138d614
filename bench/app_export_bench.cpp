// Exports of a real project through the `export` command, as the page calls it, with a dialog that
// answers at once:
//   - 100 pages of 1000 × 1400 as a CBZ and as a PDF: pages per second for the whole command, and its
//     steps apart through the export's page interface (render, rasterize, encode, write); peak resident
//     size of each case;
//   - 200 such pages as PSD files in a folder: the peak resident size beside one page's document, which
//     stays near the pages in flight (each page is written to its unnamed file as it is done);
//   - 100 webtoon pages of 800 × 12000 as one tall image: the resident size after 10 pages and after all
//     100, which stay level (the strip is streamed, never held).
// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/call.h"
#include "app/commands/dialogs.h"
#include "app/commands/output.h"
#include "app/dispatcher.h"
#include "app/export_render.h"
#include "app/state.h"
#include "bench_memory.h"
#include "codec/png.h"
#include "export/page_files.h"
#include "export/page_images.h"
#include "export/pdf.h"
#include "fonts/system.h"
#include "render/renderer.h"
#include "runtime/join.h"
#include "runtime/map_collect.h"
#include "runtime/pool.h"
#include "scene/components/app_writers.h"
#include "session_fixture.h"
#include "wire/catalogue.h"

namespace {

namespace fs = std::filesystem;
using namespace lurafe;
using Clock = std::chrono::steady_clock;
using record::EntityId;

// Answers every save or folder dialog with one path.
struct FixedDialogs final : shell::FileDialogs {
  // The one path every dialog returns; run() sets it before each command, and the Dialogs state
  // shares this object, so a change reaches the next export.
  fs::path answer;
  // Whatever the request asks, the answer is a one-element list holding the fixed path.
  Result<std::optional<std::vector<fs::path>>, Error> pick_files(const shell::FileRequest&) override {
    return std::optional<std::vector<fs::path>>(std::vector<fs::path>{answer});
  }
  Result<std::optional<fs::path>, Error> pick_folder() override { return std::optional<fs::path>(answer); }
  Result<std::optional<fs::path>, Error> save_file(const shell::SaveRequest&) override {
    return std::optional<fs::path>(answer);
  }
};

// Counts the messages sent on any channel and drops their text; the long-image case reads the
// count under the same mutex from its sampler thread to tell how far the export has got.
struct QuietHub final : shell::ChannelHub {
  std::mutex mu;
  std::size_t messages = 0;
  bool send(std::uint32_t, std::string) override {
    std::lock_guard lock(mu);
    ++messages;
    return true;
  }
};

// Builds a grey RGB page of light grain crossed by dark lines and returns it PNG-encoded as a
// decoded project image; a failed encode throws.
session::DecodedImage page_image(std::string name, std::uint32_t w, std::uint32_t h, int seed) {
  codec::Rgb8 image(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = image.row(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      // The shift keeps the top 4 bits, so grain is 0..15 and v stays within 236..251, inside a
      // byte.
      const std::uint32_t grain = ((x * 2654435761u) ^ (y * 2246822519u) ^ static_cast<std::uint32_t>(seed)) >> 28;
      std::uint8_t v = static_cast<std::uint8_t>(236 + grain);
      // Per 97 columns, 3 are drawn dark (value 20); per 131 rows, 2 are. The seed shifts both, so
      // pages differ.
      if ((x + static_cast<std::uint32_t>(seed) * 13) % 97 < 3 || (y + static_cast<std::uint32_t>(seed) * 7) % 131 < 2) v = 20;
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
    }
  }
  auto png = codec::encode_png(image, 1, false);
  if (!png) throw std::runtime_error("could not encode a page");
  return {std::move(name), Bytes::from_vector(std::move(png).value()), w, h, session::ImageFormat::Png};
}

// Members initialise in declaration order, so rt, states and hub exist before app is built from
// them.
struct ExportBench {
  bench::ScratchLibrary library{"lurafe-export-bench"};
  runtime::Runtime rt{{.worker_threads = 2}};
  runtime::StateRegistry states;
  std::shared_ptr<QuietHub> hub = std::make_shared<QuietHub>();
  app::AppHandle app{states, rt.executor(), hub};
  app::CommandTable table;
  std::shared_ptr<FixedDialogs> dialogs = std::make_shared<FixedDialogs>();

  // Registers the library, current-project, desktop and dialog states, builds the project from the
  // images, optionally adds a webtoon record, then installs the project as current. The images
  // must not be empty when webtoon is set, since front() is read.
  ExportBench(const std::vector<session::DecodedImage>& images, bool webtoon = false) {
    states.manage(std::make_shared<app::ProjectLibrary>(app::ProjectLibrary{library.root()}));
    states.manage(std::make_shared<app::CurrentProject>());
    // Pages drawn as the application draws them: the page renderer, then the rasterizer.
    auto fonts = std::make_shared<fonts::FontSystem>(fonts::built_in_font_set(), std::nullopt);
    // A desktop that cannot be created throws with its error text, so no case runs without a
    // renderer.
    auto desktop = app::Desktop::create(fonts, rt.executor());
    if (!desktop) throw std::runtime_error(desktop.error().to_string());
    states.manage(std::move(desktop).value());
    states.manage(std::make_shared<app::commands::Dialogs>(app::commands::Dialogs{dialogs}));
    app::commands::register_output_commands(table);
    session::OpenProject p = bench::create_project(rt, library.root(), "Bench", bench::ProjectPages{.images = images}, true);
    // The webtoon record takes the first page's width and every page's height, in page order.
    if (webtoon) {
      scene::Webtoon record;
      record.width = images.front().width;
      for (const auto& i : images) record.page_heights.push_back(i.height);
      // The record is written through an edit of the current snapshot; the finished patch is
      // committed, and a failure at either step throws.
      scene::SceneEdit edit = p.session.current_snapshot()->edit();
      (void)scene::app::write_project_webtoon(edit, record);
      auto patch = scene::SceneEdit::finish(std::move(edit));
      if (!patch || !rt.block_on(p.commit_patch(std::move(patch).value()))) throw std::runtime_error("no webtoon record");
    }
    // The project is placed in the slot while its lock is held; block_on waits until it is there,
    // so later commands find it.
    auto install = [](app::CurrentProject* current, session::OpenProject o) -> runtime::Task<void> {
      auto guard = co_await current->slot.lock();
      guard->emplace(std::move(o));
    };
    rt.block_on(install(&app.state<app::CurrentProject>(), std::move(p)));
  }

  // Points the dialogs at `to`, looks up the `export` command's body and runs it to completion on
  // the runtime, returning its reply.
  shell::IpcReply run(const std::string& format, const fs::path& to) {
    dialogs->answer = to;
    auto index = wire::find_command("export");
    app::CommandBody body = table.body(*index);
    // For format "cbz" this dumps {"format":"cbz","onProgress":"__CHANNEL__:1"}.
    const std::string args = nlohmann::json{{"format", format}, {"onProgress", "__CHANNEL__:1"}}.dump();
    // Body, request and app pointer are taken by value, so the coroutine frame owns them rather
    // than refer to this function's locals.
    auto call = [](app::CommandBody b, shell::IpcRequest request, app::AppHandle* a) -> runtime::Task<shell::IpcReply> {
      app::Call c(std::move(request), *a);
      co_return co_await b(c);
    };
    return rt.block_on(call(body, shell::IpcRequest{"export", args, false, "main"}, &app));
  }

  // Reads the current snapshot under the slot's lock; it relies on the constructor having
  // installed a project.
  session::SnapshotPtr snapshot() {
    auto take = [](app::CurrentProject* current) -> runtime::Task<session::SnapshotPtr> {
      auto guard = co_await current->slot.lock();
      co_return (**guard).session.current_snapshot();
    };
    return rt.block_on(take(&app.state<app::CurrentProject>()));
  }
};

// Names run p000.png, p001.png, and so on: for i = 7, to_string(1007) is "1007" and substr(1)
// leaves "007".
std::vector<session::DecodedImage> pages(int n, std::uint32_t w, std::uint32_t h) {
  std::vector<session::DecodedImage> images;
  for (int i = 0; i < n; ++i) images.push_back(page_image("p" + std::to_string(1000 + i).substr(1) + ".png", w, h, i));
  return images;
}

// Builds one 100-page project, then times the whole command each iteration, keeping the best time
// and the largest peak resident size, with the peak reset before each run.
void whole_command(benchmark::State& state, const std::string& format) {
  ExportBench b(pages(100, 1000, 1400));
  const fs::path out = b.library / ("out." + format);
  double best = 1e9;
  long peak = 0;
  for (auto _ : state) {
    bench::reset_peak_memory();
    const auto t0 = Clock::now();
    const shell::IpcReply reply = b.run(format, out);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    // Any reply other than JSON counts as a failure; its text becomes the skip message.
    if (reply.kind != shell::IpcReply::Kind::Json) {
      state.SkipWithError(reply.text.c_str());
      return;
    }
    best = std::min(best, s);
    peak = std::max(peak, bench::peak_kib());
    state.SetIterationTime(s);
  }
  // From the best run: a best of 2.5 s gives 100 / 2.5 = 40 pages per second.
  state.counters["pages_per_s"] = 100 / best;
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
  // The size is that of the file the last iteration wrote.
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(out)) / (1 << 20);
}

void BM_Export100_Cbz(benchmark::State& state) { whole_command(state, "cbz"); }
BENCHMARK(BM_Export100_Cbz)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_Export100_Pdf(benchmark::State& state) { whole_command(state, "pdf"); }
BENCHMARK(BM_Export100_Pdf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The CBZ's steps apart: all pages rendered at once, each rasterized and encoded over the compute pool,
// the archive written.
void BM_Export100_Steps(benchmark::State& state) {
  ExportBench b(pages(100, 1000, 1400));
  const session::SnapshotPtr snapshot = b.snapshot();
  const auto order = snapshot->state().page_order();
  const std::vector<EntityId> ids(order.begin(), order.end());
  // The renderer must be prepared once before any page is rendered; a failed prepare skips the
  // case.
  std::shared_ptr<output::PageRenderer> renderer = app::page_renderer(b.app.state<app::Desktop>());
  if (!b.rt.block_on(renderer->prepare())) {
    state.SkipWithError("no rasterizer");
    return;
  }
  double render = 1e9, rasterize = 1e9, encode = 1e9, write = 1e9;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // One render task per page, all started at once and joined; the joined result is an error as
    // soon as any page fails.
    auto all = [&]() -> runtime::Task<Result<std::vector<output::RenderedPagePtr>, Error>> {
      std::vector<runtime::Task<Result<output::RenderedPagePtr, Error>>> renders;
      for (const EntityId& id : ids) renders.push_back(renderer->render(snapshot, id, "en"));
      co_return co_await runtime::join_first_error(std::move(renders));
    };
    auto frames = b.rt.block_on(all());
    auto t1 = Clock::now();
    // Each frame is rasterized on the compute pool; the lambda rewraps a rasterize error into the
    // plain Error that map_collect collects.
    auto drawn = b.rt.block_on(runtime::compute([&] {
      return runtime::map_collect(*frames, [](const output::RenderedPagePtr& p, std::size_t) {
        auto r = p->rasterize();
        return r ? Result<codec::Rgba8, Error>(std::move(r).value()) : Result<codec::Rgba8, Error>(unexpected(r.error().error));
      });
    }));
    auto t2 = Clock::now();
    auto encoded = b.rt.block_on(runtime::compute([&] {
      return runtime::map_collect(*drawn, [](const codec::Rgba8& r, std::size_t) { return codec::encode_png(r, 9, true); });
    }));
    auto t3 = Clock::now();
    // Any failed step skips the case before the archive is written.
    if (!frames || !drawn || !encoded) {
      state.SkipWithError("a step failed");
      return;
    }
    // Stems start empty and are filled next with p0..p99, one per page in order, to name the
    // archive's entries.
    output::PageFilesInput in{b.library / "steps.cbz", std::move(encoded).value(), {}, std::nullopt, "png",
                              output::ExportFormat::Cbz, std::time(nullptr)};
    for (std::size_t i = 0; i < ids.size(); ++i) in.stems.push_back("p" + std::to_string(i));
    if (!output::write_page_files(in)) {
      state.SkipWithError("the archive could not be written");
      return;
    }
    auto t4 = Clock::now();
    auto sec = [](auto a, auto c) { return std::chrono::duration<double>(c - a).count(); };
    // Each step keeps its own best over the iterations, so the four rates can come from different
    // iterations.
    render = std::min(render, sec(t0, t1));
    rasterize = std::min(rasterize, sec(t1, t2));
    encode = std::min(encode, sec(t2, t3));
    write = std::min(write, sec(t3, t4));
    state.SetIterationTime(sec(t0, t4));
  }
  // Rates are pages per second from each step's best time, as in the whole command.
  state.counters["render_pages_per_s"] = 100 / render;
  state.counters["rasterize_pages_per_s"] = 100 / rasterize;
  state.counters["encode_pages_per_s"] = 100 / encode;
  state.counters["write_pages_per_s"] = 100 / write;
}
BENCHMARK(BM_Export100_Steps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Exports 200 pages as PSD files into one folder; the counter subtracts the resident size measured
// just before the run from the run's peak.
void BM_Export200_Psd_PeakRss(benchmark::State& state) {
  ExportBench b(pages(200, 1000, 1400));
  const fs::path folder = b.library / "psd";
  fs::create_directories(folder);
  long peak = 0, before = 0;
  for (auto _ : state) {
    before = bench::resident_kib();
    bench::reset_peak_memory();
    const auto t0 = Clock::now();
    const shell::IpcReply reply = b.run("psd", folder);
    if (reply.kind != shell::IpcReply::Kind::Json) {
      state.SkipWithError(reply.text.c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    peak = std::max(peak, bench::peak_kib());
  }
  // A page's document: merged image, picture and one more raster of 1000 × 1400 RGBA.
  const double page_mib = 3.0 * 1000 * 1400 * 4 / (1 << 20);
  state.counters["peak_over_start_MiB"] = static_cast<double>(peak - before) / 1024;
  state.counters["one_document_MiB"] = page_mib;
  // The compute pool's concurrency is reported as the number of pages that can be in flight at
  // once.
  state.counters["pages_in_flight"] = static_cast<double>(runtime::ComputePool::global().concurrency());
}
BENCHMARK(BM_Export200_Psd_PeakRss)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LongImage100_FlatRss(benchmark::State& state) {
  // One picture for every page: the project stores it once, each page decodes it on its own.
  const session::DecodedImage one = page_image("w.png", 800, 12000, 5);
  // 100 copies of one picture, renamed w0.png..w99.png so that each page has its own name.
  std::vector<session::DecodedImage> images(100, one);
  for (int i = 0; i < 100; ++i) images[static_cast<std::size_t>(i)].name = "w" + std::to_string(i) + ".png";
  ExportBench b(images, true);
  const fs::path out = b.library / "strip.png";
  // The resident size is sampled while the command runs.
  std::atomic<bool> done{false};
  std::vector<std::pair<std::size_t, long>> samples;
  std::mutex samples_mu;
  const long at_start = bench::resident_kib();
  for (auto _ : state) {
    done = false;
    // The sampler subtracts the messages counted before this run, so its count starts at 0 for
    // each iteration.
    const std::size_t first = b.hub->messages;
    // Every 20 ms the sampler records a pair: messages since the run began, and the resident size.
    std::thread sampler([&] {
      while (!done) {
        std::size_t m;
        {
          std::lock_guard lock(b.hub->mu);
          m = b.hub->messages - first;
        }
        std::lock_guard lock(samples_mu);
        samples.emplace_back(m, bench::resident_kib());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    const auto t0 = Clock::now();
    const shell::IpcReply reply = b.run("long_image", out);
    // done is set only after the command returns; the join waits for the sampler's last sample
    // before samples is read.
    done = true;
    sampler.join();
    if (reply.kind != shell::IpcReply::Kind::Json) {
      state.SkipWithError(reply.text.c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  // Messages 0/0 and 0/N come first; page k is done at message k + 2.
  long after10 = 0, after100 = 0;
  for (const auto& [m, kib] : samples) {
    // With page k done at message k + 2, 12 ≤ m < 20 covers pages 10 to 17 being done, and m ≥ 95
    // covers page 93 onward; each window keeps its largest sample.
    if (m >= 12 && m < 20) after10 = std::max(after10, kib);
    if (m >= 95) after100 = std::max(after100, kib);
  }
  state.counters["rss_at_start_MiB"] = static_cast<double>(at_start) / 1024;
  state.counters["rss_after_10_MiB"] = static_cast<double>(after10) / 1024;
  state.counters["rss_after_100_MiB"] = static_cast<double>(after100) / 1024;
  state.counters["strip_MiB"] = static_cast<double>(fs::file_size(out)) / (1 << 20);
  // The strip unpacked as RGBA: 800 × 12000 × 100 × 4 = 3,840,000,000 bytes, about 3662 MiB, set
  // beside the resident sizes.
  state.counters["strip_raw_MiB"] = 800.0 * 12000 * 100 * 4 / (1 << 20);
}
BENCHMARK(BM_LongImage100_FlatRss)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
