/*
 * Identifies, measures and decodes raster images in a range of formats, converts the results to
 * 8-bit RGB or RGBA, and encodes WebP and PNG. `sniff` picks a format from the leading bytes.
 * `read_header` and `probe` parse only the header into an `ImageInfo`, and `probe` also applies
 * the byte budget. `decode` first requires that `sniff` agrees with the requested format, then
 * dispatches to a per-format decoder. Each decoder shown here re-reads the header, runs `checked`
 * before allocating, lets the library (spng, libjpeg-turbo, giflib, libwebp, libtiff) decode, and
 * refuses the result when the library reports a size different from the header. A `DecodedImage`
 * holds one typed raster, which `to_rgb8` and `to_rgba8` flatten.
 */
#include "codec/codec.h"

#include <gif_lib.h>
#include <spng.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "codec/codec_internal.h"
#include "codec/png.h"

namespace lurafe::codec {
namespace detail {

// Rejects a zero side or a decoded size strictly above the budget; a size exactly equal to the
// budget passes. Decoders call this before allocating, so an oversized header fails without
// touching memory.
Result<ImageInfo, Error> checked(ImageInfo info, std::uint64_t budget) {
  if (info.width == 0 || info.height == 0)
    return unexpected(Error(fmt::format("image has a zero side ({}x{})", info.width, info.height)));
  if (info.decoded_bytes() > budget)
    return unexpected(Error(fmt::format("image of {}x{} pixels would take {} bytes decoded, more than the {} allowed",
                                        info.width, info.height, info.decoded_bytes(), budget)));
  return info;
}

namespace {

// The eight-byte signature that `sniff` compares at offset 0. The length is given explicitly
// rather than left to the literal.
constexpr std::string_view kPngMagic{"\x89PNG\r\n\x1a\n", 8};

// The layout a PNG decodes into: what its colour type holds, alpha added by a transparency chunk, and
// 16-bit samples kept.
struct PngLayout {
  // Width, height, channel count and bytes per sample of the raster `decode_png` allocates.
  ImageInfo info;
  // The spng output format. `decode_png` passes it both to the size query and to the decode, so
  // the two always agree.
  int format = SPNG_FMT_RGB8;
};

// Reads IHDR at fixed offsets after the signature: length at 8, type at 12, width at 16, height at
// 20, depth at 24 and colour type at 25. The 33-byte minimum is 8 signature + 8 chunk header + 13
// IHDR data + 4 CRC.
Result<PngLayout, Error> png_layout(Span b) {
  if (b.size() < 33) return unexpected(truncated(Format::Png));
  if (be32(b.data() + 8) != 13 || std::memcmp(b.data() + 12, "IHDR", 4) != 0)
    return unexpected(Error("PNG does not start with its header chunk"));
  const std::uint32_t w = be32(b.data() + 16), h = be32(b.data() + 20);
  const unsigned depth = b[24], type = b[25];
  // Matches the 31-bit image limits that `decode_png` gives spng.
  if (w > 0x7fffffffu || h > 0x7fffffffu) return unexpected(Error("PNG side out of range"));
  // The depth and colour-type pairs the PNG standard allows: grey at any depth, palette up to 8
  // bits, and RGB, grey-alpha and RGBA at 8 or 16 bits.
  const bool valid = (type == 0 && (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) ||
                     (type == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) ||
                     ((type == 2 || type == 4 || type == 6) && (depth == 8 || depth == 16));
  if (!valid) return unexpected(Error(fmt::format("PNG colour type {} with bit depth {} is invalid", type, depth)));
  bool trns = false;
  // Walks the chunks ahead of the image data only, looking for tRNS. Each chunk spans 12 bytes
  // (length, type, CRC) plus its data. The walk stops at IDAT or IEND, at a length larger than the
  // whole buffer, or when fewer than 8 bytes remain.
  for (std::size_t pos = 33; pos + 8 <= b.size();) {
    const std::uint32_t len = be32(b.data() + pos);
    const char* kind = reinterpret_cast<const char*>(b.data() + pos + 4);
    if (std::memcmp(kind, "IDAT", 4) == 0 || std::memcmp(kind, "IEND", 4) == 0) break;
    if (std::memcmp(kind, "tRNS", 4) == 0) trns = true;
    if (len > b.size()) break;
    pos += 12 + std::size_t{len};
  }
  const bool wide = depth == 16;
  PngLayout l;
  // Starts as three channels, with 16-bit depth giving 2 bytes per sample; the colour type then
  // fixes the channel count.
  l.info = ImageInfo{w, h, 3, wide ? 2u : 1u};
  // Alpha comes from a colour type that stores it, or from a tRNS chunk. A palette image with tRNS
  // therefore decodes to four channels.
  const bool alpha = type == 4 || type == 6 || (trns && type != 4 && type != 6);
  if (type == 0 || type == 4) {
    l.info.channels = alpha ? 2 : 1;
    // Grey with alpha is decoded as stored; grey with a transparency chunk gets its alpha from it.
    if (type == 4) l.format = SPNG_FMT_PNG;
    else l.format = alpha ? (wide ? SPNG_FMT_GA16 : SPNG_FMT_GA8) : (wide ? SPNG_FMT_PNG : SPNG_FMT_G8);
  } else {
    // Covers RGB and palette images. A palette never exceeds 8 bits, so it expands to RGB8 or
    // RGBA8. Wide RGB without alpha keeps the stored layout through SPNG_FMT_PNG.
    l.info.channels = alpha ? 4 : 3;
    l.format = alpha ? (wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8) : (wide ? SPNG_FMT_PNG : SPNG_FMT_RGB8);
  }
  return l;
}

// Allocates an empty raster of type R at the header's size and wraps it in the variant.
template <class R>
DecodedImage png_raster(const ImageInfo& info) {
  return DecodedImage(R(info.width, info.height));
}

}  // namespace

// Reads the header only; no budget is applied here.
Result<ImageInfo, Error> probe_png(Span b) {
  auto l = png_layout(b);
  if (!l) return unexpected(std::move(l).error());
  return l->info;
}

// Order matters. The layout and budget are checked first, then spng is set up. Its size for the
// chosen format must equal the header's, and only then is a raster allocated and filled.
Result<DecodedImage, Error> decode_png(Span b, std::uint64_t budget) {
  auto layout = png_layout(b);
  if (!layout) return unexpected(std::move(layout).error());
  const ImageInfo& info = layout->info;
  auto ok = checked(info, budget);
  if (!ok) return unexpected(std::move(ok).error());
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return unexpected(Error("cannot create the PNG decoder"));
  // The image limits are raised to the same 31-bit sides `png_layout` accepts, so spng does not
  // refuse what passed here; memory is already bounded by `checked`. Chunks and the chunk cache
  // are each capped at 64 MiB (67,108,864 bytes).
  spng_set_image_limits(ctx.get(), 0x7fffffff, 0x7fffffff);
  spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
  int rc = spng_set_png_buffer(ctx.get(), b.data(), b.size());
  std::size_t size = 0;
  // Runs only when the buffer was accepted, so `rc` carries the first failure.
  if (rc == 0) rc = spng_decoded_image_size(ctx.get(), layout->format, &size);
  if (rc != 0) return unexpected(Error(spng_strerror(rc)));
  // Guards the raster allocation below. spng writes `size` bytes into a buffer sized from `info`,
  // so the two must be equal.
  if (size != info.decoded_bytes()) return unexpected(Error("PNG decoder disagrees with the header size"));
  const bool wide = info.bytes_per_sample == 2;
  DecodedImage out;
  // The raster type follows the channel count and sample width; the default branch is the
  // four-channel case.
  switch (info.channels) {
    case 1: out = wide ? png_raster<Gray16>(info) : png_raster<Gray8>(info); break;
    case 2: out = wide ? png_raster<GrayAlpha16>(info) : png_raster<GrayAlpha8>(info); break;
    case 3: out = wide ? png_raster<Rgb16>(info) : png_raster<Rgb8>(info); break;
    default: out = wide ? png_raster<Rgba16>(info) : png_raster<Rgba8>(info); break;
  }
  // Points at the active raster's sample buffer, whatever its type.
  auto* data = std::visit([](auto& r) { return static_cast<void*>(r.data()); }, out);
  // SPNG_DECODE_TRNS makes spng turn the tRNS chunk into the alpha channel that `png_layout`
  // counted.
  rc = spng_decode_image(ctx.get(), data, size, layout->format, SPNG_DECODE_TRNS);
  if (rc != 0) return unexpected(Error(spng_strerror(rc)));
  return out;
}

}  // namespace detail

namespace {

using namespace detail;

// Frame-header markers span 0xC0–0xCF, except three codes in that range that the JPEG standard
// uses for other segments.
bool jpeg_sof(unsigned m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// JPEG: markers from the start of image to the first frame header.
Result<ImageInfo, Error> probe_jpeg(Span b) {
  // Requires the start-of-image marker and at least one more marker's worth of bytes.
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return unexpected(Error("JPEG does not start with SOI"));
  std::size_t pos = 2;
  while (true) {
    while (pos < b.size() && b[pos] != 0xFF) ++pos;  // stray bytes between segments, as decoders allow
    while (pos < b.size() && b[pos] == 0xFF) ++pos;
    if (pos >= b.size()) return unexpected(Error("JPEG ends before its frame header"));
    const unsigned marker = b[pos++];
    // These markers have no length field, so the scan moves straight on to the next marker.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    // End of image, or start of scan, before any frame header means the size cannot be known.
    if (marker == 0xD9 || marker == 0xDA) return unexpected(Error("JPEG has no frame header before its data"));
    if (pos + 2 > b.size()) return unexpected(truncated(Format::Jpeg));
    // The length counts its own two bytes, so anything under 2 is invalid. `pos` sits on the
    // length field, so `pos += len` lands just past the segment.
    const std::size_t len = be16(b.data() + pos);
    if (len < 2) return unexpected(Error("JPEG segment length is invalid"));
    if (jpeg_sof(marker)) {
      if (len < 8 || pos + 8 > b.size()) return unexpected(truncated(Format::Jpeg));
      // Baseline, extended, progressive, and their arithmetic-coded forms; lossless and hierarchical
      // coding are not decoded.
      if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2 && marker != 0xC9 && marker != 0xCA)
        return unexpected(Error(fmt::format("JPEG coding process 0x{:02X} is not supported", marker)));
      // Frame header after the length: precision at +2, height at +3, width at +5, component count
      // at +7. The `len < 8` check covers all of these.
      const std::uint32_t h = be16(b.data() + pos + 3), w = be16(b.data() + pos + 5);
      const unsigned comps = b[pos + 7];
      if (comps != 1 && comps != 3 && comps != 4)
        return unexpected(Error(fmt::format("JPEG with {} components is not supported", comps)));
      // One component decodes to grey; three or four decode to RGB, since `decode_jpeg` converts
      // CMYK and YCCK to RGB.
      return ImageInfo{w, h, comps == 1 ? 1u : 3u};
    }
    pos += len;
  }
}

// The logical screen's little-endian width and height follow the 6-byte signature. The count is
// four channels because `decode_gif` always fills an Rgba8.
Result<ImageInfo, Error> probe_gif(Span b) {
  if (b.size() < 10) return unexpected(truncated(Format::Gif));
  return ImageInfo{le16(b.data() + 6), le16(b.data() + 8), 4};
}

// The RIFF header takes 12 bytes, the first chunk's type sits at 12 and its data at 20. Thirty
// bytes cover the furthest field read, the lossy height at 28–29.
Result<ImageInfo, Error> probe_webp(Span b) {
  if (b.size() < 30) return unexpected(truncated(Format::WebP));
  const std::uint8_t* chunk = b.data() + 12;
  const std::uint8_t* d = b.data() + 20;
  if (std::memcmp(chunk, "VP8 ", 4) == 0) {
    // Bit 0 of the lossy frame tag must be clear (a key frame), and the three-byte start code must
    // follow.
    if ((d[0] & 1) != 0 || d[3] != 0x9d || d[4] != 0x01 || d[5] != 0x2a)
      return unexpected(Error("WebP lossy frame header is invalid"));
    // Only the low 14 bits are the size; the top two bits hold a scaling hint that is dropped.
    return ImageInfo{le16(d + 6) & 0x3fffu, le16(d + 8) & 0x3fffu, 3};
  }
  if (std::memcmp(chunk, "VP8L", 4) == 0) {
    if (d[0] != 0x2f) return unexpected(Error("WebP lossless signature is invalid"));
    const std::uint32_t bits = le32(d + 1);
    if ((bits >> 29) != 0) return unexpected(Error("WebP lossless version is not supported"));
    // The packed word holds width−1 in bits 0–13, height−1 in bits 14–27, the alpha hint in bit 28
    // and the version in bits 29–31. For example, a low field of 99 gives a width of 100.
    return ImageInfo{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1, (bits >> 28 & 1) ? 4u : 3u};
  }
  if (std::memcmp(chunk, "VP8X", 4) == 0) {
    if (d[0] & 0x02) return unexpected(Error("animated WebP is not supported"));
    // In the extended header, flag 0x02 marks animation and 0x10 marks alpha. The canvas width−1
    // and height−1 follow as 24-bit values at +4 and +7.
    return ImageInfo{le24(d + 4) + 1, le24(d + 7) + 1, (d[0] & 0x10) ? 4u : 3u};
  }
  return unexpected(Error("WebP holds no image chunk"));
}

// TIFF: the first image directory's width and length.
Result<ImageInfo, Error> probe_tiff(Span b) {
  if (b.size() < 8) return unexpected(truncated(Format::Tiff));
  // Any first byte other than 'I' is read big-endian; `sniff` has already limited the header to
  // the two TIFF byte orders.
  const bool le = b[0] == 'I';
  auto u16 = [&](std::size_t at) { return le ? le16(b.data() + at) : be16(b.data() + at); };
  auto u32 = [&](std::size_t at) { return le ? le32(b.data() + at) : be32(b.data() + at); };
  const std::uint64_t ifd = u32(4);
  // An offset below 8 would overlap the file header itself.
  if (ifd < 8 || ifd + 2 > b.size()) return unexpected(Error("TIFF image directory lies outside the file"));
  const unsigned count = u16(ifd);
  // Computed in 64 bits: a 2-byte count followed by 12-byte entries must fit inside the buffer.
  if (ifd + 2 + std::uint64_t{count} * 12 > b.size()) return unexpected(truncated(Format::Tiff));
  std::optional<std::uint32_t> w, h;
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t e = ifd + 2 + std::size_t{i} * 12;
    const unsigned tag = u16(e), type = u16(e + 2);
    // Tags 256 and 257 are the width and length. Each must hold one SHORT (type 3) or LONG (type
    // 4) stored inline at +8, and a repeated tag overwrites the earlier value.
    if (tag != 256 && tag != 257) continue;
    if (u32(e + 4) != 1) return unexpected(Error("TIFF image size field has a bad count"));
    std::uint32_t v;
    if (type == 3) v = u16(e + 8);
    else if (type == 4) v = u32(e + 8);
    else return unexpected(Error("TIFF image size field has a bad type"));
    (tag == 256 ? w : h) = v;
  }
  if (!w || !h) return unexpected(Error("TIFF image directory gives no size"));
  // Four channels because `decode_tiff` always produces Rgba8.
  return ImageInfo{*w, *h, 4};
}

// Applies the budget to the given size and, only when it passes, allocates raster R.
template <class R>
Result<DecodedImage, Error> budgeted(std::uint32_t w, std::uint32_t h, unsigned channels, std::uint64_t budget) {
  auto info = checked(ImageInfo{w, h, channels}, budget);
  if (!info) return unexpected(std::move(info).error());
  return DecodedImage(R(w, h));
}

// ---- JPEG ----

struct TjHandle {
  // A null handle, meaning initialisation failed, is left for the caller to test; the destructor
  // frees only a real handle.
  tjhandle h = tjInitDecompress();
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
};

Result<DecodedImage, Error> decode_jpeg(Span b, const DecodeOptions& options) {
  auto info = probe_jpeg(b);
  if (!info) return unexpected(std::move(info).error());
  auto ok = checked(*info, options.budget);
  if (!ok) return unexpected(std::move(ok).error());
  TjHandle tj;
  if (!tj.h) return unexpected(Error("cannot create the JPEG decoder"));
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  // libjpeg-turbo's own header read must give the same size that `probe_jpeg` found.
  if (tjDecompressHeader3(tj.h, b.data(), static_cast<unsigned long>(b.size()), &w, &h, &subsamp, &colorspace) != 0)
    return unexpected(Error(tjGetErrorStr2(tj.h)));
  if (static_cast<std::uint32_t>(w) != info->width || static_cast<std::uint32_t>(h) != info->height)
    return unexpected(Error("JPEG decoder disagrees with the header size"));
  int sw = w, sh = h;
  // Picks the smallest downscale whose sides both still meet `at_least`. For example, 4000x3000
  // with at_least 900x600 takes 1/4 (1000x750) over 1/2; 1/8 gives 500x375 and is refused. The
  // budget was checked at full size, so scaling only shrinks the allocation.
  if (options.at_least) {
    int n = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&n);
    for (int i = 0; i < n; ++i) {
      const tjscalingfactor f = factors[i];
      // Factors above 1 would enlarge the image and are skipped.
      if (f.num > f.denom) continue;
      const int fw = TJSCALED(w, f), fh = TJSCALED(h, f);
      // The area is compared in 64 bits so a large product cannot overflow `int`.
      if (fw >= static_cast<std::int64_t>(options.at_least->first) &&
          fh >= static_cast<std::int64_t>(options.at_least->second) && fw * static_cast<std::int64_t>(fh) <
                                                                         sw * static_cast<std::int64_t>(sh)) {
        sw = fw;
        sh = fh;
      }
    }
  }
  const auto uw = static_cast<std::uint32_t>(sw), uh = static_cast<std::uint32_t>(sh);
  const unsigned long size = static_cast<unsigned long>(b.size());
  const int flags = TJFLAG_ACCURATEDCT;
  if (colorspace == TJCS_GRAY) {
    Gray8 out(uw, uh);
    // A nonzero return whose error is only a warning still keeps the decoded pixels; only a fatal
    // error fails the call.
    if (tjDecompress2(tj.h, b.data(), size, out.data(), sw, 0, sh, TJPF_GRAY, flags) != 0 &&
        tjGetErrorCode(tj.h) == TJERR_FATAL)
      return unexpected(Error(tjGetErrorStr2(tj.h)));
    return DecodedImage(std::move(out));
  }
  // libjpeg-turbo turns YCCK into CMYK, so both colour spaces take this path.
  if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
    // CMYK JPEGs are written inverted (as Adobe applications do): 255 is no ink.
    std::vector<std::uint8_t> cmyk(raster_sample_count(uw, uh, 4));
    if (tjDecompress2(tj.h, b.data(), size, cmyk.data(), sw, 0, sh, TJPF_CMYK, flags) != 0 &&
        tjGetErrorCode(tj.h) == TJERR_FATAL)
      return unexpected(Error(tjGetErrorStr2(tj.h)));
    Rgb8 out(uw, uh);
    // Multiplies each inverted sample by the inverted K and rounds. For example, 200 with k = 128
    // gives (25600 + 127) / 255 = 100.
    for (std::size_t i = 0, n = std::size_t{uw} * uh; i < n; ++i) {
      const unsigned k = cmyk[i * 4 + 3];
      for (unsigned c = 0; c < 3; ++c)
        out.data()[i * 3 + c] = static_cast<std::uint8_t>((cmyk[i * 4 + c] * k + 127) / 255);
    }
    return DecodedImage(std::move(out));
  }
  // Any other colour space is decoded as RGB.
  Rgb8 out(uw, uh);
  if (tjDecompress2(tj.h, b.data(), size, out.data(), sw, 0, sh, TJPF_RGB, flags) != 0 &&
      tjGetErrorCode(tj.h) == TJERR_FATAL)
    return unexpected(Error(tjGetErrorStr2(tj.h)));
  return DecodedImage(std::move(out));
}

// ---- WebP ----

Result<DecodedImage, Error> decode_webp(Span b, std::uint64_t budget) {
  // Decodes a still image only. The header parse and libwebp's feature probe must agree on the
  // size and on the presence of alpha.
  auto info = probe_webp(b);
  if (!info) return unexpected(std::move(info).error());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(b.data(), b.size(), &features) != VP8_STATUS_OK)
    return unexpected(Error("WebP header is invalid"));
  if (features.has_animation) return unexpected(Error("animated WebP is not supported"));
  const auto w = static_cast<std::uint32_t>(features.width), h = static_cast<std::uint32_t>(features.height);
  if (w != info->width || h != info->height || (features.has_alpha ? 4u : 3u) != info->channels)
    return unexpected(Error("WebP decoder disagrees with the header"));
  if (features.has_alpha) {
    auto out = budgeted<Rgba8>(w, h, 4, budget);
    // The budget error is passed on as it is.
    if (!out) return out;
    auto& r = std::get<Rgba8>(*out);
    // Decodes straight into the raster, giving libwebp the whole buffer size and the row stride so
    // it can check that they fit.
    if (!WebPDecodeRGBAInto(b.data(), b.size(), r.data(), r.vector().size(), static_cast<int>(r.stride())))
      return unexpected(Error("WebP image data is invalid"));
    return out;
  }
  auto out = budgeted<Rgb8>(w, h, 3, budget);
  if (!out) return out;
  auto& r = std::get<Rgb8>(*out);
  if (!WebPDecodeRGBInto(b.data(), b.size(), r.data(), r.vector().size(), static_cast<int>(r.stride())))
    return unexpected(Error("WebP image data is invalid"));
  return out;
}

// ---- GIF: the first frame on the logical screen ----

struct GifInput {
  // The bytes giflib reads, and the read offset that `gif_read` advances.
  Span bytes;
  std::size_t pos = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int n) {
  auto* in = static_cast<GifInput*>(gif->UserData);
  // A read is clamped to the bytes left, so `pos` never passes the end and a negative request
  // reads nothing; a short count reports the end.
  const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), in->bytes.size() - in->pos);
  std::memcpy(out, in->bytes.data() + in->pos, take);
  in->pos += take;
  return static_cast<int>(take);
}

// Closes and frees the giflib handle; the close error is discarded.
struct GifCloser {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};

// GifErrorString gives null for an unknown code, hence the fallback text.
Error gif_error(int code) {
  const char* text = GifErrorString(code);
  return Error(text ? text : "GIF decoding failed");
}

// Decodes only the first image record, placed at its offset on a canvas the size of the logical
// screen. Pixels the frame does not cover, or marks transparent, keep whatever the Rgba8
// constructor set.
Result<DecodedImage, Error> decode_gif(Span b, std::uint64_t budget) {
  auto info = probe_gif(b);
  if (!info) return unexpected(std::move(info).error());
  auto ok = checked(*info, budget);
  if (!ok) return unexpected(std::move(ok).error());
  GifInput input{b};
  int err = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, gif_read, &err));
  if (!gif) return unexpected(gif_error(err));
  Rgba8 out(info->width, info->height);
  // -1 matches no palette index until a graphic control extension sets one.
  int transparent = -1;
  while (true) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return unexpected(gif_error(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return unexpected(Error("GIF holds no image"));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) != GIF_OK) return unexpected(gif_error(gif->Error));
      // In a graphic control block, ext[0] is the block length, bit 0 of ext[1] is the
      // transparency flag and ext[4] is the index. `ext[0] >= 4` ensures that ext[4] exists.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      // The remaining sub-blocks must be drained before the next record can be read.
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) != GIF_OK) return unexpected(gif_error(gif->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return unexpected(gif_error(gif->Error));
    const GifImageDesc& d = gif->Image;
    // A frame's local colour table takes precedence over the global one.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) return unexpected(Error("GIF image has no colour table"));
    if (d.Width <= 0 || d.Height <= 0) return unexpected(Error("GIF frame is empty"));
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    // Writes one decoded row, clipping it to the canvas. A transparent index, or one past the
    // colour table, leaves the pixel untouched.
    auto put_row = [&](int y) {
      const std::int64_t cy = std::int64_t{d.Top} + y;
      if (cy < 0 || cy >= out.height()) return;
      for (int x = 0; x < d.Width; ++x) {
        const std::int64_t cx = std::int64_t{d.Left} + x;
        if (cx < 0 || cx >= out.width()) continue;
        const int index = line[static_cast<std::size_t>(x)];
        if (index == transparent || index >= map->ColorCount) continue;
        std::uint8_t* p = out.pixel(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy));
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
        p[3] = 255;
      }
    };
    if (d.Interlace) {
      // The four interlace passes store rows in this order. For a height of 10 that is 0, 8, 4, 2,
      // 6, 1, 3, 5, 7, 9.
      static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < d.Height; y += kStep[pass]) {
          if (DGifGetLine(gif.get(), line.data(), d.Width) != GIF_OK) return unexpected(gif_error(gif->Error));
          put_row(y);
        }
    } else {
      for (int y = 0; y < d.Height; ++y) {
        if (DGifGetLine(gif.get(), line.data(), d.Width) != GIF_OK) return unexpected(gif_error(gif->Error));
        put_row(y);
      }
    }
    // Returns after the first image; any later frames are never read.
    return DecodedImage(std::move(out));
  }
}

// ---- TIFF ----

struct TiffInput {
  // The bytes libtiff reads and the offset that the seek and read callbacks share.
  Span bytes;
  toff_t pos = 0;
};

// Copies up to `n` bytes from `pos`; a position at or past the end reads nothing.
tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
  auto* in = static_cast<TiffInput*>(h);
  if (n <= 0 || in->pos >= in->bytes.size()) return 0;
  const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), in->bytes.size() - in->pos);
  std::memcpy(buf, in->bytes.data() + in->pos, take);
  in->pos += take;
  return static_cast<tmsize_t>(take);
}
// The file is opened read-only, so writes report zero bytes.
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
// SEEK_SET uses base 0. An offset that would overflow returns -1, which libtiff treats as failure.
// A position past the end is allowed; reads there return 0.
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* in = static_cast<TiffInput*>(h);
  toff_t base = whence == SEEK_CUR ? in->pos : whence == SEEK_END ? in->bytes.size() : 0;
  if (off > std::numeric_limits<toff_t>::max() - base) return static_cast<toff_t>(-1);
  in->pos = base + off;
  return in->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffInput*>(h)->bytes.size(); }
// Returning 0 reports that no mapping exists.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

Result<DecodedImage, Error> decode_tiff(Span b, std::uint64_t budget) {
  // Removes libtiff's default error and warning handlers once for the whole process. This also
  // affects any other libtiff use in it; `call_once` makes concurrent first calls set them exactly
  // once.
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  auto info = probe_tiff(b);
  if (!info) return unexpected(std::move(info).error());
  auto ok = checked(*info, budget);
  if (!ok) return unexpected(std::move(ok).error());
  TiffInput input{b};
  // Mode "rm" opens for reading without memory mapping.
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(
      TIFFClientOpen("image", "rm", &input, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                     tiff_unmap),
      TIFFClose);
  if (!tif) return unexpected(Error("TIFF header is invalid"));
  std::uint32_t w = 0, h = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  // A missing field leaves 0, and `checked` has already refused a zero side, so a missing field
  // always fails here.
  if (w != info->width || h != info->height) return unexpected(Error("TIFF decoder disagrees with the header size"));
  char message[1024] = {};
  // libtiff writes its reason into `message`; an empty message gets a fixed text instead.
  if (!TIFFRGBAImageOK(tif.get(), message)) return unexpected(Error(message[0] ? message : "TIFF is not supported"));
  // One packed 32-bit pixel per image pixel.
  std::vector<std::uint32_t> abgr(raster_sample_count(w, h, 1));
  // ORIENTATION_TOPLEFT puts row 0 at the top whatever the file's orientation; the final 0 stops
  // at the first error.
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, abgr.data(), ORIENTATION_TOPLEFT, 0))
    return unexpected(Error("TIFF image data is invalid"));
  Rgba8 out(w, h);
  std::uint8_t* o = out.data();
  // libtiff hands alpha images over premultiplied; rasters here carry straight alpha.
  for (std::uint32_t px : abgr) {
    const unsigned a = TIFFGetA(px);
    for (unsigned c : {TIFFGetR(px), TIFFGetG(px), TIFFGetB(px)})
      *o++ = static_cast<std::uint8_t>(a == 255 || a == 0 ? c : std::min(255u, (c * 255 + a / 2) / a));
    *o++ = static_cast<std::uint8_t>(a);
  }
  return DecodedImage(std::move(out));
}

// Converts one sample to 8 bits. A 16-bit value scales with rounding, so 65535 becomes 255 and
// 32768 becomes 128. A float is clamped to 0–1 first, so values above 1 saturate at 255.
template <class T>
std::uint8_t to8(T v) {
  if constexpr (std::is_same_v<T, std::uint8_t>) return v;
  else if constexpr (std::is_same_v<T, std::uint16_t>) return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
  else {
    const float c = std::clamp(static_cast<float>(v), 0.0f, 1.0f);
    return static_cast<std::uint8_t>(c * 255.0f + 0.5f);
  }
}

}  // namespace

// The fallback covers a value outside the enumerators.
std::string_view format_name(Format format) noexcept {
  switch (format) {
    case Format::Png: return "PNG";
    case Format::Jpeg: return "JPEG";
    case Format::Gif: return "GIF";
    case Format::WebP: return "WebP";
    case Format::Pnm: return "PNM";
    case Format::Tiff: return "TIFF";
    case Format::Dds: return "DDS";
    case Format::Bmp: return "BMP";
    case Format::Ico: return "ICO";
    case Format::Hdr: return "HDR";
    case Format::OpenExr: return "OpenEXR";
    case Format::Farbfeld: return "farbfeld";
    case Format::Qoi: return "QOI";
  }
  return "image";
}

// The first match wins, checked in this order. BMP also needs a known header-size field at offset
// 14, ICO a nonzero image count, PNM a digit 1–6 followed by whitespace or '#', and DDS a header
// size of 124 after the magic.
std::optional<Format> sniff(std::span<const std::uint8_t> b) noexcept {
  if (starts_with(b, kPngMagic)) return Format::Png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::Jpeg;
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return Format::Gif;
  if (b.size() >= 12 && starts_with(b, "RIFF") && std::memcmp(b.data() + 8, "WEBP", 4) == 0) return Format::WebP;
  if (starts_with(b, std::string_view("II*\0", 4)) || starts_with(b, std::string_view("MM\0*", 4)))
    return Format::Tiff;
  if (b.size() >= 18 && b[0] == 'B' && b[1] == 'M') {
    switch (le32(b.data() + 14)) {  // the sizes of the bitmap header's known versions
      case 12: case 40: case 52: case 56: case 64: case 108: case 124: return Format::Bmp;
      default: break;
    }
  }
  if (b.size() >= 6 && starts_with(b, std::string_view("\0\0\1\0", 4)) && le16(b.data() + 4) != 0) return Format::Ico;
  if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' &&
      (b[2] == ' ' || b[2] == '\t' || b[2] == '\n' || b[2] == '\r' || b[2] == '#'))
    return Format::Pnm;
  if (starts_with(b, "qoif")) return Format::Qoi;
  if (starts_with(b, "farbfeld")) return Format::Farbfeld;
  if (starts_with(b, "#?RADIANCE\n") || starts_with(b, "#?RGBE\n")) return Format::Hdr;
  if (starts_with(b, std::string_view("\x76\x2f\x31\x01", 4))) return Format::OpenExr;
  if (b.size() >= 8 && starts_with(b, "DDS ") && le32(b.data() + 4) == 124) return Format::Dds;
  return std::nullopt;
}

// Reads the header and then applies the same budget check the decoders use.
Result<ImageInfo, Error> probe(std::span<const std::uint8_t> bytes, Format format, std::uint64_t budget) {
  auto info = read_header(bytes, format);
  if (!info) return info;
  return checked(*info, budget);
}

Result<ImageInfo, Error> read_header(std::span<const std::uint8_t> bytes, Format format) {
  // The requested format must be the one `sniff` finds, so naming the wrong format fails before
  // any parsing.
  if (sniff(bytes) != format) return unexpected(Error(fmt::format("not a {} image", format_name(format))));
  // The error is left in place only when `format` matches no enumerator.
  Result<ImageInfo, Error> info = unexpected(Error("unknown format"));
  switch (format) {
    case Format::Png: info = probe_png(bytes); break;
    case Format::Jpeg: info = probe_jpeg(bytes); break;
    case Format::Gif: info = probe_gif(bytes); break;
    case Format::WebP: info = probe_webp(bytes); break;
    case Format::Tiff: info = probe_tiff(bytes); break;
    case Format::Pnm: info = probe_pnm(bytes); break;
    case Format::Dds: info = probe_dds(bytes); break;
    case Format::Bmp: info = probe_bmp(bytes); break;
    case Format::Ico: info = probe_ico(bytes); break;
    case Format::Hdr: info = probe_hdr(bytes); break;
    case Format::OpenExr: info = probe_exr(bytes); break;
    case Format::Farbfeld: info = probe_farbfeld(bytes); break;
    case Format::Qoi: info = probe_qoi(bytes); break;
  }
  return info;
}

// Catches exceptions from raster allocation and from the decoders. Running out of memory gets its
// own message; any other exception is wrapped under a message naming the format.
Result<DecodedImage, Error> decode(std::span<const std::uint8_t> bytes, Format format, const DecodeOptions& options) {
  if (sniff(bytes) != format) return unexpected(Error(fmt::format("not a {} image", format_name(format))));
  try {
    switch (format) {
      case Format::Png: return decode_png(bytes, options.budget);
      case Format::Jpeg: return decode_jpeg(bytes, options);
      case Format::Gif: return decode_gif(bytes, options.budget);
      case Format::WebP: return decode_webp(bytes, options.budget);
      case Format::Tiff: return decode_tiff(bytes, options.budget);
      case Format::Pnm: return decode_pnm(bytes, options.budget);
      case Format::Dds: return decode_dds(bytes, options.budget);
      case Format::Bmp: return decode_bmp(bytes, options.budget);
      case Format::Ico: return decode_ico(bytes, options.budget);
      case Format::Hdr: return decode_hdr(bytes, options.budget);
      case Format::OpenExr: return decode_exr(bytes, options.budget);
      case Format::Farbfeld: return decode_farbfeld(bytes, options.budget);
      case Format::Qoi: return decode_qoi(bytes, options.budget);
    }
  } catch (const std::bad_alloc&) {
    return unexpected(Error("out of memory while decoding"));
  } catch (const std::exception& e) {
    return unexpected(Error(fmt::format("{} decoding failed", format_name(format)), Error(e.what())));
  }
  // Reached only for a `format` value matching no enumerator.
  return unexpected(Error("unknown format"));
}

// Detects the format with `sniff`, then decodes as the overload above.
Result<DecodedImage, Error> decode(std::span<const std::uint8_t> bytes, const DecodeOptions& options) {
  const auto format = sniff(bytes);
  if (!format) return unexpected(Error("unrecognised image format"));
  return decode(bytes, *format, options);
}

// Decided by channel count alone: grey-alpha and RGBA count as having alpha, even when every pixel
// is opaque.
bool has_alpha(const DecodedImage& image) noexcept {
  return std::visit([](const auto& r) { return r.kChannels == 2 || r.kChannels == 4; }, image);
}

// Rgb8 is returned as a copy. Any other raster has each sample narrowed by `to8`: grey is
// replicated into all three channels, and alpha is dropped without compositing.
Rgb8 to_rgb8(const DecodedImage& image) {
  return std::visit(
      [](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        constexpr unsigned c = R::kChannels;
        if constexpr (std::is_same_v<R, Rgb8>) {
          return r;
        } else {
          Rgb8 out(r.width(), r.height());
          const auto* in = r.data();
          std::uint8_t* o = out.data();
          for (std::size_t i = 0, n = std::size_t{r.width()} * r.height(); i < n; ++i, in += c, o += 3) {
            if constexpr (c <= 2) {
              o[0] = o[1] = o[2] = to8(in[0]);
            } else {
              o[0] = to8(in[0]);
              o[1] = to8(in[1]);
              o[2] = to8(in[2]);
            }
          }
          return out;
        }
      },
      image);
}

// Grey is replicated into R, G and B. Alpha is taken from channel 1 of grey-alpha or channel 3 of
// RGBA; images without alpha come out opaque at 255.
Rgba8 to_rgba8(const DecodedImage& image) {
  return std::visit(
      [](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        constexpr unsigned c = R::kChannels;
        if constexpr (std::is_same_v<R, Rgba8>) {
          return r;
        } else {
          Rgba8 out(r.width(), r.height());
          const auto* in = r.data();
          std::uint8_t* o = out.data();
          for (std::size_t i = 0, n = std::size_t{r.width()} * r.height(); i < n; ++i, in += c, o += 4) {
            if constexpr (c <= 2) o[0] = o[1] = o[2] = to8(in[0]);
            else {
              o[0] = to8(in[0]);
              o[1] = to8(in[1]);
              o[2] = to8(in[2]);
            }
            if constexpr (c == 2) o[3] = to8(in[1]);
            else if constexpr (c == 4) o[3] = to8(in[3]);
            else o[3] = 255;
          }
          return out;
        }
      },
      image);
}

namespace {

// Calls libwebp's one-shot encoder, copies its output buffer into a vector and frees the buffer
// with WebPFree. A zero length or null output means the encoder failed.
template <class R, class F>
Result<std::vector<std::uint8_t>, Error> webp(const R& image, float quality, F encode) {
  if (image.empty()) return unexpected(Error("cannot encode an empty image as WebP"));
  if (image.width() > WEBP_MAX_DIMENSION || image.height() > WEBP_MAX_DIMENSION)
    return unexpected(Error(fmt::format("an image of {}x{} pixels is too large for WebP", image.width(), image.height())));
  std::uint8_t* out = nullptr;
  const std::size_t n = encode(image.data(), static_cast<int>(image.width()), static_cast<int>(image.height()),
                               static_cast<int>(image.stride()), quality, &out);
  if (n == 0 || !out) return unexpected(Error("WebP encoding failed"));
  std::vector<std::uint8_t> bytes(out, out + n);
  WebPFree(out);
  return bytes;
}

// Maps the option to a zlib level: 1 for fast, 9 for best, 6 by default or for any unlisted value.
int png_level(PngCompression c) {
  switch (c) {
    case PngCompression::Fast: return 1;
    case PngCompression::Best: return 9;
    case PngCompression::Default: break;
  }
  return 6;
}

}  // namespace

Result<std::vector<std::uint8_t>, Error> encode_webp(const Rgb8& image, float quality) {
  return webp(image, quality, WebPEncodeRGB);
}

Result<std::vector<std::uint8_t>, Error> encode_webp(const Rgba8& image, float quality) {
  return webp(image, quality, WebPEncodeRGBA);
}

// Passes the level and whether adaptive row filtering was requested on to the PNG encoder.
Result<std::vector<std::uint8_t>, Error> encode_png(const Rgb8& image, const PngOptions& options) {
  return codec::encode_png(image, png_level(options.compression), options.filter == PngRowFilter::Adaptive);
}

Result<std::vector<std::uint8_t>, Error> encode_png(const Gray8& image, const PngOptions& options) {
  return codec::encode_png(image, png_level(options.compression), options.filter == PngRowFilter::Adaptive);
}

Result<std::vector<std::uint8_t>, Error> encode_png(const Rgba8& image, const PngOptions& options) {
  return codec::encode_png(image, png_level(options.compression), options.filter == PngRowFilter::Adaptive);
}

}  // namespace lurafe::codec
