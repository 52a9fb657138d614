// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined, and takes the optional members of designated temporaries for uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "render/renderer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "base/test_support.h"
#include "fonts/font_set.h"
#include "raster/vector_scene.h"
#include "render/render_test_support.h"
#include "runtime/join.h"

namespace lurafe::render {
namespace {

using namespace testing;  // NOLINT
using record::EntityId;
namespace rk = scene::relation_kinds;

// The same font setup as in the reuse tests: the built-in set plus a registry built from it.
std::shared_ptr<fonts::FontSystem> prepared_fonts() {
  auto sys = std::make_shared<fonts::FontSystem>(fonts::built_in_font_set(), std::nullopt);
  sys->install(fonts::built_in_font_set(), std::make_shared<fonts::LockedRegistry>(
                                               fonts::FontRegistry::build(fonts::built_in_font_set(), std::nullopt)));
  return sys;
}

// As in the reuse fixture, member order matters. renderer's initialiser calls make(), which needs
// rt, reads and fonts to be built already.
struct RendererTest : ::testing::Test {
  runtime::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<BlobStore> store = std::make_shared<BlobStore>();
  CountingReader reads{store};
  std::shared_ptr<fonts::FontSystem> fonts = prepared_fonts();
  Renderer renderer = make();

  Renderer make(RendererOptions options = {}) {
    // A default reader is filled in only when none is given, so a test that passes its own
    // read_blob keeps it.
    if (!options.read_blob) options.read_blob = reads.reader();
    auto r = Renderer::create(fonts, rt.executor(), std::move(options));
    EXPECT_TRUE(r);
    return std::move(r).value();
  }
  // Returns the raw result rather than a frame, so tests can inspect errors. A null with means the
  // fixture's renderer, and the language is always en.
  RendererResult<SharedFrame> render(const EntityId& page, std::shared_ptr<const scene::SceneSnapshot> snap,
                                     const Renderer* with = nullptr) {
    return rt.block_on((with ? *with : renderer).render(page, std::move(snap), "en"));
  }
  RendererResult<SharedFrame> update(SharedFrame frame, scene::SceneChanges changes,
                                     std::shared_ptr<const scene::SceneSnapshot> snap) {
    return rt.block_on(renderer.apply_update(std::move(frame), std::move(changes), std::move(snap)));
  }
};

// A null frame fails and returns only from this helper, so the caller carries on after it.
void expect_valid(const SharedFrame& frame) {
  ASSERT_TRUE(frame);
  auto checked = raster::validate_prepared_frame(*frame->prepared);
  EXPECT_TRUE(checked) << (checked ? "" : checked.error().to_string());
}

TEST(RenderPool, SizeCreationAndNames) {
  // 1 and 0 both give 2, 16 gives 8, and 5 stays 5.
  EXPECT_EQ(render_pool_threads(1), 2u);
  EXPECT_EQ(render_pool_threads(16), 8u);
  EXPECT_EQ(render_pool_threads(0), 2u);
  EXPECT_EQ(render_pool_threads(5), 5u);

  // Creating a renderer without an executor fails as a Backend error with this exact message.
  auto none = Renderer::create(prepared_fonts(), std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), RendererError::Kind::Backend);
  EXPECT_EQ(none.error().to_error().to_string(),
            "renderer backend failed: the renderer requires an asynchronous runtime: no runtime executor was given");
}

TEST_F(RendererTest, OnePoolForRacingFirstCallers) {
  // A parallelism of 3 sets the size of the pool checked below.
  Renderer r = make({.parallelism = 3u});
  std::shared_ptr<RenderPool> seen[4];
  std::vector<std::thread> threads;
  // Four threads ask for the pool at once, and all of them must receive the same pool.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = *r.worker_pool(); });
  for (auto& t : threads) t.join();
  for (int i = 1; i < 4; ++i) EXPECT_EQ(seen[i], seen[0]);
  EXPECT_EQ(seen[0]->thread_count(), 3u);
  auto name = [] {
    // The zeroed 32-byte buffer exceeds the 16 bytes Linux allows for a thread name, so the result
    // is always NUL-terminated.
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return std::string(buf);
  };
  // Runs the lambda on a pool thread and blocks for its result, so the name read belongs to a
  // worker.
  const std::string got = rt.block_on(run_on(*seen[0], name));
  EXPECT_TRUE(got.starts_with("lurafe-render-")) << got;
  // With no families configured, the renderer typesets with the default list.
  EXPECT_EQ(*r.typesetting_families(), fonts::default_family_list());
}

TEST_F(RendererTest, TypesettingReloadAndPoisonedLock) {
  // config and slot both start at {"A"}. The spawned reload task carries later config updates over
  // into the slot.
  auto config = std::make_shared<TypesettingConfig>(std::vector<std::string>{"A"});
  auto slot = std::make_shared<FamiliesSlot>(std::vector<std::string>{"A"});
  rt.spawn(reload_typesetting(config, slot));
  // A list taken by a reader before the update.
  const FamilyList held = slot->load();
  config->update([](std::vector<std::string>& f) { f = {"B", "C"}; });
  // Polls up to 200 times at 5 ms each, about one second, for the reload task to publish the new
  // list.
  for (int i = 0; i < 200 && *slot->load() == std::vector<std::string>{"A"}; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(*slot->load(), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(*held, std::vector<std::string>{"A"});  // a reader keeps the list it took
  // This writer changes the list and then throws; the exception propagates out of update.
  EXPECT_THROW(config->update([](std::vector<std::string>& f) {
    f = {"D"};
    throw std::runtime_error("writer failed");
  }),
               std::runtime_error);
  // After the throw, reads of the configuration report the lock as poisoned instead of returning a
  // list.
  EXPECT_EQ(config->read_families().error().to_string(), "configuration read lock is poisoned");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait gives the reload task time to act. The slot still holds B and C, so the D set by the
  // failed writer never reached it.
  EXPECT_EQ(*slot->load(), (std::vector<std::string>{"B", "C"}));
}

TEST(NodeCacheTest, ReuseInsertEvictAndClear) {
  // A bound of four entries and 1000 bytes, as the entry counts and byte sums traced below show.
  NodeCache cache(4, 1000);
  auto guard = cache.lock();
  auto text = std::make_shared<TextElement>();
  text->text = "hi";
  text->size = 12;
  // In a test node, size is its byte cost in the cache and font_changes is the font count that
  // reuse is checked against. Text content gets an empty text output.
  auto node = [](LayerContent c, std::uint64_t size, std::uint64_t font_changes = 0) {
    auto n = std::make_shared<RetainedNode>();
    n->content = std::move(c);
    n->size = size;
    n->font_changes = font_changes;
    if (std::holds_alternative<SharedTextElement>(n->content)) n->output = RenderedText{};
    return SharedNode(n);
  };
  const ImageSource image{"image/png", {}, std::nullopt, std::nullopt};
  // Each key pairs one fixed entity with a varying one.
  auto key = [](int i) { return node_key(scene::testing::eid(1), scene::testing::eid(i)); };

  // Every insert and reuse names the pass it belongs to.
  std::uint64_t pass = cache.begin_pass(guard);
  cache.insert_node(guard, key(1), node(SharedTextElement(text), 10, 7), pass);
  // Equal content (another copy of it): reused; at another font count: not.
  auto copy = std::make_shared<TextElement>(*text);
  // A separate copy with equal fields is reused, so content is compared by value. At font count 8
  // against the stored 7 it is not reused.
  EXPECT_TRUE(cache.reuse_node(guard, key(1), SharedTextElement(copy), pass, 7));
  EXPECT_FALSE(cache.reuse_node(guard, key(1), SharedTextElement(copy), pass, 8));
  copy->size = 13;
  // A single field off, size 13 instead of 12, is enough to refuse reuse.
  EXPECT_FALSE(cache.reuse_node(guard, key(1), SharedTextElement(copy), pass, 7));
  EXPECT_FALSE(cache.reuse_node(guard, key(1), image, pass, 7));  // another kind
  // A NaN never equals, not even the very element; 0 equals -0.
  auto nan = std::make_shared<TextElement>(*text);
  // With a NaN size, even the same element passed back fails, so reuse never short-cuts on object
  // identity.
  nan->size = std::nanf("");
  cache.insert_node(guard, key(2), node(SharedTextElement(nan), 10), pass);
  EXPECT_FALSE(cache.reuse_node(guard, key(2), SharedTextElement(nan), pass, 0));
  auto zero = std::make_shared<TextElement>(*text);
  zero->letter_spacing = 0.0f;
  auto negative_zero = std::make_shared<TextElement>(*text);
  negative_zero->letter_spacing = -0.0f;
  cache.insert_node(guard, key(3), node(SharedTextElement(zero), 10), pass);
  // Letter spacing of 0 and -0 compare equal as floats, so the node is reused.
  EXPECT_TRUE(cache.reuse_node(guard, key(3), SharedTextElement(negative_zero), pass, 0));

  // Over the count within one pass: nothing of the running pass goes.
  for (int i = 4; i <= 6; ++i) cache.insert_node(guard, key(i), node(image, 10), pass);
  EXPECT_EQ(cache.stats(guard).entries, 6u);
  EXPECT_EQ(cache.stats(guard).bytes, 60u);
  // The next pass's first insert evicts older nodes until the count holds.
  pass = cache.begin_pass(guard);
  // Seven entries, trimmed to four at 10 bytes each.
  cache.insert_node(guard, key(7), node(image, 10), pass);
  EXPECT_EQ(cache.stats(guard).entries, 4u);
  EXPECT_EQ(cache.stats(guard).bytes, 40u);
  // Replacing keeps the bytes the sum of the entries; the byte bound evicts too.
  cache.insert_node(guard, key(7), node(image, 25), pass);
  EXPECT_EQ(cache.stats(guard).bytes, 55u);
  // Key 8 at 990 bytes raises the total to 1045, over 1000. The three entries from the earlier
  // pass go, leaving keys 7 and 8 at 1015 bytes.
  cache.insert_node(guard, key(8), node(image, 990), pass);
  EXPECT_EQ(cache.stats(guard).entries, 2u);  // only this pass's two remain, over the budget
  cache.clear(guard);
  EXPECT_EQ(cache.stats(guard).entries, 0u);
  EXPECT_EQ(cache.stats(guard).bytes, 0u);
  // Two begin_pass calls so far give a tick of 2, and clear leaves it as it is.
  EXPECT_EQ(cache.stats(guard).pass, 2u);  // the tick stays
}

// Default bounds: 2049 inserts in one pass all stay. The next pass's first insert makes 2050
// entries, which are trimmed to 2048.
TEST(NodeCacheTest, TwoThousandFortyNineInOnePass) {
  NodeCache cache;
  auto guard = cache.lock();
  const ImageSource image{"image/png", {}, std::nullopt, std::nullopt};
  std::uint64_t pass = cache.begin_pass(guard);
  for (int i = 0; i < 2049; ++i) {
    auto n = std::make_shared<RetainedNode>();
    n->content = image;
    cache.insert_node(guard, node_key(scene::testing::eid(1), scene::testing::eid(i + 1)), n, pass);
  }
  EXPECT_EQ(cache.stats(guard).entries, 2049u);
  pass = cache.begin_pass(guard);
  auto n = std::make_shared<RetainedNode>();
  n->content = image;
  cache.insert_node(guard, node_key(scene::testing::eid(2), scene::testing::eid(1)), n, pass);
  EXPECT_EQ(cache.stats(guard).entries, 2048u);
}

TEST(FontRequests, OnePerFamilyWeightAndStyle) {
  // a and b name the same preferred family in different case and share one fallback; c is b at
  // weight 700.
  auto a = std::make_shared<TextElement>();
  a->preferred_font = "Comic Neue";
  a->families = {"Playpen Sans"};
  auto b = std::make_shared<TextElement>();
  b->preferred_font = "comic neue";
  b->families = {"Playpen Sans"};
  auto c = std::make_shared<TextElement>(*b);
  c->font_weight = 700;
  const LayerContent ca = SharedTextElement(a), cb = SharedTextElement(b), cc = SharedTextElement(c);
  const LayerContent image = ImageSource{};
  // The image gives nothing and a gives two requests. b matches a's two regardless of case and
  // adds none, while c at weight 700 adds two more. That makes four in first-seen order, with a's
  // spelling for the default weight and c's for 700.
  auto got = collect_font_requests({&image, &ca, &cb, &cc});
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].family, "Comic Neue");
  EXPECT_EQ(got[1].family, "Playpen Sans");
  EXPECT_EQ(got[2].family, "comic neue");
  EXPECT_EQ(got[2].weight, 700);
  EXPECT_TRUE(collect_font_requests({&image}).empty());
}

// A lettered page: its picture, a cleanup layer, a bubble shared by two texts and a text region.
struct LetteredPage {
  SceneBuilder b;
  EntityId page, cleanup, group, bubble, left, right, fitted, other_page, other_layer;
  std::shared_ptr<const scene::SceneSnapshot> snap;
  explicit LetteredPage(std::shared_ptr<BlobStore> store) : b(std::move(store)) {
    page = b.page(600, 400, png(600, 400));
    cleanup = b.raster(page, png(600, 400, 250));
    group = b.text_group(page, "en");
    bubble = b.bubble(page, rect(50, 50, 300, 150));
    // Kept local here because no test in this file addresses the region again.
    const EntityId text_region = b.region(page, scene::region_kinds::kText, rect(400, 250, 150, 100));
    const EntityId src_l = b.region(page, scene::region_kinds::kText, rect(60, 60, 100, 60));
    const EntityId src_r = b.region(page, scene::region_kinds::kText, rect(240, 120, 100, 60));
    left = b.text_layer(group, b.line(page, src_l), {.text = "Where did you go?"});
    right = b.text_layer(group, b.line(page, src_r), {.text = "Nowhere at all"});
    fitted = b.text_layer(group, b.line(page), {.text = "BANG"});
    b.relate(rk::kFlowsIn, left, bubble);
    b.relate(rk::kFlowsIn, right, bubble);
    b.relate(rk::kFitsTo, fitted, text_region);
    other_page = b.page(100, 100, png(100, 100));
    const EntityId other_group = b.text_group(other_page, "en");
    other_layer = b.text_layer(other_group, b.line(other_page), {.text = "Elsewhere", .geometry = rect(10, 10, 80, 40)});
    snap = b.finish();
  }
};

TEST_F(RendererTest, RendersALetteredPageAndReusesEveryNode) {
  LetteredPage p(store);
  auto frame = render(p.page, p.snap);
  ASSERT_TRUE(frame) << frame.error().message();
  expect_valid(*frame);
  const RenderedFrame& f = **frame;
  // Five layers: the page picture, cleanup and three texts.
  ASSERT_EQ(f.layers->size(), 5u);
  EXPECT_EQ(f.counts, (RenderCounts{5, 0, 5}));
  // The frame carries the snapshot's revision.
  EXPECT_EQ(f.revision, p.snap->revision().value());
  // Two reads, for the page picture and for cleanup; the other page's picture is not loaded.
  EXPECT_EQ(reads.reads.load(), 2);
  const raster::PreparedFrame& prepared = *f.prepared;
  // The two pictures come first, as raster layers.
  EXPECT_EQ(prepared.layers[0].kind, raster::LayerKind::Raster);
  EXPECT_EQ(prepared.layers[1].kind, raster::LayerKind::Raster);
  for (const EntityId& id : {p.left, p.right, p.fitted}) {
    SharedLayer layer = f.layer_of(id);
    ASSERT_TRUE(layer);
    const auto& d = std::get<TextDescriptor>(layer->content);
    EXPECT_GT(d.font_size, 0);
    EXPECT_FALSE(d.face_names.empty());
    EXPECT_EQ(d.color, (Color{0, 0, 0, 255}));
    // element_index maps an entity to its position among the prepared layers.
    const raster::PreparedLayer& pl = prepared.layers[f.element_index->at(id)];
    EXPECT_EQ(pl.kind, raster::LayerKind::Vector);
    EXPECT_FALSE(std::get<std::vector<raster::VectorItem>>(pl.content).empty());
    ASSERT_TRUE(pl.element_frame);
    // The lettering's ink lies within its layer's box, in page space.
    EXPECT_GE(layer->bounds.x + 0.5f, layer->node->content_rect().x + pl.placement.e - 1);
  }
  // The left text lies left of the right one in the divided bubble.
  EXPECT_LT(f.layer_of(p.left)->bounds.x, f.layer_of(p.right)->bounds.x);

  // Again: every node from the cache, no blob read.
  const Renderer::Stats stats = renderer.cache_stats();
  EXPECT_EQ(stats.node_entries, 5u);
  EXPECT_EQ(stats.image_entries, 2u);
  auto warm = render(p.page, p.snap);
  ASSERT_TRUE(warm);
  EXPECT_EQ((*warm)->counts, (RenderCounts{5, 5, 0}));
  // Still two reads, so nothing was loaded again.
  EXPECT_EQ(reads.reads.load(), 2);
  expect_valid(*warm);
  // Emptied: nodes are rendered again, the images come from their cache.
  renderer.clear_node_cache();
  EXPECT_EQ(renderer.cache_stats().node_entries, 0u);
  EXPECT_EQ(renderer.cache_stats().node_bytes, 0u);
  // Clearing the nodes leaves the image cache's two entries in place.
  EXPECT_EQ(renderer.cache_stats().image_entries, 2u);
  auto cold = render(p.page, p.snap);
  EXPECT_EQ((*cold)->counts, (RenderCounts{5, 0, 5}));
  // The nodes are drawn again without any blob read.
  EXPECT_EQ(reads.reads.load(), 2);
}

// The lettering of a rendered page as the frame hands it to the rasterizer (each text layer's glyph
// runs under its placement, with the frame's font resources) drawn through the display list, beside
// FreeType's unhinted renders of the same glyph ids at the same positions from the same font bytes.
TEST_F(RendererTest, FrameLetteringMatchesFreeType) {
  LetteredPage p(store);
  auto rendered = render(p.page, p.snap);
  ASSERT_TRUE(rendered) << rendered.error().message();
  const raster::PreparedFrame& frame = *(*rendered)->prepared;
  // With an identity normalization, placement composed with the run transform gives the final
  // positions by itself.
  ASSERT_EQ(frame.normalization, raster::Affine::identity());
  lurafe::test::TempDir dir;
  std::map<raster::ResourceId, std::shared_ptr<const raster::FontBlob>> blobs;
  std::map<raster::ResourceId, std::string> files;
  for (const raster::PreparedResource& res : frame.resources) {
    const auto* font = std::get_if<raster::PreparedFont>(&res);
    if (!font) continue;
    // Each font resource is written to a file for the reference script and wrapped as a blob for
    // the display list, both keyed by resource id.
    const auto path = dir.path() / (font->id.to_string() + ".font");
    lurafe::test::write_all(path, *font->bytes);
    files[font->id] = path.string();
    blobs[font->id] = std::make_shared<const raster::FontBlob>(font->bytes);
  }
  raster::VectorScene scene;
  nlohmann::json glyphs = nlohmann::json::array();
  std::size_t text_layers = 0;
  for (const raster::PreparedLayer& layer : frame.layers) {
    // Only vector layers hold lettering, so the two raster layers are skipped.
    const auto* items = std::get_if<std::vector<raster::VectorItem>>(&layer.content);
    if (!items) continue;
    ++text_layers;
    for (const raster::VectorItem& item : *items) {
      const auto& run = std::get<raster::PreparedGlyphRun>(item);
      ASSERT_TRUE(blobs.contains(run.font));
      // The reference draws plain glyphs, so no run may carry a glyph transform or normalized
      // coordinates.
      ASSERT_FALSE(run.glyph_transform);
      ASSERT_TRUE(run.normalized_coords.empty());
      // Each run's final matrix; its e and f then shift every glyph's own offsets to absolute
      // positions.
      const raster::Affine m = raster::compose(layer.placement, run.transform);
      ASSERT_EQ(m.a, 1);  // upright, unscaled: FreeType's side needs only the pen positions
      ASSERT_EQ(m.b, 0);
      ASSERT_EQ(m.c, 0);
      ASSERT_EQ(m.d, 1);
      raster::GlyphDraw draw;
      draw.font = blobs[run.font];
      draw.font_index = run.font_index;
      draw.font_size = run.font_size;
      draw.transform = m;
      draw.color = raster::ColorF::from_bytes(run.color);
      draw.glyphs = run.glyphs;
      scene.draw_glyphs(std::move(draw));
      for (const raster::PreparedGlyph& g : run.glyphs) {
        // The reference gets the font file, face index, size, glyph id and absolute pen position
        // of each glyph.
        glyphs.push_back({{"font", files[run.font]}, {"index", run.font_index}, {"size", run.font_size},
                          {"id", g.id}, {"x", m.e + g.x}, {"y", m.f + g.y}});
      }
    }
  }
  // One vector layer for each English text.
  EXPECT_EQ(text_layers, 3u);
  // More than 30 glyphs, so the comparison cannot pass on nearly empty lettering.
  ASSERT_GT(glyphs.size(), 30u);
  auto drawn = raster::draw_vector_scene(scene, frame.width, frame.height);
  ASSERT_TRUE(drawn) << drawn.error().to_string();

  const auto spec = dir.path() / "glyphs.json";
  const auto reference = dir.path() / "reference.gray";
  const std::string text = nlohmann::json{{"width", frame.width}, {"height", frame.height}, {"glyphs", glyphs}}.dump();
  lurafe::test::write_all(spec, std::vector<std::uint8_t>(text.begin(), text.end()));
  int status = 0;
  // Runs the reference script through the shell with stderr merged into the output, which is shown
  // when the exit status is not zero.
  const std::string out = lurafe::test::run("/usr/bin/python3 " + std::string(LURAFE_SOURCE_DIR) +
                                                "/src/render/glyph_reference.py '" + spec.string() + "' '" +
                                                reference.string() + "' 2>&1",
                                            &status);
  ASSERT_EQ(status, 0) << out;
  const std::vector<std::uint8_t> want = lurafe::test::read_all(reference);
  // The cast comes before the multiplication, so the product is computed in size_t.
  const std::size_t pixels = static_cast<std::size_t>(frame.width) * frame.height;
  // The reference holds one byte per pixel.
  ASSERT_EQ(want.size(), pixels);
  // The drawn alpha is held against the reference within the given tolerances.
  expect_alpha_near(drawn->pixels.data(), want, frame.width, 24, 0.005);
}

TEST_F(RendererTest, LetteringIsDrawnAgainOnceFontsChange) {
  LetteredPage p(store);
  ASSERT_TRUE(render(p.page, p.snap));
  // After note_change, text nodes stored before it are no longer reused, as the counts below show.
  fonts->note_change();  // a family copied in, say
  auto again = render(p.page, p.snap);
  ASSERT_TRUE(again);
  // The three text layers are drawn again; the two images are not.
  EXPECT_EQ((*again)->counts, (RenderCounts{5, 2, 3}));
  // Text nodes count their runs (and subsets) against the cache budget.
  EXPECT_GT(renderer.cache_stats().node_bytes, renderer.cache_stats().image_bytes);
}

TEST_F(RendererTest, ImageLoadsAreGroupedAndMerged) {
  SceneBuilder b(store);
  const EntityId page = b.page(64, 64, png(64, 64));
  // Nine raster layers plus the page picture make ten blobs.
  for (int i = 0; i < 9; ++i) b.raster(page, png(64, 64, static_cast<std::uint8_t>(i)));
  auto snap = b.finish();
  // Each read takes 30 ms, so loads overlap and the peak in flight becomes visible.
  reads.delay = std::chrono::milliseconds(30);
  auto frame = render(page, snap);
  ASSERT_TRUE(frame) << frame.error().message();
  // Each of the ten blobs is read exactly once.
  EXPECT_EQ(reads.reads.load(), 10);
  EXPECT_EQ(reads.most_in_flight.load(), 8);  // a group of 8, then one of 2
  expect_valid(*frame);

  // One blob shown by two layers is read once; two renders at once read it once between them.
  SceneBuilder twice(store);
  const EntityId page2 = twice.page(32, 32, png(32, 32, 1));
  // The picture and the layer are made by identical png calls, so both show the same bytes.
  twice.raster(page2, png(32, 32, 1));
  auto snap2 = twice.finish();
  // A renderer with empty caches, so the shared read below cannot be served from earlier work.
  Renderer fresh = make();
  // The counter is reset so that only the reads of this part count.
  reads.reads = 0;
  auto both = [&]() -> runtime::Task<RendererResult<std::vector<SharedFrame>>> {
    std::vector<runtime::Task<RendererResult<SharedFrame>>> tasks;
    tasks.push_back(fresh.render(page2, snap2, "en"));
    tasks.push_back(fresh.render(page2, snap2, "en"));
    // Both renders are awaited together from one task, so their loads overlap.
    co_return co_await runtime::join_first_error(std::move(tasks));
  };
  auto frames = rt.block_on(both());
  ASSERT_TRUE(frames);
  // One read covers both renders and both layers.
  EXPECT_EQ(reads.reads.load(), 1);
  EXPECT_EQ(fresh.load_cells().size(), 0u);  // no cell outlives its loads
  for (const SharedFrame& f : *frames) {
    expect_valid(f);
    // In each prepared frame, both layers share a single resource.
    EXPECT_EQ(f->prepared->resources.size(), 1u);
  }
}

TEST_F(RendererTest, LoadAndLayerFailures) {
  // A blob the storage does not have.
  auto lone_store = std::make_shared<BlobStore>();
  CountingReader lone{lone_store};
  Renderer r = make({.read_blob = lone.reader()});
  SceneBuilder b(store);
  const EntityId page = b.page(20, 20, png(20, 20));
  auto snap = b.finish();
  auto missing = render(page, snap, &r);
  ASSERT_FALSE(missing);
  // A blob absent from storage is reported as a Scene error, not an Image one.
  EXPECT_EQ(missing.error().kind(), RendererError::Kind::Scene);

  // Bytes that are no image.
  SceneBuilder junk(store);
  const EntityId junk_page = junk.page(20, 20);
  // Bytes that are no image, set as the page's asset.
  junk.asset(junk_page, Bytes::copy_of(std::string_view("no image here")));
  auto junk_snap = junk.finish();
  auto bad = render(junk_page, junk_snap);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), RendererError::Kind::Image);
  // The message names the blob by the digest of its bytes.
  EXPECT_EQ(bad.error().message(), "failed to decode image blob " +
                                       record::BlobId::digest_of(Bytes::copy_of(std::string_view("no image here")).span()).to_string());

  // A picture of another size than its page, and a layer of another size than its metadata says: the
  // pass fails and stores none of its nodes.
  SceneBuilder sized(store);
  const EntityId sized_page = sized.page(30, 20, png(30, 20));
  // A raster layer with no asset; the 10x10 png is attached next with a declared size of 5 by 5.
  const EntityId layer = sized.raster(sized_page, std::nullopt);
  const Bytes ten = png(10, 10);
  sized.asset(layer, ten, "image/png", std::pair{5u, 5u});
  auto sized_snap = sized.finish();
  Renderer clean = make();
  // clean is a new renderer, so its node count below reflects only this failed pass.
  auto wrong = render(sized_page, sized_snap, &clean);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "invalid renderer input: blob " + record::BlobId::digest_of(ten.span()).to_string() +
                                         " decoded as 10x10, expected (5, 5)");
  // The failed pass left no nodes in the cache.
  EXPECT_EQ(clean.cache_stats().node_entries, 0u);
  SceneBuilder off(store);
  // The page is declared 30 by 21, but its picture is 30 by 20.
  const EntityId off_page = off.page(30, 21, png(30, 20));
  auto off_snap = off.finish();
  auto off_size = render(off_page, off_snap, &clean);
  ASSERT_FALSE(off_size);
  EXPECT_TRUE(off_size.error().message().ends_with(" is 30x20, expected (30, 21)")) << off_size.error().message();

  // A page without layers: an empty frame, nothing loaded.
  SceneBuilder empty(store);
  // A page with no picture and no layers.
  const EntityId empty_page = empty.page(10, 10);
  auto empty_snap = empty.finish();
  reads.reads = 0;
  auto nothing = render(empty_page, empty_snap);
  ASSERT_TRUE(nothing);
  EXPECT_EQ((*nothing)->counts, (RenderCounts{0, 0, 0}));
  // No reads, and exactly one notice in the frame.
  EXPECT_EQ(reads.reads.load(), 0);
  EXPECT_EQ((*nothing)->notices->size(), 1u);
  expect_valid(*nothing);
}

TEST_F(RendererTest, ApplyUpdateAfterCommits) {
  LetteredPage p(store);
  auto first = render(p.page, p.snap);
  ASSERT_TRUE(first);
  const SharedFrame frame = *first;
  // The rendered snapshot's revision, the frame's starting point for every update below.
  const std::uint64_t rev = p.snap->revision().value();

  {  // Nothing happened: the very frame.
    // Changes from one revision to that same revision.
    scene::SceneChanges same;
    same.from_revision = same.to_revision = p.snap->revision();
    auto got = update(frame, same, p.snap);
    ASSERT_TRUE(got);
    // The same frame object comes back, compared by pointer.
    EXPECT_EQ(got->get(), frame.get());
  }
  {  // Not contiguous: the frame is not at the change's start, or the snapshot not at its end.
    SceneBuilder next(store, p.snap);
    next.set_translation(p.left, "Changed");
    auto c = next.commit();
    scene::SceneChanges skewed = c.changes;
    // The change set claims to start one revision before the frame. The update is refused, and the
    // message gives the frame, the change range and the snapshot.
    skewed.from_revision = record::Revision(rev - 1);
    auto bad = update(frame, skewed, c.snapshot);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), fmt::format("invalid renderer input: renderer update is not contiguous: frame {}, "
                                                 "change {} -> {}, snapshot {}",
                                                 rev, rev - 1, rev + 1, rev + 1));
    // The real change set paired with the snapshot from before the commit, which lags the change's
    // end.
    auto behind = update(frame, c.changes, p.snap);
    ASSERT_FALSE(behind);
    EXPECT_EQ(behind.error().kind(), RendererError::Kind::InvalidInput);
  }
  {  // A change on another page: re-stamped, nothing looked at.
    SceneBuilder next(store, p.snap);
    next.set_translation(p.other_layer, "Moved on");
    auto c = next.commit();
    auto got = update(frame, c.changes, c.snapshot);
    ASSERT_TRUE(got) << got.error().message();
    // The layer list is the same shared object, compared by pointer; only the revision moves.
    EXPECT_EQ((*got)->layers, frame->layers);
    EXPECT_EQ((*got)->revision, rev + 1);
    // All five layers are reused and nothing is drawn.
    EXPECT_EQ((*got)->counts, (RenderCounts{0, 5, 0}));
    expect_valid(*got);
    // The prepared frame's serial follows the new revision.
    EXPECT_EQ((*got)->prepared->serial, rev + 1);
  }
  {  // One changed translation of a layer alone in its box: that layer alone is drawn again.
    SceneBuilder next(store, p.snap);
    next.set_translation(p.fitted, "BOOM");
    auto c = next.commit();
    // The read count before the update, so the check below shows the update loads no blob.
    const int before = reads.reads.load();
    auto got = update(frame, c.changes, c.snapshot);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ((*got)->counts.rendered, 1u);
    EXPECT_EQ((*got)->counts.reused, 4u);
    EXPECT_EQ((*got)->counts.changed, 1u);
    EXPECT_EQ(std::get<TextDescriptor>((*got)->layer_of(p.fitted)->content).text, "BOOM");
    // The cleanup layer keeps its node object.
    EXPECT_EQ((*got)->layer_of(p.cleanup)->node, frame->layer_of(p.cleanup)->node);
    EXPECT_EQ(reads.reads.load(), before);
    expect_valid(*got);
  }
  {  // A translation in the shared bubble touches both its texts; the other one's content is equal
     // again, so it is reused all the same.
    SceneBuilder next(store, p.snap);
    next.set_translation(p.left, "Where did you go, then?");
    auto c = next.commit();
    auto got = update(frame, c.changes, c.snapshot);
    ASSERT_TRUE(got) << got.error().message();
    // Lower bounds only: the exact split between drawn and reused layers is left open here.
    EXPECT_GE((*got)->counts.changed, 2u);
    EXPECT_GE((*got)->counts.rendered, 1u);
    expect_valid(*got);
  }
}

}  // namespace
}  // namespace lurafe::render
