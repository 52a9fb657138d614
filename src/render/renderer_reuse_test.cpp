// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined, and takes the optional members of designated temporaries for uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// What a renderer takes over from its earlier work (the walked surface of an unchanged page, its last
// frame, the text layers an update left alone) must give what a renderer that never saw the page gives:
// every field of the frame, the prepared frame's layers and resource bytes (all the rasterizer draws).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fonts/font_set.h"
#include "render/render_test_support.h"
#include "render/renderer.h"
#include "render/surface_reuse.h"
#include "runtime/join.h"

namespace lurafe::render {
namespace {

using namespace testing;  // NOLINT
using record::EntityId;
namespace rk = scene::relation_kinds;

// Builds one font system over the built-in set and installs a registry built from that same set.
// Every renderer the fixture makes, including the fresh ones that serve as references, therefore
// draws with identical fonts.
std::shared_ptr<fonts::FontSystem> prepared_fonts() {
  auto sys = std::make_shared<fonts::FontSystem>(fonts::built_in_font_set(), std::nullopt);
  sys->install(fonts::built_in_font_set(), std::make_shared<fonts::LockedRegistry>(
                                               fonts::FontRegistry::build(fonts::built_in_font_set(), std::nullopt)));
  return sys;
}

// Two retained nodes match when same_content finds their content equal, their byte sizes agree and
// their outputs hold the same alternative. Text outputs must also agree on faces, fitted size, ink
// box, notices and the glyph runs themselves.
void expect_same_node(const RetainedNode& got, const RetainedNode& want) {
  EXPECT_TRUE(same_content(got.content, want.content));
  EXPECT_EQ(got.size, want.size);
  // The test stops here when the alternatives differ. That is what lets std::get on the expected
  // output below succeed once get_if has matched the actual one.
  ASSERT_EQ(got.output.index(), want.output.index());
  if (const auto* text = std::get_if<RenderedText>(&got.output)) {
    const auto& other = std::get<RenderedText>(want.output);
    EXPECT_EQ(text->face_names, other.face_names);
    EXPECT_EQ(text->fitted_size, other.fitted_size);
    EXPECT_EQ(text->ink_box, other.ink_box);
    EXPECT_EQ(text->notices, other.notices);
    // Runs are compared by value, not by pointer, because a taken-over node and a freshly drawn
    // one own separate run objects. A null on either side fails instead of being dereferenced.
    ASSERT_TRUE(text->glyph_runs && other.glyph_runs);
    EXPECT_EQ(*text->glyph_runs, *other.glyph_runs);
  }
}

// Every field of two frames but their counts.
void expect_same_frame(const RenderedFrame& got, const RenderedFrame& want) {
  // Counts are left out on purpose: a warm frame and a cold frame of the same page differ there,
  // all reused against all drawn. Every other field must agree.
  EXPECT_EQ(got.language, want.language);
  EXPECT_EQ(got.revision, want.revision);
  EXPECT_EQ(got.page, want.page);
  EXPECT_EQ(got.origin, want.origin);
  EXPECT_EQ(got.transform, want.transform);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  // Each shared member is checked for null before the comparisons below dereference it.
  ASSERT_TRUE(got.deps && want.deps && got.notices && want.notices && got.element_index && want.element_index);
  EXPECT_EQ(*got.deps, *want.deps);
  EXPECT_EQ(*got.notices, *want.notices);
  EXPECT_EQ(*got.element_index, *want.element_index);
  ASSERT_TRUE(got.layers && want.layers);
  ASSERT_EQ(got.layers->size(), want.layers->size());
  // Layers are matched by index, so a frame that holds the right layers in another order fails
  // too.
  for (std::size_t i = 0; i < got.layers->size(); ++i) {
    SCOPED_TRACE("layer " + std::to_string(i));
    const RenderedLayer& a = *(*got.layers)[i];
    const RenderedLayer& b = *(*want.layers)[i];
    EXPECT_EQ(a.entity, b.entity);
    EXPECT_EQ(a.geometry, b.geometry);
    EXPECT_EQ(a.content, b.content);
    EXPECT_EQ(a.opacity, b.opacity);
    EXPECT_EQ(a.visible, b.visible);
    ASSERT_TRUE(a.path && b.path && a.deps && b.deps && a.node && b.node);
    EXPECT_EQ(*a.path, *b.path);
    EXPECT_EQ(*a.deps, *b.deps);
    EXPECT_EQ(a.bounds, b.bounds);
    EXPECT_EQ(a.transform, b.transform);
    expect_same_node(*a.node, *b.node);
  }
  // The prepared frame is what the rasterizer receives. Besides its scalar fields and its layer
  // list, every resource is checked by id and by its raw bytes.
  ASSERT_TRUE(got.prepared && want.prepared);
  const raster::PreparedFrame& p = *got.prepared;
  const raster::PreparedFrame& q = *want.prepared;
  EXPECT_EQ(p.serial, q.serial);
  EXPECT_EQ(p.page, q.page);
  EXPECT_EQ(p.width, q.width);
  EXPECT_EQ(p.height, q.height);
  EXPECT_EQ(p.origin, q.origin);
  EXPECT_EQ(p.normalization, q.normalization);
  EXPECT_EQ(p.layers, q.layers);
  ASSERT_EQ(p.resources.size(), q.resources.size());
  for (std::size_t i = 0; i < p.resources.size(); ++i) {
    EXPECT_EQ(raster::resource_id(p.resources[i]), raster::resource_id(q.resources[i]));
    const auto x = raster::resource_bytes(p.resources[i]);
    const auto y = raster::resource_bytes(q.resources[i]);
    // std::equal with both ends also compares lengths, so a resource that lost or gained even one
    // byte fails.
    EXPECT_TRUE(std::equal(x.begin(), x.end(), y.begin(), y.end())) << "resource " << i;
  }
  // Only the actual frame is validated; the expected one is held to the same result through the
  // equality checks above. The error text is built only when validation failed.
  auto checked = raster::validate_prepared_frame(p);
  EXPECT_TRUE(checked) << (checked ? "" : checked.error().to_string());
}

// Counterpart of expect_same_frame for the page walk before any node is drawn. Layer content goes
// through same_content, and text, rect and the dependency sets must match as well.
void expect_same_surface(const PageSurface& got, const PageSurface& want) {
  EXPECT_EQ(got.language, want.language);
  EXPECT_EQ(got.revision, want.revision);
  EXPECT_EQ(got.page, want.page);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.notices, want.notices);
  ASSERT_TRUE(got.deps && want.deps);
  EXPECT_EQ(*got.deps, *want.deps);
  ASSERT_EQ(got.layers.size(), want.layers.size());
  for (std::size_t i = 0; i < got.layers.size(); ++i) {
    SCOPED_TRACE("layer " + std::to_string(i));
    const PageLayer& a = got.layers[i];
    const PageLayer& b = want.layers[i];
    EXPECT_EQ(a.entity, b.entity);
    EXPECT_EQ(a.geometry, b.geometry);
    EXPECT_TRUE(same_content(a.content, b.content));
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.opacity, b.opacity);
    EXPECT_EQ(a.visible, b.visible);
    ASSERT_TRUE(a.path && b.path && a.deps && b.deps);
    EXPECT_EQ(*a.path, *b.path);
    EXPECT_EQ(*a.deps, *b.deps);
    EXPECT_EQ(a.rect, b.rect);
  }
}

// A page with its picture, a cleanup layer, a group holding a bubble shared by two texts and a text
// fitted to a region, and a text group of another language; a second page elsewhere.
struct Page {
  SceneBuilder b;
  // These are the ids the edits and assertions address. other_layer sits on the second page, so an
  // edit of it shows how the renderer treats a page the change did not touch.
  EntityId page, cleanup, group, bubble, text_region, left, right, fitted, french, other_layer;
  std::shared_ptr<const scene::SceneSnapshot> snap;
  explicit Page(std::shared_ptr<BlobStore> store) : b(std::move(store)) {
    // The page is 600 by 400, and its picture is made at that size; a picture of another size
    // fails the render.
    page = b.page(600, 400, png(600, 400));
    cleanup = b.raster(page, png(600, 400, 250));
    group = b.text_group(page, "en");
    bubble = b.bubble(page, rect(50, 50, 300, 150));
    text_region = b.region(page, scene::region_kinds::kText, rect(400, 250, 150, 100));
    const EntityId src_l = b.region(page, scene::region_kinds::kText, rect(60, 60, 100, 60));
    const EntityId src_r = b.region(page, scene::region_kinds::kText, rect(240, 120, 100, 60));
    // left and right take their lines from their own source regions, while fitted's line has no
    // region.
    left = b.text_layer(group, b.line(page, src_l), {.text = "Where did you go?"});
    right = b.text_layer(group, b.line(page, src_r), {.text = "Nowhere at all"});
    fitted = b.text_layer(group, b.line(page), {.text = "BANG"});
    // Both texts flow into the one bubble, so an edit of either can touch the other's layout. Only
    // fitted is tied to text_region.
    b.relate(rk::kFlowsIn, left, bubble);
    b.relate(rk::kFlowsIn, right, bubble);
    b.relate(rk::kFitsTo, fitted, text_region);
    const EntityId french_group = b.text_group(page, "fr");
    // This layer lives in a second group on the same page and carries its own language and
    // geometry. A French render shows it and an English one does not.
    french = b.text_layer(french_group, b.line(page), {.text = "Ou es-tu?", .language = "fr", .geometry = rect(420, 40, 150, 80)});
    // A second page with its own English group and a single text layer.
    const EntityId other_page = b.page(100, 100, png(100, 100));
    const EntityId other_group = b.text_group(other_page, "en");
    other_layer = b.text_layer(other_group, b.line(other_page), {.text = "Elsewhere", .geometry = rect(10, 10, 80, 40)});
    // Every test starts from this snapshot. Follow-up edits open new builders from it rather than
    // going through b again.
    snap = b.finish();
  }
};

// Members initialise in declaration order. rt, store, reads and fonts therefore already exist when
// renderer's initialiser calls make(); moving renderer above them would hand make() members that
// are not built yet.
struct RendererReuseTest : ::testing::Test {
  runtime::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<BlobStore> store = std::make_shared<BlobStore>();
  // Counts the blob reads made through the shared store.
  CountingReader reads{store};
  std::shared_ptr<fonts::FontSystem> fonts = prepared_fonts();
  Renderer renderer = make();

  // Each call creates a separate Renderer over the fixture's fonts, executor and counting reader.
  // A failed creation is recorded as a test failure.
  Renderer make() {
    RendererOptions options;
    options.read_blob = reads.reader();
    auto r = Renderer::create(fonts, rt.executor(), std::move(options));
    EXPECT_TRUE(r);
    return std::move(r).value();
  }
  // Blocks until the render task finishes. A failed result is recorded with its message and turned
  // into nullptr, so a caller's ASSERT_TRUE on the frame ends the test instead of dereferencing.
  SharedFrame render(const Renderer& with, const EntityId& page, std::shared_ptr<const scene::SceneSnapshot> snap,
                     std::string language = "en") {
    auto got = rt.block_on(with.render(page, std::move(snap), std::move(language)));
    // gtest evaluates the streamed message only when the check fails, so error() is never called
    // on a successful result.
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : nullptr;
  }
  // Always goes through the fixture's renderer, so an update can draw on whatever that renderer's
  // earlier renders left in its caches.
  SharedFrame update(SharedFrame frame, scene::SceneChanges changes, std::shared_ptr<const scene::SceneSnapshot> snap) {
    auto got = rt.block_on(renderer.apply_update(std::move(frame), std::move(changes), std::move(snap)));
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : nullptr;
  }
  // The page as a renderer that never saw it renders it.
  SharedFrame fresh(const EntityId& page, std::shared_ptr<const scene::SceneSnapshot> snap, std::string language = "en") {
    // This renderer is local to the call and goes away once the frame is returned; the frame
    // itself lives on through the shared pointer.
    Renderer other = make();
    return render(other, page, std::move(snap), std::move(language));
  }
};

TEST_F(RendererReuseTest, WarmRenderEqualsColdRender) {
  Page p(store);
  const SharedFrame cold = render(renderer, p.page, p.snap);
  ASSERT_TRUE(cold);
  // Cold render of the English page: five layers (page picture, cleanup and the three texts), none
  // of them reused and all five drawn.
  EXPECT_EQ(cold->counts, (RenderCounts{5, 0, 5}));
  const SharedFrame warm = render(renderer, p.page, p.snap);
  ASSERT_TRUE(warm);
  // The second render by the same renderer takes all five nodes from its cache and draws none.
  EXPECT_EQ(warm->counts, (RenderCounts{5, 5, 0}));
  expect_same_frame(*warm, *cold);
  // Once more: the same nodes with the same counts give the very frame.
  const SharedFrame again = render(renderer, p.page, p.snap);
  // Compared by pointer: an equal frame that was built again would fail here.
  EXPECT_EQ(again.get(), warm.get());
  // Another snapshot object of the same state is the same input.
  const auto copy = std::make_shared<const scene::SceneSnapshot>(*p.snap);
  EXPECT_EQ(render(renderer, p.page, copy).get(), warm.get());
  // The warm frame must also equal what a renderer with empty caches makes of the page.
  expect_same_frame(*warm, *fresh(p.page, p.snap));

  // Another language: its own text group, not the English surface.
  const SharedFrame french = render(renderer, p.page, p.snap, "fr");
  ASSERT_TRUE(french);
  expect_same_frame(*french, *fresh(p.page, p.snap, "fr"));
  // layer_of finds the French layer but not an English one, so the language decides which group's
  // texts appear.
  EXPECT_TRUE(french->layer_of(p.french));
  EXPECT_FALSE(french->layer_of(p.left));
  // And back: the English frame again, equal to the first.
  expect_same_frame(*render(renderer, p.page, p.snap), *cold);

  // Emptied node cache: every node drawn again, so not the remembered frame.
  renderer.clear_node_cache();
  const SharedFrame redrawn = render(renderer, p.page, p.snap);
  // With the node cache emptied, all five nodes are drawn again, giving the same counts as the
  // cold render.
  EXPECT_EQ(redrawn->counts, (RenderCounts{5, 0, 5}));
  // A new frame object is built, yet by content it still equals the cold frame.
  EXPECT_NE(redrawn.get(), warm.get());
  expect_same_frame(*redrawn, *cold);
}

// One edit of the page after a render.
struct Edit {
  // Serves as the trace label. RewalkedSurfaceEqualsFreshSurface also uses it as the key for its
  // expected reuse counts.
  std::string name;
  // Makes the edit on a builder opened from the page's snapshot, addressing entities through the
  // page's ids.
  std::function<void(SceneBuilder&, const Page&)> apply;
};

// The edits cover translations, the geometry of regions, bubbles and texts, visibility and opacity
// on a layer and on a group, a new cleanup asset, typography, removal and addition of layers, and
// a change on the other page. Each one starts from the unedited page.
std::vector<Edit> edits() {
  return {
      {"text alone in its box", [](SceneBuilder& b, const Page& p) { b.set_translation(p.fitted, "BOOM"); }},
      {"text in the shared bubble",
       [](SceneBuilder& b, const Page& p) { b.set_translation(p.left, "Where did you go, then?"); }},
      {"text made blank", [](SceneBuilder& b, const Page& p) { b.set_translation(p.right, "  "); }},
      {"region moved",
       [](SceneBuilder& b, const Page& p) {
         // The edit calls report success through their results. Checking them here means a refused
         // edit fails the test instead of quietly leaving the page unchanged.
         EXPECT_TRUE(b.edit().write_stamped<scene::kinds::Geometry>(
             p.text_region, scene::Geometry{scene::Origin::user(), rect(380, 220, 180, 120)}));
       }},
      {"bubble moved",
       [](SceneBuilder& b, const Page& p) {
         EXPECT_TRUE(b.edit().write_stamped<scene::kinds::Geometry>(
             p.bubble, scene::Geometry{scene::Origin::user(), rect(40, 60, 320, 170)}));
       }},
      {"text given its own box",
       [](SceneBuilder& b, const Page& p) {
         EXPECT_TRUE(b.edit().write_stamped<scene::kinds::Geometry>(
             p.fitted, scene::Geometry{scene::Origin::user(), rect(300, 300, 120, 60)}));
       }},
      {"text hidden",
       [](SceneBuilder& b, const Page& p) {
         // Visibility is given an origin, a visible flag and an opacity; here the text is hidden
         // at full opacity.
         EXPECT_TRUE(b.edit().set_visibility(p.fitted, scene::Visibility{scene::Origin::user(), false, 1.0f}));
       }},
      {"text half opaque",
       [](SceneBuilder& b, const Page& p) {
         EXPECT_TRUE(b.edit().set_visibility(p.left, scene::Visibility{scene::Origin::user(), true, 0.5f}));
       }},
      {"group half opaque",
       [](SceneBuilder& b, const Page& p) {
         // The opacity is set on the group rather than on a layer, so all three English texts are
         // affected at once.
         EXPECT_TRUE(b.edit().set_visibility(p.group, scene::Visibility{scene::Origin::user(), true, 0.25f}));
       }},
      {"cleanup hidden",
       [](SceneBuilder& b, const Page& p) {
         EXPECT_TRUE(b.edit().set_visibility(p.cleanup, scene::Visibility{scene::Origin::user(), false, 1.0f}));
       }},
      {"paint stroke on the cleanup layer", [](SceneBuilder& b, const Page& p) { b.asset(p.cleanup, png(600, 400, 90)); }},
      {"text stroked",
       [](SceneBuilder& b, const Page& p) {
         scene::Typography t;
         t.origin = scene::Origin::user();
         t.stroke_width = 3.0f;
         t.stroke_color = scene::Color{255, 255, 255, 255};
         EXPECT_TRUE(b.edit().write_stamped<scene::kinds::Typography>(p.right, t));
       }},
      {"text layer deleted",
       [](SceneBuilder& b, const Page& p) { EXPECT_TRUE(b.edit().remove_entity(p.fitted, scene::RemovalMode::Subtree)); }},
      {"text layer added",
       [](SceneBuilder& b, const Page& p) {
         // The added layer gets explicit geometry in the English group, so the update must produce
         // a layer the earlier frame did not have.
         b.text_layer(p.group, b.line(p.page), {.text = "Psst", .geometry = rect(200, 300, 90, 40)});
       }},
      {"cleanup deleted",
       [](SceneBuilder& b, const Page& p) { EXPECT_TRUE(b.edit().remove_entity(p.cleanup, scene::RemovalMode::Subtree)); }},
      {"other page", [](SceneBuilder& b, const Page& p) { b.set_translation(p.other_layer, "Moved on"); }},
  };
}

// Each edit gets a new Page with new entities but keeps the same renderer. That renderer's caches
// therefore hold entries from earlier iterations, and the update must still match a renderer that
// never saw the page.
TEST_F(RendererReuseTest, UpdateEqualsColdRenderOfTheEditedPage) {
  for (const Edit& edit : edits()) {
    SCOPED_TRACE(edit.name);
    Page p(store);
    const SharedFrame before = render(renderer, p.page, p.snap);
    ASSERT_TRUE(before);
    // A builder opened on the rendered snapshot. commit yields both the change list and the
    // snapshot after it, which is the pair apply_update takes.
    SceneBuilder next(store, p.snap);
    edit.apply(next, p);
    auto c = next.commit();
    const SharedFrame updated = update(before, c.changes, c.snapshot);
    ASSERT_TRUE(updated);
    expect_same_frame(*updated, *fresh(p.page, c.snapshot));
    // A render of the edited page afterwards is the same page again.
    expect_same_frame(*render(renderer, p.page, c.snapshot), *updated);

    // A second edit carried from the updated frame.
    SceneBuilder then(store, c.snapshot);
    // The second edit touches the shared bubble and starts from the updated frame, not from the
    // first render. An update's output must therefore itself be fit to update again.
    then.set_translation(p.left, "And now?");
    auto d = then.commit();
    const SharedFrame second = update(updated, d.changes, d.snapshot);
    ASSERT_TRUE(second);
    expect_same_frame(*second, *fresh(p.page, d.snapshot));
  }
}

TEST_F(RendererReuseTest, UpdateDrawsOnlyWhatTheCommitTouched) {
  Page p(store);
  const SharedFrame before = render(renderer, p.page, p.snap);
  SceneBuilder next(store, p.snap);
  next.set_translation(p.fitted, "BOOM");
  auto c = next.commit();
  const SharedFrame updated = update(before, c.changes, c.snapshot);
  ASSERT_TRUE(updated);
  // Only fitted was edited: one layer counts as changed and drawn, and the other four are reused.
  EXPECT_EQ(updated->counts, (RenderCounts{1, 4, 1}));
  // The untouched layers keep the very node objects of the earlier frame, compared by pointer.
  for (const EntityId& id : {p.cleanup, p.left, p.right})
    EXPECT_EQ(updated->layer_of(id)->node, before->layer_of(id)->node);
}

// The walk after a commit against a fresh walk of the edited snapshot, for every edit: the surfaces are
// equal, and text layers the edit left alone were taken over (so that the comparison means something).
TEST_F(RendererReuseTest, RewalkedSurfaceEqualsFreshSurface) {
  // What the walk may take over also depends on this family list, as the second half of each
  // iteration shows.
  const std::vector<std::string> families = fonts::default_family_list();
  for (const Edit& edit : edits()) {
    SCOPED_TRACE(edit.name);
    Page p(store);
    SurfaceRecord record;
    // The first walk fills record, which the reuse below reads. Its three text entries are the
    // English texts left, right and fitted.
    auto first = render_page_surface_recorded(families, *p.snap, p.page, "en", record);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(record.texts.size(), 3u);
    SceneBuilder next(store, p.snap);
    edit.apply(next, p);
    auto c = next.commit();
    // The commit's changes, resolved against the edited snapshot; the walk uses this set to tell
    // which earlier text layers may be taken over.
    auto changes = ChangeSet::from_changes(*c.snapshot, c.changes);
    ASSERT_TRUE(changes);
    // Holds raw pointers to first, record and changes, so those locals must outlive every walk
    // that receives &reuse.
    const SurfaceReuse reuse{&*first, &record, &*changes};
    SurfaceRecord again;
    std::size_t reused = 0;
    // reused receives the number of text layers taken from the earlier walk.
    auto rewalked = render_page_surface_recorded(families, *c.snapshot, p.page, "en", again, &reuse, &reused);
    ASSERT_TRUE(rewalked) << rewalked.error().message();
    // A walk with no reuse and no record, used as the reference for the equality check.
    auto walked = render_page_surface(families, *c.snapshot, p.page, "en");
    ASSERT_TRUE(walked);
    expect_same_surface(*rewalked, *walked);
    // Only some edits pin the count. Changing fitted leaves left and right, giving 2. Hiding
    // cleanup or editing the other page touches no text, giving 3. Opacity on the group touches
    // all three, giving 0. The other edits only need equal surfaces.
    if (edit.name == "text alone in its box") {
      EXPECT_EQ(reused, 2u);
    } else if (edit.name == "cleanup hidden" || edit.name == "other page") {
      EXPECT_EQ(reused, 3u);
    } else if (edit.name == "group half opaque") {
      EXPECT_EQ(reused, 0u);
    }

    // Other families or another language: nothing is taken over.
    std::vector<std::string> others = families;
    // The same list with a new first family.
    others.insert(others.begin(), "Some Other Family");
    // Preset to 99, so a walk that never wrote the counter fails the check for zero.
    reused = 99;
    SurfaceRecord unused;
    auto other_families = render_page_surface_recorded(others, *c.snapshot, p.page, "en", unused, &reuse, &reused);
    ASSERT_TRUE(other_families);
    EXPECT_EQ(reused, 0u);
    expect_same_surface(*other_families, *render_page_surface(others, *c.snapshot, p.page, "en"));
    reused = 99;
    // Same families in French: the recorded English texts must not stand in for the French
    // group's.
    auto french = render_page_surface_recorded(families, *c.snapshot, p.page, "fr", unused, &reuse, &reused);
    ASSERT_TRUE(french);
    EXPECT_EQ(reused, 0u);
    expect_same_surface(*french, *render_page_surface(families, *c.snapshot, p.page, "fr"));
  }
}

// What the renderer remembers of a page keeps neither its scene state nor its blob set (and so not the
// project's storage) alive.
TEST_F(RendererReuseTest, RememberedPagesHoldNoScene) {
  // Weak pointers watch the snapshot's state and blob set without keeping them alive.
  std::weak_ptr<const scene::SceneState> state;
  std::weak_ptr<const scene::BlobSet> blobs;
  {
    Page p(store);
    state = p.snap->shared_state();
    blobs = p.snap->blobs().blobs;
    const SharedFrame frame = render(renderer, p.page, p.snap);
    // The second render reuses all five nodes, so the renderer did remember this page before the
    // scope closes.
    EXPECT_EQ(render(renderer, p.page, p.snap)->counts, (RenderCounts{5, 5, 0}));
  }
  // The page, its snapshot and the frame are gone by here. The state expiring means nothing the
  // renderer kept still owns it.
  EXPECT_TRUE(state.expired());
  EXPECT_TRUE(blobs.expired());
}

// Renders and updates of one page from several threads at once: each result equals a fresh render.
TEST_F(RendererReuseTest, ConcurrentRendersAndUpdates) {
  Page p(store);
  const SharedFrame before = render(renderer, p.page, p.snap);
  SceneBuilder next(store, p.snap);
  next.set_translation(p.fitted, "BOOM");
  auto c = next.commit();
  // Twelve tasks, three per round: a render of the old snapshot, the update to the new one, and a
  // render of the new snapshot. All are created before any is awaited.
  std::vector<runtime::Task<RendererResult<SharedFrame>>> tasks;
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(renderer.render(p.page, p.snap, "en"));
    tasks.push_back(renderer.apply_update(before, c.changes, c.snapshot));
    tasks.push_back(renderer.render(p.page, c.snapshot, "en"));
  }
  // Awaits every task and fails with the first error. The check below relies on the results coming
  // back in the order the tasks were pushed.
  auto got = rt.block_on(runtime::join_first_error(std::move(tasks)));
  ASSERT_TRUE(got) << got.error().message();
  const SharedFrame want_before = fresh(p.page, p.snap);
  const SharedFrame want_after = fresh(p.page, c.snapshot);
  // Index i % 3 == 0 is each round's render of the old snapshot; the other two results must equal
  // the edited page.
  for (std::size_t i = 0; i < got->size(); ++i) expect_same_frame(*(*got)[i], i % 3 == 0 ? *want_before : *want_after);
}

}  // namespace
}  // namespace lurafe::render
