/*
 * Packs byte rows with PackBits, and packs an RGBA raster into separate channel data.
 * packbits_encode walks a row, writing a repeat for each run of three or more equal bytes that
 * run_at measures. It gathers everything else into literals that end where such a run begins or at
 * 128 bytes. packbits_encode_channels copies one component of each row into a scratch row, packs
 * it behind a zeroed two-byte count per row, then fills that count in.
 */
#include "psd/packbits.h"

#include <algorithm>
#include <string>

namespace lurafe::psd {

namespace {

// Consecutive bytes equal to row[i], from i, at most 128 and at most to the end.
std::size_t run_at(std::span<const std::uint8_t> row, std::size_t i) {
  // The 128 cap means 130 equal bytes give runs of 128 and 2, and the 2 go out as a literal.
  const std::size_t limit = std::min<std::size_t>(row.size(), i + 128);
  std::size_t j = i + 1;
  while (j < limit && row[j] == row[i]) ++j;
  return j - i;
}

}  // namespace

void packbits_encode(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out) {
  const std::size_t n = row.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 1 < n) {
      const std::size_t run = run_at(row, i);
      if (run >= 3) {
        // The header is 1 - run as a byte: 3 gives 254, 5 gives 252, 128 gives 129.
        out.push_back(static_cast<std::uint8_t>(1 - static_cast<int>(run)));
        out.push_back(row[i]);
        i += run;
        continue;
      }
    }
    std::size_t k = 0;
    std::size_t next = i;
    for (std::size_t j = i;; ++j) {
      // Only one byte is left; it cannot start a run of three, so it joins the literal and the row
      // ends.
      if (k == n - i - 1) {
        k = n - i;
        next = n;
        break;
      }
      // A pair stays in the literal and only three or more equal bytes cut it, so 1 2 5 5 5 5
      // gives the literal 1 2 and then the repeat.
      if (j + 1 < n && run_at(row, j) >= 3) {
        next = j;
        break;
      }
      ++k;
      if (k == 128) {
        next = i + 128;
        break;
      }
    }
    out.push_back(static_cast<std::uint8_t>(k - 1));
    out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(i), row.begin() + static_cast<std::ptrdiff_t>(i + k));
    i = next;
  }
}

Result<std::vector<EncodedChannel>, PsdError> packbits_encode_channels(const codec::Rgba8& raster,
                                                                      std::span<const unsigned> components,
                                                                      std::string_view label) {
  const std::uint32_t width = raster.width();
  const std::uint32_t height = raster.height();
  std::vector<EncodedChannel> channels;
  channels.reserve(components.size());
  std::vector<std::uint8_t> row(width);
  for (const unsigned c : components) {
    EncodedChannel ch;
    ch.id = c == 3 ? std::int16_t{-1} : static_cast<std::int16_t>(c);
    // Counts first, filled in as the rows are packed behind them.
    ch.data.assign(std::size_t{height} * 2, 0);
    ch.data.reserve(std::size_t{height} * 2 + std::size_t{width} * height / 2 + 64);
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* src = raster.row(y) + c;
      for (std::uint32_t x = 0; x < width; ++x) row[x] = src[std::size_t{x} * 4];
      const std::size_t before = ch.data.size();
      packbits_encode(row, ch.data);
      const std::size_t count = ch.data.size() - before;
      // Checked per row after packing, since the count slot holds 16 bits; 65600 alternating bytes
      // pack to 512 literals of 129 bytes plus one of 65, 66113 in all.
      if (count > 65535) return unexpected(PsdError::invalid_channel_encoding(std::string(label), y, count));
      ch.data[std::size_t{y} * 2] = static_cast<std::uint8_t>(count >> 8);
      ch.data[std::size_t{y} * 2 + 1] = static_cast<std::uint8_t>(count);
    }
    channels.push_back(std::move(ch));
  }
  return channels;
}

}  // namespace lurafe::psd
