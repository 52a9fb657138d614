// The canvas commands on a real project folder: every refusal in check order with nothing changed,
// strokes stored as PNGs that Pillow decodes to the pixels of the NumPy brush reference, each gesture
// and line edit undone in one step (the re-lettering job's commits included, on fake stages), the
// line edits' edge cases, and the priced commands against the local stand-in service.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <thread>

#include "app/commands/canvas_edits.h"
#include "app/commands/command_test_support.h"
#include "app/commands/editing.h"
#include "app/commands/lifecycle.h"
#include "base/test_support.h"
#include "cloud/clock.h"
#include "cloud/context.h"
#include "cloud/standin_support.h"
#include "codec/codec.h"
#include "codec/png.h"
#include "pipeline/run.h"
#include "pipeline/test_support.h"
#include "scene/components/app_writers.h"
#include "scene/components/component_ops.h"
#include "scene/kinds.h"
#include "scene/test_support.h"
#include "session/scene_session.h"
#include "storage/blob_view.h"

namespace lurafe::app::commands {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using record::EntityId;
using scene::SceneEdit;
using scene::SiblingPosition;

// Variadic so that an expression holding commas, such as a braced initializer or template
// arguments, reaches ASSERT_TRUE as one argument. Inside a lambda a failure returns only from that
// lambda, so the enclosing test goes on.
#define OK(...) ASSERT_TRUE((__VA_ARGS__).has_value())

// The channel number the fixture registers as the job channel.
constexpr std::uint32_t kJobChannel = 2;

// Turns a scene state into comparable text. Every "stamp <digits>" in the render becomes plain
// "stamp", so that "stamp 17" and "stamp 18" compare equal. Before-and-after and undo/redo checks
// then compare content and not stamp numbers.
std::string content_of(const scene::SceneState& state) {
  // Static, so the pattern is compiled once for all calls.
  static const std::regex stamps("stamp [0-9]+");
  return std::regex_replace(scene::testing::render(state), stamps, "stamp");
}

// Dereferences the encoder's result without a check. A failed encode is not expected for the small
// images these tests build.
Bytes png_of(const codec::Rgb8& image) { return Bytes::from_vector(*codec::encode_png(image)); }
// A single-channel image of w × h, every sample set to `fill` (0 by default). Text masks are built
// from it, and so are the mismatched masks and text-free rasters of some tests.
Bytes grey_png(std::uint32_t w, std::uint32_t h, std::uint8_t fill = 0) {
  return Bytes::from_vector(*codec::encode_png(codec::Gray8(w, h, fill)));
}

// An axis-aligned rectangle given by its corner, width and height. For example, box(2, 2, 16, 12)
// covers x 2–18 and y 2–14.
scene::Geometry box(double x, double y, double w, double h) { return scene::Geometry::rectangle(x, y, w, h); }
// A generation that names only the producer and leaves the other two fields empty. `generated`
// passes it to `edit_generated`.
scene::Generation producer(scene::ProducerId id) { return scene::Generation{std::move(id), std::nullopt, std::nullopt}; }

// Page 1 (40 × 30, with its artwork) holds a bubble the pipeline found, a line read from it with a
// translation, a typed line without translation and a line from a box the reader drew; its script
// left two lines not placed and an order to check. Page 2 holds one typed line; page 3 is bare.
struct Page1 {
  // The project's three pages in hierarchy order, filled in by `open_page1`.
  EntityId p1, p2, p3;
  // Suffix `_c` is a text content and `_l` its layer. `group` is the parent that
  // `write_text_layers` gave `typed_l`, so tests use it as an entity that is not a layer.
  // `box_region` is the region that `box_c` was recognized from.
  EntityId bubble, read_c, read_l, typed_c, typed_l, box_region, box_c, box_l, group, p2_c, p2_l;
};

// Each test gets a fresh fixture, so entity ids, undo steps and the job channel start clean.
// `stages` records the pipeline stage bodies that jobs run.
struct CanvasTest : testing::CommandTest {
  pipeline::testing::Stages stages;
  // Empty until `open_page1` runs. Row lambdas therefore read it through the fixture at call time
  // and not at construction.
  Page1 r;

  // Removes any installed context first, so a context left by another test cannot satisfy the "not
  // set up" checks. Without a pipeline, job starts fail, as PricedWithoutPipeline relies on. The
  // open Initialization gate lets commands proceed at once.
  explicit CanvasTest(bool with_pipeline = true) {
    cloud::LurafeContext::uninstall_for_tests();
    register_editing_commands(table);
    register_lifecycle_commands(table);
    register_canvas_gesture_commands(table);
    register_canvas_line_commands(table);
    register_canvas_priced_commands(table);
    if (with_pipeline) states.manage(std::make_shared<pipeline::Pipeline>(nullptr, stages.table()));
    states.manage(std::make_shared<Initialization>());
    app.state<Initialization>().gate.open();
    app.state<JobChannel>().set(shell::Channel(hub, kJobChannel));
  }
  // Waits for running jobs before uninstalling the context, so that no job still in flight finds
  // its context removed.
  ~CanvasTest() override {
    wait_idle();
    cloud::LurafeContext::uninstall_for_tests();
  }

  // Opens a three-page project and builds the page layout that the Page1 comment describes. It
  // ends by asserting that no undo step was recorded, so every later count of steps starts at
  // zero.
  void open_page1() {
    open_project(3);
    const std::vector<EntityId> order = pages();
    r.p1 = order[0];
    r.p2 = order[1];
    r.p3 = order[2];
    // The reader's own edits: page size and artwork, the unplaced lines and check-order mark, the
    // typed line, the drawn box with its line, and page 2's line.
    edit_project([&](SceneEdit& e) {
      OK(e.set_page(r.p1, scene::Page{"1", 40, 30}));
      OK(e.add_asset(r.p1, "source", "image/png", scene::AssetMetadata{40u, 30u, {}}, png_of(codec::Rgb8(40, 30, 200))));
      // Two unplaced lines, "one" and "two", the second flagged true. The placing tests consume
      // them in index order.
      OK(scene::app::write_page_not_placed(e, r.p1, scene::NotPlaced{{{"one", false}, {"two", true}}}));
      OK(scene::write_page_check_order(e, r.p1, scene::CheckOrder{4, 3}));
      r.typed_c = *e.write_text_content(r.p1, SiblingPosition::end());
      r.typed_l = *e.write_text_layers(r.p1, scene::LanguageTag{"en"}, SiblingPosition::end(), r.typed_c, {});
      // `write_text_layers` nests the layer in a group. The group is taken from its parent so the
      // refusals can aim at an entity that is not a layer.
      r.group = *e.working().parent_of(r.typed_l)->parent;
      // The region carries label "text". AddingALine later looks for this label to find the
      // regions it created.
      r.box_region = *scene::app::create_text_region(e, r.p1, SiblingPosition::end(), box(20, 2, 10, 6), std::string("text"));
      r.box_c = *e.write_text_content(r.p1, SiblingPosition::end());
      // This relation gives `box_l` a region: `read_line` on `box_l` passes the region check,
      // while `typed_l`, which lacks one, is refused with "has no region".
      OK(e.create_relation(scene::relation_kinds::kRecognizedFrom, r.box_c, r.box_region));
      r.box_l = *e.write_text_layers(r.p1, scene::LanguageTag{"en"}, SiblingPosition::end(), r.box_c, {});
      r.p2_c = *e.write_text_content(r.p2, SiblingPosition::end());
      r.p2_l = *e.write_text_layers(r.p2, scene::LanguageTag{"en"}, SiblingPosition::end(), r.p2_c, {});
    });
    // What the pipeline found and read.
    generated(scene::producers::ocr(), [&](SceneEdit& g) {
      // Committed through `generated` under the OCR producer, so these entities carry a generated
      // origin and not the reader's. This is the distinction behind "a line read from the page is
      // not deleted".
      r.bubble = *g.create_entity(r.p1, SiblingPosition::end());
      OK(scene::app::write_geometry(g, r.bubble, box(2, 2, 16, 12)));
      OK(scene::app::write_analysis_region(g, r.bubble, scene::Region{{}, scene::region_kinds::bubble(), std::nullopt}));
      r.read_c = *g.write_text_content(r.p1, SiblingPosition::end());
      // Only the read line has a source text. `translate_line` therefore accepts `read_l` and
      // refuses `typed_l` with "no source text".
      OK(scene::app::write_text_source(g, r.read_c, scene::TextRecord{"やあ", {}, scene::LanguageTag{"ja"}}));
      OK(g.create_relation(scene::relation_kinds::kRecognizedFrom, r.read_c, r.bubble));
      r.read_l = *g.write_text_layers(r.p1, scene::LanguageTag{"en"}, SiblingPosition::end(), r.read_c, {});
      OK(scene::app::write_text_translation(g, r.read_l, scene::TextRecord{"HI", {}, scene::LanguageTag{"en"}}));
    });
    // Neither `edit_project` nor `generated` leaves an undo step, so each test's counts measure
    // only the commands it calls.
    ASSERT_EQ(undo_steps(), 0u);
  }

  // Applies `f` to a producer-stamped edit of the current snapshot and commits it as pipeline
  // output, blocking until the commit ends.
  template <class F>
  void generated(scene::ProducerId who, F f) {
    // The lambda captures nothing. The project, producer and callable are parameters, so the
    // coroutine frame holds its own copies for as long as it is suspended.
    auto run = [](CurrentProject* current, scene::ProducerId who, F f) -> runtime::Task<void> {
      // The project slot lock is held across the edit and the commit, so no command can change the
      // snapshot between them.
      auto guard = co_await current->slot.lock();
      SceneEdit e = (**guard).session.current_snapshot()->edit_generated(producer(who));
      f(e);
      auto patch = SceneEdit::finish(std::move(e));
      // EXPECT and not ASSERT: ASSERT expands to a plain `return`, which a coroutine cannot
      // contain.
      EXPECT_TRUE(patch) << patch.error().to_error().to_string();
      EXPECT_TRUE(co_await (**guard).commit_patch(std::move(patch).value()));
    };
    // block_on drives the coroutine to completion before `generated` returns.
    rt.block_on(run(&app.state<CurrentProject>(), std::move(who), std::move(f)));
  }

  // Stores an all-zero text mask the size of the page. The tests treat a page that holds a text
  // mask as cleaned, and line edits on it start a re-lettering job.
  void give_text_mask(const EntityId& page, std::uint32_t w = 40, std::uint32_t h = 30) {
    edit_project([&](SceneEdit& e) { OK(e.add_asset(page, "text-mask", "image/png", scene::AssetMetadata{w, h, {}}, grey_png(w, h))); });
  }

  // Polls every 5 ms, for at most 30 seconds, until no job is registered with Processing.
  void wait_idle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!app.state<Processing>().is_idle() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A job still running after the deadline fails the test here instead of leaking into the
    // destructor or the next check.
    ASSERT_TRUE(app.state<Processing>().is_idle()) << "the job did not end";
    // The job's end records its undo step under the lock right before it unregisters.
    (void)revision();
  }

  std::string id(const EntityId& e) { return e.to_string(); }
  std::string content() { return content_of(snapshot()->state()); }
  bool holds(const EntityId& e) { return snapshot()->state().contains_entity(e); }
  // Counts the messages pushed so far on the canvas channel. Tests compare counts before and after
  // a command to see whether the canvas was told.
  std::size_t canvas_pushes() { return hub->on(testing::kCanvasChannel).size(); }
  std::vector<EntityId> children(const EntityId& e) { return *snapshot()->children(e); }
  std::vector<std::string> bodies() { return stages.bodies(); }
  // The page label that the recording sink puts in stage bodies, so an expected body reads "<num>
  // inpainting".
  static std::string num(const EntityId& page) { return pipeline::testing::RecordingSink::page(page); }

  // Reads a blob through the current snapshot's storage. On failure it records a failed EXPECT and
  // returns empty bytes, so callers go on and fail on content.
  Bytes blob(const record::BlobId& id) {
    const session::SnapshotPtr s = snapshot();
    auto read = storage::read_blob(session::storage_blobs(*s).view, id);
    auto bytes = rt.block_on(std::move(read));
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : Bytes();
  }
  // The project's files (not the lock) and their bytes.
  std::string files() {
    // Concatenates each regular file's path and bytes under the project folder. Equal strings
    // before and after a command show that it wrote nothing to disk.
    const fs::path folder = with_project([](OpenProject& p) { return p.folder(); });
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      // The lock file is left out of the comparison; only the project's own files count.
      if (!e.is_regular_file() || e.path().filename() == "project.lock") continue;
      std::ifstream in(e.path(), std::ios::binary);
      out += e.path().string() + "\n" + std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
    }
    return out;
  }
};

// ---- refusals -----------------------------------------------------------------------------------------

struct Refusal {
  // The command name, looked up in the table by `answer`.
  std::string name;
  // Built from the fixture when called, so revision-relative arguments use the revision current at
  // the time of the call.
  std::function<json(CanvasTest&)> args;
  std::string reply;  // ending in "*": a prefix
  // Applied just before the call and undone after it.
  int setup = 0;       // kBusy: a job runs; kNoActive: no page is shown
};
// kBusy registers a fake job so that Processing is not idle. kNoActive clears the project's active
// page.
constexpr int kBusy = 1, kNoActive = 2;

// Example: want "canvas edit expected revision *" accepts any reply that starts with "canvas edit
// expected revision ". A want without a trailing star must match exactly, and an empty want is
// compared exactly.
void expect_reply(const std::string& got, const std::string& want, const std::string& where) {
  if (!want.empty() && want.back() == '*')
    EXPECT_TRUE(got.starts_with(want.substr(0, want.size() - 1))) << where << ": " << got;
  else
    EXPECT_EQ(got, want) << where;
}

// Each command is tried with arguments that fail one check at a time. The order of rows for a
// command shows which check runs first, and every row is followed by proof that revision, undo
// steps and files are unchanged.
TEST_F(CanvasTest, RefusalsInCheckOrderChangeNothing) {
  const std::string busy = std::string(kAnotherProcessRunning), none = std::string(kNoProjectOpen);
  // A well-formed entity id that no entity in the project has.
  const std::string nobody = "0190a3f0-0000-7000-8000-00000000beef";
  const std::string not_held = "entity " + nobody + " is not part of the project hierarchy";
  // With no project open: the checks before the open check, then the open check itself.
  const std::vector<std::pair<std::string, json>> closed = {
      {"commit_paint", {{"expectedRevision", 7}, {"points", json::array()}, {"brush", {{"diameter", 0}, {"color", {0, 0, 0, 0}}}}}},
      {"add_text_box", {{"frame", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}, {"angle_degrees", 0}}}}},
      {"clear_translations", {{"page", nobody}, {"layers", {nobody}}}},
      {"add_line", {{"page", nobody}, {"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}, {"agree", 1}}},
      {"order_is_right", {{"page", nobody}}},
      {"retranslate_page", {{"page", nobody}}},
      {"read_line", {{"layer", nobody}, {"agree", 1}}},
      {"agree_page", {{"page", nobody}, {"credits", 1}}},
      {"translate_line", {{"layer", nobody}, {"agree", 1}}},
      {"retouch_page", {{"page", nobody}, {"blocks", {nobody}}}},
  };
  // With no project open, each command answers kNoProjectOpen, even with zero diameters, zero
  // sizes or unknown ids. The open check therefore runs before those value checks.
  for (const auto& [name, args] : closed) EXPECT_EQ(answer(name, args.dump()), none) << name;
  // These two replies come with no project open, so an empty page list or block list is refused
  // before the open check.
  EXPECT_EQ(answer("translate_pages", json{{"pages", json::array()}}.dump()), "no page to translate");
  EXPECT_EQ(answer("retouch_page", json{{"page", nobody}, {"blocks", json::array()}}.dump()),
            "no block was chosen; there is nothing to retouch");

  open_page1();
  // A brush with colour 1, 2, 3, 255 and the given diameter. Only the diameter varies between
  // rows.
  const auto brush = [](double d) { return json{{"diameter", d}, {"color", {1, 2, 3, 255}}}; };
  const int busy_job = kBusy, no_active = kNoActive;
  // The message for an entity that exists but is not text layout; `bubble` is the usual example.
  const auto text = [](const EntityId& e) { return "invalid project: entity " + e.to_string() + " is not text layout"; };
  // Rows sharing a command are in check order. Busy rows pass ids that later checks would refuse,
  // so the busy check comes first. commit_paint with revision+1 and no active page names the
  // revision, so the revision check precedes the active-page check. A "not set up" reply means
  // every earlier check passed.
  const std::vector<Refusal> rows = {
      {"commit_paint", [&](CanvasTest&) { return json{{"expectedRevision", -1}}; }, "invalid args `expectedRevision` for command `commit_paint`: *"},
      {"commit_paint", [&](CanvasTest& t) { return json{{"expectedRevision", t.revision() + 1}, {"points", json::array()}, {"brush", brush(0)}}; },
       "canvas edit expected revision *", no_active},
      {"commit_paint", [&](CanvasTest& t) { return json{{"expectedRevision", t.revision()}, {"points", json::array()}, {"brush", brush(0)}}; },
       "the project has no active page", no_active},
      {"commit_paint", [&](CanvasTest& t) { return json{{"expectedRevision", t.revision()}, {"points", json::array()}, {"brush", brush(4)}}; },
       "a raster stroke requires a positive diameter and at least one point"},
      {"commit_paint", [&](CanvasTest& t) { return json{{"expectedRevision", t.revision()}, {"points", {{1, 1}}}, {"brush", brush(-1)}}; },
       "a raster stroke requires a positive diameter and at least one point"},
      {"commit_paint", [&](CanvasTest& t) { return json{{"expectedRevision", t.revision()}, {"layer", nobody}, {"points", {{1, 1}}}, {"brush", brush(4)}}; },
       not_held},
      {"commit_paint", [&](CanvasTest& t) { return json{{"expectedRevision", t.revision()}, {"layer", t.id(t.r.typed_l)}, {"points", {{1, 1}}}, {"brush", brush(4)}}; },
       "the raster target must be a layer on the active page"},
      {"commit_paint", [&](CanvasTest& t) { return json{{"expectedRevision", t.revision()}, {"layer", t.id(t.r.group)}, {"points", {{1, 1}}}, {"brush", brush(4)}}; },
       "the raster target must be a layer on the active page"},
      {"commit_erase", [&](CanvasTest& t) { return json{{"expectedRevision", t.revision()}, {"points", {{1, 1}}}, {"diameter", 3}}; },
       "invalid args `layer` for command `commit_erase`: *"},
      {"add_text_box", [&](CanvasTest&) { return json{{"frame", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 5}, {"angle_degrees", 0}}}}; },
       "the project has no active page", no_active},
      {"add_text_box", [&](CanvasTest&) { return json{{"frame", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 5}, {"angle_degrees", 0}}}}; },
       "frame must contain finite coordinates and positive dimensions"},
      {"add_text_box", [&](CanvasTest&) { return json{{"frame", "x"}}; }, "invalid args `frame` for command `add_text_box`: *"},
      {"clear_translations", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"layers", {nobody}}}; }, busy, busy_job},
      {"clear_translations", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"layers", {t.id(t.r.read_l), nobody}}}; }, not_held},
      {"set_lines_used", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"layers", json::array()}, {"used", true}}; }, busy, busy_job},
      {"set_lines_used", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"layers", {nobody}}, {"used", true}}; }, not_held},
      {"set_lines_used", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"layers", json::array()}}; }, "invalid args `used` for command `set_lines_used`: *"},
      {"delete_lines", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"layers", {t.id(t.r.read_l)}}}; }, busy, busy_job},
      {"delete_lines", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"layers", {t.id(t.r.bubble), t.id(t.r.read_l)}}}; },
       "a line read from the page is not deleted: clear its translation or turn it off"},
      {"delete_lines", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"layers", {t.id(t.r.typed_l), t.id(t.r.bubble)}}}; }, text(r.bubble)},
      {"swap_lines", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"a", nobody}, {"b", nobody}}; }, busy, busy_job},
      {"swap_lines", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"a", t.id(t.r.read_l)}, {"b", nobody}}; }, not_held},
      {"swap_lines", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"a", t.id(t.r.read_l)}, {"b", t.id(t.r.bubble)}}; }, text(r.bubble)},
      {"place_line", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"index", 0}, {"layer", nobody}}; }, busy, busy_job},
      {"place_line", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p2)}, {"index", 0}, {"layer", nobody}}; }, "the page has no lines to place"},
      {"place_line", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"index", 2}, {"layer", nobody}}; }, "no such line to place"},
      {"place_line", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"index", 0}, {"layer", t.id(t.r.bubble)}}; }, text(r.bubble)},
      {"place_line", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"index", -1}, {"layer", nobody}}; }, "invalid args `index` for command `place_line`: *"},
      {"add_line", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}, {"agree", 1}}; }, busy, busy_job},
      {"add_line", [&](CanvasTest& t) { return json{{"page", t.id(t.r.typed_l)}, {"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}, {"agree", 1}}; },
       "entity " + id(r.typed_l) + " is not part of the project hierarchy"},
      {"add_line", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"x", -20}, {"y", 0}, {"width", 10}, {"height", 10}, {"agree", 1}}; },
       "the box is outside the page"},
      {"add_line", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"x", 39.5}, {"y", 0}, {"width", 10}, {"height", 10}, {"agree", 1}}; },
       "the box is outside the page"},
      {"add_line", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"x", 5}, {"y", 5}, {"width", -3}, {"height", 10}, {"agree", 1}}; },
       "the box is outside the page"},
      {"add_line", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"x", 5}, {"y", 5}, {"width", 3}, {"height", 10}}; },
       "invalid args `agree` for command `add_line`: *"},
      {"order_is_right", [&](CanvasTest&) { return json{{"page", nobody}}; }, not_held},
      {"translate_pages", [&](CanvasTest&) { return json{{"pages", json::array()}}; }, busy, busy_job},
      {"translate_pages", [&](CanvasTest&) { return json{{"pages", json::array()}, {"agree", "x"}}; }, "invalid args `agree` for command `translate_pages`: *"},
      {"retranslate_page", [&](CanvasTest&) { return json{{"page", nobody}}; }, busy, busy_job},
      {"retranslate_page", [&](CanvasTest& t) { return json{{"page", t.id(t.r.read_l)}}; }, "entity " + id(r.read_l) + " is not part of the project hierarchy"},
      {"retouch_page", [&](CanvasTest&) { return json{{"page", nobody}, {"blocks", json::array()}}; }, busy, busy_job},
      {"retouch_page", [&](CanvasTest&) { return json{{"page", nobody}, {"blocks", {nobody}}}; }, "page " + nobody + " is not in the project"},
      {"read_line", [&](CanvasTest&) { return json{{"layer", nobody}, {"agree", 1}}; }, busy, busy_job},
      {"read_line", [&](CanvasTest&) { return json{{"layer", nobody}, {"agree", 1}}; }, not_held},
      {"read_line", [&](CanvasTest& t) { return json{{"layer", t.id(t.r.p1)}, {"agree", 1}}; }, "line " + id(r.p1) + " is not on a page"},
      {"read_line", [&](CanvasTest& t) { return json{{"layer", t.id(t.r.bubble)}, {"agree", 1}}; }, text(r.bubble)},
      {"read_line", [&](CanvasTest& t) { return json{{"layer", t.id(t.r.typed_l)}, {"agree", 1}}; }, "text " + id(r.typed_l) + " has no region"},
      {"read_line", [&](CanvasTest& t) { return json{{"layer", t.id(t.r.box_l)}, {"agree", 1}}; }, "Lurafe is not set up (no context installed)"},
      {"agree_page", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"credits", 1}}; }, busy, busy_job},
      {"agree_page", [&](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"credits", 1}}; }, "Lurafe is not set up (no context installed)"},
      {"translate_line", [&](CanvasTest& t) { return json{{"layer", t.id(t.r.p1)}, {"agree", 1}}; }, "line " + id(r.p1) + " is not on a page"},
      {"translate_line", [&](CanvasTest& t) { return json{{"layer", t.id(t.r.typed_l)}, {"agree", 1}}; }, "this line has no source text to translate"},
      {"translate_line", [&](CanvasTest& t) { return json{{"layer", t.id(t.r.read_l)}, {"agree", 1}}; }, "Lurafe is not set up (no context installed)"},
  };
  // Each row runs against the state that open_page1 left, because the setup below is undone at the
  // end of the iteration.
  for (const Refusal& row : rows) {
    // Truncated to 90 characters so failure messages stay short. Built before the setup is
    // applied.
    const std::string where = row.name + " " + row.args(*this).dump().substr(0, 90);
    const std::uint64_t at = revision();
    const std::size_t steps = undo_steps();
    const std::string saved = files();
    // Saved so the page can be restored after a kNoActive row, or after any row that changed it.
    const std::optional<EntityId> active = with_project([](OpenProject& p) { return p.active_page; });
    std::optional<JobId> job;
    // Makes the project look busy to commands that check for a running job.
    if (row.setup == kBusy) job = testing::register_fake_job(app.state<Processing>());
    // Returns 0 only because with_project needs the callable to give a value.
    if (row.setup == kNoActive) with_project([](OpenProject& p) {
        p.active_page.reset();
        return 0;
      });
    // The arguments are built again here, after the setup, so revision-relative values reflect it.
    expect_reply(answer(row.name, row.args(*this).dump()), row.reply, where);
    // A refusal must not commit. Revision, undo steps and on-disk files are all compared with
    // their saved values.
    EXPECT_EQ(revision(), at) << where;
    EXPECT_EQ(undo_steps(), steps) << where;
    EXPECT_EQ(files(), saved) << where;
    // Unregisters the fake job and restores the active page before the next row.
    if (job) testing::unregister_fake_job(app.state<Processing>(), *job);
    with_project([&](OpenProject& p) {
      p.active_page = active;
      return 0;
    });
  }
}


// ---- strokes -------------------------------------------------------------------------------------------

std::uint32_t pack(int r, int g, int b, int a) {
  // Packs red into the low byte and alpha into the high byte. pack(200, 30, 10, 180) = 200 + 30·2⁸
  // + 10·2¹⁶ + 180·2²⁴ = 3020562120. Each part is cast before shifting, because 180 << 24 would
  // overflow a signed int.
  return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b) << 16 |
         static_cast<std::uint32_t>(a) << 24;
}

// Writes the bytes and returns the path as a string for use on a shell command line.
std::string write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

// Three strokes on one new layer: two paints, then an erase. The stored PNG must equal, byte for
// byte, what the reference script draws when given the same strokes in the same order.
TEST_F(CanvasTest, StrokesAreStoredAsThePngOfTheBrushRule) {
  open_page1();
  // `colour` is packed as by `pack`. `erase` strokes send a diameter but no colour.
  struct Stroke {
    bool erase;
    std::uint32_t colour;
    float diameter;
    std::vector<std::array<double, 2>> points;
  };
  // The first stroke has fractional points and partial alpha. The second is a single dot. The
  // eraser runs over the first stroke's start.
  const Stroke strokes[] = {{false, pack(200, 30, 10, 180), 6.5f, {{5, 5}, {20, 12.25}, {30, 25}}},
                            {false, pack(0, 0, 255, 255), 3.0f, {{10.5, 20}}},
                            {true, 0, 4.0f, {{5, 5}, {25, 5}}}};
  // Empty until the first paint creates a layer. Later strokes then name that layer.
  std::optional<std::string> layer;
  for (const Stroke& st : strokes) {
    json points = json::array();
    for (const auto& p : st.points) points.push_back({p[0], p[1]});
    json args{{"expectedRevision", revision()}, {"points", points}};
    // Each accepted stroke advances the revision by exactly one, and the reply reports the new
    // revision.
    const std::uint64_t next = revision() + 1;
    std::string reply;
    // commit_erase requires a layer (see the refusal row without one), so erasing always targets
    // the layer the first paint created.
    if (st.erase) {
      args["layer"] = *layer;
      args["diameter"] = st.diameter;
      reply = answer("commit_erase", args.dump());
    } else {
      if (layer) args["layer"] = *layer;
      args["brush"] = {{"diameter", st.diameter},
                       {"color", {st.colour & 255, (st.colour >> 8) & 255, (st.colour >> 16) & 255, st.colour >> 24}}};
      reply = answer("commit_paint", args.dump());
    }
    // rfind at position 0 is a starts-with test. It fixes the key order and the revision number in
    // the reply.
    ASSERT_EQ(reply.rfind("{\"revision\":" + std::to_string(next) + ",\"layer\":\"", 0), 0u) << reply;
    // Only the first reply supplies the layer. Every later reply must name that same layer.
    if (!layer) layer = json::parse(reply)["layer"].get<std::string>();
    EXPECT_EQ(json::parse(reply)["layer"], *layer);
  }
  const EntityId painted = *EntityId::parse(*layer);
  // "Paint 1", the reader's, before the page's text group, each stroke one step.
  EXPECT_EQ((*scene::read_layer_raster(*snapshot(), painted))->name, "Paint 1");
  // The new layer is the page child placed immediately before the text group.
  const std::vector<EntityId> kids = children(r.p1);
  EXPECT_EQ(std::find(kids.begin(), kids.end(), painted) + 1, std::find(kids.begin(), kids.end(), r.group));
  // Three strokes make three separate undo steps.
  EXPECT_EQ(undo_steps(), 3u);
  // The layer stores one PNG asset with the page's 40 × 30 size.
  const auto asset = **snapshot()->asset(painted, "source");
  EXPECT_EQ(asset.media_type, "image/png");
  EXPECT_EQ(asset.metadata, (scene::AssetMetadata{40u, 30u, {}}));

  // The stored PNG is valid, and Pillow reads back what the NumPy reference draws.
  const fs::path dir = this->dir.path();
  // The stored bytes are written to disk so that the external tools can read them.
  const Bytes stored = blob(asset.blob);
  const std::string png = write_file(dir / "stored.png", std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size()));
  int status = -1;
  // pngcheck exits with 0 only for a structurally valid PNG.
  lurafe::test::run("pngcheck -q '" + png + "'", &status);
  EXPECT_EQ(status, 0);
  // Pillow must see RGBA at 40 × 30. It then dumps the raw pixels, four bytes per pixel in row
  // order, for a direct comparison.
  const std::string decoded = lurafe::test::run(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im=Image.open(sys.argv[1]); "
      "assert im.mode=='RGBA' and im.size==(40,30), (im.mode, im.size); sys.stdout.buffer.write(im.tobytes())\" '" + png + "'");
  // The reference starts from 40 × 30 × 4 = 4800 zero bytes, a fully transparent canvas.
  std::string pixels(40 * 30 * 4, '\0');
  const std::string script = std::string(LURAFE_SOURCE_DIR) + "/tests/tools/brush_reference.py";
  // Strokes are drawn one at a time, each run reading the previous result. The reference therefore
  // composites in the same order the commands did.
  for (const Stroke& st : strokes) {
    json spec{{"width", 40}, {"height", 30}, {"erase", st.erase}, {"colour", st.colour}, {"diameter", st.diameter}, {"points", json::array()}};
    for (const auto& p : st.points) spec["points"].push_back({p[0], p[1]});
    const std::string in = write_file(dir / "strokes.json", json::array({spec}).dump());
    const std::string before = write_file(dir / "before.rgba", pixels);
    lurafe::test::run("/usr/bin/python3 '" + script + "' '" + in + "' '" + before + "' '" + (dir / "after.rgba").string() + "'", &status);
    ASSERT_EQ(status, 0);
    std::ifstream after(dir / "after.rgba", std::ios::binary);
    pixels.assign(std::istreambuf_iterator<char>(after), {});
  }
  // Sizes are compared first so that a mismatch shows up as a size error and not a dump of 4800
  // bytes.
  ASSERT_EQ(decoded.size(), pixels.size());
  EXPECT_TRUE(decoded == pixels) << "the stored layer differs from the reference";
  // The dot of the second stroke is there.
  EXPECT_EQ(static_cast<unsigned char>(decoded[(20 * 40 + 10) * 4 + 2]), 255u);

  // A stroke without a layer adds "Paint 2".
  const std::string second =
      answer("commit_paint", json{{"expectedRevision", revision()}, {"points", {{1, 1}}}, {"brush", {{"diameter", 2}, {"color", {1, 1, 1, 255}}}}}.dump());
  // A stroke with no layer always creates a new paint layer, numbered after the existing "Paint
  // 1".
  const EntityId added = *EntityId::parse(json::parse(second)["layer"].get<std::string>());
  EXPECT_EQ((*scene::read_layer_raster(*snapshot(), added))->name, "Paint 2");
  // One undo takes a stroke back whole.
  const std::string with = content();
  ASSERT_EQ(answer("undo", "{}"), "null");
  // Undoing the stroke removes the layer the stroke created, not just its pixels.
  EXPECT_FALSE(holds(added));
  ASSERT_EQ(answer("redo", "{}"), "null");
  EXPECT_EQ(content(), with);
}

// Paint on a layer the pipeline made, on a paint layer whose image does not match the page, and on
// pages of degenerate or huge size.
TEST_F(CanvasTest, StrokesOnThePipelinesLayerAndOddPages) {
  open_page1();
  EntityId cleanup;
  // A cleanup layer stamped by the inpainting producer and placed first among page 1's children.
  generated(scene::producers::inpainting(), [&](SceneEdit& g) {
    cleanup = *g.create_entity(r.p1, SiblingPosition::start());
    OK(scene::app::write_layer_raster(g, cleanup, scene::RasterLayer{{}, "Cleanup", scene::RasterLayerKind::Cleanup}));
  });
  // One dot at (4, 4). With no layer given, the stroke goes to a new layer on the active page.
  const auto paint = [&](const std::optional<EntityId>& layer, double diameter = 3) {
    json args{{"expectedRevision", revision()}, {"points", {{4, 4}}}, {"brush", {{"diameter", diameter}, {"color", {9, 9, 9, 255}}}}};
    if (layer) args["layer"] = layer->to_string();
    return answer("commit_paint", args.dump());
  };
  ASSERT_EQ(paint(cleanup).front(), '{');
  // After painting, the pipeline's layer keeps its name and kind, but both the raster and the
  // entity now have a user origin.
  const auto raster = **scene::read_layer_raster(*snapshot(), cleanup);
  EXPECT_EQ(raster.name, "Cleanup");
  EXPECT_EQ(raster.kind, scene::RasterLayerKind::Cleanup);
  EXPECT_TRUE(raster.origin.is_user());
  EXPECT_TRUE((*scene::read_entity_origin(*snapshot(), cleanup))->origin.is_user());
  // A paint layer whose stored image has another size than the page.
  EntityId small;
  // Committed with empty metadata and a 10 × 10 image on a 40 × 30 page.
  edit_project([&](SceneEdit& e) {
    small = *e.create_entity(r.p1, SiblingPosition::end());
    OK(scene::app::write_layer_raster(e, small, scene::RasterLayer{{}, "Paint 1", scene::RasterLayerKind::Paint}));
    OK(e.add_asset(small, "source", "image/png", {}, png_of(codec::Rgb8(10, 10, 0))));
  });
  EXPECT_EQ(paint(small), "raster layer dimensions must match the page");
  // A positive subnormal diameter is a diameter.
  EXPECT_EQ(paint(std::nullopt, std::numeric_limits<float>::denorm_min()).front(), '{');
  // Pages too thin to have a pixel, and pages too large to edit.
  const struct {
    // Two pages too thin to have a pixel, and two too large to edit, each paired with the reply it
    // must give.
    double w, h;
    std::string reply;
  } sizes[] = {{0.4, 30, "page dimensions must be positive"}, {40, 0.49, "page dimensions must be positive"},
               {100000, 10000, "the page is too large to edit"}, {1e9, 1e9, "the page is too large to edit"}};
  // Page 3 is resized and made active for each case. The paint below has no layer, so it targets
  // page 3.
  for (const auto& c : sizes) {
    edit_project([&](SceneEdit& e) { OK(e.set_page(r.p3, scene::Page{"3", c.w, c.h})); });
    with_project([&](OpenProject& p) { return p.set_active_page(r.p3).has_value(); });
    EXPECT_EQ(paint(std::nullopt), c.reply) << c.w << "x" << c.h;
  }
  // The text mask of a line added to such a page would not fit either.
  EXPECT_EQ(answer("add_line", json{{"page", id(r.p3)}, {"x", 0}, {"y", 0}, {"width", 50}, {"height", 50}, {"agree", 1}}.dump()),
            "the page is too large to edit");
  // The two checks no interface argument can reach, asked of the body itself.
  const auto body = [&](canvas::RasterStroke stroke) {
    // Calls the stroke body directly with the current revision, bypassing argument parsing, and
    // returns "ok" or the error text.
    stroke.expected = record::Revision(revision());
    auto run = canvas::commit_raster_stroke(app, std::move(stroke));
    auto done = rt.block_on(std::move(run));
    return done ? std::string("ok") : done.error().to_string();
  };
  // Page 3 was left active with an oversized page, so page 1 is restored first; otherwise that
  // check would answer first.
  with_project([&](OpenProject& p) { return p.set_active_page(r.p1).has_value(); });
  // Fields in order: a default first field, no layer, one point (1, NaN), diameter 2, colour 0,
  // not an eraser.
  canvas::RasterStroke nan_point{{}, std::nullopt, {{1, std::nan("")}}, 2, 0, false};
  EXPECT_EQ(body(nan_point), "raster stroke points must be finite");
  // The same stroke with finite points and the last field set: an eraser with no layer target.
  canvas::RasterStroke eraser{{}, std::nullopt, {{1, 1}}, 2, 0, true};
  EXPECT_EQ(body(eraser), "eraser requires a raster layer target");
}

// A failed canvas push after a commit leaves the commit in place. Placements reach only text
// layers, and a single bad element rejects the whole gesture.
TEST_F(CanvasTest, ACanvasFailureAfterAStrokeKeepsTheStrokeAndTransformsTakeTextLayersOnly) {
  open_page1();
  // Every canvas push fails with this error until it is reset. The command reports the error even
  // though its commit already happened.
  canvas->show_error = Error("the canvas is gone");
  const std::uint64_t at = revision();
  EXPECT_EQ(answer("commit_paint", json{{"expectedRevision", at}, {"points", {{2, 2}}}, {"brush", {{"diameter", 2}, {"color", {0, 0, 0, 255}}}}}.dump()),
            "the canvas is gone");
  // The stroke was stored: the revision advanced by one, and one undo step exists.
  EXPECT_EQ(revision(), at + 1);
  EXPECT_EQ(undo_steps(), 1u);
  canvas->show_error.reset();

  // Returns "null" when nothing was committed, the new revision number on success, and the error
  // text otherwise.
  const auto place = [&](std::vector<canvas::Placement> placed, std::uint64_t expected) {
    auto run = canvas::commit_placements(app, record::Revision(expected), std::move(placed));
    auto done = rt.block_on(std::move(run));
    if (!done) return done.error().to_string();
    return *done ? std::to_string((*done)->value()) : std::string("null");
  };
  // A 3 × 3 square from (1, 1) to (4, 4), used as the new outline in every placement.
  const std::vector<scene::Point> square{{1, 1}, {4, 1}, {4, 4}, {1, 4}};
  const std::size_t pushes = canvas_pushes();
  // Nothing placed: nothing locked, committed or sent.
  EXPECT_EQ(place({}, 999), "null");
  // An empty list gives "null" even with the stale revision 999, so the empty check runs before
  // the revision check and nothing is pushed.
  EXPECT_EQ(canvas_pushes(), pushes);
  // A stale expected revision names both the revision expected and the actual one.
  EXPECT_EQ(place({{r.typed_l, 0, square}}, revision() - 1), "canvas edit expected revision " + std::to_string(revision() - 1) +
                                                                  ", but the project is at " + std::to_string(revision()));
  // One element that is no text layer refuses the whole gesture.
  EXPECT_EQ(place({{r.typed_l, 0, square}, {r.bubble, 0, square}}, revision()), "only text layers can change geometry");
  // The rejected gesture left typed_l without geometry, and the revision did not move.
  EXPECT_FALSE(*scene::read_geometry(*snapshot(), r.typed_l));
  EXPECT_EQ(revision(), at + 1);
  // Rotates the read line by -12.5 degrees. The angle is stored as given.
  const std::string moved = place({{r.read_l, -12.5f, square}}, revision());
  EXPECT_EQ(moved, std::to_string(at + 2));
  EXPECT_EQ((*scene::read_layer_text(*snapshot(), r.read_l))->angle, -12.5f);
  // Moving a generated line makes both the layer and its content user-originated.
  for (const EntityId& e : {r.read_l, r.read_c}) EXPECT_TRUE((*scene::read_entity_origin(*snapshot(), e))->origin.is_user());
  // One push for the committed placement; the refused ones sent none.
  EXPECT_EQ(canvas_pushes(), pushes + 1);
}

// ---- each gesture and line edit undone in one step ---------------------------------------------------------

struct Gesture {
  // Used with SCOPED_TRACE so a failure shows which gesture failed.
  std::string name;
  // The command's reply, whether the gesture ran through the command table or a direct call.
  std::function<std::string(CanvasTest&)> run;  // the reply
  bool job = false;                               // a re-lettering job ran and joined the step
};

// Each gesture runs on a freshly created project. It must change content, leave exactly one undo
// step (job commits included), and undo and redo to the exact before and after content.
TEST_F(CanvasTest, EachGestureIsUndoneInOneStep) {
  // Wraps an argument builder into a runner. The name and builder are captured by value because
  // the runners are stored in the gestures vector.
  const auto call_json = [](const std::string& name, std::function<json(CanvasTest&)> args) {
    return [name, args](CanvasTest& t) { return t.answer(name, args(t).dump()); };
  };
  // Entries marked true start a re-lettering job on page 1, which has a text mask. The transform
  // is a direct call because placements have no command of their own here.
  const std::vector<Gesture> gestures = {
      {"stroke", call_json("commit_paint", [](CanvasTest& t) {
         return json{{"expectedRevision", t.revision()}, {"points", {{3, 3}, {9, 9}}}, {"brush", {{"diameter", 4}, {"color", {0, 0, 0, 255}}}}};
       })},
      {"text box", call_json("add_text_box", [](CanvasTest&) {
         return json{{"frame", {{"x", 3}, {"y", 4}, {"width", 10}, {"height", 6}, {"angle_degrees", 30}}}};
       })},
      {"transform",
       [](CanvasTest& t) {
         // The typed line gets a 4 × 4 outline at 15 degrees.
         std::vector<canvas::Placement> placed{{t.r.typed_l, 15.0f, {{1, 1}, {5, 1}, {5, 5}, {1, 5}}}};
         auto run = canvas::commit_placements(t.app, record::Revision(t.revision()), std::move(placed));
         auto done = t.rt.block_on(std::move(run));
         return done ? std::to_string((*done)->value()) : done.error().to_string();
       }},
      {"clear", call_json("clear_translations", [](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"layers", {t.id(t.r.read_l)}}}; }), true},
      {"off", call_json("set_lines_used", [](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"layers", {t.id(t.r.read_l)}}, {"used", false}}; }), true},
      {"delete", call_json("delete_lines", [](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"layers", {t.id(t.r.box_l)}}}; }), true},
      {"swap", call_json("swap_lines", [](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"a", t.id(t.r.read_l)}, {"b", t.id(t.r.typed_l)}}; }), true},
      {"place", call_json("place_line", [](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}, {"index", 1}, {"layer", t.id(t.r.read_l)}}; }), true},
      {"add line", call_json("add_line", [](CanvasTest& t) {
         // The box runs past the page's right edge, from x 30 to 50 on a 40-wide page, so the
         // clipped region is what gets stored.
         return json{{"page", t.id(t.r.p1)}, {"x", 30}, {"y", 20}, {"width", 20}, {"height", 5.5}, {"agree", 2.5}};
       }), true},
      {"reset", call_json("retranslate_page", [](CanvasTest& t) { return json{{"page", t.id(t.r.p1)}}; })},
  };
  // A context is installed so that add_line and retranslate_page get past the "not set up" check
  // and start their jobs.
  cloud::GatewayOptions options;
  options.base_address = "http://127.0.0.1:9";
  auto gateway = cloud::Gateway::create("0.0.0-test", options);
  ASSERT_TRUE(gateway);
  ASSERT_TRUE(cloud::LurafeContext::install(std::make_shared<cloud::LurafeContext>(std::move(gateway).value())));
  bool opened = false;
  for (const Gesture& g : gestures) {
    SCOPED_TRACE(g.name);
    // std::exchange returns the previous value, so the first gesture skips the close.
    if (std::exchange(opened, true)) {
      // The previous gesture's job must end before the project is closed under it.
      wait_idle();
      // Emptying the project slot under its lock closes the project, and the folder is then
      // deleted so open_page1 creates it anew.
      auto close = [](CurrentProject* current) -> runtime::Task<void> {
        auto guard = co_await current->slot.lock();
        guard->reset();
      };
      rt.block_on(close(&app.state<CurrentProject>()));
      fs::remove_all(dir.path() / "P.lurafe");
    }
    open_page1();
    // With a text mask, page 1 counts as cleaned, so the line edits start jobs.
    give_text_mask(r.p1);
    // The full run of a fresh start commits nothing here: only the reset is the command's step.
    for (auto stage : {pipeline::Stage::Detection, pipeline::Stage::Ocr, pipeline::Stage::Translation, pipeline::Stage::Inpainting})
      stages.at(r.p1, stage).empty = g.name == "reset";
    // Recorded after setup, so only the gesture's own change and its job's commits are compared.
    const std::string before = content();
    const std::size_t ran = bodies().size();
    const std::string reply = g.run(*this);
    ASSERT_TRUE(reply != "null" || g.name == "none") << reply;
    // Each success is a JSON object, a quoted string (a job id) or a revision number.
    ASSERT_TRUE(reply.front() == '{' || reply.front() == '"' || std::isdigit(static_cast<unsigned char>(reply.front()))) << reply;
    wait_idle();
    // Stage bodies grow only for gestures that started a job, and for the reset.
    EXPECT_EQ(bodies().size() > ran, g.job || g.name == "reset");
    const std::string after = content();
    ASSERT_NE(after, before);
    // A job that commits after the command still adds no step of its own.
    ASSERT_EQ(undo_steps(), 1u) << "the job's commits join the command's step";
    // One undo must restore the whole before-state, the job's commits included.
    ASSERT_EQ(answer("undo", "{}"), "null");
    EXPECT_EQ(content(), before);
    ASSERT_EQ(answer("redo", "{}"), "null");
    EXPECT_EQ(content(), after);
  }
}

// ---- line edits ------------------------------------------------------------------------------------------

TEST_F(CanvasTest, LineEditsLetterOnlyACleanedPage) {
  // Line edits always apply, but a re-lettering job starts only when the page holds a text mask.
  open_page1();
  // The label expected in page 1's stage bodies.
  const std::string p1 = num(r.p1);
  // Page 1 has never been cleaned: the edit is made, nothing is started.
  EXPECT_EQ(answer("set_lines_used", json{{"page", id(r.p1)}, {"layers", {id(r.read_l)}}, {"used", false}}.dump()), "null");
  // Turning a line off clears its visibility and keeps opacity at 1.
  EXPECT_EQ(*scene::read_visibility(*snapshot(), r.read_l), (scene::Visibility{{}, false, 1.0f}));
  // The page had no text mask, so no stage body was run.
  EXPECT_TRUE(bodies().empty());
  give_text_mask(r.p1);
  // Turning on a line already on still letters the page again; only `page` is cleaned, whatever
  // page the lines are on.
  const std::size_t pushes = canvas_pushes();
  // The line is on page 2, but only the page named in `page` is lettered again, and the line is
  // already visible. A 38-character reply is how these tests recognise the id of a started job.
  const std::string job = answer("set_lines_used", json{{"page", id(r.p1)}, {"layers", {id(r.p2_l)}}, {"used", true}}.dump());
  ASSERT_EQ(job.size(), 38u) << job;
  // The edit is pushed to the canvas once.
  EXPECT_EQ(canvas_pushes(), pushes + 1);
  wait_idle();
  // Re-lettering runs only the inpainting stage for page 1.
  EXPECT_EQ(bodies(), std::vector<std::string>{p1 + " inpainting"});
  EXPECT_TRUE((*scene::read_visibility(*snapshot(), r.p2_l))->visible);
  // An empty list still letters the page again.
  ASSERT_EQ(answer("clear_translations", json{{"page", id(r.p1)}, {"layers", json::array()}}.dump()).size(), 38u);
  // The empty-list call also started a job, so a second body appears.
  wait_idle();
  EXPECT_EQ(bodies().size(), 2u);
}

TEST_F(CanvasTest, PlacingAndSwappingLines) {
  // Placing consumes page 1's unplaced list by index, and its checks depend on how many entries
  // are left.
  open_page1();
  // An empty box takes the line: the entry goes, the text is written in the edition's case.
  ASSERT_EQ(answer("place_line", json{{"page", id(r.p1)}, {"index", 0}, {"layer", id(r.typed_l)}}.dump()), "null");
  // "one" lands in the empty typed line in upper case, and entry 0 leaves the list.
  EXPECT_EQ((*scene::read_text_translation(*snapshot(), r.typed_l))->text, "ONE");
  // Only "two" is left, and it is now at index 0.
  EXPECT_EQ((*scene::read_page_not_placed(*snapshot(), r.p1))->lines, (std::vector<scene::NotPlacedLine>{{"two", true}}));
  // A box with a translation gives it back to the list in the placed line's place; flagged as a
  // sound effect when its line was read from a region the detector labelled so.
  generated(scene::producers::detection(), [&](SceneEdit& g) {
    // The detector labels the bubble as a sound effect with confidence 0.9. `read_l` was
    // recognized from the bubble.
    OK(scene::write_analysis_detection(g, r.bubble, scene::DetectionAnalysis{{}, {scene::DetectionLabel{scene::region_kinds::sfx(), 0.9f}}}));
  });
  // Changes the edition language, which governs the case of placed text. "two" below then keeps
  // its lower case.
  with_project([](OpenProject& p) {
    p.edition = scene::LanguageTag{"ja"};
    return 0;
  });
  ASSERT_EQ(answer("place_line", json{{"page", id(r.p1)}, {"index", 0}, {"layer", id(r.read_l)}}.dump()), "null");
  // read_l held "HI". Placing gives it "two", and "HI" goes back to the list at the placed entry's
  // index.
  EXPECT_EQ((*scene::read_text_translation(*snapshot(), r.read_l))->text, "two");
  // "HI" returns flagged true because its line came from a region the detector labelled as a sound
  // effect.
  EXPECT_EQ((*scene::read_page_not_placed(*snapshot(), r.p1))->lines, (std::vector<scene::NotPlacedLine>{{"HI", true}}));
  // Placing the last line on a blank box removes the list.
  ASSERT_EQ(answer("set_translation", json{{"layer", id(r.box_l)}, {"text", "  "}}.dump()), "null");
  // A translation of spaces only counts as an empty box. Placing the last entry removes the list
  // entirely.
  ASSERT_EQ(answer("place_line", json{{"page", id(r.p1)}, {"index", 0}, {"layer", id(r.box_l)}}.dump()), "null");
  EXPECT_FALSE(*scene::read_page_not_placed(*snapshot(), r.p1));
  // With the list gone, any further placement is refused before its index is looked at.
  EXPECT_EQ(answer("place_line", json{{"page", id(r.p1)}, {"index", 0}, {"layer", id(r.box_l)}}.dump()), "the page has no lines to place");

  // Swapping a line with itself changes no text; the page is still lettered again when cleaned.
  give_text_mask(r.p1);
  // The text before the swap, compared after the job.
  const std::string text = (*scene::read_text_translation(*snapshot(), r.read_l))->text;
  // Swapping a line with itself still starts a job on the cleaned page.
  ASSERT_EQ(answer("swap_lines", json{{"page", id(r.p1)}, {"a", id(r.read_l)}, {"b", id(r.read_l)}}.dump()).size(), 38u);
  wait_idle();
  EXPECT_EQ((*scene::read_text_translation(*snapshot(), r.read_l))->text, text);
  // The self-swap job runs only inpainting on page 1.
  EXPECT_EQ(bodies(), std::vector<std::string>{num(r.p1) + " inpainting"});
}

// add_line keeps its region even when the job cannot start. The text mask marks every pixel a box
// touches, clipped to the page, and agreed amounts are recorded in tenths.
TEST_F(CanvasTest, AddingALineMarksTheMaskAndStartsTheReadingJob) {
  open_page1();
  cloud::GatewayOptions options;
  options.base_address = "http://127.0.0.1:9";
  // Created here but installed only after the first call, so that call runs with no context.
  auto gateway = cloud::Gateway::create("0.0.0-test", options);
  ASSERT_TRUE(gateway);
  auto context = std::make_shared<cloud::LurafeContext>(std::move(gateway).value());
  // No context: the line stays, the command fails.
  const auto add = [&](double x, double y, double w, double h, double agree = 1) {
    // Only the geometry and the agreed amount vary between calls.
    return answer("add_line", json{{"page", id(r.p1)}, {"x", x}, {"y", y}, {"width", w}, {"height", h}, {"agree", agree}}.dump());
  };
  // Counted before the call, so the added children can be counted.
  const std::size_t kids = children(r.p1).size();
  EXPECT_EQ(add(1, 1, 5, 5), "Lurafe is not set up (no context installed)");
  EXPECT_EQ(children(r.p1).size(), kids + 2);  // the region and the line's text; the layer is in the group
  // The failed call still left one undo step: its line and region.
  EXPECT_EQ(undo_steps(), 1u);
  ASSERT_TRUE(cloud::LurafeContext::install(context));

  // Fractional edges: the region keeps them, the mask covers every pixel the box touches; a box past
  // the page's edge stops there; earlier boxes stay marked.
  const std::string job = add(10.5, 20, 2, 3.2);
  ASSERT_EQ(job.size(), 38u) << job;
  wait_idle();
  // Reading a line runs OCR, translation and inpainting for its page, in that order.
  EXPECT_EQ(bodies(), (std::vector<std::string>{num(r.p1) + " ocr", num(r.p1) + " translation", num(r.p1) + " inpainting"}));
  // Clipped to x 35–39 and y 25–29. The agreed 0.05 is half a tenth, rounded away from zero to a
  // recorded mark of 1.
  ASSERT_EQ(add(35, 25, 20, 20, 0.05).size(), 38u);
  wait_idle();
  // The mask keeps the page's 40 × 30 size.
  const auto mask_asset = **snapshot()->asset(r.p1, "text-mask");
  EXPECT_EQ(mask_asset.metadata, (scene::AssetMetadata{40u, 30u, {}}));
  auto decoded = codec::decode(blob(mask_asset.blob).span());
  ASSERT_TRUE(decoded);
  // The mask decodes as single-channel. Marked pixels hold 255.
  const codec::Gray8& mask = std::get<codec::Gray8>(*decoded);
  // Lists marked pixels in row-major order, so that the comparison shows exactly which pixels
  // differ.
  std::string marked;
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 40; ++x)
      if (mask.at(x, y) == 255) marked += "(" + std::to_string(x) + "," + std::to_string(y) + ")";
  std::string expected;
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) {
      // `first` is the box from the call that failed without a context, x 1–5 and y 1–5. Its marks
      // persist.
      const bool first = (y >= 1 && y < 6 && x >= 1 && x < 6), second = (y >= 20 && y < 24 && x >= 10 && x < 13),
                 third = (y >= 25 && x >= 35);
      if (first || second || third) expected += "(" + std::to_string(x) + "," + std::to_string(y) + ")";
    }
  EXPECT_EQ(marked, expected);
  // The last region is the clipped box.
  const std::vector<EntityId> now = children(r.p1);
  // Among the text-labelled regions in child order, the last one is the region this test added
  // last.
  std::optional<scene::Geometry> last;
  for (const EntityId& e : now)
    if (auto region = *scene::read_analysis_region(*snapshot(), e); region && region->label == "text") last = *scene::read_geometry(*snapshot(), e);
  ASSERT_TRUE(last);
  // The 20 × 20 box from (35, 25) is stored cut at the page's edges, 40 and 30.
  EXPECT_EQ(last->polygon, (std::vector<scene::Point>{{35, 25}, {40, 25}, {40, 30}, {35, 30}}));
  // The agreed amount in tenths, recorded for the page.
  EXPECT_EQ(context->page_mark_of(r.p1), 1u);
  // A stored mask of another size is replaced by one holding only the new box.
  edit_project([&](SceneEdit& e) { OK(e.add_asset(r.p1, "text-mask", "image/png", {}, grey_png(8, 8, 255))); });
  // The stored 8 × 8 mask does not fit the page. A fresh 40 × 30 mask holds only the new box, x
  // 0–1 and y 0–1.
  ASSERT_EQ(add(0, 0, 2, 2).size(), 38u);
  wait_idle();
  auto fresh = codec::decode(blob((**snapshot()->asset(r.p1, "text-mask")).blob).span());
  const codec::Gray8& only = std::get<codec::Gray8>(*fresh);
  // The replacement takes the page's width and not the old mask's.
  ASSERT_EQ(only.width(), 40u);
  std::size_t count = 0;
  for (std::uint8_t v : only.samples()) count += v == 255;
  // 2 × 2 = 4 marked pixels: none of the old all-255 mask and none of the earlier boxes carried
  // over.
  EXPECT_EQ(count, 4u);
}

// Clearing the check-order mark is committed without an undo step. Repeats, and an id that is no
// page, still push to the canvas without committing.
TEST_F(CanvasTest, OrderIsRightTakesTheMarkWithoutAStep) {
  open_page1();
  const std::uint64_t at = revision();
  ASSERT_EQ(answer("order_is_right", json{{"page", id(r.p1)}}.dump()), "null");
  // The mark's removal advances the revision.
  EXPECT_EQ(revision(), at + 1);
  EXPECT_FALSE(*scene::read_page_check_order(*snapshot(), r.p1));
  // The removal cannot be undone.
  EXPECT_EQ(undo_steps(), 0u);
  const std::size_t pushes = canvas_pushes();
  ASSERT_EQ(answer("order_is_right", json{{"page", id(r.p1)}}.dump()), "null");
  // typed_l is in the project but is not a page. The call still answers "null", commits nothing,
  // and pushes.
  ASSERT_EQ(answer("order_is_right", json{{"page", id(r.typed_l)}}.dump()), "null");
  EXPECT_EQ(revision(), at + 1);
  // Both repeats pushed, and neither advanced the revision.
  EXPECT_EQ(canvas_pushes(), pushes + 2);
}

TEST_F(CanvasTest, PageJobsAndTheirRequests) {
  // Each call below starts a job, which is waited on before the next check.
  open_page1();
  // Pages translated again: the scope as given, repeats kept; translation then cleaning.
  const std::string job = answer("translate_pages", json{{"pages", {id(r.p2), id(r.p2)}}, {"model", "m"}}.dump());
  // translate_pages answers with a started job's id.
  ASSERT_EQ(job.size(), 38u) << job;
  wait_idle();
  // A page that is translated again runs translation and then inpainting.
  EXPECT_EQ(bodies(), (std::vector<std::string>{num(r.p2) + " translation", num(r.p2) + " inpainting"}));
  // A retouch: one step for the job; a blocked page is refused.
  ASSERT_EQ(answer("retouch_page", json{{"page", id(r.p3)}, {"blocks", {id(r.bubble), id(r.bubble)}}}.dump()).size(), 38u);
  // The retouch job must end before page 3 is blocked; otherwise the block would race it.
  wait_idle();
  // The flag marks page 3 as refused by the content check, and retouch_page then declines it.
  edit_project([&](SceneEdit& e) { OK(scene::app::write_page_blocked(e, r.p3, scene::ContentBlocked{"x", true})); });
  EXPECT_EQ(answer("retouch_page", json{{"page", id(r.p3)}, {"blocks", {id(r.bubble)}}}.dump()),
            "this page was refused by the content check");
  // A fresh start drops the pipeline's regions and lines, the masks and marks, and runs everything.
  give_text_mask(r.p1);
  // Gives page 1 a segmentation mark, so the check below shows that the restart removes it.
  edit_project([&](SceneEdit& e) { OK(scene::write_page_segmented(e, r.p1, scene::Segmented{})); });
  // Bodies already recorded, so only the restart's bodies are checked.
  const std::size_t ran = bodies().size();
  ASSERT_EQ(answer("retranslate_page", json{{"page", id(r.p1)}}.dump()).size(), 38u);
  wait_idle();
  // The pipeline's bubble and read line go, and so do the reader's drawn box and its line.
  EXPECT_FALSE(holds(r.bubble) || holds(r.read_c) || holds(r.read_l) || holds(r.box_region) || holds(r.box_l));
  EXPECT_FALSE(holds(r.typed_l));  // a loose line of the reader's that is no text box
  EXPECT_FALSE(*snapshot()->asset(r.p1, "text-mask"));
  // The segmentation mark is gone with the text mask.
  EXPECT_FALSE(*scene::read_page_segmented(*snapshot(), r.p1));
  const std::vector<std::string> all = bodies();
  // The restart runs all four stages for page 1, in order.
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(ran), all.end()),
            (std::vector<std::string>{num(r.p1) + " detection", num(r.p1) + " ocr", num(r.p1) + " translation", num(r.p1) + " inpainting"}));
}

// ---- page blocks ----------------------------------------------------------------------------------------

TEST_F(CanvasTest, PageBlocksListsWhatARetouchCanRedrawFromTheOpenProject) {
  // Answered before the page is looked at, since no project is open.
  EXPECT_EQ(answer("page_blocks", json{{"page", EntityId::generate().to_string()}}.dump()), std::string(kNoProjectOpen));
  open_page1();
  const std::string unknown = EntityId::generate().to_string();
  // Not a page of the project: the scene's error, never an empty list.
  EXPECT_EQ(answer("page_blocks", json{{"page", unknown}}.dump()), "entity " + unknown + " is not part of the project hierarchy");
  // A page of the project without a source image is an error too, not an empty list.
  EXPECT_EQ(answer("page_blocks", json{{"page", id(r.p3)}}.dump()), "page " + id(r.p3) + " has no source image");

  // Page 3: busy tone; two boxes the reader drew, one over the right and bottom edges, one with a read line.
  codec::Gray8 tone(60, 40, 0);
  // Alternates 30 and 220 by the parity of x + y, a checkerboard across the whole page.
  for (std::uint32_t y = 0; y < 40; ++y)
    for (std::uint32_t x = 0; x < 60; ++x) tone.at(x, y) = ((x + y) % 2) ? 30 : 220;
  EntityId inner, edge;
  edit_project([&](SceneEdit& e) {
    OK(e.set_page(r.p3, scene::Page{"3", 60, 40}));
    OK(e.add_asset(r.p3, "source", "image/png", scene::AssetMetadata{60u, 40u, {}}, Bytes::from_vector(*codec::encode_png(tone))));
    // The inner box, x 10–30 and y 10–20.
    inner = *scene::app::create_text_region(e, r.p3, SiblingPosition::end(), box(10, 10, 20, 10), std::string("text"));
    const EntityId c = *e.write_text_content(r.p3, SiblingPosition::end());
    // The source has spaces and a newline around it. The listing below shows it trimmed to
    // "HELLO".
    OK(scene::app::write_text_source(e, c, scene::TextRecord{"  HELLO \n", {}, scene::LanguageTag{"ja"}}));
    OK(e.create_relation(scene::relation_kinds::kRecognizedFrom, c, inner));
    // The edge box runs from (50, 30) to (70, 50) on a 60 × 40 page, so its listed area is clipped
    // to [50, 30, 60, 40].
    edge = *scene::app::create_text_region(e, r.p3, SiblingPosition::end(), box(50, 30, 20, 20), std::string("text"));
  });
  // The listing must not commit, so the revision is compared after it.
  const auto revision_before = revision();
  const json listed = json::parse(answer("page_blocks", json{{"page", id(r.p3)}}.dump()));
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  // Each area is [left, top, right, bottom]: box(10, 10, 20, 10) gives [10, 10, 30, 20]. A box
  // with no read line lists an empty source.
  EXPECT_EQ(listed[0], (json{{"region", id(inner)}, {"area", {10, 10, 30, 20}}, {"source", "HELLO"}, {"retouched", false}}));
  EXPECT_EQ(listed[1], (json{{"region", id(edge)}, {"area", {50, 30, 60, 40}}, {"source", ""}, {"retouched", false}}));
  EXPECT_EQ(revision(), revision_before);  // nothing written

  // A text-free raster of the page's size: without "areas" it covers every block, with "[]" none; another
  // size counts as none.
  auto with_text_free = [&](std::uint32_t w, std::optional<std::string> areas) {
    // Each call replaces page 3's text-free asset. `areas`, when given, goes into the asset's
    // properties.
    edit_project([&](SceneEdit& e) {
      scene::AssetMetadata meta{w, 40u, {}};
      if (areas) meta.properties["areas"] = *areas;
      OK(e.add_asset(r.p3, "text-free", "image/png", meta, grey_png(w, 40, 255)));
    });
    const json got = json::parse(answer("page_blocks", json{{"page", id(r.p3)}}.dump()));
    std::vector<bool> out;
    for (const json& b : got) out.push_back(b["retouched"].get<bool>());
    return out;
  };
  // No "areas" at the page's size marks every block as retouched. "[]" marks none. A listed area
  // marks only the block with exactly that area.
  EXPECT_EQ(with_text_free(60, std::nullopt), (std::vector<bool>{true, true}));
  EXPECT_EQ(with_text_free(60, "[]"), (std::vector<bool>{false, false}));
  EXPECT_EQ(with_text_free(60, "[[10,10,30,20]]"), (std::vector<bool>{true, false}));
  // A width of 59 does not match the 60-wide page, so no block counts as retouched.
  EXPECT_EQ(with_text_free(59, std::nullopt), (std::vector<bool>{false, false}));
  // An unparsable "areas" value.
  edit_project([&](SceneEdit& e) {
    scene::AssetMetadata meta{60u, 40u, {}};
    meta.properties["areas"] = "[[1,2";
    OK(e.add_asset(r.p3, "text-free", "image/png", meta, grey_png(60, 40, 255)));
  });
  const std::string broken = answer("page_blocks", json{{"page", id(r.p3)}}.dump());
  // The reply is an error message, not a list, and not empty.
  EXPECT_FALSE(broken.empty() || broken.starts_with("[")) << broken;  // the reader's own message, no list
}

// ---- priced actions on the stand-in service ------------------------------------------------------------------

struct PricedTest : CanvasTest {
  // The local service that the gateway talks to. Its scripts set replies per path, and its log
  // records each request.
  cloud::testing::StandIn standin;
  // The gateway's clock records each wait it is asked for, so retry delays can be checked without
  // real sleeping.
  std::shared_ptr<cloud::ScaledClock> clock = std::make_shared<cloud::ScaledClock>(1000.0);
  std::shared_ptr<cloud::LurafeContext> context;

  // Builds a gateway against `standin` with the recording clock and a token that `standin` issued,
  // then installs it as the context for every priced command.
  explicit PricedTest(bool with_pipeline = true) : CanvasTest(with_pipeline) {
    cloud::GatewayOptions o;
    o.base_address = standin.url();
    o.clock = clock;
    auto g = cloud::Gateway::create("1.0.21", std::move(o));
    EXPECT_TRUE(g);
    g->set_token(SecretString(standin.issue_token()));
    context = std::make_shared<cloud::LurafeContext>(std::move(*g));
    EXPECT_TRUE(cloud::LurafeContext::install(context));
  }
  // Each logged request to `path`, in the order sent.
  std::vector<json> requests(std::string_view path) {
    std::vector<json> out;
    for (const json& e : standin.log())
      if (e["path"].get<std::string>() == path) out.push_back(e);
    return out;
  }
};

// No pipeline is managed, so a job start fails after the command's checks and edits.
struct PricedWithoutPipeline : PricedTest {
  PricedWithoutPipeline() : PricedTest(false) {}
};

// A refused price keeps the over-allowance mark and starts nothing. Passing failures are retried
// with growing waits, and the charge then clears the mark in one undoable step.
TEST_F(PricedTest, AgreeingIsRetriedAndARefusedPriceKeepsTheMark) {
  open_page1();
  // Marks page 1 as over the allowance, the mark agree_page clears.
  edit_project([&](SceneEdit& e) { OK(scene::app::write_page_over(e, r.p1, scene::OverAllowance{2.5, "page"})); });
  // The service already knows the page, so agree_page must not register it again.
  context->remember_service_page_id(r.p1, "page-known");
  // Empty stages commit nothing, so the only step left afterwards is the mark's removal.
  for (auto stage : {pipeline::Stage::Ocr, pipeline::Stage::Translation, pipeline::Stage::Inpainting}) stages.at(r.p1, stage).empty = true;
  // A refused price: the mark stays, nothing is started.
  standin.script("POST /api/v1/page/agree", json{{"status", 409}, {"body", R"({"error":"price_changed","credits":3})"}});
  EXPECT_EQ(answer("agree_page", json{{"page", id(r.p1)}, {"credits", 2.5}}.dump()),
            "this needs 3 credits: the page is over the allowance, handle it by hand");
  // The 409 left the mark, added no step and ran no stage.
  EXPECT_TRUE(*scene::read_page_over(*snapshot(), r.p1));
  EXPECT_EQ(undo_steps(), 0u);
  EXPECT_TRUE(bodies().empty());

  // Two passing failures, then the charge: waits of 3 s and 10 s, a warning before each.
  clock->clear_waits();
  // Clears the log so the refused request is not counted below.
  standin.clear_log();
  // Served in order: 503, then 502, then a 200 with the charge.
  standin.script("POST /api/v1/page/agree",
                 json::array({{{"status", 503}}, {{"status", 502}},
                              {{"status", 200}, {"body", R"({"pageId":"page-known","price":2.5,"credits":7})"}}}));
  // Captures warnings so the retry warnings can be counted.
  pipeline::testing::TraceCapture trace("warn");
  const std::string job = answer("agree_page", json{{"page", id(r.p1)}, {"credits", 2.5}}.dump());
  ASSERT_EQ(job.size(), 38u) << job;
  wait_idle();
  // The first retry waited 3 seconds and the second 10.
  EXPECT_EQ(clock->waits(), (std::vector<cloud::Clock::Duration>{std::chrono::seconds(3), std::chrono::seconds(10)}));
  EXPECT_EQ(trace.matching("gateway call failed; trying again").size(), 2u);
  const std::vector<json> sent = requests("/api/v1/page/agree");
  // Two failed attempts and the successful one.
  ASSERT_EQ(sent.size(), 3u);
  const json body = json::parse(sent.back()["body"].get<std::string>());
  EXPECT_EQ(body["pageId"], "page-known");
  // The credits are sent as given, 2.5, not converted to tenths.
  EXPECT_EQ(body["credits"], 2.5);
  EXPECT_TRUE(requests("/api/v1/page").empty());  // the page was known: not registered again
  EXPECT_FALSE(*scene::read_page_over(*snapshot(), r.p1));
  // The mark's removal is one step; undo brings the mark back.
  ASSERT_EQ(undo_steps(), 1u);
  ASSERT_EQ(answer("undo", "{}"), "null");
  EXPECT_TRUE(*scene::read_page_over(*snapshot(), r.p1));
}

// translate_line writes a generated translation in one step. A reader's edit made during the
// service call wins, and the late result is dropped.
TEST_F(PricedTest, TranslatingALineAndLosingARaceToTheReader) {
  open_page1();
  give_text_mask(r.p1);
  // The line's translation comes back, stamped as the pipeline's; one step; the agreed tenths sent.
  ASSERT_EQ(answer("translate_line", json{{"layer", id(r.read_l)}, {"agree", 0.55}}.dump()), "null");
  // Only requests to the translate path.
  const std::vector<json> sent = requests("/api/v1/translate");
  ASSERT_EQ(sent.size(), 1u);
  const json body = json::parse(sent[0]["body"].get<std::string>());
  // 0.55 credits is 5.5 tenths, rounded away from zero to 6.
  EXPECT_EQ(body["agree"], 6);
  EXPECT_EQ(body["scope"], "line");
  const auto written = **scene::read_text_translation(*snapshot(), r.read_l);
  // The translation is written as pipeline output, not the reader's.
  EXPECT_TRUE(written.origin.is_generated());
  EXPECT_FALSE(written.text.empty());
  EXPECT_EQ(undo_steps(), 1u);
  wait_idle();
  EXPECT_TRUE(bodies().empty()) << "the line had lettering before and after: nothing to clean";

  // The reader edits the line while the service works: the reader's edit wins.
  standin.account({{"latency_ms", 400}});
  pipeline::testing::TraceCapture trace("info");
  std::string raced;
  // Runs on its own thread because the service call blocks until its latency has passed.
  std::thread translating([&] { raced = answer("translate_line", json{{"layer", id(r.read_l)}, {"agree", 1}}.dump()); });
  // Lets the translation request reach the service before the reader's edit is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // Stored as "MINE" under the edition's case, which the check below expects.
  EXPECT_EQ(answer("set_translation", json{{"layer", id(r.read_l)}, {"text", "mine"}}.dump()), "null");
  translating.join();
  // The translation answers this refusal after the reader's edit.
  EXPECT_EQ(raced, "the line was changed while it was being translated; try again");
  EXPECT_EQ((*scene::read_text_translation(*snapshot(), r.read_l))->text, "MINE");
  // The discarded result is logged exactly once at info level.
  EXPECT_EQ(trace.matching("pipeline output was superseded by a document edit").size(), 1u);
}

// The agreed amount is converted to tenths. Without a pipeline, read_line and add_line record the
// mark, fail to start the job, and remove the mark again.
TEST_F(PricedWithoutPipeline, ReadingALineRecordsItsLimitUntilTheJobStartFails) {
  open_page1();
  // Tenths of a credit, halves away from zero, clamped.
  const struct {
    // Credits as the reader agreed them.
    double agree;
    // The tenths expected back.
    std::uint32_t tenths;
  } cases[] = {{1.25, 13}, {0.55, 6}, {-3, 0}, {1e12, 4294967295u}, {0.04, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(processing::allowance_from_price(c.agree), c.tenths) << c.agree;
  }
  // Without a pipeline the job start fails after the limit was recorded: the limit goes again.
  EXPECT_EQ(answer("read_line", json{{"layer", id(r.box_l)}, {"agree", 1.25}}.dump()), std::string(kNotReady));
  // The mark recorded before the failed start is gone.
  EXPECT_FALSE(context->page_mark_of(r.p1));
  EXPECT_EQ(answer("add_line", json{{"page", id(r.p1)}, {"x", 1}, {"y", 1}, {"width", 3}, {"height", 3}, {"agree", 1}}.dump()),
            std::string(kNotReady));
  EXPECT_FALSE(context->page_mark_of(r.p1));
  // Only add_line's edit was stored; read_line added nothing.
  EXPECT_EQ(undo_steps(), 1u);  // the added line stays, for `read_line` or deletion
}

TEST_F(PricedTest, ReadingALineStartsItsJobWithTheLimitRecorded) {
  open_page1();
  // box_l has a region and a context is installed, so the job starts.
  const std::string job = answer("read_line", json{{"layer", id(r.box_l)}, {"agree", 1.25}}.dump());
  ASSERT_EQ(job.size(), 38u) << job;
  // 1.25 credits recorded as 13 tenths for page 1 while the job runs.
  EXPECT_EQ(context->page_mark_of(r.p1), 13u);
  wait_idle();
  // Reading one line runs OCR, translation and inpainting for its page.
  EXPECT_EQ(bodies(), (std::vector<std::string>{num(r.p1) + " ocr", num(r.p1) + " translation", num(r.p1) + " inpainting"}));
  // The job's commits are one step of their own.
  EXPECT_EQ(undo_steps(), 1u);
}

}  // namespace
}  // namespace lurafe::app::commands
