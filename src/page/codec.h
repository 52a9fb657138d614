// The one image codec of the system: recognising an encoded image by its first bytes, reading its size
// from the header alone, decoding it within a memory budget, and encoding WebP and PNG.
//
// What `sniff` recognises is exactly what `decode` decodes: PNG, JPEG, WebP, GIF (first frame) and
// classic TIFF. The header parsers are our own; the pixel decoders are libspng, TurboJPEG, libwebp,
// giflib and libtiff.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "page/raster.h"

namespace lurafe::page::codec {

// The format byte of an encoded image. The values are those of the imported page's recorded format, so
// the two convert by value.
enum class Format : std::uint8_t {
  Png = 0,
  Jpeg = 1,
  Gif = 2,
  WebP = 3,
  Tiff = 5,
};

std::string_view format_name(Format format) noexcept;

// The most bytes a decoded image may take: its width × height × channels × bytes per sample as the
// header gives them. Probing refuses larger images too, so nothing is accepted that cannot be decoded.
inline constexpr std::uint64_t kMaxDecodedBytes = 536'870'912;

// The format the bytes start like, or none.
std::optional<Format> sniff(std::span<const std::uint8_t> bytes) noexcept;

// What the header says about the decoded image.
struct ImageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 0;  // of the decoded raster (1 grey, 2 grey + alpha, 3 RGB, 4 RGBA)
  std::uint64_t decoded_bytes() const noexcept {
    return static_cast<std::uint64_t>(width) * height * channels;
  }
  bool operator==(const ImageInfo&) const = default;
};

// What the header in `format` says, unchecked (a side may be 0).
Result<ImageInfo, Error> read_header(std::span<const std::uint8_t> bytes, Format format);

// Reads the size from the header in `format` without decoding pixels. Fails on a damaged or truncated
// header, on a zero side, and on an image whose decoded size exceeds `budget`.
Result<ImageInfo, Error> probe(std::span<const std::uint8_t> bytes, Format format,
                               std::uint64_t budget = kMaxDecodedBytes);

struct DecodeOptions {
  std::uint64_t budget = kMaxDecodedBytes;
  // When set (width, height), a JPEG may be decoded reduced by its DCT scaling (7/8 … 1/8) as long as it
  // stays at least this large: thumbnails need no more.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> at_least = std::nullopt;
};

// Decodes into 8-bit samples: Gray8, GrayAlpha8, Rgb8 or Rgba8 as the image holds them. The header's
// size is checked against the budget before anything is allocated.
Result<DecodedImage, Error> decode(std::span<const std::uint8_t> bytes, Format format,
                                   const DecodeOptions& options = {});
// Recognises the format first ("unrecognised image format" when nothing matches).
Result<DecodedImage, Error> decode(std::span<const std::uint8_t> bytes, const DecodeOptions& options = {});

// An 8-bit image of any channel count as RGB: grey spread to the three channels, alpha dropped.
Rgb8 to_rgb8(const DecodedImage& image);
// As RGBA (grey spread, opaque alpha added where there is none); 16-bit and float samples are scaled.
Rgba8 to_rgba8(const DecodedImage& image);

// Lossy WebP at the given quality (0–100).
Result<std::vector<std::uint8_t>, Error> encode_webp(const Rgb8& image, float quality = 80.0f);
Result<std::vector<std::uint8_t>, Error> encode_webp(const Rgba8& image, float quality = 80.0f);

enum class PngCompression { Fast, Default, Best };
enum class PngRowFilter { None, Adaptive };
struct PngOptions {
  PngCompression compression = PngCompression::Default;
  PngRowFilter filter = PngRowFilter::Adaptive;
};

Result<std::vector<std::uint8_t>, Error> encode_png(const Rgb8& image, const PngOptions& options);
Result<std::vector<std::uint8_t>, Error> encode_png(const Gray8& image, const PngOptions& options);
Result<std::vector<std::uint8_t>, Error> encode_png(const Rgba8& image, const PngOptions& options);

}  // namespace lurafe::page::codec
