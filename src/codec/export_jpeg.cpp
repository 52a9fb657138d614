/*
 * Encodes an Rgb8 or Rgba8 raster as a baseline JPEG in memory through libjpeg, with its settings
 * fixed. It then rewrites the marker order so that SOF0 comes before the DQT segments. encode
 * checks size and quality first and calls compress. compress installs an error manager whose exit
 * routine longjmps back to compress, and reorder_frame_header rewrites the finished buffer.
 * Failures come back wrapped as "JPEG encoding failed".
 */
#include "codec/export_jpeg.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace lurafe::codec {
namespace {

// The JPEG frame header stores width and height in 16 bits.
constexpr std::uint32_t kMaxJpegSide = 65535;

// mgr has to stay the first member, because on_error casts cinfo->err back to ErrorState.
struct ErrorState {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Takes the place of libjpeg's exit. It stores the formatted message, then jumps back to the
// setjmp in compress and never returns.
void on_error(j_common_ptr cinfo) {
  auto* state = reinterpret_cast<ErrorState*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, state->message);
  std::longjmp(state->jump, 1);
}

// Warnings and trace messages are discarded.
void on_message(j_common_ptr, int) {}

// Everything that must be freed lives outside the function holding the setjmp, so a longjmp leaks nothing.
struct Output {
  // jpeg_mem_dest allocates and grows this buffer. The destructor frees it on success and after a
  // jump alike.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  ~Output() { std::free(buffer); }
};

// Returns false with err.message filled in when libjpeg reports an error. stride is the number of
// samples between row starts.
bool compress(ErrorState& err, Output& out, const std::uint8_t* samples, std::uint32_t w, std::uint32_t h,
              std::size_t stride, J_COLOR_SPACE space, int components, int quality) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error;
  err.mgr.emit_message = on_message;
  // A nonzero result means on_error jumped here, so the compressor is torn down before reporting
  // failure.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out.buffer, &out.size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  // With JCS_EXT_RGBA input, the fourth byte of each pixel is not read.
  jpeg_set_colorspace(&cinfo, JCS_YCbCr);
  // TRUE limits the scaled tables to baseline 8-bit values.
  jpeg_set_quality(&cinfo, quality, TRUE);
  // No chroma subsampling: every component is 1x1.
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  // The standard Huffman tables are used, so the tables do not depend on the image content.
  cinfo.optimize_coding = FALSE;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.write_JFIF_header = TRUE;
  cinfo.JFIF_major_version = 1;
  cinfo.JFIF_minor_version = 2;
  // Unit 0 with densities 1:1 records only a square pixel aspect.
  cinfo.density_unit = 0;
  cinfo.X_density = 1;
  cinfo.Y_density = 1;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // One row per call, found by its offset next_scanline * stride.
    JSAMPROW row = const_cast<JSAMPROW>(samples + static_cast<std::size_t>(cinfo.next_scanline) * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// The library writes DQT before SOF0; our files carry the frame header first. Only the marker segments
// before SOS are moved; the entropy-coded data is copied untouched.
Result<std::vector<std::uint8_t>, Error> reorder_frame_header(const std::uint8_t* p, std::size_t n) {
  auto broken = [] { return unexpected(Error("JPEG encoding failed", Error("unexpected encoder output"))); };
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return broken();
  std::vector<std::uint8_t> out;
  out.reserve(n);
  out.insert(out.end(), p, p + 2);
  std::size_t pos = 2;
  std::vector<std::pair<std::size_t, std::size_t>> dqt;  // held back until SOF0 has been written
  bool frame_written = false;
  while (pos + 4 <= n) {
    if (p[pos] != 0xFF) return broken();
    const std::uint8_t marker = p[pos + 1];
    // The big-endian length counts itself but not the marker, e.g. FF DB 00 43 gives 67 + 2 = 69
    // bytes.
    const std::size_t len = 2 + (static_cast<std::size_t>(p[pos + 2]) << 8 | p[pos + 3]);
    if (pos + len > n) return broken();
    // pos stays on SOS, so the scan and EOI are copied whole below.
    if (marker == 0xDA) break;  // SOS: the rest is the scan and EOI
    // A DQT that comes before SOF0 is held back; one that comes after is copied in place.
    if (marker == 0xDB && !frame_written) {
      dqt.emplace_back(pos, len);
    } else {
      out.insert(out.end(), p + pos, p + pos + len);
      // 0xC0 is SOF0. The held tables follow it at once, in their original order.
      if (marker == 0xC0) {
        frame_written = true;
        for (auto [at, l] : dqt) out.insert(out.end(), p + at, p + at + l);
        dqt.clear();
      }
    }
    pos += len;
  }
  // The pos check tells a break at SOS apart from running out of bytes.
  if (!frame_written || pos + 4 > n) return broken();
  out.insert(out.end(), p + pos, p + n);
  return out;
}

template <class R>
Result<std::vector<std::uint8_t>, Error> encode(const R& image, J_COLOR_SPACE space, const ExportJpegOptions& o) {
  const std::uint32_t w = image.width(), h = image.height();
  // The size is checked before libjpeg runs, so the message names both sides.
  if (w < 1 || h < 1 || w > kMaxJpegSide || h > kMaxJpegSide) return unexpected(Error(jpeg_size_message(w, h)));
  if (o.quality < 1 || o.quality > 100) return unexpected(Error(fmt::format("JPEG quality {} is not in 1..100", o.quality)));
  ErrorState err{};
  Output out;
  if (!compress(err, out, image.data(), w, h, image.stride(), space, static_cast<int>(R::kChannels), o.quality))
    return unexpected(Error("JPEG encoding failed", Error(err.message)));
  return reorder_frame_header(out.buffer, out.size);
}

}  // namespace

std::string jpeg_size_message(std::uint32_t width, std::uint32_t height) {
  return fmt::format("an image of {} x {} pixels is out of range to encode as JPEG: width and height must be >= 1 "
                     "and <= 65535",
                     width, height);
}

Result<std::vector<std::uint8_t>, Error> encode_export_jpeg(const Rgba8& image, const ExportJpegOptions& options) {
  return encode(image, JCS_EXT_RGBA, options);
}

Result<std::vector<std::uint8_t>, Error> encode_export_jpeg(const Rgb8& image, const ExportJpegOptions& options) {
  return encode(image, JCS_RGB, options);
}

}  // namespace lurafe::codec
