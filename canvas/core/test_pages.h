// Pages for the canvas core's tests: frames built with the raster model, encoded with its writers.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "canvas/core/canvas_core.h"
#include "raster/packets.h"
#include "raster/test_support.h"

namespace lurafe::canvas::testing {

using namespace raster;
using namespace raster::testing;

inline Uuid page_id(std::uint8_t n) {
  Uuid id{};
  id[0] = 0x22;
  id[6] = 0x70;
  id[8] = 0x80;
  id[15] = n;
  return id;
}

struct TestPage {
  FrameManifest manifest;
  std::vector<std::uint8_t> bytes;
  std::map<ResourceId, std::vector<std::uint8_t>> packets;
  std::vector<ResourceId> rasters;

  // The layer ids are those of raster::testing::layer_id.
  const PreparedLayer& layer(std::size_t i) const { return manifest.layers[i]; }
};

// A page of `width` × `height` with one raster layer (1) covering it, a vector layer (2) with a rectangle
// and a control frame, and a second raster layer (3) of a 10 × 10 image, unless `simple`.
inline TestPage make_page(std::uint8_t page, std::uint64_t revision, std::uint32_t width = 100,
                          std::uint32_t height = 80, std::string tag = "", bool simple = false) {
  PreparedFrame frame;
  frame.serial = revision;
  frame.page = page_id(page);
  frame.width = width;
  frame.height = height;
  PreparedEncodedRaster image = encoded_raster(width, height, "page-" + std::to_string(page) + tag);
  frame.resources = {image};
  frame.layers = {raster_layer(1, image)};
  if (!simple) {
    PreparedLayer vector = vector_layer(2, {rect_path(1, 1, 4, 4, {255, 0, 0, 255})});
    vector.element_frame = ElementFrame{10, 20, 30, 40, 0};
    PreparedEncodedRaster small = encoded_raster(10, 10, "small-" + std::to_string(page) + tag);
    frame.resources.push_back(small);
    frame.layers.push_back(std::move(vector));
    frame.layers.push_back(raster_layer(3, small));
  }
  TestPage out;
  out.manifest = manifest_of_frame(frame).value();
  out.bytes = encode_frame_manifest(out.manifest).value();
  for (const PreparedResource& r : frame.resources) {
    out.packets[resource_id(r)] = encode_resource_packet(r).value();
    if (std::holds_alternative<PreparedEncodedRaster>(r)) out.rasters.push_back(resource_id(r));
  }
  return out;
}

// Installs one resource as the glue would, the browser decoding to the packet's own size.
inline CanvasResult<void> install(CanvasCore& core, const ResourceId& id, std::span<const std::uint8_t> packet) {
  auto begin = core.begin_install(id.to_string(), packet);
  if (!begin) return unexpected(begin.error());
  if (!begin->needs_decode) return {};
  auto plan = core.plan_raster_upload(begin->ticket, begin->width, begin->height);
  if (!plan) return unexpected(plan.error());
  if (plan->dropped) return {};
  return core.commit_raster_upload(begin->ticket);
}

inline std::uint32_t stage_all(CanvasCore& core, const TestPage& page) {
  auto staged = core.stage_manifest(page.bytes);
  EXPECT_TRUE(staged) << staged.error();
  if (!staged) return 0;
  for (const ResourceId& id : staged->missing) {
    auto r = install(core, id, page.packets.at(id));
    EXPECT_TRUE(r) << r.error();
  }
  return staged->token;
}

inline void show(CanvasCore& core, const TestPage& page) {
  const std::uint32_t token = stage_all(core, page);
  auto r = core.activate_frame(token);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
}

inline void cache(CanvasCore& core, const TestPage& page) {
  const std::uint32_t token = stage_all(core, page);
  auto r = core.cache_frame(token);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
}

inline std::string layer_text(std::uint8_t n) { return uuid_to_string(layer_id(n)); }

}  // namespace lurafe::canvas::testing
