/*
 * Tests the desktop against a scripted frame source that records each render, update and cache
 * clear as a line of text, and that can hold renders behind a gate or fail them. Frames are built
 * by hand with fixed layer geometry, so canvas state, packets, transforms and memory figures can
 * be checked against exact values. The concurrency tests start tasks on a two-worker runtime and
 * poll atomic counters until a render reaches its gate. Then they start a newer task and check
 * which one installs. Holding renders has to come before those starts, because each render reads
 * the gate once, when it begins.
 */
#include "desktop/desktop.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "raster/packets.h"
#include "raster/test_support.h"
#include "runtime/runtime.h"
#include "scene/test_support.h"
#include "wire/json_writer.h"

namespace lurafe::desktop {
namespace {

using record::Revision;
using namespace std::chrono_literals;

// Only the last byte differs between the ids made here. The scripted renderer prints that byte in
// hex, so kPageA appears as "a0" in recorded calls.
EntityId id_of(std::uint8_t n) {
  Uuid u{};
  u[0] = 0x01;
  u[6] = 0x70;
  u[8] = 0x80;
  u[15] = n;
  return EntityId(u);
}

const EntityId kPageA = id_of(0xa0);
const EntityId kPageB = id_of(0xb0);

// Every snapshot belongs to the same document and differs only in revision, which is all the
// scripted renderer reads from it.
SnapshotPtr snapshot_at(std::uint64_t revision) {
  scene::SceneState s = scene::SceneState::empty(record::DocumentId(id_of(0xdd).bytes()));
  s.set_revision(Revision(revision));
  return std::make_shared<const scene::SceneSnapshot>(scene::testing::snapshot_of(std::move(s)));
}

// The changes span the same two revisions as the commit, so the synchronize cases vary only these
// revisions and the requested page.
session::CommitOutcome commit(std::uint64_t before, std::uint64_t after) {
  session::CommitOutcome c;
  c.snapshot = snapshot_at(after);
  c.before = Revision(before);
  c.revision = Revision(after);
  c.changes.from_revision = Revision(before);
  c.changes.to_revision = Revision(after);
  return c;
}

// The defaults describe a visible, opaque, unturned text layer. Initializers such as {2, false} or
// {4, true, true, 0} override fields in declaration order.
struct LayerSpec {
  std::uint8_t element;
  bool text = true;
  bool visible = true;
  float opacity = 1;
  float angle = 0;
};

// The outline and the text area describe the same 100×50 box at (10, 20), so the selectable frame
// read back is {10, 20, 100, 50, 0}. Odd element numbers letter vertically, which the canvas-state
// test reads back for elements 1 and 3.
std::shared_ptr<render::RenderedLayer> text_layer(const LayerSpec& spec) {
  auto layer = std::make_shared<render::RenderedLayer>();
  layer->entity = id_of(spec.element);
  layer->visible = spec.visible;
  layer->opacity = spec.opacity;
  layer->geometry.polygon = {{10, 20}, {110, 20}, {110, 70}, {10, 70}};
  if (spec.text) {
    render::TextDescriptor t;
    t.text = "hello";
    t.area_rect = render::RectF{10, 20, 100, 50};
    t.font_size = 18.5f;
    t.vertical = spec.element % 2 == 1;
    t.angle = spec.angle;
    layer->content = t;
  } else {
    layer->content = render::ImageSource{};
  }
  return layer;
}

// A frame of `page` at `revision`: the given layers, notices and prepared resources.
SharedFrame frame_of(const EntityId& page, std::uint64_t revision, std::vector<LayerSpec> specs = {},
                     std::vector<render::FrameNotice> notices = {},
                     std::vector<raster::PreparedResource> resources = {}) {
  auto frame = std::make_shared<render::RenderedFrame>();
  frame->page = page;
  frame->revision = revision;
  frame->width = 800;
  frame->height = 1200;
  auto layers = std::make_shared<std::vector<render::SharedLayer>>();
  // Maps each element id to its position in `layers`, which is the order the specs were given in.
  auto index = std::make_shared<std::map<EntityId, std::size_t>>();
  for (const LayerSpec& s : specs) {
    (*index)[id_of(s.element)] = layers->size();
    layers->push_back(text_layer(s));
  }
  frame->layers = layers;
  frame->element_index = index;
  frame->notices = std::make_shared<const std::vector<render::FrameNotice>>(std::move(notices));
  auto prepared = std::make_shared<raster::PreparedFrame>();
  // The prepared frame carries the same page and revision as the rendered frame, so packets can be
  // traced back to the frame.
  prepared->serial = revision;
  prepared->page = page.bytes();
  prepared->width = 800;
  prepared->height = 1200;
  // Only encoded rasters become raster layers, numbered from 1 in resource order. Every resource,
  // fonts included, goes into the resource list.
  std::uint8_t n = 0;
  for (const raster::PreparedResource& r : resources)
    if (const auto* image = std::get_if<raster::PreparedEncodedRaster>(&r))
      prepared->layers.push_back(raster::testing::raster_layer(++n, *image));
  prepared->resources = std::move(resources);
  frame->prepared = prepared;
  return frame;
}

// The renderer as a script: records its calls, renders frames of the requested page at the snapshot's
// revision, can hold renders until released and fail them.
struct ScriptedFrames final : FrameSource {
  std::mutex mu;
  std::vector<std::string> calls;
  std::shared_ptr<runtime::Gate> hold;
  std::optional<render::RendererError> failure;
  // Counted before a render waits at the gate, so a test can poll `started` to learn that a render
  // has begun and is being held.
  std::atomic<int> started{0};
  std::atomic<int> finished{0};

  void note(std::string line) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(line));
  }
  // Returns the calls so far and empties the record, so each check sees only the calls made since
  // the previous take.
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }

  runtime::Task<render::RendererResult<SharedFrame>> render(EntityId page, SnapshotPtr snapshot,
                                                            std::string language) override {
    const std::uint64_t revision = snapshot->revision().value();
    note(fmt::format("render {:02x} {} {}", page.bytes()[15], revision, language));
    std::shared_ptr<runtime::Gate> gate;
    std::optional<render::RendererError> fail;
    {
      std::lock_guard lock(mu);
      gate = hold;
      fail = failure;
    }
    ++started;
    if (gate) co_await gate->wait();
    ++finished;
    if (fail) co_return unexpected(*fail);
    // Every successful render yields one visible text layer for element 1 at the snapshot's
    // revision.
    co_return frame_of(page, revision, {{1}});
  }
  runtime::Task<render::RendererResult<SharedFrame>> apply_update(SharedFrame shown, scene::SceneChanges changes,
                                                                  SnapshotPtr snapshot) override {
    note(fmt::format("update {} {}", changes.from_revision.value(), snapshot->revision().value()));
    // An update keeps the shown frame's content and only stamps the snapshot's revision onto it.
    co_return shown->restamp(snapshot->revision().value(), {});
  }
  void clear_frame_caches() override { note("clear caches"); }
  // The expected report pairs these figures as images=3/5MB and nodes=7/9MB. The five extra bytes
  // in the last figure do not show, so sizes print in whole megabytes.
  render::Renderer::Stats cache_stats() const override { return {3, 5u << 20, 7, (9u << 20) + 5}; }
};

struct DesktopTest : ::testing::Test {
  runtime::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<ScriptedFrames> frames = std::make_shared<ScriptedFrames>();
  // Built around the script without a renderer, so every render, update and cache clear goes
  // through `frames` and is recorded.
  Desktop desktop{frames};

  template <class T>
  T run(runtime::Task<T> task) {
    return rt.block_on(std::move(task));
  }
  // Runs show_page to its end and fails the test on an error. It returns true only when a frame
  // was installed.
  bool show(std::optional<EntityId> page, std::uint64_t revision) {
    auto r = run(desktop.show_page(snapshot_at(revision), page));
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return r && *r;
  }
  // A task's result once it ended: `done` is set (release) after the value is stored.
  template <class T>
  struct Cell {
    // `done` is stored with release after `value` is assigned, and read with acquire. A polling
    // thread that sees it set therefore also sees the value.
    std::atomic<bool> done{false};
    std::optional<T> value;
    bool has_value() const { return done.load(std::memory_order_acquire); }
    const T& operator*() const { return *value; }
    const T* operator->() const { return &*value; }
  };
  // Starts a task on the runtime; its result lands in the returned cell.
  template <class T>
  std::shared_ptr<Cell<T>> start(runtime::Task<T> task) {
    auto out = std::make_shared<Cell<T>>();
    // The coroutine takes the task and the cell as parameters rather than captures. Parameters are
    // copied into the coroutine frame, while the temporary lambda object ends with this statement.
    runtime::spawn(rt.executor(), [](runtime::Task<T> t, std::shared_ptr<Cell<T>> o) -> runtime::Task<void> {
      T value = co_await std::move(t);
      o->value = std::move(value);
      o->done.store(true, std::memory_order_release);
    }(std::move(task), out));
    return out;
  }
  template <class P>
  void wait_until(P done) {
    // Polls about once a millisecond for up to 2000 tries, roughly two seconds, then fails if the
    // condition still does not hold.
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(done());
  }
  void hold_renders() {
    std::lock_guard lock(frames->mu);
    // A fresh gate each time: only renders that start from now on wait on it.
    frames->hold = std::make_shared<runtime::Gate>();
  }
  void release_renders() {
    std::shared_ptr<runtime::Gate> gate;
    {
      std::lock_guard lock(frames->mu);
      // The gate is taken out under the lock and opened outside it. Later renders find no gate and
      // run straight through.
      gate = std::exchange(frames->hold, nullptr);
    }
    if (gate) gate->open();
  }
};

std::string json(const wire::CanvasState& s) { return wire::to_json_text(s); }

TEST_F(DesktopTest, StartsEmptyAndTheFirstClearMakesGenerationOne) {
  EXPECT_EQ(json(desktop.canvas_state()),
            R"({"page":null,"revision":null,"generation":0,"size":[0,0],"element_frames":[],"texts":[]})");
  // Before any installation the frame generation is 0, and asking at 0 reports that there is no
  // frame rather than a stale generation.
  EXPECT_EQ(desktop.current_frame(0).error().to_string(), "there is no prepared canvas frame");
  EXPECT_EQ(desktop.canvas_manifest(3).error().to_string(), "canvas generation 3 is stale; current generation is 0");
  // Clearing installs no frame. That still raises the frame generation to 1 and clears the
  // renderer's frame caches once.
  run(desktop.clear_canvas());
  EXPECT_EQ(json(desktop.canvas_state()),
            R"({"page":null,"revision":null,"generation":1,"size":[0,0],"element_frames":[],"texts":[]})");
  EXPECT_EQ(frames->take(), (std::vector<std::string>{"clear caches"}));
  EXPECT_EQ(desktop.language(), "en");
}

TEST_F(DesktopTest, PublishingChecksTheGenerationAndFillsTheCacheOnlyWithSavedFrames) {
  // Two generations drawn back to back: drawing g2 makes g1 stale before anything is published.
  const std::uint64_t g1 = desktop.next_generation();
  const std::uint64_t g2 = desktop.next_generation();
  EXPECT_FALSE(desktop.publish_rendered_frame(g1, frame_of(kPageA, 4)));  // superseded
  EXPECT_EQ(desktop.frame_generation(), 0u);
  EXPECT_EQ(desktop.cached_frames(), 0u);

  EXPECT_TRUE(desktop.publish_frame(g2, frame_of(kPageA, 4), true));  // a preview: shown, never cached
  EXPECT_EQ(desktop.frame_generation(), 1u);
  EXPECT_TRUE(desktop.showing_preview());
  EXPECT_EQ(desktop.cached_frames(), 0u);
  EXPECT_TRUE(desktop.publish_rendered_frame(g2, frame_of(kPageA, 5)));
  EXPECT_EQ(desktop.cached_frames(), 1u);
  EXPECT_TRUE(desktop.publish_rendered_frame(g2, frame_of(kPageB, 5)));
  EXPECT_EQ(desktop.cached_frames(), 2u);
  EXPECT_FALSE(desktop.showing_preview());
  EXPECT_TRUE(desktop.publish_rendered_frame(g2, nullptr));  // none empties the cache
  EXPECT_EQ(desktop.cached_frames(), 0u);
  // Four installations (the preview, A at 5, B at 5 and none) each raised the frame generation by
  // one.
  EXPECT_EQ(desktop.frame_generation(), 4u);
  // Asking at the current generation with nothing shown gives the no-frame error; asking at an
  // older one gives the stale error.
  EXPECT_EQ(desktop.current_frame(4).error().to_string(), "there is no prepared canvas frame");
  EXPECT_EQ(desktop.current_frame(3).error().to_string(), "canvas generation 3 is stale; current generation is 4");
}

TEST(PageFrameCache, EvictsTheLeastRecentlyUsedCountingLookupsAndReplacesOnTheSameKey) {
  PageFrameCache cache;
  // Eight distinct pages fill the cache exactly, so the ninth insertion must evict an entry.
  for (std::uint8_t i = 0; i < 8; ++i) cache.insert(frame_of(id_of(i), 1));  // A..H
  ASSERT_TRUE(cache.get(id_of(0), Revision(1)));                             // A used
  cache.insert(frame_of(id_of(8), 1));                                        // I
  EXPECT_EQ(cache.entries().size(), 8u);
  EXPECT_TRUE(cache.get(id_of(0), Revision(1)));
  EXPECT_FALSE(cache.get(id_of(1), Revision(1)));  // B left
  EXPECT_TRUE(cache.get(id_of(8), Revision(1)));
  EXPECT_FALSE(cache.get(id_of(0), Revision(2)));  // another revision is another key

  SharedFrame replacement = frame_of(id_of(2), 1);
  // Same page and revision as an existing entry, so it replaces that entry and the size stays 8.
  cache.insert(replacement);
  EXPECT_EQ(cache.entries().size(), 8u);
  EXPECT_EQ(cache.get(id_of(2), Revision(1)), replacement);
  std::set<std::uint64_t> uses;
  for (const auto& e : cache.entries()) uses.insert(e.last_use);
  EXPECT_EQ(uses.size(), 8u);  // every use drew its own clock value
}

TEST_F(DesktopTest, LanguageChangesEmptyTheCacheByteForByte) {
  const std::uint64_t g = desktop.next_generation();
  ASSERT_TRUE(desktop.publish_rendered_frame(g, frame_of(kPageA, 2)));
  struct Case {
    const char* tag;
    bool keeps;
  };
  // Tags compare byte for byte. "en" equals the starting language and keeps the cached frame; "EN"
  // differs and empties the cache.
  for (const Case c : {Case{"en", true}, Case{"EN", false}}) {
    if (desktop.cached_frames() == 0) desktop.cache_insert(frame_of(kPageA, 2));
    desktop.set_language(c.tag);
    EXPECT_EQ(desktop.cached_frames() == 1, c.keeps) << c.tag;
    EXPECT_EQ(desktop.language(), c.tag);
  }
  // After the change of case, the frame for A at revision 2 is gone from the cache, though it is
  // still the shown frame.
  EXPECT_EQ(desktop.cached_page_frame(kPageA, Revision(2)).error().to_string(),
            "canvas page " + kPageA.to_string() + " at revision 2 is not prepared");
  EXPECT_TRUE(desktop.current_frame(1));  // the shown frame stays
}

TEST_F(DesktopTest, CanvasStateTakesSelectableFramesAndTheFirstNoteOfEachKind) {
  using N = render::FrameNotice;
  // Element 1 gets two fallbacks and an overflow, and element 3 gets two missing-font notes.
  // Element 9 has no layer and gets an overflow. Only the first note of each kind per element is
  // expected to remain, and element 9 adds no text entry.
  std::vector<N> notices = {
      N{id_of(1), N::Fallback{"ア", "Base Sans"}},  N{id_of(1), N::Fallback{"イ", "Other"}},
      N{id_of(1), N::Overflow{10, 20, {}}},          N{id_of(3), N::MissingFont{"Gone", "Drawn Sans"}},
      N{id_of(3), N::MissingFont{"Second", "No"}},   N{id_of(9), N::Overflow{1, 1, {}}},
  };
  auto frame = std::const_pointer_cast<render::RenderedFrame>(frame_of(kPageA, 7,
                                                                       {
                                                                           {1},
                                                                           {2, false},  // an image layer: framed? no text, no frame
                                                                           {3, true, false},        // hidden
                                                                           {4, true, true, 0},      // transparent
                                                                           {0xa0, true},            // the page itself
                                                                           {6, true, true, 1, 30},  // turned
                                                                       },
                                                                       notices));
  const std::uint64_t g = desktop.next_generation();
  ASSERT_TRUE(desktop.publish_rendered_frame(g, frame));
  const wire::CanvasState s = desktop.canvas_state();
  ASSERT_EQ(s.page, kPageA);
  EXPECT_EQ(s.revision, Revision(7));
  EXPECT_EQ(s.generation, 1u);
  EXPECT_EQ(s.width, 800u);
  std::vector<EntityId> framed;
  for (const auto& f : s.element_frames) framed.push_back(f.element);
  // Only text layers that are visible, not fully transparent and not the page itself get a
  // selectable frame. Of the six layers, only elements 1 and 6 qualify.
  EXPECT_EQ(framed, (std::vector<EntityId>{id_of(1), id_of(6)}));
  EXPECT_EQ(s.element_frames[0].frame, (wire::Frame{10, 20, 100, 50, 0}));
  EXPECT_EQ(s.element_frames[1].frame.angle_degrees, 30.0f);
  std::vector<EntityId> texts;
  for (const auto& t : s.texts) texts.push_back(t.element);
  // Texts list every text layer in layer order, hidden and transparent ones included. The image
  // layer, element 2, is absent.
  EXPECT_EQ(texts, (std::vector<EntityId>{id_of(1), id_of(3), id_of(4), id_of(0xa0), id_of(6)}));
  // Element 1 keeps only its first fallback, is marked as overflowing and is vertical because 1 is
  // odd. Element 3 keeps its first missing-font note and has no overflow.
  EXPECT_EQ(s.texts[0], (wire::TextState{id_of(1), 18.5f, true, true, "ア", "Base Sans", std::nullopt, std::nullopt}));
  EXPECT_EQ(s.texts[1], (wire::TextState{id_of(3), 18.5f, true, false, "", std::nullopt, "Gone", "Drawn Sans"}));
  EXPECT_NE(json(s).find(R"("texts":[{"element":")" + id_of(1).to_string() +
                         R"(","font_size":18.5,"vertical":true,"overflow":true,"fallback_characters":"ア",)"
                         R"("fallback_family":"Base Sans","missing_font":null,"missing_drawn":null})"),
            std::string::npos)
      << json(s);
}

TEST_F(DesktopTest, PacketsComeFromTheShownFrameAndPreparedPages) {
  const raster::PreparedEncodedRaster raster = raster::testing::encoded_raster(4, 4);
  const std::uint64_t g = desktop.next_generation();
  // Publishing the rendered frame also caches it, which is why the page manifest for A at 3 below
  // matches the canvas manifest.
  ASSERT_TRUE(desktop.publish_rendered_frame(g, frame_of(kPageA, 3, {}, {}, {raster})));
  auto manifest = desktop.canvas_manifest(1);
  ASSERT_TRUE(manifest) << manifest.error().to_string();
  // Encoding the same shown frame twice gives the same bytes.
  EXPECT_EQ(*manifest, *desktop.canvas_manifest(1));
  auto decoded = raster::decode_frame_manifest(*manifest);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->resources.size(), 1u);
  EXPECT_TRUE(desktop.canvas_resource(1, raster.id));
  EXPECT_EQ(desktop.page_manifest(kPageA, Revision(3)).value(), *manifest);
  EXPECT_TRUE(desktop.page_resource(kPageA, Revision(3), raster.id));
  raster::ResourceId other = raster.id;
  // Flipping one bit gives an id the prepared frame lacks, reported as a rasterizer input error.
  other.bytes[0] ^= 1;
  EXPECT_EQ(desktop.canvas_resource(1, other).error().to_string(),
            "invalid rasterizer input: prepared frame has no resource " + other.to_string());
  EXPECT_EQ(desktop.page_manifest(kPageB, Revision(3)).error().to_string(),
            "canvas page " + kPageB.to_string() + " at revision 3 is not prepared");
}

TEST_F(DesktopTest, MemoryReportCountsSharedResourcesOnce) {
  // A 3 MiB font, keyed by its own bytes, is placed in both cached frames.
  raster::PreparedFont font{{}, raster::testing::shared_bytes(std::vector<std::uint8_t>(3u << 20, 7))};
  font.id = raster::font_resource_key(*font.bytes);
  const raster::PreparedEncodedRaster own = raster::testing::encoded_raster(2, 2);
  desktop.cache_insert(frame_of(kPageA, 1, {}, {}, {font}));
  desktop.cache_insert(frame_of(kPageB, 1, {}, {}, {font, own}));
  // The shared font counts once, so frame resources read 3MB rather than 6MB. The 2×2 raster does
  // not move the whole-megabyte figure. The image and node figures come from the script's
  // cache_stats.
  EXPECT_EQ(desktop.memory_report(), "frames=2 frame_resources=3MB images=3/5MB nodes=7/9MB");
}

// ---- Transforms ---------------------------------------------------------------------------------

TEST_F(DesktopTest, TransformChecksRunInOrderAndTheFirstFailureEndsTheRequest) {
  // With nothing shown, even an empty gesture fails before the revision is compared.
  EXPECT_EQ(desktop.apply_canvas_transform(Revision(7), {}).error().to_string(), "there is no prepared canvas frame");
  const std::uint64_t g = desktop.next_generation();
  // Layers 1 (selectable), 2 (image), 3 (hidden) and 4 (transparent) cover each selectability
  // outcome.
  ASSERT_TRUE(desktop.publish_rendered_frame(
      g, frame_of(kPageA, 8, {{1}, {2, false}, {3, true, false}, {4, true, true, 0}})));
  const float nan = std::nanf("");
  const wire::Frame ok{10, 20, 100, 50, 0};
  struct Case {
    std::uint64_t revision;
    std::vector<wire::TransformFrame> frames;
    std::string error;
  };
  // Each case fails at the first check that applies. The revision comes first. Then a repeated
  // element, caught before the repeated entry's own NaN is examined. Then a frame that is not
  // finite or not positive in size, then an unknown element, then an unselectable one. In the last
  // case, one bad element fails the whole gesture even after a valid one.
  const std::vector<Case> cases = {
      {7, {}, "canvas transform expected revision 7, but the prepared frame is at 8"},
      {8, {{id_of(1), ok}, {id_of(1), {nan, 0, 0, 0, 0}}}, "canvas transform repeats element " + id_of(1).to_string()},
      {8, {{id_of(1), {0, 0, 0, 5, 0}}}, "canvas transform frame must be finite and non-empty"},
      {8, {{id_of(1), {0, 0, 5, -1, 0}}}, "canvas transform frame must be finite and non-empty"},
      {8, {{id_of(1), {0, 0, 5, 5, INFINITY}}}, "canvas transform frame must be finite and non-empty"},
      {8, {{id_of(1), {nan, 0, 5, 5, 0}}}, "canvas transform frame must be finite and non-empty"},
      {8, {{id_of(9), ok}}, "canvas transform element " + id_of(9).to_string() + " is not rendered"},
      {8, {{id_of(2), ok}}, "canvas transform element " + id_of(2).to_string() + " is not selectable"},
      {8, {{id_of(3), ok}}, "canvas transform element " + id_of(3).to_string() + " is not selectable"},
      {8, {{id_of(1), {1, 2, 3, 4, 5}}, {id_of(4), ok}}, "canvas transform element " + id_of(4).to_string() + " is not selectable"},
  };
  for (const Case& c : cases) {
    auto r = desktop.apply_canvas_transform(Revision(c.revision), c.frames);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  auto empty = desktop.apply_canvas_transform(Revision(8), {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto same = desktop.apply_canvas_transform(Revision(8), {{id_of(1), ok}});
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->empty());  // the control frame itself: nothing changes
}

TEST_F(DesktopTest, TransformMapsTheOutlineLikeTheFormula) {
  const std::uint64_t g = desktop.next_generation();
  ASSERT_TRUE(desktop.publish_rendered_frame(g, frame_of(kPageA, 8, {{1}})));
  // A move: a = d = 1, b = c = 0, the outline shifted.
  auto moved = desktop.apply_canvas_transform(Revision(8), {{id_of(1), {15, 10, 100, 50, 0}}});
  ASSERT_TRUE(moved && moved->size() == 1);
  EXPECT_EQ((*moved)[0].transform, (std::array<double, 6>{1, 0, 0, 1, 5, -10}));
  EXPECT_EQ((*moved)[0].outline.front().x, 15);
  EXPECT_EQ((*moved)[0].outline.front().y, 10);
  // Doubled about the centre (60, 45).
  auto grown = desktop.apply_canvas_transform(Revision(8), {{id_of(1), {-40, -5, 200, 100, 0}}});
  ASSERT_TRUE(grown && grown->size() == 1);
  EXPECT_EQ((*grown)[0].outline[2].x, 160);
  EXPECT_EQ((*grown)[0].outline[2].y, 95);
  // A quarter turn clockwise: the top-left corner lands on the turned box's top-right corner.
  auto turned = desktop.apply_canvas_transform(Revision(8), {{id_of(1), {10, 20, 100, 50, 90}}});
  ASSERT_TRUE(turned && turned->size() == 1);
  const scene::Point p = (*turned)[0].outline[0];
  EXPECT_NEAR(p.x, 60 + 25, 1e-9);
  EXPECT_NEAR(p.y, 45 - 50, 1e-9);
  EXPECT_EQ((*turned)[0].angle_degrees, 90.0f);
  // Every point follows the per-point formula exactly.
  const auto [a, b, c, d, e, f] = (*turned)[0].transform;
  const std::vector<scene::Point> src = {{10, 20}, {110, 20}, {110, 70}, {10, 70}};
  for (std::size_t i = 0; i < src.size(); ++i) {
    // Exact equality holds only if each outline point is computed with this formula and in this
    // order of additions.
    EXPECT_EQ((*turned)[0].outline[i].x, (a * src[i].x + c * src[i].y) + e);
    EXPECT_EQ((*turned)[0].outline[i].y, (b * src[i].x + d * src[i].y) + f);
  }
}

// ---- Tasks --------------------------------------------------------------------------------------

TEST_F(DesktopTest, TheNewerOfTwoPageSwitchesWins) {
  hold_renders();
  // The first switch reaches the held gate before the second starts, so the second supersedes it
  // in the middle of its render.
  auto first = start(desktop.show_page(snapshot_at(3), kPageA));
  wait_until([&] { return frames->started == 1; });
  auto second = start(desktop.show_page(snapshot_at(3), kPageB));
  // The first task ends while its render is still held, so supersession does not wait for the
  // render to finish.
  wait_until([&] { return first->has_value(); });  // dropped during its render
  EXPECT_FALSE(first->value.value().value());
  release_renders();
  wait_until([&] { return second->has_value(); });
  EXPECT_TRUE(second->value.value().value());
  // Only the second switch installed a frame, so the frame generation is 1. Both renders were
  // still recorded.
  EXPECT_EQ(desktop.frame_generation(), 1u);
  EXPECT_EQ(desktop.canvas_state().page, kPageB);
  EXPECT_EQ(frames->take(), (std::vector<std::string>{"render a0 3 en", "render b0 3 en"}));
}

TEST_F(DesktopTest, SynchronizeDecidesBetweenNothingAnUpdateAndAFullRender) {
  // Page A at revision 3 is shown and cached before the cases run, and each case builds on the
  // state the previous one left.
  ASSERT_TRUE(show(kPageA, 3));
  frames->take();
  struct Case {
    const char* what;
    std::uint64_t before, after;
    std::optional<EntityId> page;
    bool installed;
    std::vector<std::string> calls;
    std::uint64_t rises;  // of the frame generation
  };
  // Traced from A shown at 3: 2→3 is not newer. 3→4 starts at the shown revision and becomes an
  // update. 5→6 starts at 5, not the shown 4, so A is rendered. B at 7 is rendered. A at 6, cached
  // by the third case, is installed without a call. No page publishes none and clears the
  // renderer's caches.
  const std::vector<Case> cases = {
      {"not newer", 2, 3, kPageA, false, {}, 0},
      {"one commit on the shown frame", 3, 4, kPageA, true, {"update 3 4"}, 1},
      {"a commit that starts elsewhere", 5, 6, kPageA, true, {"render a0 6 en"}, 1},
      {"another page", 6, 7, kPageB, true, {"render b0 7 en"}, 1},
      {"the page from the cache", 6, 6, kPageA, true, {}, 1},
      {"no page", 6, 7, std::nullopt, true, {"clear caches"}, 1},
      // The absence is installed again, though the answer is that nothing was shown.
      {"nothing shown, nothing asked", 7, 8, std::nullopt, false, {"clear caches"}, 1},
  };
  for (const Case& c : cases) {
    const std::uint64_t before = desktop.frame_generation();
    auto r = run(desktop.synchronize(commit(c.before, c.after), c.page));
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(*r, c.installed) << c.what;
    EXPECT_EQ(frames->take(), c.calls) << c.what;
    EXPECT_EQ(desktop.frame_generation(), before + c.rises) << c.what;
  }
  EXPECT_EQ(desktop.cached_frames(), 0u);  // showing none emptied it
}

TEST_F(DesktopTest, APreviewIsReplacedBySynchronizeAndNeverCached) {
  ASSERT_TRUE(show(kPageA, 3));
  // The preview renders and installs, but the cache still holds only the frame that show_page
  // saved.
  auto p = run(desktop.preview(snapshot_at(3), kPageA));
  ASSERT_TRUE(p && *p);
  EXPECT_TRUE(desktop.showing_preview());
  EXPECT_EQ(desktop.cached_frames(), 1u);
  frames->take();
  auto s = run(desktop.synchronize(commit(3, 3), kPageA));  // same revision, but a preview is shown
  ASSERT_TRUE(s && *s);
  EXPECT_FALSE(desktop.showing_preview());
  EXPECT_EQ(frames->take(), std::vector<std::string>{});  // the saved frame came from the cache
}

TEST_F(DesktopTest, ARevisitedPageComesFromTheCacheAndAFailedRenderKeepsTheFrame) {
  ASSERT_TRUE(show(kPageA, 3));
  ASSERT_TRUE(show(kPageB, 3));
  frames->take();
  // Returning to A at 3 after B renders nothing, because both frames were cached when they were
  // installed.
  ASSERT_TRUE(show(kPageA, 3));
  EXPECT_EQ(frames->take(), std::vector<std::string>{});
  {
    std::lock_guard lock(frames->mu);
    frames->failure = render::RendererError::invalid_input("page surface 0x0 exceeds renderer limits");
  }
  // The failed render's error reaches the caller. The earlier frame and the frame generation of
  // three installations stay.
  auto r = run(desktop.show_page(snapshot_at(4), kPageA));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid renderer input: page surface 0x0 exceeds renderer limits");
  EXPECT_EQ(desktop.canvas_state().revision, Revision(3));
  EXPECT_EQ(desktop.frame_generation(), 3u);
}

TEST_F(DesktopTest, APreviewSupersedesARenderAndASynchronizeSupersedesThePreview) {
  hold_renders();
  auto shown = start(desktop.show_page(snapshot_at(3), kPageA));
  wait_until([&] { return frames->started == 1; });
  // The preview draws a newer generation while show_page's render is held, so show_page ends
  // without installing.
  auto preview = start(desktop.preview(snapshot_at(3), kPageA));
  wait_until([&] { return shown->has_value(); });
  EXPECT_FALSE(shown->value.value().value());
  // The preview's own render has reached the gate. Synchronize then supersedes the preview the
  // same way.
  wait_until([&] { return frames->started == 2; });
  auto sync = start(desktop.synchronize(commit(3, 4), kPageA));
  wait_until([&] { return preview->has_value(); });
  EXPECT_FALSE(preview->value.value().value());
  release_renders();
  wait_until([&] { return sync->has_value(); });
  EXPECT_TRUE(sync->value.value().value());
  EXPECT_FALSE(desktop.showing_preview());
  // Only synchronize installed, so the frame generation rose once.
  EXPECT_EQ(desktop.frame_generation(), 1u);
}

TEST_F(DesktopTest, APreparationYieldsToEveryNewerCanvasTask) {
  ASSERT_TRUE(show(kPageA, 3));
  frames->take();
  // Shown at this revision: answered from the cache.
  auto at_once = run(desktop.prepare_page(snapshot_at(3), kPageA));
  ASSERT_TRUE(at_once && *at_once);
  EXPECT_EQ(frames->take(), std::vector<std::string>{});

  hold_renders();
  auto prepared = start(desktop.prepare_page(snapshot_at(3), kPageB));
  // show_page's render counted as the first start, so 2 means the preparation of B has reached the
  // gate.
  wait_until([&] { return frames->started == 2; });
  // A page switch draws a new generation, so the held preparation gives up and caches nothing.
  auto shown = start(desktop.show_page(snapshot_at(5), kPageA));
  wait_until([&] { return prepared->has_value(); });
  EXPECT_FALSE(prepared->value.value().value());
  release_renders();
  wait_until([&] { return shown->has_value(); });
  EXPECT_TRUE(shown->value.value().value());
  EXPECT_FALSE(desktop.cache_get(kPageB, Revision(3)));

  // A preparation started while a page switch renders waits for it and leaves it alone.
  hold_renders();
  auto switching = start(desktop.show_page(snapshot_at(6), kPageA));
  // The fourth start is the render of A at 6, after A at 3, B at 3 and A at 5.
  wait_until([&] { return frames->started == 4; });
  auto later = start(desktop.prepare_page(snapshot_at(6), kPageB));
  release_renders();
  wait_until([&] { return switching->has_value() && later->has_value(); });
  EXPECT_TRUE(switching->value.value().value());
  // Both succeed: the preparation waited rather than superseding the switch, then rendered B at 6
  // into the cache.
  EXPECT_TRUE(later->value.value().value());
  EXPECT_TRUE(desktop.cache_get(kPageB, Revision(6)));
}

TEST_F(DesktopTest, ForgettingFramesStopsTheRenderInFlightAndKeepsOnlyTheShownFrame) {
  ASSERT_TRUE(show(kPageA, 3));
  // The shown frame (A at 3) and the prepared one (B at 3) are both cached, hence two frames.
  ASSERT_TRUE(run(desktop.prepare_page(snapshot_at(3), kPageB)).value());
  ASSERT_EQ(desktop.cached_frames(), 2u);
  const std::string shown = json(desktop.canvas_state());
  frames->take();

  // A preparation rendering when the frames are forgotten is stopped and caches nothing.
  hold_renders();
  auto prepared = start(desktop.prepare_page(snapshot_at(4), kPageB));
  wait_until([&] { return frames->started == 3; });
  // The preparation ends once superseded, without its render finishing, so forget_frames returns
  // while that render is still held.
  run(desktop.forget_frames());
  wait_until([&] { return prepared->has_value(); });
  EXPECT_FALSE(prepared->value.value().value());
  release_renders();

  EXPECT_EQ(desktop.cached_frames(), 0u);
  // The render of B at 4 was recorded when it began; the cache clear comes after it.
  EXPECT_EQ(frames->take(), (std::vector<std::string>{"render b0 4 en", "clear caches"}));
  EXPECT_EQ(json(desktop.canvas_state()), shown) << "the shown frame and its generation stay";
  // The same page at the same revision is rendered again rather than taken from a forgotten frame.
  ASSERT_TRUE(show(kPageA, 3));
  // The page switch finds nothing cached for A at 3, so it renders again even though that frame is
  // still shown.
  EXPECT_EQ(frames->take(), std::vector<std::string>{"render a0 3 en"});
}

TEST_F(DesktopTest, ConcurrentCallersShareOneRasterizer) {
  // Two callers race for the first creation. Both must get the same rasterizer, and a later call
  // returns it again.
  auto a = start(desktop.native_rasterizer());
  auto b = start(desktop.native_rasterizer());
  wait_until([&] { return a->has_value() && b->has_value(); });
  ASSERT_TRUE(a->value.value() && b->value.value());
  EXPECT_EQ(a->value.value().value(), b->value.value().value());
  EXPECT_EQ(run(desktop.native_rasterizer()).value(), a->value.value().value());
}

}  // namespace
}  // namespace lurafe::desktop
