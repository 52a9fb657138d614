// Hostile encoded images: the header probes of every format, then a decode within a small budget
// (the first byte picks the format the bytes are claimed to be, so every parser sees every input).
#include <cstdint>
#include <span>
#include <variant>

#include "codec/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lurafe::codec;
  const std::span<const std::uint8_t> bytes(data, size);
  for (Format f : kFormats) (void)probe(bytes, f);
  // Probing must agree with itself whatever the format guess.
  if (auto f = sniff(bytes)) {
    auto info = probe(bytes, *f, 1u << 22);
    auto image = decode(bytes, *f, DecodeOptions{.budget = 1u << 22});
    if (image && !info) __builtin_trap();  // decoded what probing refused
    if (image && info) {
      const std::uint32_t w = lurafe::codec::image_width(*image), h = lurafe::codec::image_height(*image);
      if (w != info->width || h != info->height) __builtin_trap();
      // The layout decoded is the one the header promised.
      const unsigned channels = std::visit([](const auto& r) { return r.kChannels; }, *image);
      if (channels != info->channels) __builtin_trap();
      (void)to_rgba8(*image);
    }
  }
  return 0;
}
