// The whole-process side of the decoding comparison: decodes an image file with the codec and writes its
// samples raw, as ImageMagick's convert does with `rgb:` for an 8-bit RGB image.
// Usage: lurafe_decode_file IN OUT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <variant>
#include <vector>

#include "codec/codec.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = lurafe::codec::decode(bytes);
  if (!image) {
    std::fprintf(stderr, "%s\n", image.error().to_string().c_str());
    return 1;
  }
  const auto [data, size] = std::visit(
      [](const auto& r) {
        return std::pair{reinterpret_cast<const void*>(r.data()), r.vector().size() * sizeof(r.data()[0])};
      },
      *image);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
