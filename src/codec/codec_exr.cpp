// OpenEXR: our own reader of the header gives the size and refuses what would allocate more than the
// input can hold; the library decodes straight into a float raster, its exceptions becoming errors.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfVersion.h>

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <exception>
#include <string>

#include "codec/codec_internal.h"

namespace lurafe::codec::detail {
namespace {

struct ExrHeader {
  ImageInfo info;
  // Origin of the data window, which may be negative; exr_read uses it to place the frame buffer.
  std::int32_t x0 = 0, y0 = 0;
  bool has_rgb = false, has_y = false, has_alpha = false;
};

// Rows per stored chunk for each compression, for the count of chunk offsets the file must hold.
unsigned exr_chunk_rows(unsigned compression) {
  // Unknown codes fall to one row, which gives the largest chunk count and so demands the most
  // offset bytes below.
  switch (compression) {
    case 3: case 5: return 16;          // ZIP, PXR24
    case 4: case 6: case 7: case 8: return 32;  // PIZ, B44, B44A, DWAA
    case 9: return 256;                 // DWAB
    default: return 1;                  // none, RLE, ZIPS
  }
}

// Walks the attributes from byte 8 up to the empty name that ends the header, leaving pos at the
// chunk offset table.
Result<ExrHeader, Error> exr_header(Span b) {
  if (b.size() < 8) return unexpected(truncated(Format::OpenExr));
  const std::uint32_t version = le32(b.data() + 4);
  // The low byte is the format version and the upper bits are flags: 0x200 tiled, 0x800 deep,
  // 0x1000 multi-part. Any bit outside 0x1eff is refused.
  if ((version & 0xff) != 2) return unexpected(Error(fmt::format("OpenEXR version {} is not supported", version & 0xff)));
  const bool tiled = version & 0x200;
  if (version & 0x800) return unexpected(Error("deep OpenEXR images are not supported"));
  if (version & 0x1000) return unexpected(Error("multi-part OpenEXR files are not supported"));
  if (version & ~0x1effu) return unexpected(Error("OpenEXR file uses unknown features"));
  std::size_t pos = 8;
  // Reads a NUL-terminated name of at most 255 bytes and steps pos past the NUL; an unterminated
  // or longer string fails.
  auto text = [&](std::string& out) {
    const std::size_t start = pos;
    while (pos < b.size() && b[pos] != 0) ++pos;
    if (pos >= b.size() || pos - start > 255) return false;
    out.assign(reinterpret_cast<const char*>(b.data() + start), pos - start);
    ++pos;
    return true;
  };
  ExrHeader h;
  bool window = false, channels = false;
  unsigned compression = 0;
  std::uint32_t tile_w = 0, tile_h = 0;
  while (true) {
    std::string name, type;
    if (!text(name)) return unexpected(truncated(Format::OpenExr));
    if (name.empty()) break;
    // Each attribute is a name, a type, a 32-bit size, then that many bytes of value. The size is
    // checked against the bytes left, so pos += size stays in range.
    if (!text(type) || pos + 4 > b.size()) return unexpected(truncated(Format::OpenExr));
    const std::uint32_t size = le32(b.data() + pos);
    pos += 4;
    if (size > b.size() - pos) return unexpected(truncated(Format::OpenExr));
    const std::uint8_t* v = b.data() + pos;
    // Only the first well-formed dataWindow and channels attributes count, and later ones are
    // skipped; for compression and tiles a later attribute overwrites an earlier one.
    if (name == "dataWindow" && type == "box2i" && size == 16 && !window) {
      const auto x0 = static_cast<std::int32_t>(le32(v)), y0 = static_cast<std::int32_t>(le32(v + 4));
      const auto x1 = static_cast<std::int32_t>(le32(v + 8)), y1 = static_cast<std::int32_t>(le32(v + 12));
      // Computed in 64 bits: x0 = INT32_MIN with x1 = INT32_MAX gives 2^32, which is refused
      // instead of wrapping.
      const std::int64_t w = std::int64_t{x1} - x0 + 1, ht = std::int64_t{y1} - y0 + 1;
      if (w <= 0 || ht <= 0 || w > INT32_MAX || ht > INT32_MAX)
        return unexpected(Error("OpenEXR data window is invalid"));
      h.x0 = x0;
      h.y0 = y0;
      h.info.width = static_cast<std::uint32_t>(w);
      h.info.height = static_cast<std::uint32_t>(ht);
      window = true;
    } else if (name == "channels" && type == "chlist" && !channels) {
      channels = true;
      std::size_t at = 0;
      // Each entry is a NUL-terminated name followed by 16 bytes: pixel type at 0 (0 to 2), x and
      // y sampling at 8 and 12. An empty name ends the list.
      while (true) {
        std::size_t end = at;
        while (end < size && v[end] != 0) ++end;
        if (end >= size) return unexpected(Error("OpenEXR channel list is invalid"));
        const std::string channel(reinterpret_cast<const char*>(v + at), end - at);
        if (channel.empty()) break;
        if (end + 1 + 16 > size) return unexpected(Error("OpenEXR channel list is invalid"));
        const std::uint8_t* c = v + end + 1;
        const std::uint32_t kind = le32(c), xs = le32(c + 8), ys = le32(c + 12);
        if (kind > 2) return unexpected(Error("OpenEXR channel type is invalid"));
        const bool colour = channel == "R" || channel == "G" || channel == "B" || channel == "Y" || channel == "A";
        // Channels other than R, G, B, Y and A may be subsampled, since they are never read.
        if (colour && (xs != 1 || ys != 1))
          return unexpected(Error("subsampled OpenEXR colour channels are not supported"));
        if (channel == "R" || channel == "G" || channel == "B") h.has_rgb = true;
        if (channel == "Y") h.has_y = true;
        if (channel == "A") h.has_alpha = true;
        at = end + 1 + 16;
      }
    } else if (name == "compression" && type == "compression" && size == 1) {
      compression = v[0];
    } else if (name == "tiles" && type == "tiledesc" && size == 9) {
      tile_w = le32(v);
      tile_h = le32(v + 4);
    }
    pos += size;
  }
  if (!window || !channels) return unexpected(Error("OpenEXR header lacks its data window or channel list"));
  if (!h.has_rgb && !h.has_y) return unexpected(Error("OpenEXR image has no colour channels"));
  // Every chunk of the first level has an eight-byte offset in the file: a header that claims more
  // chunks than the file can index is damaged, and its offset table is not allocated.
  std::uint64_t chunks = 0;
  if (tiled) {
    if (tile_w == 0 || tile_h == 0) return unexpected(Error("OpenEXR tile size is invalid"));
    // The library buffers one tile, and one row of tiles across the image, before the budget applies.
    if (std::uint64_t{tile_w} * tile_h * 16 > kMaxDecodedBytes || std::uint64_t{tile_h} * h.info.width * 16 > kMaxDecodedBytes)
      return unexpected(Error("OpenEXR tile size is too large"));
    chunks = ((std::uint64_t{h.info.width} + tile_w - 1) / tile_w) * ((std::uint64_t{h.info.height} + tile_h - 1) / tile_h);
  } else {
    // Scanline example: 100 rows with ZIP at 16 rows per chunk give 7 chunks, so at least 56 bytes
    // must follow the header.
    chunks = (std::uint64_t{h.info.height} + exr_chunk_rows(compression) - 1) / exr_chunk_rows(compression);
  }
  // Dividing the remaining bytes avoids overflow in chunks × 8.
  if (chunks > (b.size() - pos) / 8) return unexpected(truncated_data(Format::OpenExr));
  // Always float RGB or RGBA; a Y-only image is spread to RGB in exr_read.
  h.info.channels = h.has_alpha ? 4 : 3;
  h.info.bytes_per_sample = 4;
  return h;
}

// Lets the library read from the span. A short read throws, and decode_exr catches it.
class MemoryStream final : public Imf::IStream {
 public:
  explicit MemoryStream(Span bytes) : Imf::IStream("image"), bytes_(bytes) {}
  bool read(char c[], int n) override {
    if (n < 0 || pos_ > bytes_.size() || static_cast<std::size_t>(n) > bytes_.size() - pos_)
      throw std::runtime_error("OpenEXR data ends early");
    std::memcpy(c, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    // Reports whether any bytes remain after this read.
    return pos_ < bytes_.size();
  }
  std::uint64_t tellg() override { return pos_; }
  // A seek past the end parks pos_ one beyond the size, so the next read throws instead of reading
  // out of range.
  void seekg(std::uint64_t pos) override { pos_ = pos > bytes_.size() ? bytes_.size() + 1 : pos; }

 private:
  Span bytes_;
  std::size_t pos_ = 0;
};

template <class R>
Result<DecodedImage, Error> exr_read(Span b, const ExrHeader& h) {
  MemoryStream stream(b);
  // With 0 worker threads, decoding runs on the calling thread.
  Imf::InputFile file(stream, 0);
  const Imath::Box2i window = file.header().dataWindow();
  // The raster is sized from our own header reader; if the library reads a different window, the
  // frame buffer would not fit the raster, so decoding stops.
  if (window.min.x != h.x0 || window.min.y != h.y0 || window.max.x - window.min.x + 1 != static_cast<int>(h.info.width) ||
      window.max.y - window.min.y + 1 != static_cast<int>(h.info.height))
    return unexpected(Error("OpenEXR decoder disagrees with the header size"));
  R out(h.info.width, h.info.height);
  constexpr std::size_t xs = sizeof(float) * R::kChannels;
  const std::size_t ys = xs * h.info.width;
  // The frame buffer is addressed in data-window coordinates, whose origin may lie anywhere.
  // Computed as an address, since the origin's offset may reach far outside the raster.
  const std::uintptr_t origin = reinterpret_cast<std::uintptr_t>(out.data()) -
                                static_cast<std::uintptr_t>(static_cast<std::int64_t>(h.x0) * static_cast<std::int64_t>(xs)) -
                                static_cast<std::uintptr_t>(static_cast<std::int64_t>(h.y0) * static_cast<std::int64_t>(ys));
  // Example: a window origin of (10, 5) in a 100-wide RGB raster gives xs 12 and ys 1200, so the
  // origin is data − 120 − 6000, and pixel (10, 5) lands at data().
  char* base = reinterpret_cast<char*>(origin);
  Imf::FrameBuffer frame;
  if (h.has_rgb) {
    // Channels sit at byte offsets 0, 4, 8 and 12 within a pixel. A named channel that the file
    // lacks is filled with the last argument: 0 for colour, 1 for alpha.
    frame.insert("R", Imf::Slice(Imf::FLOAT, base, xs, ys, 1, 1, 0.0));
    frame.insert("G", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(origin + 4), xs, ys, 1, 1, 0.0));
    frame.insert("B", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(origin + 8), xs, ys, 1, 1, 0.0));
  } else {
    // Luminance goes into the first float and is copied to the other two after reading.
    frame.insert("Y", Imf::Slice(Imf::FLOAT, base, xs, ys, 1, 1, 0.0));
  }
  if constexpr (R::kChannels == 4) frame.insert("A", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(origin + 12), xs, ys, 1, 1, 1.0));
  file.setFrameBuffer(frame);
  // Reads every scanline of the data window.
  file.readPixels(window.min.y, window.max.y);
  // For grey images, copies Y into G and B so the RGB raster shows grey.
  if (!h.has_rgb) {
    float* p = out.data();
    for (std::size_t i = 0, n = std::size_t{h.info.width} * h.info.height; i < n; ++i, p += R::kChannels) p[1] = p[2] = p[0];
  }
  return DecodedImage(std::move(out));
}

}  // namespace

// Header only: no budget check here.
Result<ImageInfo, Error> probe_exr(Span b) {
  auto h = exr_header(b);
  if (!h) return unexpected(std::move(h).error());
  return h->info;
}

Result<DecodedImage, Error> decode_exr(Span b, std::uint64_t budget) {
  auto h = exr_header(b);
  if (!h) return unexpected(std::move(h).error());
  // Zero sides and over-budget sizes fail before the library is opened or a raster allocated.
  auto ok = checked(h->info, budget);
  if (!ok) return unexpected(std::move(ok).error());
  try {
    // Alpha decides the raster type, which matches the channel count exr_header reported.
    return h->has_alpha ? exr_read<Rgba32F>(b, *h) : exr_read<Rgb32F>(b, *h);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return unexpected(Error("OpenEXR image data is invalid", Error(e.what())));
  }
}

}  // namespace lurafe::codec::detail
