// BMP through stb_image. Its header reader gives the size; every allocation it makes
// goes through a limit set to what that header allowed, so a file whose pixels disagree with its header
// fails instead of allocating more.
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include "codec/codec_internal.h"

namespace {
thread_local std::size_t g_stb_limit = 0;

void* stb_limited_malloc(std::size_t n) { return n > g_stb_limit ? nullptr : std::malloc(n); }
[[maybe_unused]] void* stb_limited_realloc(void* p, std::size_t n) { return n > g_stb_limit ? nullptr : std::realloc(p, n); }
}  // namespace

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_THREAD_LOCALS_WARNING
// Internal checks of the decoder are no reason to end the process; release builds drop them anyway.
#define STBI_ASSERT(x) ((void)0)
#define STBI_MALLOC(n) stb_limited_malloc(n)
#define STBI_REALLOC(p, n) stb_limited_realloc(p, n)
#define STBI_FREE(p) std::free(p)
#include <stb/stb_image.h>

namespace lurafe::codec::detail {
namespace {

struct StbFree {
  void operator()(void* p) const { stbi_image_free(p); }
};

// stb's own reader of the header, so that the size checked is the size it will decode.
Result<ImageInfo, Error> stb_info(Span b, Format f, unsigned bytes_per_sample) {
  if (b.size() > static_cast<std::size_t>(INT_MAX)) return unexpected(Error(fmt::format("{} file is too large", format_name(f))));
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(b.data(), static_cast<int>(b.size()), &w, &h, &comp) || w < 0 || h < 0 || comp < 1 ||
      comp > 4) {
    const char* why = stbi_failure_reason();
    return unexpected(Error(fmt::format("{} header is invalid", format_name(f)), Error(why ? why : "unreadable")));
  }
  return ImageInfo{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), static_cast<unsigned>(comp),
                   bytes_per_sample};
}

Error stb_error(Format f) {
  const char* why = stbi_failure_reason();
  return Error(fmt::format("{} image data is invalid", format_name(f)), Error(why ? why : "unreadable"));
}

template <class R, class T>
Result<DecodedImage, Error> take(const ImageInfo& info, T* pixels) {
  std::unique_ptr<T, StbFree> owned(pixels);
  const std::size_t n = raster_sample_count(info.width, info.height, R::kChannels);
  std::vector<typename R::Sample> samples(owned.get(), owned.get() + n);
  return DecodedImage(R(info.width, info.height, std::move(samples)));
}

// The limit covers the decoded pixels plus the decoder's scratch rows.
struct Limit {
  explicit Limit(const ImageInfo& info) {
    g_stb_limit = static_cast<std::size_t>(info.decoded_bytes()) + std::size_t{info.width} * 16 + (1u << 20);
  }
  ~Limit() { g_stb_limit = 0; }
};

}  // namespace

Result<ImageInfo, Error> probe_bmp(Span b) {
  if (b.size() < 34) return unexpected(truncated(Format::Bmp));
  return stb_info(b, Format::Bmp, 1);
}

Result<DecodedImage, Error> decode_bmp(Span b, std::uint64_t budget) {
  auto info = probe_bmp(b);
  if (!info) return unexpected(std::move(info).error());
  auto ok = checked(*info, budget);
  if (!ok) return unexpected(std::move(ok).error());
  // The decoder reads missing bytes as zeros; an uncompressed bitmap shorter than its rows is refused.
  const std::uint32_t header = le32(b.data() + 14);
  const std::uint32_t bits = header == 12 ? le16(b.data() + 24) : le16(b.data() + 28);
  const std::uint32_t compression = header == 12 ? 0 : le32(b.data() + 30);
  if (compression == 0 || compression == 3 || compression == 6) {
    const std::uint64_t row = (std::uint64_t{info->width} * bits + 31) / 32 * 4;
    if (b.size() < le32(b.data() + 10) + row * info->height) return unexpected(truncated_data(Format::Bmp));
  }
  const Limit limit(*info);
  int w = 0, h = 0, comp = 0;
  const int want = static_cast<int>(info->channels);
  auto* pixels = stbi_load_from_memory(b.data(), static_cast<int>(b.size()), &w, &h, &comp, want);
  if (!pixels) return unexpected(stb_error(Format::Bmp));
  if (static_cast<std::uint32_t>(w) != info->width || static_cast<std::uint32_t>(h) != info->height) {
    stbi_image_free(pixels);
    return unexpected(Error("BMP decoder disagrees with the header size"));
  }
  switch (want) {
    case 1: return take<Gray8>(*info, pixels);
    case 2: return take<GrayAlpha8>(*info, pixels);
    case 3: return take<Rgb8>(*info, pixels);
    default: return take<Rgba8>(*info, pixels);
  }
}

}  // namespace lurafe::codec::detail
