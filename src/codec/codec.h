// The one image codec of the system: recognising an encoded image by its first bytes, reading its size
// from the header alone, decoding it within a memory budget, and encoding WebP, PNG and JPEG.
//
// What `sniff` recognises is exactly what `decode` decodes: PNG, JPEG, GIF (first frame), WebP, classic
// TIFF, BMP, ICO (its largest image), PNM (P1 to P6), QOI, farbfeld, Radiance HDR, OpenEXR (single part,
// not deep) and DDS (the first surface). Decoding keeps the file's layout: 8- or 16-bit grey, grey with
// alpha, RGB or RGBA, or float RGB or RGBA; consumers convert (`to_rgb8`, `to_rgba8`). The pixel
// decoders are libspng, TurboJPEG, giflib, libwebp, libtiff, stb_image (BMP), the QOI reference decoder,
// OpenEXR and libsquish; PNM, farbfeld, Radiance HDR and ICO are read here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "codec/image.h"

namespace lurafe::codec {

// The format byte of an encoded image. The values are those of the imported page's recorded format, so
// the two convert by value; they are stored and never change.
enum class Format : std::uint8_t {
  Png = 0,
  Jpeg = 1,
  Gif = 2,
  WebP = 3,
  Pnm = 4,
  Tiff = 5,
  Dds = 7,
  Bmp = 8,
  Ico = 9,
  Hdr = 10,
  OpenExr = 11,
  Farbfeld = 12,
  Qoi = 14,
};

// Every format `sniff` can give.
inline constexpr Format kFormats[] = {Format::Png, Format::Jpeg, Format::Gif,     Format::WebP,     Format::Pnm,
                                      Format::Tiff, Format::Dds, Format::Bmp,     Format::Ico,      Format::Hdr,
                                      Format::OpenExr, Format::Farbfeld, Format::Qoi};

std::string_view format_name(Format format) noexcept;

// The most bytes a decoded image may take: its width × height × channels × bytes per sample as the
// header gives them (for the layout `decode` produces). Probing refuses larger images too, so nothing is accepted that cannot be decoded.
inline constexpr std::uint64_t kMaxDecodedBytes = 536'870'912;

// The format the bytes start like, or none.
std::optional<Format> sniff(std::span<const std::uint8_t> bytes) noexcept;

// What the header says about the decoded image.
struct ImageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 0;  // of the decoded raster (1 grey, 2 grey + alpha, 3 RGB, 4 RGBA)
  unsigned bytes_per_sample = 1;  // 1, 2 (16-bit) or 4 (float)
  std::uint64_t decoded_bytes() const noexcept {
    return static_cast<std::uint64_t>(width) * height * channels * bytes_per_sample;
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

// Decodes into the layout the image holds (see above). The header's size is checked against the budget
// before anything is allocated; a damaged file is an error, never a crash or an exit.
Result<DecodedImage, Error> decode(std::span<const std::uint8_t> bytes, Format format,
                                   const DecodeOptions& options = {});
// Recognises the format first ("unrecognised image format" when nothing matches).
Result<DecodedImage, Error> decode(std::span<const std::uint8_t> bytes, const DecodeOptions& options = {});

// Whether the decoded layout carries alpha.
bool has_alpha(const DecodedImage& image) noexcept;

// An image of any layout as 8-bit RGB: grey spread to the three channels, alpha dropped.
Rgb8 to_rgb8(const DecodedImage& image);
// As RGBA (grey spread, opaque alpha added where there is none); 16-bit and float samples are scaled.
Rgba8 to_rgba8(const DecodedImage& image);

// Lossy WebP at the given quality (0–100).
Result<std::vector<std::uint8_t>, Error> encode_webp(const Rgb8& image, float quality = 80.0f);
Result<std::vector<std::uint8_t>, Error> encode_webp(const Rgba8& image, float quality = 80.0f);

// Baseline JPEG at the given quality (1–100): 4:2:0 chroma for colour, one plane for grey, the
// standard tables with the accurate DCT, and no metadata beyond the JFIF header.
Result<std::vector<std::uint8_t>, Error> encode_jpeg(const Rgb8& image, int quality);
Result<std::vector<std::uint8_t>, Error> encode_jpeg(const Gray8& image, int quality);

enum class PngCompression { Fast, Default, Best };
enum class PngRowFilter { None, Adaptive };
struct PngOptions {
  PngCompression compression = PngCompression::Default;
  PngRowFilter filter = PngRowFilter::Adaptive;
};

Result<std::vector<std::uint8_t>, Error> encode_png(const Rgb8& image, const PngOptions& options);
Result<std::vector<std::uint8_t>, Error> encode_png(const Gray8& image, const PngOptions& options);
Result<std::vector<std::uint8_t>, Error> encode_png(const Rgba8& image, const PngOptions& options);

}  // namespace lurafe::codec
