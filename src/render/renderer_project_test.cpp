// The renderer on a real project folder: scenes committed through a scene session (blobs written to the
// project's blob folder and read back through the session's storage), the commits' own changes handed to
// `apply_update`, and fonts that a computer family copied in changes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/test_support.h"
#include "fonts/font_set.h"
#include "fonts/installed.h"
#include "render/render_test_support.h"
#include "render/renderer.h"
#include "runtime/join.h"
#include "fonts/names.h"
#include "session/scene_session.h"

namespace lurafe::render {
namespace {

using namespace testing;  // NOLINT
using record::EntityId;
namespace fs = std::filesystem;
namespace rk = scene::relation_kinds;

// A computer's font collection whose families a test adds.
class ComputerFonts final : public fonts::SystemFontSource {
 public:
  // Guards both maps, because the test adds families from its own thread while the font system may
  // call the overrides from render threads.
  std::mutex mu;
  std::map<std::string, std::vector<fonts::SystemFace>, std::less<>> families;
  // Keys are the face paths that a SystemFace names; open_file gives nullptr for a path with no
  // entry.
  std::map<std::string, fonts::FileBytes> files;

  // Names come out in the map's key order, copied under the lock so a concurrent addition cannot
  // disturb the walk.
  std::vector<std::string> family_names() override {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& [name, faces] : families) out.push_back(name);
    return out;
  }
  // A linear scan with fonts::family_names_equal rather than a map lookup, so the match follows
  // that function's rules instead of exact key equality; the faces are returned by copy.
  std::optional<std::vector<fonts::SystemFace>> find_family(std::string_view name) override {
    std::lock_guard lock(mu);
    for (const auto& [n, faces] : families)
      if (fonts::family_names_equal(n, name)) return faces;
    return std::nullopt;
  }
  fonts::FileBytes open_file(const std::string& path) override {
    std::lock_guard lock(mu);
    const auto it = files.find(path);
    return it == files.end() ? nullptr : it->second;
  }
};

// The session's storage reader, counting its reads and the most in flight at once.
struct StorageReads {
  // Wraps the real storage reader, so reads still reach the project's blob folder; the counters
  // only observe them.
  BlobReader inner = storage_blob_reader();
  std::atomic<int> reads{0};
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  std::chrono::milliseconds delay{0};

  // The lambda captures `this`, so this object must outlive the renderer that holds the reader;
  // the fixture declares `reads` before `renderer`, which destroys the renderer first.
  BlobReader reader() {
    return [this](const scene::SceneSnapshot& snap,
                  const record::BlobId& id) -> runtime::Task<Result<Bytes, scene::SceneError>> {
      ++reads;
      // Raises most_in_flight to `now` unless it is already higher: on failure
      // compare_exchange_weak reloads `seen`, and the loop stops once now <= seen or the store
      // succeeds. With now = 3 and seen = 2 it stores 3; with now = 2 and seen = 8 it stores
      // nothing.
      const int now = ++in_flight;
      int seen = most_in_flight.load();
      while (now > seen && !most_in_flight.compare_exchange_weak(seen, now)) {
      }
      // The delay keeps reads of one group overlapping, so most_in_flight shows how many the
      // renderer starts together rather than how fast storage answers.
      if (delay.count() > 0) co_await runtime::sleep_for(delay);
      auto bytes = co_await inner(snap, id);
      // Decremented only after the inner read finishes, so a read stays counted in flight through
      // its whole wait.
      --in_flight;
      co_return bytes;
    };
  }
};

// Member order matters: rt, fonts and reads are initialised before `renderer = make()` runs, and
// that happens at construction, before SetUp opens the project.
struct RendererProject : ::testing::Test {
  runtime::Runtime rt{{.worker_threads = 2}};
  lurafe::test::TempDir dir;
  std::optional<session::SceneSession> project;
  StorageReads reads;
  std::shared_ptr<ComputerFonts> computer = std::make_shared<ComputerFonts>();
  // The font system knows the built-in set plus the test's computer source, so families added to
  // `computer` later can be found and copied in.
  std::shared_ptr<fonts::FontSystem> fonts = [this] {
    auto sys = std::make_shared<fonts::FontSystem>(fonts::built_in_font_set(), std::nullopt, computer);
    sys->install(fonts::built_in_font_set(),
                 std::make_shared<fonts::LockedRegistry>(
                     fonts::FontRegistry::build(fonts::built_in_font_set(), std::nullopt, computer)));
    return sys;
  }();
  Renderer renderer = make();

  // ASSERT here stops the test before any body runs when the project folder cannot be created.
  void SetUp() override {
    auto made = rt.block_on(session::SceneSession::create(dir.path() / "project"));
    ASSERT_TRUE(made) << made.error().message();
    project.emplace(std::move(made).value());
  }
  // Each call gives a renderer with empty caches and an empty load map but the same fonts and
  // counting reader, which is how tests get a fresh renderer.
  Renderer make() {
    auto r = Renderer::create(fonts, rt.executor(), {.read_blob = reads.reader()});
    EXPECT_TRUE(r);
    return std::move(r).value();
  }
  // An edit of the project's current scene.
  SceneBuilder edit() { return SceneBuilder(std::make_shared<BlobStore>(), project->current_snapshot()); }
  // The outcome carries the commit's revision, its changes and the snapshot it made, which is what
  // apply_update needs.
  session::CommitOutcome commit(SceneBuilder& b) {
    auto patch = scene::SceneEdit::finish(std::move(b.edit()));
    EXPECT_TRUE(patch) << patch.error().message();
    auto done = rt.block_on(project->commit(std::move(patch).value()));
    EXPECT_TRUE(done) << done.error().message();
    return std::move(done).value();
  }
  // Always renders against the project's current snapshot in "en"; `with` selects a renderer other
  // than the fixture's.
  RendererResult<SharedFrame> render(const EntityId& page, const Renderer* with = nullptr) {
    return rt.block_on((with ? *with : renderer).render(page, project->current_snapshot(), "en"));
  }
  RendererResult<SharedFrame> update(const SharedFrame& frame, const session::CommitOutcome& c) {
    return rt.block_on(renderer.apply_update(frame, c.changes, c.snapshot));
  }
  // Files sit under a folder named by the digest's first two hex characters: a digest "ab12…" maps
  // to project/blobs/ab/ab12….
  fs::path blob_file(const Bytes& bytes) const {
    const std::string hex = record::BlobId::digest_of(bytes.span()).to_string();
    return dir.path() / "project" / "blobs" / hex.substr(0, 2) / hex;
  }
};

// Its ASSERT only leaves this helper, so callers continue after a null frame.
void expect_valid(const SharedFrame& frame) {
  ASSERT_TRUE(frame);
  auto checked = raster::validate_prepared_frame(*frame->prepared);
  EXPECT_TRUE(checked) << (checked ? "" : checked.error().to_string());
}

TEST_F(RendererProject, StoredImagesAreReadInGroupsOnceEach) {
  SceneBuilder b = edit();
  const EntityId page = b.page(64, 64, png(64, 64));
  for (int i = 0; i < 9; ++i) b.raster(page, png(64, 64, static_cast<std::uint8_t>(i)));
  const EntityId shared = b.page(32, 32, png(32, 32, 7));
  b.raster(shared, png(32, 32, 7));  // the page's own picture again
  commit(b);
  // Confirms the commit put the raster blobs where blob_file expects before reads are counted.
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(fs::exists(blob_file(png(64, 64, static_cast<std::uint8_t>(i)))));

  // Ten blobs: a group of 8 read at once, then one of 2.
  reads.delay = std::chrono::milliseconds(30);
  auto frame = render(page);
  ASSERT_TRUE(frame) << frame.error().message();
  // The page's picture plus its nine rasters give ten reads, and eight in flight at most shows the
  // reads start in groups.
  EXPECT_EQ(reads.reads.load(), 10);
  EXPECT_EQ(reads.most_in_flight.load(), 8);
  expect_valid(*frame);

  // One blob shown by two layers, rendered twice at once by a fresh renderer: one read, two passes.
  Renderer fresh = make();
  // Only the read count is reset; most_in_flight keeps the earlier peak and is not checked again.
  reads.reads = 0;
  auto both = [&]() -> runtime::Task<RendererResult<std::vector<SharedFrame>>> {
    std::vector<runtime::Task<RendererResult<SharedFrame>>> tasks;
    tasks.push_back(fresh.render(shared, project->current_snapshot(), "en"));
    tasks.push_back(fresh.render(shared, project->current_snapshot(), "en"));
    co_return co_await runtime::join_first_error(std::move(tasks));
  };
  auto frames = rt.block_on(both());
  ASSERT_TRUE(frames) << frames.error().message();
  EXPECT_EQ(reads.reads.load(), 1);
  // Once both renders finish, the map of loads in flight is empty again.
  EXPECT_EQ(fresh.load_cells().size(), 0u);
  ASSERT_EQ(frames->size(), 2u);
  EXPECT_NE((*frames)[0].get(), (*frames)[1].get());
  for (const SharedFrame& f : *frames) {
    expect_valid(f);
    EXPECT_EQ(f->layers->size(), 2u);
    // Two layers show the same blob, so the prepared frame carries it once.
    EXPECT_EQ(f->prepared->resources.size(), 1u);
  }
}

TEST_F(RendererProject, MissingAndUndecodableBlobs) {
  SceneBuilder b = edit();
  const Bytes picture = png(20, 20, 3);
  const EntityId page = b.page(20, 20, picture);
  const Bytes junk = Bytes::copy_of(std::string_view("no image here"));
  // This page has no picture of its own; its only blob is the undecodable asset.
  const EntityId junk_page = b.page(20, 20);
  b.asset(junk_page, junk);
  commit(b);

  auto bad = render(junk_page);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), RendererError::Kind::Image);
  EXPECT_EQ(bad.error().message(),
            "failed to decode image blob " + record::BlobId::digest_of(junk.span()).to_string());

  // The project's blob file gone: the storage's failure, as a scene error; the pass keeps no node.
  ASSERT_TRUE(fs::remove(blob_file(picture)));
  auto missing = render(page);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), RendererError::Kind::Scene);
  // A failed pass leaves neither nodes nor images in the caches.
  EXPECT_EQ(renderer.cache_stats().node_entries, 0u);
  EXPECT_EQ(renderer.cache_stats().image_entries, 0u);
}

TEST_F(RendererProject, CommitsCarryTheShownFrame) {
  SceneBuilder b = edit();
  const EntityId page = b.page(600, 400, png(600, 400));
  const EntityId cleanup = b.raster(page, png(600, 400, 250));
  const EntityId group = b.text_group(page, "en");
  const EntityId text_region = b.region(page, scene::region_kinds::kText, rect(400, 250, 150, 100));
  const EntityId bubble = b.bubble(page, rect(50, 50, 300, 150));
  const EntityId fitted = b.text_layer(group, b.line(page), {.text = "BANG"});
  const EntityId flowed = b.text_layer(group, b.line(page), {.text = "Where did you go?"});
  b.relate(rk::kFitsTo, fitted, text_region);
  b.relate(rk::kFlowsIn, flowed, bubble);
  const EntityId other_page = b.page(100, 100, png(100, 100));
  const EntityId other_group = b.text_group(other_page, "en");
  const EntityId other_layer =
      b.text_layer(other_group, b.line(other_page), {.text = "Elsewhere", .geometry = rect(10, 10, 80, 40)});
  commit(b);
  auto first = render(page);
  ASSERT_TRUE(first) << first.error().message();
  const SharedFrame frame = *first;
  EXPECT_EQ(frame->layers->size(), 4u);
  const std::uint64_t rev = project->revision().value();
  EXPECT_EQ(frame->revision, rev);

  // A change on another page: the same layers at the new revision.
  SceneBuilder elsewhere = edit();
  elsewhere.set_translation(other_layer, "Moved on");
  const session::CommitOutcome moved = commit(elsewhere);
  EXPECT_EQ(moved.revision.value(), rev + 1);
  // The edit touches another page, so the layer list is the same shared object, only the revision
  // and the prepared serial move to rev + 1.
  auto restamped = update(frame, moved);
  ASSERT_TRUE(restamped) << restamped.error().message();
  EXPECT_EQ((*restamped)->layers, frame->layers);
  EXPECT_EQ((*restamped)->revision, rev + 1);
  EXPECT_EQ((*restamped)->prepared->serial, rev + 1);
  EXPECT_EQ((*restamped)->counts, (RenderCounts{0, 4, 0}));
  expect_valid(*restamped);

  // The frame at the change's end with no change (the revision it already shows): the very frame.
  scene::SceneChanges none;
  none.from_revision = none.to_revision = moved.revision;
  auto same = rt.block_on(renderer.apply_update(*restamped, none, moved.snapshot));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->get(), restamped->get());

  // One changed translation: that layer alone is drawn again, nothing read.
  SceneBuilder shout = edit();
  shout.set_translation(fitted, "BOOM");
  const session::CommitOutcome changed = commit(shout);
  const int before = reads.reads.load();
  // Only the fitted layer's text changed; the other layers keep their node objects and no blob is
  // read again.
  auto updated = update(*restamped, changed);
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ((*updated)->counts, (RenderCounts{1, 3, 1}));
  EXPECT_EQ(std::get<TextDescriptor>((*updated)->layer_of(fitted)->content).text, "BOOM");
  EXPECT_EQ((*updated)->layer_of(cleanup)->node, frame->layer_of(cleanup)->node);
  EXPECT_EQ((*updated)->layer_of(flowed)->node, frame->layer_of(flowed)->node);
  EXPECT_EQ(reads.reads.load(), before);
  expect_valid(*updated);

  // Not contiguous: the first frame (two commits behind), and a commit's changes against an older
  // snapshot.
  auto behind = update(frame, changed);
  ASSERT_FALSE(behind);
  EXPECT_EQ(behind.error().message(),
            fmt::format("invalid renderer input: renderer update is not contiguous: frame {}, change {} -> {}, snapshot {}",
                        rev, rev + 1, rev + 2, rev + 2));
  // The frame and the changes line up, but the snapshot is the older one at rev + 1, so this is
  // refused as invalid input too.
  auto stale = rt.block_on(renderer.apply_update(*restamped, changed.changes, moved.snapshot));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind(), RendererError::Kind::InvalidInput);
}

TEST_F(RendererProject, AFamilyCopiedInDrawsTheLetteringAgain) {
  SceneBuilder b = edit();
  const EntityId page = b.page(400, 200, png(400, 200));
  const EntityId group = b.text_group(page, "en");
  scene::Typography typography;
  typography.origin = scene::Origin::user();
  typography.preferred_font = "DejaVu Sans";
  const EntityId layer = b.text_layer(group, b.line(page),
                                      {.text = "Hello there", .geometry = rect(20, 20, 360, 160), .typography = typography});
  commit(b);
  auto first = render(page);
  ASSERT_TRUE(first) << first.error().message();
  const auto& drawn = std::get<TextDescriptor>((*first)->layer_of(layer)->content);
  ASSERT_FALSE(drawn.face_names.empty());
  // DejaVu Sans is not on the computer yet, so the first face drawn is a fallback.
  EXPECT_NE(drawn.face_names.front(), "DejaVuSans");  // not on the computer yet: fallback faces

  // Unchanged fonts: the node is reused.
  auto again = render(page);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->counts, (RenderCounts{2, 2, 0}));

  // The family arrives on the computer and is copied in: the lettering is drawn again with it.
  {
    // Written under the source's own lock, because the font system reads these maps through the
    // overrides.
    std::lock_guard lock(computer->mu);
    // Reads the font from the system's font folder, so this test needs that file present.
    computer->files["dejavu"] = std::make_shared<const std::vector<std::uint8_t>>(
        lurafe::test::read_all("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    computer->families["DejaVu Sans"] = {fonts::SystemFace{"dejavu", 0, 400, fonts::InstalledStyle::Normal}};
  }
  // Asking for the family makes the font system copy it in, which raises its change count.
  const std::uint64_t count = fonts->change_count();
  EXPECT_TRUE(fonts->has_family("DejaVu Sans"));
  EXPECT_GT(fonts->change_count(), count);
  auto after = render(page);
  ASSERT_TRUE(after) << after.error().message();
  // The counts differ from the earlier repeat render because the font change forces the lettering
  // layer to be drawn again.
  EXPECT_EQ((*after)->counts, (RenderCounts{2, 1, 1}));
  const auto& redrawn = std::get<TextDescriptor>((*after)->layer_of(layer)->content);
  ASSERT_FALSE(redrawn.face_names.empty());
  EXPECT_EQ(redrawn.face_names.front(), "DejaVuSans");
  expect_valid(*after);
}

}  // namespace
}  // namespace lurafe::render
