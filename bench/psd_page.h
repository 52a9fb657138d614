// The PSD benchmarks' page, made the same way in the benchmark and in its tool.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "psd/document.h"

namespace lurafe::bench {

// The benchmark's PSD page: a picture, a cleanup layer and 60 lettering layers of 300 × 120.
inline psd::PsdDocument psd_page() {
  // All coordinates below are checked against this 2500 × 3500 page.
  constexpr std::uint32_t W = 2500, H = 3500;
  psd::PsdDocument doc;
  doc.width = W;
  doc.height = H;
  doc.merged = codec::Rgba8(W, H);
  for (std::uint32_t y = 0; y < H; ++y) {
    std::uint8_t* row = doc.merged.row(y);
    for (std::uint32_t x = 0; x < W; ++x) {
      // Each channel wraps modulo 256 when cast. For example, at x = 700 red is (100 × 3) mod 256
      // = 44, and green wraps once y reaches 2816. Alpha is always 255, so the composite is
      // opaque.
      row[4 * x] = static_cast<std::uint8_t>((x / 7) * 3);
      row[4 * x + 1] = static_cast<std::uint8_t>(y / 11);
      row[4 * x + 2] = static_cast<std::uint8_t>((x + y) / 64);
      row[4 * x + 3] = 255;
    }
  }
  psd::PsdLayer picture;
  picture.name = "Original Image";
  picture.raster = doc.merged;
  // The picture layer takes the merged pixels as its raster and is hidden.
  picture.hidden = true;
  doc.layers.push_back(std::move(picture));
  psd::PsdLayer cleanup;
  cleanup.name = "Cleanup";
  cleanup.raster = codec::Rgba8(W, H);
  // Every third row gets runs of up to 120 pixels, 400 apart, starting at (y × 7) mod 400. For y =
  // 3 the runs start at 21, 421, … 2421, and std::min cuts the last run to 2500 − 2421 = 79
  // pixels. All four bytes are set to 250.
  for (std::uint32_t y = 0; y < H; y += 3)
    for (std::uint32_t x = (y * 7) % 400; x < W; x += 400) std::memset(cleanup.raster.pixel(x, y), 250, 4 * std::min(120u, W - x));
  doc.layers.push_back(std::move(cleanup));
  for (int i = 0; i < 60; ++i) {
    psd::PsdLayer l;
    // For i = 7 the name is "TL 007 ", then the fixed text, then "1007", so every name differs.
    l.name = "TL " + std::to_string(1000 + i).substr(1) + " 0190b7a0-0000-7000-8000-00000000" + std::to_string(1000 + i);
    l.raster = codec::Rgba8(300, 120);
    // Alpha is x XOR y, truncated, on a sparse grid. For example, (15, 10) gives 5.
    for (std::uint32_t y = 10; y < 110; y += 2)
      for (std::uint32_t x = 10; x < 290; x += 5) l.raster.pixel(x, y)[3] = static_cast<std::uint8_t>(x ^ y);
    // This is a 6 × 10 grid. The last layer, i = 59, sits at left 2020 and top 3100, with its far
    // corner at (2320, 3220), inside the page.
    l.left = (i % 6) * 400 + 20;
    l.top = (i / 6) * 340 + 40;
    psd::PsdTextLayer t;
    t.text = "Line " + std::to_string(i) + " of the lettering,\nwith a second line";
    t.fonts = {"Playpen Sans", "Noto Sans JP"};
    t.font_index = i % 2;
    t.font_size = 24;
    t.bounds = {static_cast<double>(l.left), static_cast<double>(l.top), l.left + 300.0, l.top + 120.0};
    t.transform = {1, 0, 0, 1, static_cast<double>(l.left), static_cast<double>(l.top)};
    t.box_width = 300;
    t.box_height = 120;
    t.text_index = static_cast<std::uint32_t>(i + 1);
    t.color = 0xFF000000u;
    // Odd layers are vertical; font_index alternates with the same parity.
    t.vertical = i % 2 == 1;
    l.text = std::move(t);
    doc.layers.push_back(std::move(l));
  }
  // Ids are given after all 62 layers are pushed: 1 is the picture, 2 the cleanup, and 3 to 62 the
  // lettering.
  for (std::size_t i = 0; i < doc.layers.size(); ++i) doc.layers[i].id = static_cast<std::uint32_t>(i + 1);
  return doc;
}


}  // namespace lurafe::bench
