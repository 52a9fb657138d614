// The simple formats: PNM (all six kinds), farbfeld, Radiance HDR and ICO are read here; QOI through the reference
// decoder. Every reader checks the header's size against the budget, and where the data's length follows
// from the header, against the input too, before it allocates.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "codec/codec_internal.h"

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

namespace lurafe::codec::detail {

// ---- PNM: P1 to P6 ----

namespace {

// Accepts the six white-space bytes the PNM header allows between its fields.
bool pnm_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Cursor over the PNM bytes, shared by the header reader and the ASCII sample readers; pos only
// moves forward, and every read checks it against the end of b first.
struct PnmReader {
  Span b;
  std::size_t pos = 0;

  // Skips white space and comments (from '#' to the end of the line).
  void skip() {
    // A comment stops before its '\n' or '\r', and the next pass takes that byte as white space;
    // pos ends on the first byte that is neither, or at the end.
    while (pos < b.size()) {
      if (pnm_space(b[pos])) {
        ++pos;
      } else if (b[pos] == '#') {
        while (pos < b.size() && b[pos] != '\n' && b[pos] != '\r') ++pos;
      } else {
        break;
      }
    }
  }
  // A decimal number up to `limit`; none when the input ends, holds something else, or exceeds it.
  std::optional<std::uint32_t> number(std::uint64_t limit) {
    skip();
    // A digit must follow the skipped space, so a sign, a letter or the end of input gives none.
    if (pos >= b.size() || b[pos] < '0' || b[pos] > '9') return std::nullopt;
    std::uint64_t v = 0;
    while (pos < b.size() && b[pos] >= '0' && b[pos] <= '9') {
      v = v * 10 + (b[pos++] - '0');
      // Checked after every digit, so v never exceeds limit·10 + 9 and cannot overflow 64 bits for
      // limits up to 32 bits; '99999999999' against UINT32_MAX fails on its tenth digit.
      if (v > limit) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
  }
};

// Parsed header of any PNM kind: kind is the digit after 'P', data is the offset where the samples
// begin, and maxval stays 1 for the bitmap kinds P1 and P4.
struct PnmHeader {
  char kind = 0;  // '1' … '6'
  ImageInfo info;
  std::uint32_t maxval = 1;
  std::size_t data = 0;  // where the samples start
};

Result<PnmHeader, Error> pnm_header(Span b) {
  // The kind is taken from the second byte, and numbers are read from offset 2 on.
  if (b.size() < 3) return unexpected(truncated(Format::Pnm));
  PnmHeader h;
  h.kind = static_cast<char>(b[1]);
  PnmReader r{b, 2};
  // Width and height each go up to UINT32_MAX; whether their product is too large is left to the
  // budget check in decode_pnm.
  auto w = r.number(UINT32_MAX), ht = r.number(UINT32_MAX);
  if (!w || !ht) return unexpected(Error("PNM header gives no valid size"));
  const bool bitmap = h.kind == '1' || h.kind == '4';
  if (!bitmap) {
    // Only the grey and colour kinds carry a maximum sample value, from 1 to 65535.
    auto m = r.number(65535);
    if (!m || *m == 0) return unexpected(Error("PNM maximum sample value is invalid"));
    h.maxval = *m;
  }
  // Binary samples start after exactly one white-space character.
  if (h.kind >= '4') {
    // The byte right after the last header number is taken as the separator; anything else there,
    // '#' included, is reported as truncation.
    if (r.pos >= b.size() || !pnm_space(b[r.pos])) return unexpected(truncated(Format::Pnm));
    ++r.pos;
  }
  // data points at the first sample: raw bytes for P4 to P6, text for P1 to P3.
  h.data = r.pos;
  const unsigned channels = h.kind == '3' || h.kind == '6' ? 3 : 1;
  // Samples take two bytes when maxval exceeds 255; e.g. P6 with maxval 1023 gives 3 channels of 2
  // bytes each.
  h.info = ImageInfo{*w, *ht, channels, h.maxval > 255 ? 2u : 1u};
  return h;
}

template <class T>
T pnm_scale(std::uint32_t v, std::uint32_t maxval) {
  // Clamps v to maxval, then rescales 0..maxval to the full range of T with rounding; e.g. maxval
  // 1000 and v 500 into 8 bits give (500·255 + 500) / 1000 = 128. A maxval equal to the top is
  // passed through unscaled.
  constexpr std::uint32_t top = sizeof(T) == 1 ? 255 : 65535;
  v = std::min(v, maxval);
  if (maxval == top) return static_cast<T>(v);
  return static_cast<T>((std::uint64_t{v} * top + maxval / 2) / maxval);
}

template <class R>
Result<DecodedImage, Error> pnm_samples(Span b, const PnmHeader& h) {
  using T = typename R::Sample;
  const ImageInfo& info = h.info;
  // Counted in 64 bits, so width × height × channels cannot wrap before the length checks.
  const std::uint64_t samples = std::uint64_t{info.width} * info.height * R::kChannels;
  const std::size_t left = b.size() - h.data;
  if (h.kind == '5' || h.kind == '6') {
    // Dividing the remaining length, rather than multiplying samples by sizeof(T), keeps the
    // comparison from overflowing; it runs before the raster is allocated.
    if (left / sizeof(T) < samples) return unexpected(truncated_data(Format::Pnm));
    R out(info.width, info.height);
    T* o = out.data();
    const std::uint8_t* in = b.data() + h.data;
    for (std::uint64_t i = 0; i < samples; ++i) {
      // 16-bit samples are big-endian pairs; 8-bit samples are used as they are.
      const std::uint32_t v = sizeof(T) == 1 ? in[i] : be16(in + 2 * i);
      o[i] = pnm_scale<T>(v, h.maxval);
    }
    return DecodedImage(std::move(out));
  }
  // ASCII: each sample takes a digit, and all but the last a separator too.
  if (left < 2 * samples - 1) return unexpected(truncated_data(Format::Pnm));
  R out(info.width, info.height);
  T* o = out.data();
  // Reads exactly samples numbers from data on; any text after them is ignored.
  PnmReader r{b, h.data};
  for (std::uint64_t i = 0; i < samples; ++i) {
    // ASCII values above maxval are accepted here and clamped by pnm_scale.
    auto v = r.number(UINT32_MAX);
    if (!v) return unexpected(truncated_data(Format::Pnm));
    o[i] = pnm_scale<T>(*v, h.maxval);
  }
  return DecodedImage(std::move(out));
}

Result<DecodedImage, Error> pnm_bitmap(Span b, const PnmHeader& h) {
  const std::uint32_t w = h.info.width, ht = h.info.height;
  const std::size_t left = b.size() - h.data;
  if (h.kind == '4') {
    // Each P4 row is padded to whole bytes: width 10 gives row = 2, and pixel x sits in byte x / 8
    // at bit 7 − x % 8, counted from the top bit.
    const std::uint64_t row = (std::uint64_t{w} + 7) / 8;
    // Dividing by row avoids multiplying it by the height.
    if (left / row < ht) return unexpected(truncated_data(Format::Pnm));
    Gray8 out(w, ht);
    for (std::uint32_t y = 0; y < ht; ++y) {
      const std::uint8_t* in = b.data() + h.data + y * row;
      // A set bit is black (0), a clear bit white (255).
      for (std::uint32_t x = 0; x < w; ++x) out.at(x, y) = (in[x >> 3] >> (7 - (x & 7)) & 1) ? 0 : 255;
    }
    return DecodedImage(std::move(out));
  }
  // P1: one '0' or '1' per pixel, separators optional.
  if (left < std::uint64_t{w} * ht) return unexpected(truncated_data(Format::Pnm));
  Gray8 out(w, ht);
  PnmReader r{b, h.data};
  for (std::size_t i = 0, n = std::size_t{w} * ht; i < n; ++i) {
    r.skip();
    if (r.pos >= b.size() || (b[r.pos] != '0' && b[r.pos] != '1')) return unexpected(truncated_data(Format::Pnm));
    // '1' is black and '0' white, as in P4.
    out.data()[i] = b[r.pos++] == '1' ? 0 : 255;
  }
  return DecodedImage(std::move(out));
}

}  // namespace

// Reports the header's size without the budget check that decode_pnm applies.
Result<ImageInfo, Error> probe_pnm(Span b) {
  auto h = pnm_header(b);
  if (!h) return unexpected(std::move(h).error());
  return h->info;
}

Result<DecodedImage, Error> decode_pnm(Span b, std::uint64_t budget) {
  auto h = pnm_header(b);
  if (!h) return unexpected(std::move(h).error());
  // The budget is checked before any raster is allocated.
  auto ok = checked(h->info, budget);
  if (!ok) return unexpected(std::move(ok).error());
  // Bitmaps always decode to 8-bit grey.
  if (h->kind == '1' || h->kind == '4') return pnm_bitmap(b, *h);
  const bool wide = h->maxval > 255;
  // A maxval above 255 selects the 16-bit raster, matching the bytes_per_sample chosen in
  // pnm_header.
  if (h->info.channels == 3) return wide ? pnm_samples<Rgb16>(b, *h) : pnm_samples<Rgb8>(b, *h);
  return wide ? pnm_samples<Gray16>(b, *h) : pnm_samples<Gray8>(b, *h);
}

// ---- QOI ----

Result<ImageInfo, Error> probe_qoi(Span b) {
  // 14 bytes cover the four signature bytes, the big-endian width at 4 and height at 8, channels
  // at 12 and colorspace at 13.
  if (b.size() < 14) return unexpected(truncated(Format::Qoi));
  const unsigned channels = b[12], colorspace = b[13];
  if ((channels != 3 && channels != 4) || colorspace > 1) return unexpected(Error("QOI header is invalid"));
  // QOI samples are always one byte.
  return ImageInfo{be32(b.data() + 4), be32(b.data() + 8), channels, 1};
}

Result<DecodedImage, Error> decode_qoi(Span b, std::uint64_t budget) {
  auto info = probe_qoi(b);
  if (!info) return unexpected(std::move(info).error());
  auto ok = checked(*info, budget);
  if (!ok) return unexpected(std::move(ok).error());
  // The header, at least one operation per run of 62 pixels, and the end marker.
  const std::uint64_t pixels = std::uint64_t{info->width} * info->height;
  // e.g. 100 pixels need at least 14 + 8 + 2 = 24 bytes; this lower bound is checked before the
  // reference decoder allocates.
  if (b.size() < 14 + 8 + (pixels + 61) / 62) return unexpected(truncated_data(Format::Qoi));
  // qoi_decode takes the length as an int.
  if (b.size() > static_cast<std::size_t>(INT_MAX)) return unexpected(Error("QOI file is too large"));
  // The reference decoder fills what is missing with the last pixel; a stream without its end marker
  // was cut short.
  static constexpr std::uint8_t kEnd[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  // The marker must be the file's last eight bytes, so data after it also fails.
  if (std::memcmp(b.data() + b.size() - 8, kEnd, 8) != 0) return unexpected(truncated_data(Format::Qoi));
  qoi_desc desc{};
  // The buffer comes from the reference decoder's allocator and is released with std::free;
  // passing the header's channel count makes the output hold exactly that many channels.
  std::unique_ptr<std::uint8_t, decltype(&std::free)> raw(
      static_cast<std::uint8_t*>(qoi_decode(b.data(), static_cast<int>(b.size()), &desc, static_cast<int>(info->channels))),
      std::free);
  if (!raw) return unexpected(Error("QOI image data is invalid"));
  // n = width × height × channels, the size of the buffer qoi_decode returns for that channel
  // count; the samples are copied into the raster's own vector.
  const std::size_t n = raster_sample_count(info->width, info->height, info->channels);
  std::vector<std::uint8_t> samples(raw.get(), raw.get() + n);
  if (info->channels == 3) return DecodedImage(Rgb8(info->width, info->height, std::move(samples)));
  return DecodedImage(Rgba8(info->width, info->height, std::move(samples)));
}

// ---- farbfeld: 16-bit big-endian RGBA ----

Result<ImageInfo, Error> probe_farbfeld(Span b) {
  // The header is 8 signature bytes, then big-endian width and height; each pixel is 4 channels of
  // 2 bytes.
  if (b.size() < 16) return unexpected(truncated(Format::Farbfeld));
  return ImageInfo{be32(b.data() + 8), be32(b.data() + 12), 4, 2};
}

Result<DecodedImage, Error> decode_farbfeld(Span b, std::uint64_t budget) {
  auto info = probe_farbfeld(b);
  if (!info) return unexpected(std::move(info).error());
  auto ok = checked(*info, budget);
  if (!ok) return unexpected(std::move(ok).error());
  // Each pixel takes 8 bytes after the 16-byte header; e.g. 3 × 3 needs 72 bytes, so 64 bytes of
  // pixels give 64 / 8 = 8 < 9 and fail. Division avoids overflowing width × height × 8.
  if ((b.size() - 16) / 8 < std::uint64_t{info->width} * info->height) return unexpected(truncated_data(Format::Farbfeld));
  Rgba16 out(info->width, info->height);
  const std::uint8_t* in = b.data() + 16;
  std::uint16_t* o = out.data();
  // n is width × height × 4 samples, each a big-endian pair read from offset 16 + 2i.
  for (std::size_t i = 0, n = out.vector().size(); i < n; ++i) o[i] = be16(in + 2 * i);
  return DecodedImage(std::move(out));
}

// ---- Radiance HDR: RGBE pixels, flat or run-length coded per channel ----

namespace {

// data is the offset just past the resolution line.
struct HdrHeader {
  ImageInfo info;
  std::size_t data = 0;
};

Result<HdrHeader, Error> hdr_header(Span b) {
  std::size_t pos = 0;
  // Returns the next line without its '\n' and moves pos past it; a line with no '\n' before the
  // end counts as missing.
  auto line = [&]() -> std::optional<std::string_view> {
    const std::size_t start = pos;
    while (pos < b.size() && b[pos] != '\n') ++pos;
    if (pos >= b.size()) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(b.data() + start), pos++ - start);
  };
  // The content of the signature line is not examined here.
  if (!line()) return unexpected(truncated(Format::Hdr));  // the signature line
  while (true) {
    auto l = line();
    if (!l) return unexpected(truncated(Format::Hdr));
    // An empty line ends the variable block; lines other than FORMAT= are skipped.
    if (l->empty()) break;
    if (l->starts_with("FORMAT=") && *l != "FORMAT=32-bit_rle_rgbe")
      return unexpected(Error("HDR header is invalid", Error(fmt::format("pixel format {} is not supported", l->substr(7)))));
  }
  auto size = line();
  if (!size) return unexpected(truncated(Format::Hdr));
  // Only the standard orientation: rows top to bottom, each left to right.
  unsigned long long h = 0, w = 0;
  char tail = 0;
  const std::string text(*size);
  // The trailing %c turns any text after the width into a third conversion, so the count is 2 only
  // when the line ends right after the width; '-Y 2 +X 3' gives h = 2 and w = 3.
  if (std::sscanf(text.c_str(), "-Y %llu +X %llu%c", &h, &w, &tail) != 2 || h > UINT32_MAX || w > UINT32_MAX)
    return unexpected(Error("HDR header is invalid", Error("the resolution line is not supported")));
  // Width comes first here, the reverse of the line's order; samples are 3 channels of 4-byte
  // floats.
  return HdrHeader{ImageInfo{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 3, 4}, pos};
}

void rgbe_to_float(const std::uint8_t* rgbe, float* out) {
  // Exponent byte 0 means black, whatever the mantissas hold.
  if (rgbe[3] == 0) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  // Each channel is mantissa × 2^(e − 136): e = 136 gives factor 1, so mantissa 200 becomes 200.0;
  // e = 129 gives 1/128, so 128 becomes 1.0.
  const float f = std::ldexp(1.0f, int{rgbe[3]} - (128 + 8));
  for (int c = 0; c < 3; ++c) out[c] = rgbe[c] * f;
}

}  // namespace

Result<ImageInfo, Error> probe_hdr(Span b) {
  auto h = hdr_header(b);
  if (!h) return unexpected(std::move(h).error());
  return h->info;
}

Result<DecodedImage, Error> decode_hdr(Span b, std::uint64_t budget) {
  auto h = hdr_header(b);
  if (!h) return unexpected(std::move(h).error());
  auto ok = checked(h->info, budget);
  if (!ok) return unexpected(std::move(ok).error());
  const std::uint32_t w = h->info.width, ht = h->info.height;
  // Every row takes at least four bytes, coded or not.
  if ((b.size() - h->data) / 4 < ht) return unexpected(truncated_data(Format::Hdr));
  // Allocated only after the budget and minimum-length checks.
  Rgb32F out(w, ht);
  // One row of RGBE bytes, reused for every row, coded or flat.
  std::vector<std::uint8_t> row(std::size_t{w} * 4);
  std::size_t pos = h->data;
  for (std::uint32_t y = 0; y < ht; ++y) {
    const std::uint8_t* p = b.data() + pos;
    // A coded row starts with 2, 2 and a big-endian width whose top bit is clear, and only widths
    // 8 to 32767 can be coded; any other row is read as flat RGBE.
    const bool coded = w >= 8 && w < 32768 && b.size() - pos >= 4 && p[0] == 2 && p[1] == 2 && !(p[2] & 0x80);
    if (coded) {
      // The width in the row header must equal the image width.
      if ((std::uint32_t{p[2]} << 8 | p[3]) != w) return unexpected(Error("HDR row has the wrong length"));
      pos += 4;
      // Coded rows store each of the four RGBE components as its own sequence of runs, written
      // into every fourth byte of row.
      for (unsigned c = 0; c < 4; ++c) {
        for (std::uint32_t x = 0; x < w;) {
          if (pos >= b.size()) return unexpected(truncated_data(Format::Hdr));
          unsigned count = b[pos++];
          // A count above 128 is a run: 130 repeats the next byte twice, while 1 to 128 copy that
          // many literal bytes. Both are bounded by the pixels left in the component, so nothing
          // spills past the row.
          if (count > 128) {
            count -= 128;
            if (count > w - x || pos >= b.size()) return unexpected(Error("HDR run-length data is invalid"));
            const std::uint8_t v = b[pos++];
            for (unsigned i = 0; i < count; ++i) row[std::size_t{x++} * 4 + c] = v;
          } else {
            if (count == 0 || count > w - x) return unexpected(Error("HDR run-length data is invalid"));
            if (b.size() - pos < count) return unexpected(truncated_data(Format::Hdr));
            for (unsigned i = 0; i < count; ++i) row[std::size_t{x++} * 4 + c] = b[pos++];
          }
        }
      }
    } else {
      // A flat row is w × 4 raw bytes.
      if ((b.size() - pos) / 4 < w) return unexpected(truncated_data(Format::Hdr));
      std::memcpy(row.data(), b.data() + pos, row.size());
      pos += row.size();
    }
    float* o = out.row(y);
    // Converts the assembled row to 3 floats per pixel.
    for (std::uint32_t x = 0; x < w; ++x) rgbe_to_float(row.data() + std::size_t{x} * 4, o + std::size_t{x} * 3);
  }
  return DecodedImage(std::move(out));
}

// ---- ICO: the largest image of the directory, PNG or a bitmap with its mask ----

namespace {

// bytes is the chosen image clipped to the file; png is set when it starts with the PNG signature.
struct IcoEntry {
  Span bytes;
  bool png = false;
};

Result<IcoEntry, Error> ico_pick(Span b) {
  if (b.size() < 6) return unexpected(truncated(Format::Ico));
  // Little-endian image count at offset 4; the 16-byte directory entries follow the 6-byte header.
  const unsigned count = le16(b.data() + 4);
  if (count == 0) return unexpected(Error("ICO holds no image"));
  if (b.size() < 6 + std::size_t{count} * 16) return unexpected(truncated(Format::Ico));
  std::optional<std::size_t> best;
  std::uint64_t best_area = 0;
  unsigned best_bits = 0;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint8_t* e = b.data() + 6 + std::size_t{i} * 16;
    // A zero size byte stands for 256.
    const std::uint32_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    const unsigned bits = le16(e + 6);
    const std::uint32_t size = le32(e + 8), offset = le32(e + 12);
    // Entries whose data starts beyond the file, or that have no size, are skipped; if all are
    // skipped, the directory error follows.
    if (offset >= b.size() || size == 0) continue;
    const std::uint64_t area = std::uint64_t{w} * h;
    // The largest area wins, and equal areas go to more bits per pixel; on a full tie the first
    // entry stays.
    if (!best || area > best_area || (area == best_area && bits > best_bits)) {
      best = i;
      best_area = area;
      best_bits = bits;
    }
  }
  if (!best) return unexpected(Error("ICO directory points outside the file"));
  const std::uint8_t* e = b.data() + 6 + *best * 16;
  const std::uint32_t size = le32(e + 8), offset = le32(e + 12);
  // The size is clipped to the bytes after offset, so a size reaching beyond the file does not
  // fail here; the readers below check lengths themselves.
  const Span image = b.subspan(offset, std::min<std::size_t>(size, b.size() - offset));
  return IcoEntry{image, starts_with(image, std::string_view("\x89PNG\r\n\x1a\n", 8))};
}

// header is the DIB header's length, and so the palette's offset; height counts only the colour
// rows; colours is the palette's entry count, 0 above 8 bits.
struct Dib {
  std::uint32_t header = 0, width = 0, height = 0;
  unsigned bits = 0;
  std::uint32_t colours = 0;
};

Result<Dib, Error> ico_dib(Span d) {
  if (d.size() < 40) return unexpected(truncated(Format::Ico));
  Dib dib;
  dib.header = le32(d.data());
  // Read as signed, so negative heights are rejected below along with zero.
  const auto w = static_cast<std::int32_t>(le32(d.data() + 4)), h = static_cast<std::int32_t>(le32(d.data() + 8));
  dib.bits = le16(d.data() + 14);
  const std::uint32_t compression = le32(d.data() + 16);
  dib.colours = le32(d.data() + 32);
  // The header may not claim more bytes than the image holds.
  if (dib.header < 40 || dib.header > d.size()) return unexpected(Error("ICO bitmap header is invalid"));
  if (w <= 0 || h <= 0) return unexpected(Error("ICO bitmap size is invalid"));
  if (dib.bits != 1 && dib.bits != 4 && dib.bits != 8 && dib.bits != 24 && dib.bits != 32)
    return unexpected(Error(fmt::format("ICO bitmap with {} bits per pixel is not supported", dib.bits)));
  // Only uncompressed data passes, or 32-bit data with compression 3.
  if (compression != 0 && !(compression == 3 && dib.bits == 32))
    return unexpected(Error("compressed ICO bitmaps are not supported"));
  // An unset or oversized palette count becomes the full 2^bits entries, e.g. 256 at 8 bits.
  if (dib.bits <= 8 && (dib.colours == 0 || dib.colours > (1u << dib.bits))) dib.colours = 1u << dib.bits;
  if (dib.bits > 8) dib.colours = 0;
  dib.width = static_cast<std::uint32_t>(w);
  dib.height = static_cast<std::uint32_t>(h) / 2;  // the colour rows, then as many mask rows
  return dib;
}

Result<DecodedImage, Error> ico_bitmap(Span d, const Dib& dib) {
  const std::uint32_t w = dib.width, h = dib.height;
  // Palette entries are 4 bytes each after the header; e.g. 8 bits and a 40-byte header give 40 +
  // 256·4 = 1064.
  const std::uint64_t palette = dib.header + std::uint64_t{dib.colours} * 4;
  // Colour and mask rows are each padded to 4 bytes: width 10 at 4 bits gives (40 + 31) / 32·4 =
  // 8, and its mask row (10 + 31) / 32·4 = 4.
  const std::uint64_t xor_row = (std::uint64_t{w} * dib.bits + 31) / 32 * 4;
  const std::uint64_t and_row = (std::uint64_t{w} + 31) / 32 * 4;
  // Checks that the palette and every colour row fit before the raster is allocated.
  if (palette > d.size() || (d.size() - palette) / xor_row < h) return unexpected(truncated_data(Format::Ico));
  const std::uint64_t and_start = palette + xor_row * h;
  // Bitmaps with their own alpha may leave the mask out.
  const bool has_mask = (d.size() - and_start) / and_row >= h;
  // Without a mask, only 32-bit bitmaps are accepted.
  if (!has_mask && dib.bits != 32) return unexpected(truncated_data(Format::Ico));
  Rgba8 out(w, h);
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = d.data() + palette + (h - 1 - y) * xor_row;  // bottom row first
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = out.pixel(x, y);
      if (dib.bits <= 8) {
        // Indexed pixels pack per = 8 / bits to a byte, starting at the high bits: at 4 bits, x =
        // 3 is the low nibble of byte 1.
        const unsigned per = 8 / dib.bits;
        const unsigned shift = (per - 1 - x % per) * dib.bits;
        const unsigned index = (row[x / per] >> shift) & ((1u << dib.bits) - 1);
        // Indices past the clamped palette count fail rather than read beyond the palette.
        if (index >= dib.colours) return unexpected(Error("ICO bitmap uses a colour outside its palette"));
        const std::uint8_t* c = d.data() + dib.header + index * 4;
        // Palette and pixel bytes are stored blue, green, red, and are swapped into RGB.
        p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 255;
      } else {
        const std::uint8_t* c = row + std::size_t{x} * (dib.bits / 8);
        p[0] = c[2], p[1] = c[1], p[2] = c[0];
        p[3] = dib.bits == 32 ? c[3] : 255;
        // Notes whether any 32-bit pixel has nonzero alpha; a bitmap whose alpha is all zero
        // counts as carrying none.
        any_alpha = any_alpha || (dib.bits == 32 && c[3] != 0);
      }
    }
  }
  // The mask decides transparency unless the bitmap carries alpha of its own.
  if (has_mask && !any_alpha) {
    for (std::uint32_t y = 0; y < h; ++y) {
      // Mask rows are bottom-up too, one bit per pixel from the high bit; a set bit makes the
      // pixel transparent.
      const std::uint8_t* row = d.data() + and_start + (h - 1 - y) * and_row;
      for (std::uint32_t x = 0; x < w; ++x)
        out.at(x, y, 3) = (row[x >> 3] >> (7 - (x & 7)) & 1) ? 0 : 255;
    }
  }
  return DecodedImage(std::move(out));
}

}  // namespace

Result<ImageInfo, Error> probe_ico(Span b) {
  auto entry = ico_pick(b);
  if (!entry) return unexpected(std::move(entry).error());
  // A PNG entry is handed whole to the PNG reader.
  if (entry->png) return probe_png(entry->bytes);
  auto dib = ico_dib(entry->bytes);
  if (!dib) return unexpected(std::move(dib).error());
  // Bitmaps always decode to 8-bit RGBA.
  return ImageInfo{dib->width, dib->height, 4, 1};
}

Result<DecodedImage, Error> decode_ico(Span b, std::uint64_t budget) {
  auto entry = ico_pick(b);
  if (!entry) return unexpected(std::move(entry).error());
  // The budget is passed on to the PNG decoder.
  if (entry->png) return decode_png(entry->bytes, budget);
  auto dib = ico_dib(entry->bytes);
  if (!dib) return unexpected(std::move(dib).error());
  // The budget is checked as 8-bit RGBA at the DIB's size before ico_bitmap allocates.
  auto ok = checked(ImageInfo{dib->width, dib->height, 4, 1}, budget);
  if (!ok) return unexpected(std::move(ok).error());
  return ico_bitmap(entry->bytes, *dib);
}

}  // namespace lurafe::codec::detail
