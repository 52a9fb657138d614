// PNG encoding of 8-bit grey, RGB and RGBA rasters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "codec/image.h"

namespace lurafe::codec {

Result<std::vector<std::uint8_t>, Error> encode_png(const Gray8& image);
Result<std::vector<std::uint8_t>, Error> encode_png(const Rgb8& image);
Result<std::vector<std::uint8_t>, Error> encode_png(const Rgba8& image);
// With a zlib level (0–9) and either every row filter (chosen per row) or none.
Result<std::vector<std::uint8_t>, Error> encode_png(const Gray8& image, int level, bool adaptive);
Result<std::vector<std::uint8_t>, Error> encode_png(const Rgb8& image, int level, bool adaptive);
Result<std::vector<std::uint8_t>, Error> encode_png(const Rgba8& image, int level, bool adaptive);

// Where a streaming writer's bytes go; an error ends the stream with it.
using PngSink = std::function<Result<void, Error>(std::span<const std::uint8_t>)>;

// RGBA8 PNG written as a stream: signature and IHDR at creation, then raw rows (4·width bytes each, in any
// split) as they come, IEND at finish. Only the current row is held. No ancillary chunk is written.
class PngStreamWriter {
 public:
  // level: zlib level 0–9; every row filter is tried per row.
  static Result<std::unique_ptr<PngStreamWriter>, Error> create(std::uint32_t width, std::uint32_t height, int level,
                                                                PngSink sink);
  ~PngStreamWriter();
  PngStreamWriter(const PngStreamWriter&) = delete;
  PngStreamWriter& operator=(const PngStreamWriter&) = delete;

  // Takes all bytes or fails; bytes beyond the declared image are refused.
  Result<void, Error> write(std::span<const std::uint8_t> bytes);
  // Fails when fewer than 4·width·height bytes were written.
  Result<void, Error> finish();

  std::uint64_t bytes_written() const noexcept;

  struct State;

 private:
  explicit PngStreamWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace lurafe::codec
