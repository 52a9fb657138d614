#include "export/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "codec/codec.h"
#include "page/resample.h"
#include "runtime/decode_budget.h"
#include "runtime/pool.h"

namespace lurafe::output {

std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  if (width == 0 || height == 0) return {0, 0};
  const double ratio = std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
  auto side = [&](std::uint32_t v) {
    return std::max<std::uint32_t>(1, saturating_cast<std::uint32_t>(std::round(v * ratio)));
  };
  return {side(width), side(height)};
}

Result<std::vector<std::uint8_t>, Error> make_thumbnail(const Bytes& encoded, std::uint32_t box) {
  const auto format = codec::sniff(encoded);
  if (!format) return unexpected(Error("failed to decode source image", Error("unrecognised image format")));
  auto header = codec::read_header(encoded, *format);
  if (header && (header->width == 0 || header->height == 0)) return unexpected(Error("source image is empty"));
  auto info = codec::probe(encoded, *format);
  if (!info) return unexpected(std::move(info).error().context("failed to decode source image"));
  const auto [w, h] = fit_within(info->width, info->height, box);
  codec::DecodeOptions options;
  options.at_least = std::pair{w, h};
  auto decoded = codec::decode(encoded, *format, options);
  if (!decoded) return unexpected(std::move(decoded).error().context("failed to decode source image"));
  if (page::image_width(*decoded) == 0 || page::image_height(*decoded) == 0)
    return unexpected(Error("source image is empty"));
  const bool alpha = codec::has_alpha(*decoded);
  const page::DecodedImage scaled = page::resample(*decoded, w, h, page::Filter::Triangle);
  if (alpha) return codec::encode_webp(codec::to_rgba8(scaled), 80.0f);
  return codec::encode_webp(codec::to_rgb8(scaled), 80.0f);
}

runtime::Task<Result<std::vector<std::uint8_t>, Error>> spawn_thumbnail_job(Bytes encoded, std::uint32_t box) {
  // The decoded page is held only while the thumbnail is made, but many pages asked for at once would
  // hold theirs together: each waits for room in the process's budget first. What cannot be probed
  // fails in the job with its own message and holds nothing.
  runtime::DecodeBudget::Permit room;
  if (const auto format = codec::sniff(encoded)) {
    if (auto info = codec::probe(encoded, *format)) room = co_await runtime::DecodeBudget::global().reserve(info->decoded_bytes());
  }
  // The bytes travel back in a heap slot: g++ 12 misreads a Result<vector> kept in the pool's
  // outcome slot as freeing a non-heap object.
  auto slot = std::make_unique<Result<std::vector<std::uint8_t>, Error>>(unexpected(Error()));
  auto* out = slot.get();
  auto job = [out, &encoded, box] { *out = make_thumbnail(encoded, box); };
  co_await runtime::compute(std::move(job));
  co_return std::move(*slot);
}

}  // namespace lurafe::output
