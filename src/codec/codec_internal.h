// Shared by the codec's format files: byte readers, the size check every decoder makes from the header
// before it allocates, and each format's header reader and decoder.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "codec/codec.h"

namespace lurafe::codec::detail {

using Span = std::span<const std::uint8_t>;

inline std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[1] << 8 | p[0]); }
inline std::uint32_t le24(const std::uint8_t* p) {
  return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
inline std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

inline bool starts_with(Span b, std::string_view magic) {
  return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
}

inline Error truncated(Format f) { return Error(fmt::format("truncated {} header", format_name(f))); }
inline Error truncated_data(Format f) { return Error(fmt::format("{} image data is truncated", format_name(f))); }

// A zero side or a decoded size over the budget fails.
Result<ImageInfo, Error> checked(ImageInfo info, std::uint64_t budget);

// Header readers (sizes unchecked) and decoders (which check the header against the budget first).
Result<ImageInfo, Error> probe_png(Span b);
Result<DecodedImage, Error> decode_png(Span b, std::uint64_t budget);

Result<ImageInfo, Error> probe_bmp(Span b);
Result<DecodedImage, Error> decode_bmp(Span b, std::uint64_t budget);
Result<ImageInfo, Error> probe_hdr(Span b);
Result<DecodedImage, Error> decode_hdr(Span b, std::uint64_t budget);

Result<ImageInfo, Error> probe_pnm(Span b);
Result<DecodedImage, Error> decode_pnm(Span b, std::uint64_t budget);
Result<ImageInfo, Error> probe_qoi(Span b);
Result<DecodedImage, Error> decode_qoi(Span b, std::uint64_t budget);
Result<ImageInfo, Error> probe_farbfeld(Span b);
Result<DecodedImage, Error> decode_farbfeld(Span b, std::uint64_t budget);
Result<ImageInfo, Error> probe_ico(Span b);
Result<DecodedImage, Error> decode_ico(Span b, std::uint64_t budget);

Result<ImageInfo, Error> probe_exr(Span b);
Result<DecodedImage, Error> decode_exr(Span b, std::uint64_t budget);

Result<ImageInfo, Error> probe_dds(Span b);
Result<DecodedImage, Error> decode_dds(Span b, std::uint64_t budget);

}  // namespace lurafe::codec::detail
