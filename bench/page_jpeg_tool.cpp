// The page JPEG as a process of its own, for the benchmark beside ImageMagick: reads raw 8-bit RGB of
// the given size, writes the service's page JPEG (longer side 1600, Catmull-Rom, quality 75) and
// prints its SHA-256. Usage: lurafe_page_jpeg IN.rgb WIDTH HEIGHT OUT.jpg
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "pipeline/stages/service/registration.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const auto w = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto h = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  std::vector<std::uint8_t> samples(std::size_t{w} * h * 3);
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  if (!in || in.tellg() != static_cast<std::streamoff>(samples.size())) return 3;
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size()))) return 3;
  const lurafe::page::Rgb8 page(w, h, std::move(samples));
  auto jpeg = lurafe::pipeline::stages::service::encode_page_jpeg(page);
  if (!jpeg) return 4;
  std::ofstream(argv[4], std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg->bytes.data()), static_cast<std::streamsize>(jpeg->bytes.size()));
  std::printf("%s\n", jpeg->image_hash.c_str());
  return 0;
}
