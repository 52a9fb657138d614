// Hostile geometry from the service (NaN, infinite and far-off coordinates, degenerate polygons) through the
// layout, the bubble fill and the cleaner on a small page.
#include <cstdint>
#include <cstring>
#include <vector>

#include "page/clean.h"
#include "page/layout.h"

namespace {

// Reads the input from front to back; once it runs out every byte is 0, so an input of any length
// builds a complete page.
struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  float real() {
    // Mostly small page coordinates, sometimes a raw bit pattern (NaN, infinities, huge values).
    const std::uint8_t tag = byte();
    // Example: tag 100 and byte 40 give 8 + 0.5 = 8.5; values range from −32 to just under 224.
    if (tag < 200) return static_cast<float>(static_cast<int>(byte()) - 32) + tag / 200.0f;
    std::uint32_t bits = 0;
    // Four bytes, the first one highest, taken as the float's bit pattern.
    for (int i = 0; i < 4; ++i) bits = bits << 8 | byte();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  lurafe::page::Polygon polygon() {
    // 0 to 8 points, so empty, one-point and two-point polygons occur.
    lurafe::page::Polygon poly(byte() % 9);
    for (auto& pt : poly) pt = {real(), real()};
    return poly;
  }
};

}  // namespace

// libFuzzer's entry point; the return value 0 is the only value used.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lurafe::page;
  Reader in{data, size};
  // Each side is 1 to 96 pixels, so the page is never empty.
  const std::uint32_t w = 1 + in.byte() % 96, h = 1 + in.byte() % 96;
  Rgb8 rgb(w, h);
  Gray8 grey(w, h);
  const std::uint8_t base = in.byte(), step = in.byte();
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Four shades in tiles 5 wide and 3 high; base + step wraps in 8 bits.
      const auto v = static_cast<std::uint8_t>(base + step * ((x / 5 + y / 3) % 4));
      grey.at(x, y) = v;
      for (unsigned c = 0; c < 3; ++c) rgb.at(x, y, c) = v;
    }
  std::vector<PageRect> boxes(in.byte() % 6);
  for (auto& b : boxes) b = {in.real(), in.real(), in.real(), in.real()};
  Polygons polys;
  for (auto* list : {&polys.bubbles, &polys.sfx, &polys.glyphs}) {
    list->resize(in.byte() % 5);
    for (auto& p : *list) p = in.polygon();
  }
  const layout::LayoutOptions opts{.right_to_left = (in.byte() & 1) != 0, .search_empty_bubbles = true};
  const Polygons copy = polys;
  const layout::PageLayout l = layout::analyze_page(boxes, polys, grey, opts);

  for (const Polygon& p : copy.bubbles) {
    Rgb8 page = rgb;
    // The same rectangle serves as both the text and the padded area.
    const PixelRect t = rect_to_pixels({in.real(), in.real(), in.real(), in.real()}, w, h);
    (void)layout::fill_bubble(page, p, t, t);
    (void)layout::eroded_polygon_mask(p, w, h, in.byte() % 12);
    (void)layout::polygon_is_dark(p, grey);
  }

  std::vector<drawn::CleanBlock> blocks;
  for (std::size_t i = 0; i < l.blocks.size(); ++i)
    blocks.push_back({.key = i, .rect = l.blocks[i].rect, .patch = (in.byte() & 3) == 0, .dialogue = true});
  // A layout that does not fit the page's bubbles must not break the cleaner either.
  layout::PageLayout broken = l;
  // Dropping the last bubble can leave blocks whose bubble index points past the list.
  if (!broken.bubbles.empty() && (in.byte() & 1)) broken.bubbles.pop_back();
  const std::vector<PixelRect> areas = {rect_to_pixels({in.real(), in.real(), in.real(), in.real()}, w, h)};
  const clean::TextFreeRaster tf{rgb, std::span<const PixelRect>(areas)};
  (void)clean::clean_bubbles({.page = rgb, .layout = broken, .blocks = blocks, .text_free = &tf, .fill_check = true});
  return 0;
}
