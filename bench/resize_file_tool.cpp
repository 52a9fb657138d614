// The whole-process side of the resizer comparison: reads a raw RGB8 file of the given size, resizes it
// with resize_rgb8 (or, with "streamed" last, resize_rgb8_streamed) and writes the raw RGB8 result, as
// ImageMagick's convert does with rgb: files.
// Usage: lurafe_resize_file IN WIDTH HEIGHT OUT_WIDTH OUT_HEIGHT OUT [streamed]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "resize/resize.h"

int main(int argc, char** argv) {
  const bool streamed = argc == 8 && std::string(argv[7]) == "streamed";
  if (argc != 7 && !streamed) {
    std::fprintf(stderr, "usage: %s IN WIDTH HEIGHT OUT_WIDTH OUT_HEIGHT OUT [streamed]\n", argv[0]);
    return 2;
  }
  const auto number = [](const char* s) { return static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10)); };
  lurafe::resize::RgbImage img{number(argv[2]), number(argv[3]), {}};
  img.pixels.resize(std::size_t{3} * img.width * img.height);
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr || std::fread(img.pixels.data(), 1, img.pixels.size(), in) != img.pixels.size()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::fclose(in);
  const auto out_img = streamed
                           ? lurafe::resize::resize_rgb8_streamed(lurafe::resize::view_of(img), number(argv[4]),
                                                                  number(argv[5]))
                           : lurafe::resize::resize_rgb8(img, number(argv[4]), number(argv[5]));
  std::FILE* out = std::fopen(argv[6], "wb");
  if (out == nullptr || std::fwrite(out_img.pixels.data(), 1, out_img.pixels.size(), out) != out_img.pixels.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[6]);
    return 1;
  }
  return 0;
}
