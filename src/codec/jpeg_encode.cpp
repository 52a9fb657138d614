// JPEG encoding with TurboJPEG: baseline, 4:2:0 chroma for colour, the library's standard tables, and
// nothing besides the JFIF header (no EXIF, no ICC profile, no comment).
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "codec/codec.h"

namespace lurafe::codec {

namespace {

struct TjCompressor {
  tjhandle h = tjInitCompress();
  ~TjCompressor() {
    if (h) tjDestroy(h);
  }
};

template <class R>
Result<std::vector<std::uint8_t>, Error> jpeg(const R& image, int quality, int pixel_format, int subsampling) {
  if (image.empty()) return unexpected(Error("cannot encode an empty image as JPEG"));
  // TurboJPEG takes the sides as int and the pitch as width × channels.
  if (image.width() > 65535 || image.height() > 65535)
    return unexpected(Error(fmt::format("an image of {}x{} is too large for JPEG", image.width(), image.height())));
  TjCompressor tj;
  if (!tj.h) return unexpected(Error("cannot create the JPEG encoder"));
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int q = std::clamp(quality, 1, 100);
  const int rc = tjCompress2(tj.h, image.data(), static_cast<int>(image.width()), static_cast<int>(image.stride()),
                             static_cast<int>(image.height()), pixel_format, &out, &size, subsampling, q,
                             TJFLAG_ACCURATEDCT);
  if (rc != 0) {
    Error e(fmt::format("JPEG encoding failed: {}", tjGetErrorStr2(tj.h)));
    if (out) tjFree(out);
    return unexpected(std::move(e));
  }
  std::vector<std::uint8_t> bytes(out, out + size);
  tjFree(out);
  return bytes;
}

}  // namespace

Result<std::vector<std::uint8_t>, Error> encode_jpeg(const Rgb8& image, int quality) {
  return jpeg(image, quality, TJPF_RGB, TJSAMP_420);
}

Result<std::vector<std::uint8_t>, Error> encode_jpeg(const Gray8& image, int quality) {
  return jpeg(image, quality, TJPF_GRAY, TJSAMP_GRAY);
}

}  // namespace lurafe::codec
