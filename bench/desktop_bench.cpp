// The desktop's canvas figures:
//   BM_CanvasState        `canvas_state` of a shown page frame of 40 lettered layers with their notices, in
//                         microseconds (it is rebuilt for every push and every reply that carries it).
//   BM_PreparedPagesMemory the resident growth after one page shown and 8 prepared (9 frames in the
//                         page-frame cache, each a 2481 × 3508 JPEG page) beside the bytes of the frames'
//                         resources: growth_mib against the bound resources_mib + 2 MiB per frame
//                         (bound_mib). Decoded pixels belong only in the renderer's own figures, which
//                         the memory report prints (images=…/…MB): a frame holds encoded images.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench_memory.h"
#include "codec/codec.h"
#include "desktop/desktop.h"
#include "fonts/system.h"
#include "runtime/runtime.h"
#include "session/open_project.h"
#include "session_fixture.h"

namespace {

using namespace lurafe;
using record::EntityId;

// Every case uses the session fixture's one shared runtime.
runtime::Runtime& rt() { return bench::session_runtime(); }

// A source-less frame source: canvas_state reads only the shown frame.
struct NoFrames final : desktop::FrameSource {
  runtime::Task<render::RendererResult<render::SharedFrame>> render(EntityId, desktop::SnapshotPtr, std::string) override {
    co_return unexpected(render::RendererError::invalid_input("not rendered"));
  }
  runtime::Task<render::RendererResult<render::SharedFrame>> apply_update(render::SharedFrame, scene::SceneChanges,
                                                                          desktop::SnapshotPtr) override {
    co_return unexpected(render::RendererError::invalid_input("not rendered"));
  }
  void clear_frame_caches() override {}
  render::Renderer::Stats cache_stats() const override { return {}; }
};

// The layers sit on a grid of five columns, with 460 px between columns and 420 px between rows,
// and each box is 380 × 300. For example, i = 7 is column 2, row 1: x = 80 + 920 = 1000 and y =
// 120 + 420 = 540.
render::SharedFrame lettered_frame(int layers) {
  auto frame = std::make_shared<render::RenderedFrame>();
  frame->page = EntityId::generate();
  frame->revision = 12;
  frame->width = 2481;
  frame->height = 3508;
  auto list = std::make_shared<std::vector<render::SharedLayer>>();
  auto index = std::make_shared<std::map<EntityId, std::size_t>>();
  auto notices = std::make_shared<std::vector<render::FrameNotice>>();
  for (int i = 0; i < layers; ++i) {
    auto layer = std::make_shared<render::RenderedLayer>();
    layer->entity = EntityId::generate();
    const double x = 80 + (i % 5) * 460, y = 120 + (i / 5) * 420;
    layer->geometry.polygon = {{x, y}, {x + 380, y}, {x + 380, y + 300}, {x, y + 300}};
    render::TextDescriptor t;
    t.text = "A line of lettering for balloon " + std::to_string(i);
    t.area_rect = render::RectF{static_cast<float>(x), static_cast<float>(y), 380, 300};
    t.font_size = 28;
    // The angles cycle through 0, 4 and 8 degrees.
    t.angle = static_cast<float>(i % 3) * 4.0f;
    layer->content = std::move(t);
    (*index)[layer->entity] = list->size();
    // Of 40 layers, ten (0, 4, …, 36) get an overflow notice and six (0, 7, …, 35) get a fallback
    // notice. Layers 0 and 28 get both.
    if (i % 4 == 0) {
      render::FrameNotice& n = notices->emplace_back();
      n.entity = layer->entity;
      n.detail.emplace<render::FrameNotice::Overflow>(render::FrameNotice::Overflow{400, 320, {}});
    }
    if (i % 7 == 0) {
      render::FrameNotice& n = notices->emplace_back();
      n.entity = layer->entity;
      n.detail.emplace<render::FrameNotice::Fallback>(render::FrameNotice::Fallback{"ア", "Base Sans"});
    }
    list->push_back(std::move(layer));
  }
  frame->layers = list;
  frame->element_index = index;
  frame->notices = notices;
  // The frame is given an empty prepared frame, so the pointer is set but holds no resources.
  frame->prepared = std::make_shared<raster::PreparedFrame>();
  return frame;
}

void BM_CanvasState(benchmark::State& state) {
  desktop::Desktop desk(std::make_shared<NoFrames>());
  const std::uint64_t g = desk.next_generation();
  // The frame is published under a fresh generation from next_generation. Each iteration then
  // rebuilds canvas_state from it.
  desk.publish_rendered_frame(g, lettered_frame(40));
  for (auto _ : state) {
    wire::CanvasState s = desk.canvas_state();
    benchmark::DoNotOptimize(s);
  }
  state.SetLabel("40 lettered layers");
}
BENCHMARK(BM_CanvasState)->Unit(benchmark::kMicrosecond);

// A page-sized picture with some structure, so the JPEG is of a usual size.
std::vector<std::uint8_t> page_jpeg(int seed) {
  constexpr std::uint32_t w = 2481, h = 3508;
  codec::Rgb8 image(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = image.row(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      // A pixel is ink where the column band plus the row band is a multiple of 9. For seed 0,
      // (0,0) is ink (shade 20). At x = 53, y = 0 the sum is 1, so the pixel is paper: 235 − (689
      // % 20) = 226.
      const bool ink = ((x + seed * 31) / 53 + y / 71) % 9 == 0;
      const auto shade = static_cast<std::uint8_t>(ink ? 20 : 235 - (x * 13 + y * 7 + seed) % 20);
      row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = shade;
    }
  }
  return codec::encode_jpeg(image, 85).value();
}

// The nine pages are built into a project once. Each iteration makes a new Desktop, shows page 0,
// prepares pages 1 to 8, and compares the resident growth with the bytes of the frames' resources.
void BM_PreparedPagesMemory(benchmark::State& state) {
  constexpr int kPages = 9;
  bench::ScratchLibrary library("lurafe-desktop-bench", true);
  bench::ProjectPages pages;
  for (int i = 0; i < kPages; ++i) {
    session::DecodedImage image;
    image.name = "page " + std::to_string(i + 1);
    image.bytes = Bytes::from_vector(page_jpeg(i));
    image.width = 2481;
    image.height = 3508;
    image.format = session::ImageFormat::Jpeg;
    pages.images.push_back(std::move(image));
  }
  session::OpenProject project = bench::create_project(rt(), library.root(), "Bench", pages, true);
  const session::SnapshotPtr snapshot = project.session.current_snapshot();
  const std::vector<EntityId> order(snapshot->state().page_order().begin(), snapshot->state().page_order().end());
  // If the project did not get all nine pages, the case is skipped, since the loops below index
  // order up to 8.
  if (order.size() != kPages) {
    state.SkipWithError("the project has no pages");
    return;
  }
  // One font system is shared by every iteration's Desktop.
  auto fonts = std::make_shared<fonts::FontSystem>(fonts::built_in_font_set(), std::nullopt);
  for (auto _ : state) {
    auto made = desktop::Desktop::create(fonts, rt().executor());
    if (!made) {
      state.SkipWithError(made.error().to_string().c_str());
      return;
    }
    std::shared_ptr<desktop::Desktop> desk = std::move(made).value();
    // The peak is reset and the baseline taken after the Desktop exists, so its creation is left
    // out of the growth.
    bench::reset_peak_memory();
    const long before = bench::resident_kib();
    auto shown = rt().block_on(desk->show_page(snapshot, order[0]));
    // Both the outer result and the flag it carries must be true.
    if (!shown || !*shown) {
      state.SkipWithError("the first page was not shown");
      return;
    }
    for (int i = 1; i < kPages; ++i) {
      auto prepared = rt().block_on(desk->prepare_page(snapshot, order[static_cast<std::size_t>(i)]));
      if (!prepared || !*prepared) {
        state.SkipWithError("a page was not prepared");
        return;
      }
    }
    const long after = bench::resident_kib();
    std::uint64_t resources = 0;
    // Resources are counted once per id, so one that several frames share is not counted twice.
    std::set<raster::ResourceId> seen;
    // The shown frame (the cache's eight places went to the prepared pages) and the cached ones.
    std::vector<render::SharedFrame> held;
    if (auto shown_frame = desk->current_frame(desk->frame_generation())) held.push_back(*shown_frame);
    for (int i = 1; i < kPages; ++i)
      if (auto f = desk->cached_page_frame(order[static_cast<std::size_t>(i)], snapshot->revision())) held.push_back(*f);
    for (const render::SharedFrame& frame : held) {
      for (const raster::PreparedResource& r : frame->prepared->resources)
        if (seen.insert(raster::resource_id(r)).second) resources += raster::resource_bytes(r).size();
    }
    const double growth_mib = static_cast<double>(after - before) / 1024.0;
    const double resources_mib = static_cast<double>(resources) / (1024.0 * 1024.0);
    state.counters["frames"] = static_cast<double>(held.size());
    state.counters["growth_mib"] = growth_mib;
    state.counters["resources_mib"] = resources_mib;
    // The bound adds 2 MiB for each of the 9 frames: for example, 40 MiB of resources gives 58
    // MiB.
    state.counters["bound_mib"] = resources_mib + 2.0 * kPages;
    // The peak is measured from the same baseline, after reset_peak_memory.
    state.counters["peak_growth_mib"] = static_cast<double>(bench::peak_kib() - before) / 1024.0;
    state.SetLabel(desk->memory_report());
  }
}
BENCHMARK(BM_PreparedPagesMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
