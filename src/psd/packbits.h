// PackBits run-length encoding of PSD channels: every row packed on its own, each channel preceded by the
// big-endian 16-bit byte counts of its packed rows.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "codec/image.h"
#include "psd/error.h"

namespace lurafe::psd {

struct EncodedChannel {
  std::int16_t id = 0;             // -1 transparency, 0 red, 1 green, 2 blue
  std::vector<std::uint8_t> data;  // height × 16-bit row counts, then the packed rows
};

// Appends the PackBits form of one row: runs of 3 to 128 equal bytes as a repeat, everything else in
// literals of at most 128 bytes; the no-operation header 128 and two-byte repeats are never written.
void packbits_encode(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out);

// One channel per component index (0 red, 1 green, 2 blue, 3 alpha) of an RGBA raster, in the order given.
// A packed row longer than 65,535 bytes fails with InvalidChannelEncoding naming `label`.
Result<std::vector<EncodedChannel>, PsdError> packbits_encode_channels(const codec::Rgba8& raster,
                                                                      std::span<const unsigned> components,
                                                                      std::string_view label);

}  // namespace lurafe::psd
