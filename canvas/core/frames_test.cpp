/*
 * Drives CanvasCore through the helpers in test_pages.h: pages built by make_page, and stage_all,
 * install, show and cache, which take a page through the core's steps. The first test runs a table
 * of failing paths, each on a fresh core, to pin the exact message every step produces. The other
 * tests cover token and tick counters skipping zero after a wrap, the missing list, refusal of
 * older revisions, exact-revision page activation, least-recently-used cache and budget eviction,
 * `clear`, and the one-line texture summary.
 */
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "canvas/core/test_pages.h"

namespace lurafe::canvas {
namespace {

using namespace testing;

// `at` throws on a bad offset, so a wrong index fails the test instead of editing memory.
std::vector<std::uint8_t> with_byte(std::vector<std::uint8_t> bytes, std::size_t at, std::uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

// A manifest of page 1 whose resource references are edited before encoding (the writer checks only the
// manifest itself, so references that disagree with their packets still encode).
std::vector<std::uint8_t> manifest_with(const TestPage& page, const std::function<void(FrameManifest&)>& edit) {
  FrameManifest m = page.manifest;
  edit(m);
  return encode_frame_manifest(m).value();
}

// Every failure on the way from manifest bytes to a shown frame, in the order the steps meet them.
TEST(CanvasChecks, FromStagingToActivationInOrder) {
  const TestPage page = make_page(1, 3);
  const ResourceId image = page.rasters[0];
  const auto& image_packet = page.packets.at(image);
  // Magic (8), version (1), revision (1), page (16), then the width: offset 26.
  ASSERT_EQ(page.bytes[8], 4);
  ASSERT_EQ(page.bytes[26], 100);

  struct Row {
    const char* message;
    std::function<CanvasResult<void>(CanvasCore&)> run;
  };
  auto stage = [](std::vector<std::uint8_t> bytes) {
    return [bytes](CanvasCore& c) -> CanvasResult<void> {
      auto r = c.stage_manifest(bytes);
      if (!r) return unexpected(r.error());
      return {};
    };
  };
  // Runs the whole install chain after staging. `limit` sets the texture limit, and a nonzero
  // `decoded_width` replaces the width reported for the decoded bitmap.
  auto staged_install = [&](std::vector<std::uint8_t> manifest, std::string id, std::vector<std::uint8_t> packet,
                            std::uint32_t limit = kDefaultTextureLimit, std::uint32_t decoded_width = 0) {
    return [=](CanvasCore& c) -> CanvasResult<void> {
      c.set_texture_limit(limit);
      if (auto s = c.stage_manifest(manifest); !s) return unexpected(s.error());
      auto begin = c.begin_install(id, packet);
      if (!begin) return unexpected(begin.error());
      if (!begin->needs_decode) return {};
      auto plan = c.plan_raster_upload(begin->ticket, decoded_width ? decoded_width : begin->width, begin->height);
      if (!plan) return unexpected(plan.error());
      return c.commit_raster_upload(begin->ticket);
    };
  };
  const std::string hex = image.to_string();
  // Dropping the last byte makes the packet fail to decode.
  std::vector<std::uint8_t> truncated_packet(image_packet.begin(), image_packet.end() - 1);
  // The rows follow the order of the steps: manifest decoding, resource-id parsing, packet
  // decoding, id and reference checks, the tile limit, then activation and caching.
  const std::vector<Row> rows = {
      {"failed to decode prepared frame packet", stage({page.bytes.begin(), page.bytes.begin() + 30})},
      {"invalid rasterizer input: prepared frame manifest magic does not match", stage(with_byte(page.bytes, 0, 'X'))},
      {"unsupported prepared frame manifest version 5", stage(with_byte(page.bytes, 8, 5))},
      {"invalid rasterizer input: invalid prepared surface 0x80", stage(with_byte(page.bytes, 26, 0))},
      {"invalid prepared resource id: invalid rasterizer input: resource id must contain exactly 64 hexadecimal "
       "characters",
       staged_install(page.bytes, hex.substr(1), image_packet)},
      {"invalid prepared resource id: invalid rasterizer input: resource id contains a non-hexadecimal character",
       staged_install(page.bytes, "g" + hex.substr(1), image_packet)},
      {"failed to decode prepared frame packet", staged_install(page.bytes, hex, truncated_packet)},
      {"invalid rasterizer input: prepared resource magic does not match",
       staged_install(page.bytes, hex, with_byte(image_packet, 1, 'X'))},
      {"unsupported prepared resource version 4", staged_install(page.bytes, hex, with_byte(image_packet, 8, 4))},
      {"prepared resource packet does not match the requested content id",
       staged_install(page.bytes, hex, page.packets.at(page.rasters[1]))},
      {"prepared resource packet does not match the staged manifest",
       staged_install(manifest_with(page, [](FrameManifest& m) { m.resources[0].byte_length += 1; }), hex,
                      image_packet)},
      {"raster tile 100x80 exceeds the device limit 64", staged_install(page.bytes, hex, image_packet, 64)},
      {"cached canvas manifest is missing 2 resource(s)",
       [&](CanvasCore& c) -> CanvasResult<void> {
         // No installs follow, so both rasters of the page are still missing.
         auto s = c.stage_manifest(page.bytes);
         auto r = c.activate_frame(s->token);
         if (!r) return unexpected(r.error());
         return {};
       }},
      {"staged canvas manifest is missing 2 resource(s)",
       [&](CanvasCore& c) -> CanvasResult<void> {
         auto s = c.stage_manifest(page.bytes);
         auto r = c.cache_frame(s->token);
         if (!r) return unexpected(r.error());
         return {};
       }},
      {"canvas requires a complete frame at origin 0,0",
       [&](CanvasCore& c) -> CanvasResult<void> {
         // Moving the origin to 0,1 passes every other check, so only the origin check, the last
         // one in `check_built`, fails.
         FrameManifest m = page.manifest;
         m.origin = {0, 1};
         TestPage moved = page;
         moved.bytes = encode_frame_manifest(m).value();
         auto r = c.activate_frame(stage_all(c, moved));
         if (!r) return unexpected(r.error());
         return {};
       }},
  };
  for (const Row& row : rows) {
    // A row without a step is skipped.
    if (!row.run) continue;
    CanvasCore core;
    auto r = row.run(core);
    ASSERT_FALSE(r) << row.message;
    EXPECT_EQ(r.error(), row.message);
  }
  // The decoded size is checked against the packet's.
  CanvasCore core;
  // Reports a decoded width of 99 against the packet's 100.
  auto decoded = staged_install(page.bytes, hex, image_packet, kDefaultTextureLimit, 99)(core);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), "encoded raster " + hex + " decoded as 99x80, expected 100x80");
  // A failed install leaves nothing behind: no tile, nothing installed.
  EXPECT_FALSE(core.is_installed(image));
  EXPECT_EQ(core.resident_tiles(), 0u);
}

TEST(CanvasFrames, TokensAreNeverZeroAndOnlyTheLatestActivates) {
  const TestPage page = make_page(1, 3);
  CanvasCore core;
  // The second staging replaces the first, so the first token no longer matches.
  const std::uint32_t first = stage_all(core, page);
  const std::uint32_t second = core.stage_manifest(page.bytes).value().token;
  EXPECT_NE(first, second);
  // A stale token is answered with `false`, not an error.
  EXPECT_FALSE(core.activate_frame(first).value());
  EXPECT_FALSE(core.cache_frame(first).value());
  EXPECT_TRUE(core.activate_frame(second).value());

  // At the counter's maximum, the next token wraps past zero to 1.
  core.set_token_counter(4294967295u);
  EXPECT_EQ(core.stage_manifest(page.bytes).value().token, 1u);
  EXPECT_EQ(core.stage_manifest(page.bytes).value().token, 2u);
}

TEST(CanvasFrames, TicksSkipZeroAfterAWrap) {
  // `next_tick` likewise skips zero after wrapping.
  std::uint64_t counter = UINT64_MAX;
  EXPECT_EQ(next_tick(counter), 1u);
  EXPECT_EQ(next_tick(counter), 2u);
  const TestPage page = make_page(1, 3, 100, 80, "", true);
  CanvasCore core;
  core.set_tick_counters(UINT64_MAX);
  show(core, page);
  const ResourceId tile =
      raster_tile_key(page.rasters[0], std::get<RasterContent>(page.manifest.layers[0].content).tiles[0]);
  ASSERT_NE(core.resident(tile), nullptr);
  EXPECT_EQ(core.resident(tile)->tick, 1u);
}

TEST(CanvasFrames, StagingListsOnlyMissingAndUnwantedInstallsChangeNothing) {
  const TestPage a = make_page(1, 3), b = make_page(2, 3);
  CanvasCore core;
  show(core, a);
  const std::string before = core.textures();
  // Nothing staged mentions b's resources: resolved, not installed.
  for (const auto& [id, packet] : b.packets) ASSERT_TRUE(install(core, id, packet));
  EXPECT_EQ(core.textures(), before);
  EXPECT_FALSE(core.is_installed(b.rasters[0]));
  // The same manifest again: nothing missing.
  EXPECT_TRUE(core.stage_manifest(a.bytes).value().missing.empty());
  const auto staged = core.stage_manifest(b.bytes).value();
  // b's rasters are listed in manifest order even though their packets were offered earlier.
  EXPECT_EQ(staged.missing, b.rasters);
}

TEST(CanvasFrames, AMissingResourceKeepsTheManifestStaged) {
  const TestPage page = make_page(1, 3);
  CanvasCore core;
  const auto staged = core.stage_manifest(page.bytes).value();
  // Installing one of the two missing resources leaves one, and the manifest stays staged.
  ASSERT_TRUE(install(core, staged.missing[0], page.packets.at(staged.missing[0])));
  auto r = core.activate_frame(staged.token);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cached canvas manifest is missing 1 resource(s)");
  EXPECT_EQ(core.staged_token(), staged.token);
  ASSERT_TRUE(install(core, staged.missing[1], page.packets.at(staged.missing[1])));
  EXPECT_TRUE(core.activate_frame(staged.token).value());
  EXPECT_FALSE(core.staged_token());
  EXPECT_TRUE(core.take_draw_now());
}

TEST(CanvasFrames, AnOlderRevisionOfTheShownPageIsSuperseded) {
  CanvasCore core;
  show(core, make_page(1, 7));
  const TestPage old = make_page(1, 5);
  // Revision 5 of page 1 while revision 7 is shown: activation returns `false` and the staging is
  // dropped.
  const std::uint32_t token = stage_all(core, old);
  EXPECT_FALSE(core.activate_frame(token).value());
  EXPECT_EQ(core.current()->revision(), 7u);
  EXPECT_FALSE(core.staged_token());
  // Caching under a newer cached entry is refused the same way.
  EXPECT_FALSE(core.cache_frame(stage_all(core, old)).value());
  EXPECT_EQ(core.cached_revision(page_id(1)), 7u);
}

TEST(CanvasFrames, ActivatePageShowsOnlyAnExactCompleteEntry) {
  CanvasCore core;
  const TestPage a = make_page(1, 3), b = make_page(2, 4);
  show(core, a);
  cache(core, b);
  EXPECT_EQ(core.current()->page(), page_id(1));
  // The cached revision of page 2 is 4, so asking for 5 fails, as does page 9, which is not
  // cached.
  EXPECT_FALSE(core.activate_page(uuid_to_string(page_id(2)), 5).value());
  EXPECT_FALSE(core.activate_page(uuid_to_string(page_id(9)), 4).value());
  auto bad = core.activate_page("not-a-uuid", 4);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "layer id is not a UUID");
  EXPECT_TRUE(core.activate_page(uuid_to_string(page_id(2)), 4).value());
  EXPECT_EQ(core.current()->page(), page_id(2));
}

TEST(CanvasTrim, AFifthPageEvictsTheLeastRecentlyUsedButNeverTheShownOne) {
  CanvasCore core;
  show(core, make_page(1, 1));  // the oldest page tick, but shown
  // Caching pages 2 to 5 makes five entries. Page 2 has the smallest tick that is not shown, so it
  // is the one evicted.
  for (std::uint8_t p = 2; p <= 5; ++p) cache(core, make_page(p, 1));
  EXPECT_EQ(core.cached_pages(), 4u);
  EXPECT_TRUE(core.is_cached(page_id(1)));
  EXPECT_FALSE(core.is_cached(page_id(2)));
  for (std::uint8_t p = 3; p <= 5; ++p) EXPECT_TRUE(core.is_cached(page_id(p)));
  // Under budget, the evicted page's resources stay installed for a later visit.
  EXPECT_TRUE(core.is_installed(make_page(2, 1).rasters[0]));
}

TEST(CanvasTrim, OverBudgetOnlyUnprotectedResourcesLeaveWithTheirTiles) {
  CanvasCore core;
  // 8192 × 8192 in 64 padded tiles: more than the whole budget by itself.
  const TestPage big = make_page(1, 1, 8192, 8192, "", true);
  show(core, big);
  const std::size_t big_tiles = core.resident_tiles();
  // The 8192 × 8192 raster is cut into 8 × 8 tiles.
  EXPECT_EQ(big_tiles, 64u);
  EXPECT_GT(core.resident_bytes(), kResourceByteBudget);
  // Shown, then cached: protected either way, so the canvas stays over budget rather than drop it.
  show(core, make_page(2, 1));
  EXPECT_TRUE(core.is_installed(big.rasters[0]));
  EXPECT_TRUE(core.take_released_tiles().empty());
  for (std::uint8_t p = 3; p <= 4; ++p) show(core, make_page(p, 1));
  EXPECT_TRUE(core.is_cached(page_id(1)));
  EXPECT_TRUE(core.is_installed(big.rasters[0]));
  // The fifth page pushes page 1 out of the cache; then its raster is the least recently used unprotected one.
  show(core, make_page(5, 1));
  EXPECT_FALSE(core.is_cached(page_id(1)));
  EXPECT_FALSE(core.is_installed(big.rasters[0]));
  EXPECT_EQ(core.take_released_tiles().size(), big_tiles);
  EXPECT_LE(core.installed_bytes() + core.resident_bytes(), kResourceByteBudget);
  // Page 2's resources were never over budget on their own: still there.
  EXPECT_TRUE(core.is_installed(make_page(2, 1).rasters[0]));
  // Resident bytes are the padded tiles × 4.
  std::uint64_t expected = 0;
  // Page 1's tiles were released, so only pages 2 to 5 count.
  for (std::uint8_t p = 2; p <= 5; ++p) {
    const TestPage page = make_page(p, 1);
    for (const PreparedLayer& l : page.manifest.layers)
      if (const auto* c = std::get_if<RasterContent>(&l.content))
        for (const RasterTile& t : c->tiles)
          expected += std::uint64_t{t.left + t.width + t.right} * (t.top + t.height + t.bottom) * 4;
  }
  EXPECT_EQ(core.resident_bytes(), expected);
}

TEST(CanvasTrim, ClearDropsFramesAndMayEvictDownToTheBudget) {
  CanvasCore core;
  show(core, make_page(1, 1, 8192, 8192, "", true));
  show(core, make_page(2, 1));
  core.clear();
  EXPECT_EQ(core.current(), nullptr);
  EXPECT_EQ(core.cached_pages(), 0u);
  EXPECT_LE(core.installed_bytes() + core.resident_bytes(), kResourceByteBudget);
  // `clear` left nothing protected. The big raster, touched before page 2's, was evicted first,
  // and that alone brings the total under budget. Page 2's two tiles stay, and both they and the
  // encoded bytes round down to 0MB.
  EXPECT_EQ(core.textures(), "pages=0 rasters=2/0MB encoded=0MB target=1x1/0MB overlays=[] surface=0x0");
}

TEST(CanvasTextures, OneLineOfCountsInWholeMebibytes) {
  CanvasCore core;
  ASSERT_TRUE(core.resize(1280, 800, 1, std::vector<std::uint8_t>{1, 2, 3, 255}));
  core.set_overlays({{1280, 800}, {1280, 800}});
  // 2048 × 1100: 4 tiles, padded 1025 × 1025 and 1025 × 77, twice.
  show(core, make_page(1, 1, 2048, 1100, "", true));
  // Two tiles of 1025 × 1025 × 4 plus two of 1025 × 77 × 4 give 9,036,400 bytes, which shows as
  // 8MB after rounding down.
  const std::uint64_t resident = 2 * (1025ull * 1025 * 4) + 2 * (1025ull * 77 * 4);
  EXPECT_EQ(core.resident_bytes(), resident);
  EXPECT_EQ(core.textures(), fmt::format("pages=1 rasters=4/{}MB encoded=0MB target=1280x800/3MB "
                                         "overlays=[1280x800/3MB,1280x800/3MB] surface=1280x800",
                                         resident >> 20));
}

}  // namespace
}  // namespace lurafe::canvas
