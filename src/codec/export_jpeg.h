// Baseline JPEG of an exported page: JFIF 1.02 with aspect-ratio density 1:1, full-resolution chroma (every
// component 1×1), quality 90 on the standard tables, the standard Huffman tables, and the frame header placed
// before the quantisation tables. Unlike the quick page JPEG of the service path, this one fixes every byte of
// its headers so that documents made from it do not depend on the encoder's version.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "codec/image.h"

namespace lurafe::codec {

struct ExportJpegOptions {
  int quality = 90;
};

// The colour of transparent pixels is kept as stored: alpha is dropped, not composited.
Result<std::vector<std::uint8_t>, Error> encode_export_jpeg(const Rgba8& image, const ExportJpegOptions& options = {});
Result<std::vector<std::uint8_t>, Error> encode_export_jpeg(const Rgb8& image, const ExportJpegOptions& options = {});

// The message of a size the baseline format cannot carry.
std::string jpeg_size_message(std::uint32_t width, std::uint32_t height);

}  // namespace lurafe::codec
