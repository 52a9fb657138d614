// Cleaning inputs from outside: a stored "areas" text, a read reply's segments matched to the crops,
// and redrawn bytes decoded and pasted back on a small page.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/results.h"
#include "pipeline/stages/inpainting.h"
#include "pipeline/stages/service/read.h"
#include "pipeline/stages/service/redraw_crops.h"

using namespace lurafe;
using namespace lurafe::pipeline::stages::service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte chooses the case and its spare bits; the rest of the input is the text or bytes
  // under test.
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto areas = pipeline::stages::parse_areas_json(text);
      // Round trip: any areas list that parses must serialize and parse back to an equal list.
      if (areas && pipeline::stages::parse_areas_json(pipeline::stages::areas_json(*areas)).value() != *areas)
        __builtin_trap();
      return 0;
    }
    case 1: {
      auto reply = cloud::parse_read_response_json(text);
      if (!reply) return 0;
      // The crop count comes from the selector byte's upper bits, and matching must yield exactly
      // one entry per crop.
      const std::size_t crops = data[0] >> 2;
      if (match_segments(reply->segments, crops).size() != crops) __builtin_trap();
      return 0;
    }
    default: {
      page::Rgb8 page(48, 32, 90);
      const page::PixelRect rect{4, 4, 40, 28};
      const std::vector<page::PixelRect> areas{{8, 8, 30, 20}, {0, 0, 100, 100}};
      auto pasted = paste_redrawn_bytes(page, page::Rgb8(48, 32, 7), rect, areas,
                                        std::span(data + 1, size - 1), (data[0] & 4) != 0);
      // A successful paste must keep the 48 × 32 page and leave pixel 0,0 as it was, since it lies
      // outside the pasted rect.
      if (pasted && (pasted->width() != 48 || pasted->height() != 32 || pasted->at(0, 0, 0) != 7)) __builtin_trap();
      return 0;
    }
  }
}
