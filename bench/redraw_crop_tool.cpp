// The redraw's pixel work as a process of its own, for the benchmark beside ImageMagick: reads a raw
// 8-bit RGB page of the given size, cuts the rectangle out and scales it for the service (Lanczos-3,
// PNG, written to CROP.png), then pastes the redrawn PNG back over the same rectangle (stretched with
// Lanczos-3, aligned to the page around it) and writes the rectangle's pixels as raw RGB to OUT.rgb.
// Usage: lurafe_redraw_crop IN.rgb WIDTH HEIGHT X0 Y0 X1 Y1 REDRAWN.png CROP.png OUT.rgb
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <vector>

#include "pipeline/stages/service/redraw_crops.h"

namespace {

std::vector<std::uint8_t> read_all(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return in ? out : std::vector<std::uint8_t>();
}

std::uint32_t number(const char* text) { return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
  using namespace lurafe;
  if (argc != 11) return 2;
  const std::uint32_t w = number(argv[2]), h = number(argv[3]);
  const page::PixelRect rect{number(argv[4]), number(argv[5]), number(argv[6]), number(argv[7])};
  std::vector<std::uint8_t> samples = read_all(argv[1]);
  if (samples.size() != std::size_t{w} * h * 3) return 3;
  const page::Rgb8 page(w, h, std::move(samples));
  auto crop = pipeline::stages::service::crop_for_redraw(page, rect);
  if (!crop) return 4;
  std::ofstream(argv[9], std::ios::binary)
      .write(reinterpret_cast<const char*>(crop->png.data()), static_cast<std::streamsize>(crop->png.size()));
  const std::vector<std::uint8_t> redrawn = read_all(argv[8]);
  auto pasted = pipeline::stages::service::paste_redrawn_bytes(page, page, rect, {}, redrawn, false);
  if (!pasted) return 5;
  std::ofstream out(argv[10], std::ios::binary);
  for (std::uint32_t y = rect.y0; y < rect.y1; ++y)
    out.write(reinterpret_cast<const char*>(pasted->pixel(rect.x0, y)), std::streamsize{rect.width()} * 3);
  return 0;
}
