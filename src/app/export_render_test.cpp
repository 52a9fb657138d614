// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined, and takes the optional members of designated temporaries for uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "app/export_render.h"

#include <gtest/gtest.h>

#include "render/render_test_support.h"

namespace lurafe::app {
namespace {

using namespace render::testing;  // NOLINT
using record::EntityId;

Bytes white(std::uint32_t w, std::uint32_t h) {
  codec::Rgba8 image(w, h);
  std::fill(image.vector().begin(), image.vector().end(), std::uint8_t{255});
  return Bytes::from_vector(*codec::encode_png(image));
}

int dark_pixels(const codec::Rgba8& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  int n = 0;
  for (std::uint32_t y = y0; y < std::min(y1, image.height()); ++y)
    for (std::uint32_t x = x0; x < std::min(x1, image.width()); ++x) {
      const std::uint8_t* p = image.pixel(x, y);
      if (p[3] > 128 && p[0] < 100 && p[1] < 100 && p[2] < 100) ++n;
    }
  return n;
}

TEST(LetteringRenderer, ExportsDrawTheLetteringOfThePage) {
  runtime::Runtime rt{{.worker_threads = 2}};
  auto store = std::make_shared<BlobStore>();
  CountingReader reads{store};
  auto fonts = std::make_shared<fonts::FontSystem>(fonts::built_in_font_set(), std::nullopt);
  auto renderer = render::Renderer::create(fonts, rt.executor(), {.read_blob = reads.reader()});
  ASSERT_TRUE(renderer);

  SceneBuilder b(store);
  const EntityId page = b.page(400, 300, white(400, 300));
  const EntityId cleanup = b.raster(page, white(400, 300));
  const EntityId group = b.text_group(page, "en");
  const EntityId region = b.region(page, scene::region_kinds::kText, rect(20, 20, 200, 100));
  const EntityId text = b.text_layer(group, b.line(page), {.text = "HELLO"});
  b.relate(scene::relation_kinds::kFitsTo, text, region);
  auto snap = b.finish();

  // Through the desktop, as the exports take it: its renderer and its one native rasterizer.
  desktop::Desktop desktop(desktop::renderer_frame_source(*renderer), *renderer);
  auto exporter = page_renderer(desktop);
  ASSERT_TRUE(rt.block_on(exporter->prepare()));
  auto drawn = rt.block_on(exporter->render(snap, page, "en"));
  ASSERT_TRUE(drawn) << drawn.error().to_string();
  const output::RenderedPage& p = **drawn;
  EXPECT_EQ(p.width(), 400u);
  ASSERT_EQ(p.layers().size(), 3u);
  EXPECT_EQ(std::get<output::ImageVisual>(p.layers()[0].visual).kind, 0);
  EXPECT_EQ(std::get<output::ImageVisual>(p.layers()[1].visual).kind, 1);
  EXPECT_EQ(p.layers()[1].entity, cleanup);
  const auto& visual = std::get<output::TextVisual>(p.layers()[2].visual);
  EXPECT_EQ(visual.text, "HELLO");
  EXPECT_GT(visual.font_size, 0);
  EXPECT_EQ(visual.color, 0xFF000000u);

  auto whole = p.rasterize();
  ASSERT_TRUE(whole) << whole.error().error.to_string();
  // Ink inside the text's box, none outside it.
  EXPECT_GT(dark_pixels(*whole, 20, 20, 220, 120), 50);
  EXPECT_EQ(dark_pixels(*whole, 0, 130, 400, 300), 0);
  EXPECT_EQ(dark_pixels(*whole, 230, 0, 400, 300), 0);

  // The lettering alone, at its crop: transparent around the ink, placed where the page has it.
  auto alone = p.rasterize_layer(text);
  ASSERT_TRUE(alone);
  ASSERT_TRUE(*alone);
  EXPECT_GE((*alone)->left, 19);
  EXPECT_GE((*alone)->top, 19);
  EXPECT_LE((*alone)->left + static_cast<std::int32_t>((*alone)->image.width()), 221);
  EXPECT_GT(dark_pixels((*alone)->image, 0, 0, (*alone)->image.width(), (*alone)->image.height()), 50);
  auto none = p.rasterize_layer(scene::testing::eid(5));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace lurafe::app
