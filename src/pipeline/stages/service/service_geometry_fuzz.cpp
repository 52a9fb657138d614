// Service geometry from outside: a segmentation reply's outlines through the scaling, the layout and
// the regions of a small page, and a translation reply's lines matched to the lines sent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/results.h"
#include "pipeline/stages/service/detect.h"
#include "pipeline/stages/service/segment_regions.h"
#include "pipeline/stages/service/translate.h"

using namespace lurafe;
using namespace lurafe::pipeline::stages::service;

// The first byte picks the path and its parameters, and the rest is the reply text. An odd byte
// parses translated lines and passes its upper four bits and bit 1 to match_translations. An even
// byte parses polygons and checks every region's mask.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    auto lines = cloud::parse_translated_lines_json(text);
    if (lines) (void)match_translations(lines->lines, data[0] >> 4, (data[0] & 2) ? "en" : "ko");
    return 0;
  }
  auto reply = cloud::parse_polygons_json(text);
  if (!reply) return 0;
  // The byte's upper seven bits over 128 give the scale, with zero meaning 1.0; 0x40 gives 32 /
  // 128 = 0.25.
  const float scale = (data[0] >> 1) == 0 ? 1.0f : static_cast<float>(data[0] >> 1) / 128.0f;
  page::Polygons polygons = to_page_pixels(std::move(*reply), scale);
  page::Gray8 gray(64, 48);
  // The page is a fixed 64 × 48 image whose greys step by 37 modulo 256, so values on both sides
  // of the ink threshold occur.
  for (std::size_t i = 0; i < gray.vector().size(); ++i) gray.vector()[i] = static_cast<std::uint8_t>(i * 37);
  std::vector<page::PageRect> boxes;
  for (const page::Polygon& g : polygons.glyphs)
    if (!g.empty()) boxes.push_back({g[0].x, g[0].y, g.back().x, g.back().y});
  const auto layout = page::layout::analyze_page(boxes, polygons, gray, {(data[0] & 2) != 0, (data[0] & 4) != 0});
  const pipeline::stages::PageDetection d = segment_regions(gray, layout, polygons.glyphs, boxes);
  // Clamping to the 64 × 48 page keeps every rectangle within 65 × 49, and each mask must hold
  // exactly width × height bytes.
  for (const pipeline::stages::DetectedRegion& r : d.regions)
    if (r.mask.size() != std::size_t{r.rect.width} * r.rect.height || r.rect.width > 65 || r.rect.height > 49)
      __builtin_trap();
  return 0;
}
