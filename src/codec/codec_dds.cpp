// DDS: the first surface's top level. Block-compressed data (BC1 to BC5, also named DXT1 to DXT5, ATI1
// and ATI2) is expanded by libsquish; uncompressed data is read by its channel masks.
#include <squish.h>

#include <algorithm>
#include <bit>
#include <type_traits>
#include <vector>

#include "codec/codec_internal.h"

namespace lurafe::codec::detail {
namespace {

constexpr std::size_t kHeaderEnd = 128;  // "DDS " and the 124-byte header
constexpr std::uint32_t kFourCc = 0x4, kRgb = 0x40, kAlphaPixels = 0x1, kLuminance = 0x20000;

enum class DdsKind { Bc1, Bc2, Bc3, Bc4, Bc5, Masked };

struct DdsLayout {
  ImageInfo info;
  DdsKind kind = DdsKind::Masked;
  std::size_t data = kHeaderEnd;
  unsigned bits = 0;  // uncompressed: bits per pixel
  // Each mask is applied to the pixel's bytes read little-endian; a zero green, blue or alpha mask
  // makes that channel 0.
  std::uint32_t masks[4] = {};  // R, G, B, A (grey in R)
};

// Packs four characters little-endian, so fourcc("DXT1") equals what le32 reads from the bytes
// 'D', 'X', 'T', '1' in the file.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
         std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// Parses only the 124-byte header and its pixel format. The decoders check the pixel data's length
// later, and nothing here is checked against a budget.
Result<DdsLayout, Error> dds_layout(Span b) {
  if (b.size() < kHeaderEnd) return unexpected(truncated(Format::Dds));
  // The header's own size field must be 124 and the pixel format's size field must be 32, or every
  // offset read below would be misread.
  if (le32(b.data() + 4) != 124 || le32(b.data() + 76) != 32) return unexpected(Error("DDS header is invalid"));
  DdsLayout l;
  // Height is stored before width.
  l.info.height = le32(b.data() + 12);
  l.info.width = le32(b.data() + 16);
  l.info.bytes_per_sample = 1;
  const std::uint32_t flags = le32(b.data() + 80), code = le32(b.data() + 84);
  // Block kinds set kind and channels but leave bits at 0. BC4 decodes to grey, BC5 to RGB with
  // blue zeroed, and the others to RGBA.
  auto compressed = [&](DdsKind kind, unsigned channels) {
    l.kind = kind;
    l.info.channels = channels;
  };
  if (flags & kFourCc) {
    if (code == fourcc("DXT1")) compressed(DdsKind::Bc1, 4);
    else if (code == fourcc("DXT2") || code == fourcc("DXT3")) compressed(DdsKind::Bc2, 4);
    else if (code == fourcc("DXT4") || code == fourcc("DXT5")) compressed(DdsKind::Bc3, 4);
    else if (code == fourcc("ATI1") || code == fourcc("BC4U")) compressed(DdsKind::Bc4, 1);
    else if (code == fourcc("ATI2") || code == fourcc("BC5U")) compressed(DdsKind::Bc5, 3);
    else if (code == fourcc("DX10")) {
      // The DX10 extension is 20 bytes whose first word names the format, so the pixel data starts
      // after it.
      if (b.size() < kHeaderEnd + 20) return unexpected(truncated(Format::Dds));
      l.data = kHeaderEnd + 20;
      const std::uint32_t dxgi = le32(b.data() + kHeaderEnd);
      if (dxgi >= 70 && dxgi <= 72) compressed(DdsKind::Bc1, 4);
      else if (dxgi >= 73 && dxgi <= 75) compressed(DdsKind::Bc2, 4);
      else if (dxgi >= 76 && dxgi <= 78) compressed(DdsKind::Bc3, 4);
      else if (dxgi == 79 || dxgi == 80) compressed(DdsKind::Bc4, 1);
      else if (dxgi == 82 || dxgi == 83) compressed(DdsKind::Bc5, 3);
      else if (dxgi == 28 || dxgi == 29) {  // R8G8B8A8
        // Uncompressed DX10 formats keep kind Masked and reuse the mask path with fixed masks.
        l.bits = 32;
        l.masks[0] = 0xff, l.masks[1] = 0xff00, l.masks[2] = 0xff0000, l.masks[3] = 0xff000000;
        l.info.channels = 4;
      } else if (dxgi == 87 || dxgi == 91) {  // B8G8R8A8
        l.bits = 32;
        l.masks[0] = 0xff0000, l.masks[1] = 0xff00, l.masks[2] = 0xff, l.masks[3] = 0xff000000;
        l.info.channels = 4;
      } else if (dxgi == 88 || dxgi == 93) {  // B8G8R8X8
        l.bits = 32;
        l.masks[0] = 0xff0000, l.masks[1] = 0xff00, l.masks[2] = 0xff;
        l.info.channels = 3;
      } else {
        return unexpected(Error(fmt::format("DDS pixel format {} is not supported", dxgi)));
      }
    } else {
      return unexpected(Error("DDS compression is not supported"));
    }
    // Block and DX10 layouts return here, without reading the legacy bit count or masks.
    return l;
  }
  // For legacy uncompressed data, the bit count is at offset 88 and the R, G, B, A masks follow at
  // 92 to 104.
  l.bits = le32(b.data() + 88);
  if (l.bits != 8 && l.bits != 16 && l.bits != 24 && l.bits != 32)
    return unexpected(Error(fmt::format("DDS with {} bits per pixel is not supported", l.bits)));
  for (unsigned i = 0; i < 4; ++i) l.masks[i] = le32(b.data() + 92 + 4 * i);
  // Without the alpha flag the alpha mask is ignored, which also chooses 3 rather than 4 channels
  // (or 1 rather than 2) below.
  if (!(flags & kAlphaPixels)) l.masks[3] = 0;
  if (l.bits < 32)
    for (auto& m : l.masks) m &= (1u << l.bits) - 1;
  if (flags & kRgb) {
    l.info.channels = l.masks[3] ? 4 : 3;
  } else if (flags & kLuminance) {
    l.info.channels = l.masks[3] ? 2 : 1;
  } else {
    return unexpected(Error("DDS pixel format is not supported"));
  }
  // Red, which holds grey for luminance, must have a mask; the other masks may be zero.
  if (!l.masks[0]) return unexpected(Error("DDS channel masks are invalid"));
  return l;
}

// A channel's bits scaled to 0…255.
std::uint8_t masked(std::uint32_t v, std::uint32_t mask) {
  // A zero mask yields 0 instead of dividing by zero.
  if (!mask) return 0;
  const unsigned shift = static_cast<unsigned>(std::countr_zero(mask));
  const std::uint32_t top = mask >> shift;
  // Shifts the field down and rescales it from 0…top to 0…255 with rounding. Example: mask 0xf800
  // gives shift 11 and top 31; a field of 16 becomes (16×255+15)/31 = 132, and 31 becomes 255.
  return static_cast<std::uint8_t>((std::uint64_t{(v & mask) >> shift} * 255 + top / 2) / top);
}

template <class R>
Result<DecodedImage, Error> dds_masked(Span b, const DdsLayout& l) {
  const std::uint32_t w = l.info.width, h = l.info.height;
  const unsigned bytes = l.bits / 8;
  const std::uint64_t row = std::uint64_t{w} * bytes;
  // Dividing avoids overflow in h × row. Row is nonzero because checked() has already refused a
  // zero width, and l.data lies within b because dds_layout checked the size.
  if ((b.size() - l.data) / row < h) return unexpected(truncated_data(Format::Dds));
  R out(w, h);
  constexpr unsigned c = R::kChannels;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* in = b.data() + l.data + y * row;
    std::uint8_t* o = out.row(y);
    for (std::uint32_t x = 0; x < w; ++x, in += bytes, o += c) {
      std::uint32_t v = 0;
      for (unsigned i = 0; i < bytes; ++i) v |= std::uint32_t{in[i]} << (8 * i);
      // One or two channels are grey from the R mask, plus alpha from the A mask.
      if constexpr (c <= 2) {
        o[0] = masked(v, l.masks[0]);
        if constexpr (c == 2) o[1] = masked(v, l.masks[3]);
      } else {
        o[0] = masked(v, l.masks[0]);
        o[1] = masked(v, l.masks[1]);
        o[2] = masked(v, l.masks[2]);
        if constexpr (c == 4) o[3] = masked(v, l.masks[3]);
      }
    }
  }
  return DecodedImage(std::move(out));
}

Result<DecodedImage, Error> dds_blocks(Span b, const DdsLayout& l) {
  const std::uint32_t w = l.info.width, h = l.info.height;
  // libsquish flags and bytes per 4×4 block: 8 for BC1 and BC4, 16 for the rest.
  int flags = squish::kDxt1;
  unsigned block = 8;
  switch (l.kind) {
    case DdsKind::Bc1: break;
    case DdsKind::Bc2: flags = squish::kDxt3, block = 16; break;
    case DdsKind::Bc3: flags = squish::kDxt5, block = 16; break;
    case DdsKind::Bc4: flags = squish::kBc4; break;
    case DdsKind::Bc5: flags = squish::kBc5, block = 16; break;
    // Never reached, since decode_dds sends masked layouts to dds_masked; it keeps the switch
    // exhaustive.
    case DdsKind::Masked: break;
  }
  // Whole blocks cover partial edges. Example: a 5×3 BC1 image needs 2×1 blocks of 8 bytes, 16
  // bytes in all.
  const std::uint64_t need = ((std::uint64_t{w} + 3) / 4) * ((std::uint64_t{h} + 3) / 4) * block;
  if (b.size() - l.data < need) return unexpected(truncated_data(Format::Dds));
  // Block by block into the kept channels, so nothing larger than the result is allocated.
  auto expand = [&](auto& out) {
    constexpr unsigned c = std::decay_t<decltype(out)>::kChannels;
    const std::uint8_t* in = b.data() + l.data;
    std::uint8_t rgba[64];
    for (std::uint32_t by = 0; by < h; by += 4)
      for (std::uint32_t bx = 0; bx < w; bx += 4, in += block) {
        // Each call writes the block's 16 pixels as RGBA, row by row, into rgba.
        squish::Decompress(rgba, in, flags);
        // Pixels of an edge block that fall outside the image are dropped.
        for (std::uint32_t y = by; y < std::min(h, by + 4); ++y)
          for (std::uint32_t x = bx; x < std::min(w, bx + 4); ++x) {
            const std::uint8_t* p = rgba + 4 * ((y - by) * 4 + (x - bx));
            std::uint8_t* o = out.pixel(x, y);
            // Copies the first c channels; for BC5, which stores two, the third output channel is
            // set to 0.
            for (unsigned i = 0; i < c; ++i) o[i] = i < 2 || l.kind != DdsKind::Bc5 ? p[i] : 0;
          }
      }
  };
  if (l.kind == DdsKind::Bc4) {
    Gray8 out(w, h);
    expand(out);
    return DecodedImage(std::move(out));
  }
  if (l.kind == DdsKind::Bc5) {
    Rgb8 out(w, h);
    expand(out);
    return DecodedImage(std::move(out));
  }
  Rgba8 out(w, h);
  expand(out);
  return DecodedImage(std::move(out));
}

}  // namespace

// Header only: no budget check, and no check that the pixel data is present.
Result<ImageInfo, Error> probe_dds(Span b) {
  auto l = dds_layout(b);
  if (!l) return unexpected(std::move(l).error());
  return l->info;
}

Result<DecodedImage, Error> decode_dds(Span b, std::uint64_t budget) {
  auto l = dds_layout(b);
  if (!l) return unexpected(std::move(l).error());
  // Zero sides and over-budget sizes are refused before any raster is allocated, which also keeps
  // the row division in dds_masked away from zero.
  auto ok = checked(l->info, budget);
  if (!ok) return unexpected(std::move(ok).error());
  // Block kinds choose their raster by kind, masked ones by channel count, where 4 is the only
  // value left for default.
  if (l->kind != DdsKind::Masked) return dds_blocks(b, *l);
  switch (l->info.channels) {
    case 1: return dds_masked<Gray8>(b, *l);
    case 2: return dds_masked<GrayAlpha8>(b, *l);
    case 3: return dds_masked<Rgb8>(b, *l);
    default: return dds_masked<Rgba8>(b, *l);
  }
}

}  // namespace lurafe::codec::detail
