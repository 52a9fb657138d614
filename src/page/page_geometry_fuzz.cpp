// Hostile geometry and samples for the raster kernels: polygons from outside (any 64-bit vertex), page
// and crop rects with any float, box orders with NaN, rendered pages with any alpha.
#include <cstdint>
#include <cstring>
#include <vector>

#include "page/drawn.h"
#include "page/inputs.h"
#include "page/panels.h"
#include "page/polygon.h"

namespace {

// Hands out the input as values of type T. Once fewer than sizeof(T) bytes remain, the rest of the
// value stays zero, so an exhausted input reads as zeros.
struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  template <class T>
  T take() {
    T v{};
    const std::size_t k = n < sizeof(T) ? n : sizeof(T);
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lurafe::page;
  Reader r{data, size};
  // Raster sides run from 0 to 64, so empty rasters are exercised too.
  const std::uint32_t w = r.take<std::uint8_t>() % 65, h = r.take<std::uint8_t>() % 65;
  const unsigned mode = r.take<std::uint8_t>() % 4;
  switch (mode) {
    case 0: {
      Gray8 mask(w, h, 0);
      std::vector<IntPoint> v;
      // Vertices are taken only as whole 16-byte pairs, at most 64 of them.
      while (r.n >= 16 && v.size() < 64) {
        const auto x = r.take<std::int64_t>();
        const auto y = r.take<std::int64_t>();
        v.push_back({x, y});
      }
      fill_polygon(mask, v);
      // The first two vertices also serve as a segment, with any 64-bit coordinates.
      if (v.size() >= 2) draw_segment(mask, v[0], v[1]);
      break;
    }
    case 1: {
      Rgb8 page(w, h, 128);
      // Braced initialisation reads the four doubles in order, left to right.
      inputs::CropRect c{r.take<double>(), r.take<double>(), r.take<double>(), r.take<double>()};
      Rgb8 crop = inputs::crop_region(page, c);
      // A crop may exceed the page by at most 9 pixels per side; a larger one aborts the run.
      if (crop.width() > w + 9 || crop.height() > h + 9) __builtin_trap();
      PageRect pr{r.take<float>(), r.take<float>(), r.take<float>(), r.take<float>()};
      PixelRect px = rect_to_pixels(pr, w, h);
      // Any float rect, NaN and infinities included, must map inside the w × h raster.
      if (px.x1 > w || px.y1 > h) __builtin_trap();
      (void)pad_rect(px, w, h);
      break;
    }
    case 2: {
      std::vector<PageRect> boxes, panels;
      const std::size_t nb = r.take<std::uint8_t>() % 16, np = r.take<std::uint8_t>() % 8;
      for (std::size_t i = 0; i < nb; ++i)
        boxes.push_back({r.take<float>(), r.take<float>(), r.take<float>(), r.take<float>()});
      for (std::size_t i = 0; i < np; ++i)
        panels.push_back({r.take<float>(), r.take<float>(), r.take<float>(), r.take<float>()});
      // The parity of the input's length chooses the flag.
      auto order = panels::order_boxes(boxes, panels, (size & 1) != 0);
      std::vector<char> seen(nb, 0);
      for (std::size_t i : order) {
        // The order must be a permutation of the box indices: each in range, none repeated, none
        // missing.
        if (i >= nb || seen[i]) __builtin_trap();
        seen[i] = 1;
      }
      if (order.size() != nb) __builtin_trap();
      break;
    }
    default: {
      std::vector<std::uint8_t> samples(r.p, r.p + r.n);
      auto res = drawn::opaque_bounds(w, h, samples);
      // A non-empty bound must fit the raster.
      if (res && !res->empty() && (res->width() > w || res->height() > h)) __builtin_trap();
      Gray8 g(w, h);
      // Copies as many samples as both the raster and the sample vector hold.
      for (std::size_t i = 0; i < g.vector().size() && i < samples.size(); ++i) g.vector()[i] = samples[i];
      (void)panels::find_panels(g);
      break;
    }
  }
  return 0;
}
