// The editing commands on a real project folder: every command done, undone, redone and undone again
// with the project reopened from a copy of its folder after each step; random runs of edits, undos and
// redos that undo back to the start; and the rules of each command as tables.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <csignal>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "app/commands/command_test_support.h"
#include "app/commands/editing.h"
#include "app/commands/lifecycle.h"
#include "app/commands/text_edits.h"
#include "base/test_support.h"
#include "scene/components/app_writers.h"
#include "scene/components/component_ops.h"
#include "scene/kinds.h"
#include "scene/test_support.h"

namespace lurafe::app::commands {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using record::EntityId;
using scene::SceneEdit;
using scene::SceneSnapshot;
using scene::SiblingPosition;

// The ids of the project every test starts from. Page 1 holds a paint layer, a group with a nested
// group holding an image layer, a bubble region, a mask on the page and one inside the group, a line
// read from the bubble (source text, role, translation, typography) lettered in "en" and "ko", and a
// typed line in "en". Page 2 holds one typed line with typography; page 3 is empty.
struct Rich {
  // The three pages in the order open_project(3) made them; build_rich fills p1 and p2 and leaves
  // p3 without children, which the mask and move tests rely on.
  EntityId p1, p2, p3;
  // Page-1 entities: a paint raster, a group holding the inner group that holds the image, the
  // bubble region, a mask directly on the page and nested_mask inside the outer group.
  EntityId paint, group, inner, image, bubble, mask, nested_mask;
  // read and typed are text contents. l_read and l_typed are "en" layers, and k_read is a "ko"
  // layer over the same read content, so read is shown by two layers. en_group and ko_group are
  // the text groups those layers landed in.
  EntityId read, typed, en_group, ko_group, l_read, l_typed, k_read;
  // Page 2's typed content, its single "en" line with size-12 typography, and the text group
  // write_text_layers placed that line in.
  EntityId p2_content, p2_line, p2_group;
};

// Axis-aligned rectangle geometry; MaskTables checks that its polygon runs (x,y), (x+w,y),
// (x+w,y+h), (x,y+h).
scene::Geometry box(double x, double y, double w, double h) { return scene::Geometry::rectangle(x, y, w, h); }

// A fixed-size lettering: auto_fit off so the size stands, a preferred font and opaque black.
// fill_box must keep the font and turn auto_fit on, which the rows check against these values.
scene::Typography typography(float size) {
  scene::Typography t;
  t.preferred_font = "Comic";
  t.size = size;
  t.auto_fit = false;
  t.color = scene::Color{0, 0, 0, 255};
  return t;
}

// Variadic, so that calls with commas in template arguments or brace lists pass through whole.
// Being an ASSERT, a failure returns from the enclosing void function or lambda.
#define OK(...) ASSERT_TRUE((__VA_ARGS__).has_value())

// A canonical text of the scene without the change stamps, which an undo does not take back.
std::string content_of(const scene::SceneState& state) {
  // Compiled once and reused. Every "stamp <digits>" in the rendering becomes plain "stamp", so an
  // undone scene compares equal to the one before the edit even though the undo wrote new stamps.
  static const std::regex stamps("stamp [0-9]+");
  return std::regex_replace(scene::testing::render(state), stamps, "stamp");
}

// The fixture for every test below. copies numbers the folder copies made by
// expect_reopened_equal, so two copies in one test never share a path.
struct EditingTest : testing::CommandTest {
  Rich r;
  int copies = 0;

  // Registers both command sets in the shared table before any test calls a command. The lifecycle
  // set is registered next to the editing one.
  EditingTest() {
    register_editing_commands(table);
    register_lifecycle_commands(table);
  }

  // Opens a fresh three-page project, records the page ids in order and writes the whole rich
  // scene in one edit. The closing assertion shows that this setup edit leaves no undo step, so
  // each test counts its steps from zero.
  void open_rich() {
    open_project(3);
    const std::vector<EntityId> order = pages();
    r.p1 = order[0];
    r.p2 = order[1];
    r.p3 = order[2];
    // One edit_project call, so the whole scene arrives in a single commit that the test's undos
    // cannot reach.
    edit_project([&](SceneEdit& e) { build_rich(e); });
    ASSERT_TRUE(with_project([](OpenProject& p) { return p.undo_steps.empty(); }));
  }

  // Ids are handed out in creation order. The order of children under p1 is the one
  // MoveLayerIndexTable writes out: paint, group, bubble, mask, read, typed, then the en and ko
  // text groups.
  void build_rich(SceneEdit& e) {
    namespace w = scene::app;
    const scene::Origin user = scene::Origin::user();
    // An asset named "source" on the page itself; the page view shows it as the artwork layer's
    // image.
    OK(e.add_asset(r.p1, "source", "image/png", {}, Bytes::copy_of(std::string_view("art"))));
    r.paint = *e.create_entity(r.p1, SiblingPosition::end());
    OK(w::write_layer_raster(e, r.paint, scene::RasterLayer{user, "Paint 1", scene::RasterLayerKind::Paint}));
    r.group = *e.create_entity(r.p1, SiblingPosition::end());
    OK(e.set_group(r.group, scene::Group{user, "Group"}));
    r.inner = *e.create_entity(r.group, SiblingPosition::end());
    OK(e.set_group(r.inner, scene::Group{user, "Inner"}));
    r.image = *e.create_entity(r.inner, SiblingPosition::end());
    OK(w::write_geometry(e, r.image, box(5, 5, 20, 20)));
    OK(e.add_asset(r.image, "source", "image/png", {}, Bytes::copy_of(std::string_view("picture"))));
    r.bubble = *e.create_entity(r.p1, SiblingPosition::end());
    OK(w::write_geometry(e, r.bubble, box(10, 10, 40, 30)));
    // Marks the rectangle as a bubble analysis region with the label "bubble", the one region here
    // that carries a label.
    OK(w::write_analysis_region(e, r.bubble, scene::Region{user, scene::region_kinds::bubble(), "bubble"}));
    // No label is given; the page view shows these masks with a null label, and clear_masks later
    // takes both this one and nested_mask.
    r.mask = *w::create_mask_region(e, r.p1, SiblingPosition::end(), box(60, 60, 10, 10), std::nullopt);
    r.nested_mask = *w::create_mask_region(e, r.group, SiblingPosition::end(), box(70, 70, 5, 5), std::nullopt);
    // A text content placed as a child of the page. The layers that present it are created later
    // by write_text_layers.
    r.read = *e.write_text_content(r.p1, SiblingPosition::end());
    OK(w::write_text_source(e, r.read, scene::TextRecord{"こんにちは", user, scene::LanguageTag{"ja"}}));
    OK(scene::write_text_role(e, r.read, scene::TextRole{user, "dev.lurafe.text.dialogue"}));
    // This relation makes read a line read from the page: the view shows the bubble as its
    // source_region, and delete_layers refuses any request that would take such a line.
    OK(e.create_relation(scene::relation_kinds::kRecognizedFrom, r.read, r.bubble));
    r.typed = *e.write_text_content(r.p1, SiblingPosition::end());
    const scene::TextLayout layout{user, scene::TextLayoutKind::Paragraph, std::nullopt};
    r.l_read = *e.write_text_layers(r.p1, scene::LanguageTag{"en"}, SiblingPosition::end(), r.read, layout);
    OK(w::write_text_translation(e, r.l_read, scene::TextRecord{"HELLO", user, scene::LanguageTag{"en"}}));
    OK(w::write_text_typography(e, r.l_read, typography(20)));
    // The flows-in relation is what the page view reports as l_read's automatic_region.
    OK(e.create_relation(scene::relation_kinds::kFlowsIn, r.l_read, r.bubble));
    // A second "en" layer, over the typed content, which has no source text and no typography;
    // fill_box refuses it for that reason.
    r.l_typed = *e.write_text_layers(r.p1, scene::LanguageTag{"en"}, SiblingPosition::end(), r.typed, layout);
    // Shares the read content with l_read, so deleting one of the two layers leaves the content in
    // place.
    r.k_read = *e.write_text_layers(r.p1, scene::LanguageTag{"ko"}, SiblingPosition::end(), r.read, layout);
    // The text groups are not returned by write_text_layers, so they are read back as the parents
    // of the first layer of each edition.
    r.en_group = *e.working().parent_of(r.l_read)->parent;
    r.ko_group = *e.working().parent_of(r.k_read)->parent;
    r.p2_content = *e.write_text_content(r.p2, SiblingPosition::end());
    r.p2_line = *e.write_text_layers(r.p2, scene::LanguageTag{"en"}, SiblingPosition::end(), r.p2_content, layout);
    OK(w::write_text_typography(e, r.p2_line, typography(12)));
    r.p2_group = *e.working().parent_of(r.p2_line)->parent;
  }

  // Closes the project and removes its folder, for a test that starts again.
  void start_over() {
    // Waits for the project slot's lock, so any command still holding it finishes first, then
    // empties the slot, which closes the project.
    auto close = [](CurrentProject* current) -> runtime::Task<void> {
      auto guard = co_await current->slot.lock();
      guard->reset();
    };
    rt.block_on(close(&app.state<CurrentProject>()));
    // The folder is removed so that the next open_project starts from an empty one at the same
    // path.
    fs::remove_all(dir.path() / "P.lurafe");
    // Pushes, canvas messages, the injected canvas error and reported text sizes are all cleared,
    // so counts and fitted sizes from one row never leak into the next.
    hub->clear();
    canvas->take();
    canvas->show_error.reset();
    canvas->texts.clear();
  }

  // The project reopened from a copy of its folder holds what the open one holds.
  void expect_reopened_equal(const std::string& where) {
    // A copy is reopened rather than the open folder itself, so the open session and its files
    // stay as they are while the saved state is checked.
    const fs::path folder = with_project([](OpenProject& p) { return p.folder(); });
    const fs::path copy = dir.path() / ("copy-" + std::to_string(copies++));
    fs::copy(folder, copy, fs::copy_options::recursive);
    auto reopened = rt.block_on(project::open_session_at(copy, "P"));
    ASSERT_TRUE(reopened) << where << ": " << reopened.error().to_string();
    const session::SnapshotPtr open = snapshot();
    const scene::SceneState& back = reopened->session.current_snapshot()->state();
    // Three checks at rising strictness: the same revision, the same rendered scene, and
    // byte-identical stored state.
    EXPECT_EQ(reopened->session.revision(), open->revision()) << where;
    EXPECT_EQ(scene::testing::render(back), scene::testing::render(open->state())) << where;
    EXPECT_EQ(back.to_stored().encode_to_bytes(), open->state().to_stored().encode_to_bytes()) << where;
    // Replacing the result drops the reopened session before its folder is removed.
    reopened = unexpected(Error("closed"));
    fs::remove_all(copy);
  }

  // The project view as parsed JSON; the tests read can_undo, can_redo and active_page from it.
  json info() { return json::parse(answer("get_project", "{}")); }
  std::string content() { return content_of(snapshot()->state()); }
  // Each push to a channel is one entry, so these counts grow by one for each refresh the code
  // sends.
  std::size_t canvas_pushes() { return hub->on(testing::kCanvasChannel).size(); }
  std::size_t project_pushes() { return hub->on(testing::kProjectChannel).size(); }
  std::string id(const EntityId& e) { return e.to_string(); }
  std::string quoted(const EntityId& e) { return "\"" + e.to_string() + "\""; }

  // The outer dereference fails the test on a lookup error; the optional left tells whether the
  // layer has typography at all.
  std::optional<scene::Typography> typography_of(const EntityId& layer) { return *snapshot()->typography(layer); }
  std::optional<scene::TextRecord> translation_of(const EntityId& layer) { return *snapshot()->translation(layer); }
  // page_ref is dereferenced without a check, so this is only called with ids of pages that exist.
  std::string label_of(const EntityId& page) { return (*snapshot()->page_ref(page)).page()->label; }
  bool holds(const EntityId& e) { return snapshot()->state().contains_entity(e); }
  std::vector<EntityId> children(const EntityId& e) { return *snapshot()->children(e); }
};

// ---- every command: do, undo, redo, undo ------------------------------------------------------------

struct Row {
  // The command name, a builder for its arguments from the rich ids, an optional reply check, and
  // a test of whether the change is present in the scene.
  std::string name;
  std::function<json(const Rich&)> args;
  // The reply's check; an empty function expects JSON null.
  std::function<void(const std::string&)> reply;
  // Whether the command's change is in the scene.
  std::function<bool(EditingTest&)> applied;
  // How many revisions the command commits. fill_box commits two (the relettered line, then its
  // fitted size), yet its undo step still counts as one.
  std::uint64_t revisions = 1;
};

// Each row starts from a fresh project and goes through do, undo, redo and undo, comparing the
// scene and a reopened copy at each step.
TEST_F(EditingTest, EveryCommandIsUndoneAndRedoneAsOneStep) {
  const std::vector<Row> rows = {
      {"rename_page", [](const Rich& r) { return json{{"page", r.p2.to_string()}, {"label", " Two "}}; }, {},
       [](EditingTest& t) { return t.label_of(t.r.p2) == " Two "; }},
      {"delete_pages", [](const Rich& r) { return json{{"pages", {r.p3.to_string(), r.p3.to_string()}}}; }, {},
       [](EditingTest& t) { return !t.holds(t.r.p3); }},
      {"move_pages", [](const Rich& r) { return json{{"pages", {r.p3.to_string()}}, {"before", r.p1.to_string()}}; }, {},
       [](EditingTest& t) { return t.pages().front() == t.r.p3; }},
      {"move_layer",
       [](const Rich& r) { return json{{"layer", r.l_typed.to_string()}, {"parent", r.en_group.to_string()}, {"index", 0}}; },
       [](const std::string& reply) { EXPECT_EQ(json::parse(reply)["layers"][0]["type"], "artwork"); },
       [](EditingTest& t) { return t.children(t.r.en_group).front() == t.r.l_typed; }},
      {"delete_layers", [](const Rich& r) { return json{{"layers", {r.l_typed.to_string(), r.group.to_string()}}}; }, {},
       [](EditingTest& t) { return !t.holds(t.r.l_typed) && !t.holds(t.r.typed) && !t.holds(t.r.image); }},
      {"set_visibility",
       [](const Rich& r) { return json{{"layers", {r.paint.to_string()}}, {"visible", false}, {"opacity", 0.5}}; }, {},
       [](EditingTest& t) {
         // The outer dereference fails on a lookup error; v is empty when the layer has no
         // visibility written.
         auto v = *scene::read_visibility(*t.snapshot(), t.r.paint);
         // 0.5 is exact in float, so the equality with the stored opacity is exact too.
         return v && !v->visible && v->opacity == 0.5f;
       }},
      {"set_source_text", [](const Rich& r) { return json{{"layer", r.l_read.to_string()}, {"text", " fixed "}}; }, {},
       [](EditingTest& t) { return (*t.snapshot()->text_source(t.r.read))->text == " fixed "; }},
      {"set_translation", [](const Rich& r) { return json{{"layer", r.l_typed.to_string()}, {"text", "hello"}}; }, {},
       [](EditingTest& t) {
         // The open edition is "en", so the stored text is upper-cased;
         // SetTranslationLettersInTheEditionsCase lists the editions this applies to.
         auto tr = t.translation_of(t.r.l_typed);
         return tr && tr->text == "HELLO";
       }},
      {"set_typography",
       [](const Rich& r) {
         // Only auto_fit and size are given; the rest of the old typography is not kept.
         return json{{"updates", {{{"layer", r.l_read.to_string()}, {"typography", {{"auto_fit", true}, {"size", 31}}}}}}};
       },
       {},
       [](EditingTest& t) {
         auto ty = t.typography_of(t.r.l_read);
         // The preferred font from typography(20) is gone, which shows the value was replaced and
         // not merged.
         return ty && ty->size == 31.0f && !ty->preferred_font;
       }},
      {"fill_box", [](const Rich& r) { return json{{"layers", {r.l_read.to_string()}}}; }, {},
       [](EditingTest& t) {
         // The canvas reported 23.5 for this line, set just before the call; the stored size is
         // 24, and auto_fit and the font are kept.
         auto ty = t.typography_of(t.r.l_read);
         return ty && ty->size == 24.0f && ty->auto_fit && ty->preferred_font == "Comic";
       },
       2},
      {"add_mask", [](const Rich& r) { return json{{"page", r.p3.to_string()}, {"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}; },
       [](const std::string& reply) { EXPECT_EQ(reply.size(), 38u) << reply; },
       [](EditingTest& t) { return !t.children(t.r.p3).empty(); }},
      {"remove_mask", [](const Rich& r) { return json{{"mask", r.mask.to_string()}}; }, {},
       [](EditingTest& t) { return !t.holds(t.r.mask); }},
      {"clear_masks", [](const Rich& r) { return json{{"page", r.p1.to_string()}}; }, {},
       [](EditingTest& t) { return !t.holds(t.r.mask) && !t.holds(t.r.nested_mask) && t.holds(t.r.bubble); }},
  };

  // Every row closes and deletes the previous project, so each command acts on the same untouched
  // scene.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    start_over();
    open_rich();
    // The fake canvas's reported size for l_read; only fill_box reads it.
    canvas->texts = {wire::TextState{r.l_read, 23.5f}};
    const std::string before = content();
    const std::uint64_t start = revision();

    // Taken before the call, so that each command can be shown to push the canvas exactly once and
    // the project channel never.
    const std::size_t canvas0 = canvas_pushes(), project0 = project_pushes();
    const shell::IpcReply reply = call(row.name, row.args(r).dump());
    // A refusal would make the rest of the row meaningless, so it stops here with the reply text.
    ASSERT_FALSE((reply.kind == shell::IpcReply::Kind::Error)) << reply.text;
    if (row.reply)
      row.reply(reply.text);
    else
      EXPECT_EQ(reply.text, "null");
    EXPECT_EQ(canvas_pushes(), canvas0 + 1);
    EXPECT_EQ(project_pushes(), project0);
    EXPECT_TRUE(row.applied(*this));
    EXPECT_EQ(revision(), start + row.revisions);
    json i = info();
    EXPECT_EQ(i["can_undo"], true);
    EXPECT_EQ(i["can_redo"], false);
    // The reopened copy must match right after the command, before any undo touches the lists.
    expect_reopened_equal("done");
    const std::string done = content();

    const std::string steps[] = {"undo", "redo", "undo"};
    for (int n = 0; n < 3; ++n) {
      SCOPED_TRACE(steps[n] + " " + std::to_string(n));
      const std::size_t pushed = canvas_pushes();
      EXPECT_EQ(answer(steps[n], "{}"), "null");
      EXPECT_EQ(canvas_pushes(), pushed + 1);
      EXPECT_EQ(revision(), start + row.revisions + n + 1);
      // Of undo, redo, undo only the middle step leaves the change in place; both undos return to
      // the content before.
      const bool redone = n == 1;
      EXPECT_EQ(row.applied(*this), redone);
      // Equality with the text from before the command relies on content_of removing the change
      // stamps.
      EXPECT_EQ(content(), redone ? done : before);
      i = info();
      EXPECT_EQ(i["can_undo"], redone);
      EXPECT_EQ(i["can_redo"], !redone);
      expect_reopened_equal(steps[n]);
    }
    EXPECT_EQ(project_pushes(), project0);
    // After the final undo the single step sits on the redo list, with nothing left to undo.
    EXPECT_EQ(with_project([](OpenProject& p) { return p.redo_steps.size(); }), 1u);
  }
}

// ---- random runs ------------------------------------------------------------------------------------

// Random edits, undos and redos on the project: after each one the reopened copy equals the open
// project; undoing every step left brings every entity, component and relation back.
TEST_F(EditingTest, RandomEditsUndoBackToTheStart) {
  // Fixed seeds, so a failing run can be repeated exactly.
  for (const unsigned seed : {11u, 2024u, 777777u}) {
    SCOPED_TRACE(seed);
    start_over();
    open_rich();
    const std::string first = content();
    std::mt19937 rng(seed);
    // A uniform index from 0 to n-1; n is always above zero where it is called.
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    int succeeded = 0;
    for (int step = 0; step < 300; ++step) {
      const session::SnapshotPtr s = snapshot();
      std::vector<EntityId> all;
      for (const EntityId& page : s->state().page_order()) {
        all.push_back(page);
        const std::vector<EntityId> below = *s->descendants(page);
        all.insert(all.end(), below.begin(), below.end());
      }
      // Any page or entity under a page, picked at random. When every page is gone a fresh id no
      // entity holds is used, and the command is expected to refuse it.
      const auto any = [&]() -> std::string { return all.empty() ? EntityId::generate().to_string() : all[pick(all.size())].to_string(); };
      std::string name;
      json args = json::object();
      // Sixteen choices: 0 and 1 undo, 2 redo, 3 to 14 one command each, and 15 falls to
      // clear_masks, so undo comes up twice as often as any other.
      switch (pick(16)) {
        case 0: case 1: name = "undo"; break;
        case 2: name = "redo"; break;
        case 3: name = "rename_page"; args = {{"page", any()}, {"label", "L" + std::to_string(step % 7)}}; break;
        case 4: name = "delete_pages"; args = {{"pages", {any()}}}; break;
        case 5: name = "move_pages"; args = {{"pages", {any()}}}; if (pick(2)) args["before"] = any(); break;
        case 6: name = "move_layer"; args = {{"layer", any()}, {"parent", any()}, {"index", pick(4)}}; break;
        case 7: name = "delete_layers"; args = {{"layers", {any(), any()}}}; break;
        // opacity is 0, 0.5 or 1.0, all in range, so refusals here come from the ids and not from
        // the value.
        case 8: name = "set_visibility"; args = {{"layers", {any()}}, {"visible", pick(2) == 1}, {"opacity", pick(3) / 2.0}}; break;
        case 9: name = "set_source_text"; args = {{"layer", any()}, {"text", "s" + std::to_string(step)}}; break;
        // Two times in three a new text; otherwise JSON null, which removes the translation.
        case 10: name = "set_translation"; args = {{"layer", any()}, {"text", pick(3) ? json("t" + std::to_string(step)) : json()}}; break;
        case 11:
          name = "set_typography";
          // auto_fit is always on, and the size runs from 10 to 29.
          args = {{"updates", {{{"layer", any()}, {"typography", {{"auto_fit", true}, {"size", 10 + pick(20)}}}}}}};
          break;
        case 12: name = "fill_box"; args = {{"layers", {any()}}}; break;
        case 13: name = "add_mask"; args = {{"page", any()}, {"x", 1}, {"y", 1}, {"width", 2}, {"height", 2}}; break;
        case 14: name = "remove_mask"; args = {{"mask", any()}}; break;
        default: name = "clear_masks"; args = {{"page", any()}}; break;
      }
      const shell::IpcReply reply = call(name, args.dump());
      // Random ids often name the wrong kind of entity, so failures are expected; only successes
      // count.
      if (!(reply.kind == shell::IpcReply::Kind::Error)) ++succeeded;
      // Checked after every call, failed ones included, since a refusal must leave the saved state
      // matching the open one.
      expect_reopened_equal(name + " at " + std::to_string(step));
      // Stops at the first failure rather than repeating it for the remaining steps.
      if (HasFailure()) return;
    }
    // At least 60 of the 300 calls must succeed, so the run does more than collect refusals.
    EXPECT_GT(succeeded, 60);
    // Undoes until nothing is left. The guard of 400 is larger than the 300 steps, so it only ends
    // the loop if undo stops emptying the list.
    for (int guard = 0; guard < 400 && with_project([](OpenProject& p) { return p.can_undo(); }); ++guard)
      ASSERT_EQ(answer("undo", "{}"), "null");
    // Once the list is empty, undo answers with a refusal instead of null.
    EXPECT_EQ(answer("undo", "{}"), "nothing to undo");
    // Every step undone gives back the scene as open_rich built it, apart from the stamps.
    EXPECT_EQ(content(), first);
    expect_reopened_equal("after undoing everything");
  }
}

// ---- undo and redo ------------------------------------------------------------------------------------

TEST_F(EditingTest, UndoAndRedoMoveStepsBetweenTheLists) {
  // Before any project is opened, undo refuses.
  EXPECT_EQ(answer("undo", "{}"), "no project is open");
  open_rich();
  EXPECT_EQ(answer("undo", "{}"), "nothing to undo");
  EXPECT_EQ(answer("redo", "{}"), "nothing to redo");
  // Copies of both lists, taken under the project's access, for comparing whole.
  const auto lists = [&] {
    return with_project([](OpenProject& p) { return std::make_pair(p.undo_steps, p.redo_steps); });
  };
  ASSERT_EQ(answer("rename_page", json{{"page", id(r.p1)}, {"label", "a"}}.dump()), "null");
  ASSERT_EQ(answer("rename_page", json{{"page", id(r.p1)}, {"label", "b"}}.dump()), "null");
  // e2 is the revision of the second rename.
  const std::uint64_t e2 = revision();
  // The first undo commits e2+1 (undoing "b") and the second e2+2 (undoing "a"); each undo's own
  // revision is what goes on the redo list.
  ASSERT_EQ(answer("undo", "{}"), "null");
  ASSERT_EQ(answer("undo", "{}"), "null");
  // Both undos sit on the redo list; a redo takes the newest and keeps the other.
  ASSERT_EQ(lists().second, (std::vector<session::UndoStep>{{record::Revision(e2 + 1)}, {record::Revision(e2 + 2)}}));
  // The redo commits e2+3, the label becomes "a" again, and that revision is the only step on the
  // undo list.
  ASSERT_EQ(answer("redo", "{}"), "null");
  EXPECT_EQ(lists().first, (std::vector<session::UndoStep>{{record::Revision(e2 + 3)}}));
  EXPECT_EQ(lists().second.size(), 1u);
  EXPECT_EQ(label_of(r.p1), "a");
  // A new edit empties the redo list; an edit that changes nothing leaves it.
  ASSERT_EQ(answer("rename_page", json{{"page", id(r.p1)}, {"label", "a"}}.dump()), "null");
  EXPECT_EQ(lists().second.size(), 1u);
  // A real change clears the redo list, so the step waiting there can no longer be redone.
  ASSERT_EQ(answer("rename_page", json{{"page", id(r.p1)}, {"label", "c"}}.dump()), "null");
  EXPECT_TRUE(lists().second.empty());
  EXPECT_EQ(answer("redo", "{}"), "nothing to redo");

  // A step of several revisions (a job's) comes back as one revision, and goes back as one.
  with_project([](OpenProject& p) {
    p.undo_steps.back().insert(p.undo_steps.back().begin(), p.undo_steps.front().begin(), p.undo_steps.front().end());
    p.undo_steps.erase(p.undo_steps.begin());
    return 0;
  });
  const std::uint64_t at = revision();
  ASSERT_EQ(answer("undo", "{}"), "null");
  // Both revisions are undone by a single new revision.
  EXPECT_EQ(revision(), at + 1);
  // Both renames are gone, so the label is back to "1", the label the page had when the project
  // was opened.
  EXPECT_EQ(label_of(r.p1), "1");
  // The one revision this undo committed is the single redo step.
  EXPECT_EQ(lists().second, (std::vector<session::UndoStep>{{record::Revision(at + 1)}}));
}

TEST_F(EditingTest, AFailedUndoPutsTheStepBack) {
  open_rich();
  with_project([](OpenProject& p) {
    // Revision 99 is pushed onto the undo list directly.
    p.undo_steps.push_back({record::Revision(99)});  // no revision of this session
    return 0;
  });
  const std::uint64_t at = revision();
  // The undo refuses that revision with this message and commits nothing.
  EXPECT_EQ(answer("undo", "{}"), "invalid project: revision 99 is not undoable in this session");
  EXPECT_EQ(revision(), at);
  // The step is put back on the undo list exactly as it was, and nothing goes onto the redo list.
  EXPECT_EQ(with_project([](OpenProject& p) { return p.undo_steps; }), (std::vector<session::UndoStep>{{record::Revision(99)}}));
  EXPECT_TRUE(with_project([](OpenProject& p) { return p.redo_steps.empty(); }));
}

TEST_F(EditingTest, UndoRepairsTheActivePage) {
  open_rich();
  // A page made in this session, then made active; undoing its creation moves the active page on.
  edit_project([&](SceneEdit& e) { OK(e.create_page(scene::Page{"4", 10, 10}, SiblingPosition::before(r.p3))); });
  with_project([](OpenProject& p) {
    // edit_project records no step, so one is added for the new page's revision by hand, as a
    // command would.
    p.record_undo_step({p.session.revision()});
    return 0;
  });
  // The new page is third in the order, right before p3.
  const EntityId added = pages()[2];
  with_project([&](OpenProject& p) { return p.set_active_page(added).has_value(); });
  ASSERT_EQ(answer("undo", "{}"), "null");
  // Undoing the creation removes the active page; the active page becomes p3, the page that
  // followed it.
  EXPECT_EQ(info()["active_page"], id(r.p3));
  // Redoing brings the page back without making it active.
  ASSERT_EQ(answer("redo", "{}"), "null");
  EXPECT_EQ(info()["active_page"], id(r.p3));
  // A commit followed: the desktop synchronises with it for the active page.
  EXPECT_EQ(canvas->take().back(), "sync " + id(r.p3) + " " + std::to_string(revision()));
}

// ---- pages ---------------------------------------------------------------------------------------------

TEST_F(EditingTest, MovePagesTable) {
  // Five pages, named A to E by their starting order.
  open_project(5);
  // p keeps the starting order for the whole test; names() maps each current page back to its
  // letter through it.
  const std::vector<EntityId> p = pages();  // A B C D E
  const auto names = [&] {
    std::string out;
    // Each page becomes the letter of its index in p, so the current order reads as a string such
    // as "BDACE".
    for (const EntityId& page : pages()) out += static_cast<char>('A' + (std::find(p.begin(), p.end(), page) - p.begin()));
    return out;
  };
  struct Case {
    std::vector<int> pages;
    // Indices into p; -1 stands for a freshly generated id, which names no page.
    std::optional<int> before;  // -1: an id of no page
    std::string reply, order;
  } cases[] = {
      {{3, 1}, 0, "null", "BDACE"},
      {{0}, std::nullopt, "null", "BDCEA"},
      {{3}, 2, "null", "BDCEA"},  // D is in front of C already: nothing moves
      {{3, 1}, std::nullopt, "null", "CEABD"},
      {{2}, 2, "pages cannot be moved there", "CEABD"},
      {{2, 2}, 0, "a page to move is not in the project", "CEABD"},
      {{2, -1}, 0, "a page to move is not in the project", "CEABD"},
      {{2}, -1, "pages cannot be moved there", "CEABD"},
      {{}, std::nullopt, "null", "CEABD"},
      {{}, -1, "pages cannot be moved there", "CEABD"},
  };
  // The rows run in sequence on the same project, so each row's order is the previous row's
  // result.
  for (const Case& c : cases) {
    json list = json::array();
    // Row one lists D then B, yet the result is BDACE: the moved pages keep their order in the
    // project, not the order of the list.
    for (int i : c.pages) list.push_back(i < 0 ? EntityId::generate().to_string() : p[i].to_string());
    json args{{"pages", list}};
    if (c.before) args["before"] = *c.before < 0 ? EntityId::generate().to_string() : p[*c.before].to_string();
    const std::size_t steps = undo_steps();
    const std::string was = names();
    EXPECT_EQ(answer("move_pages", args.dump()), c.reply) << args.dump();
    EXPECT_EQ(names(), c.order) << args.dump();
    // A step is recorded only when the order changed; the no-move row and the refusals add none.
    EXPECT_EQ(undo_steps(), steps + (was != c.order ? 1 : 0));
  }
  // A layer as the anchor is no page either.
  edit_project([&](SceneEdit& e) { OK(e.create_entity(p[0], SiblingPosition::end())); });
  const EntityId child = children(p[0]).front();
  EXPECT_EQ(answer("move_pages", json{{"pages", {id(p[1])}}, {"before", id(child)}}.dump()), "pages cannot be moved there");
}

TEST_F(EditingTest, DeletePagesRepairsTheActivePage) {
  struct Case {
    // Indices into the five pages: the active page before, the pages deleted, and the expected
    // active page after (none when every page goes).
    int active;
    std::vector<int> deleted;
    std::optional<int> now;
  } cases[] = {{2, {2}, 3}, {4, {4}, 3}, {2, {2, 3, 4}, 1}, {0, {0, 1, 2, 3, 4}, std::nullopt}, {1, {3}, 1}};
  for (const Case& c : cases) {
    start_over();
    open_project(5);
    const std::vector<EntityId> p = pages();
    with_project([&](OpenProject& o) { return o.set_active_page(p[c.active]).has_value(); });
    json list = json::array();
    for (int i : c.deleted) list.push_back(id(p[i]));
    ASSERT_EQ(answer("delete_pages", json{{"pages", list}}.dump()), "null");
    EXPECT_EQ(info()["active_page"], c.now ? json(id(p[*c.now])) : json()) << list.dump();
    // After the deletion the desktop is told to sync with the new active page, or "none", at the
    // committed revision.
    EXPECT_EQ(canvas->take().back(), "sync " + (c.now ? id(p[*c.now]) : std::string("none")) + " " + std::to_string(revision()));
  }
}

TEST_F(EditingTest, PageCommandRefusals) {
  // Without an open project, the command refuses before its arguments are looked up in any scene.
  EXPECT_EQ(answer("rename_page", json{{"page", EntityId::generate().to_string()}, {"label", "x"}}.dump()),
            "no project is open");
  open_rich();
  // No row below may commit, which the checks after the loop confirm.
  const std::uint64_t at = revision();
  struct Case {
    std::string name;
    json args;
    std::string reply;
  } cases[] = {
      {"rename_page", {{"page", id(r.paint)}, {"label", "x"}}, "entity " + id(r.paint) + " is not part of the project hierarchy"},
      {"rename_page", {{"page", id(r.p1)}, {"label", std::string(4097, 'x')}}, "invalid project: page label or dimensions are invalid"},
      {"rename_page", {{"page", id(r.p1)}, {"label", std::string("a\0b", 3)}}, "invalid project: page label or dimensions are invalid"},
      {"rename_page", {{"page", id(r.p1)}, {"label", 3}},
       "invalid args `label` for command `rename_page`: invalid type: integer `3`, expected a string"},
      {"delete_pages", {{"pages", {id(r.ko_group)}}}, "invalid project: a page text group cannot be removed"},
      {"delete_pages", {{"pages", {id(r.p1), "0190a3f0-0000-7000-8000-000000000001"}}},
       "entity 0190a3f0-0000-7000-8000-000000000001 is not part of the project hierarchy"},
  };
  // Only the first 80 characters of the arguments are printed, so the 4097-byte label does not
  // flood the output.
  for (const Case& c : cases) EXPECT_EQ(answer(c.name, c.args.dump()), c.reply) << c.args.dump().substr(0, 80);
  EXPECT_EQ(revision(), at);
  EXPECT_EQ(undo_steps(), 0u);
  // A label of exactly 4096 bytes, spaces kept, is stored as given; the same label again makes no step.
  const std::string label = " " + std::string(4094, 'y') + " ";
  EXPECT_EQ(answer("rename_page", json{{"page", id(r.p1)}, {"label", label}}.dump()), "null");
  // The same label a second time changes nothing, so only one step is recorded for the two calls.
  EXPECT_EQ(answer("rename_page", json{{"page", id(r.p1)}, {"label", label}}.dump()), "null");
  EXPECT_EQ(label_of(r.p1), label);
  EXPECT_EQ(undo_steps(), 1u);
  // A page with one of its layers, and an empty list.
  EXPECT_EQ(answer("delete_pages", json{{"pages", {id(r.paint), id(r.p1)}}}.dump()), "null");
  EXPECT_FALSE(holds(r.p1));
  // An empty list answers null and records no step, so the total stays at two.
  EXPECT_EQ(answer("delete_pages", json{{"pages", json::array()}}.dump()), "null");
  EXPECT_EQ(undo_steps(), 2u);
}

// ---- layers --------------------------------------------------------------------------------------------

TEST_F(EditingTest, MoveLayerIndexTable) {
  // The index counts only the parent's layers and not its other children, so each row's expected
  // order places the moved group among the layers only.
  open_rich();
  // Page 1's children: paint, group, bubble, mask, read, typed, en group, ko group. Its layers: paint,
  // group, en group, ko group (the others are no layers).
  struct Case {
    std::uint32_t index;
    std::vector<EntityId> order;
  };
  const std::vector<Case> cases = {
      {0, {r.en_group, r.paint, r.group, r.bubble, r.mask, r.read, r.typed, r.ko_group}},
      {2, {r.paint, r.group, r.bubble, r.mask, r.read, r.typed, r.en_group, r.ko_group}},
      {1, {r.paint, r.en_group, r.group, r.bubble, r.mask, r.read, r.typed, r.ko_group}},
      {3, {r.paint, r.group, r.bubble, r.mask, r.read, r.typed, r.ko_group, r.en_group}},
      {4294967295u, {r.paint, r.group, r.bubble, r.mask, r.read, r.typed, r.ko_group, r.en_group}},
  };
  for (const Case& c : cases) {
    const std::string reply =
        answer("move_layer", json{{"layer", id(r.en_group)}, {"parent", id(r.p1)}, {"index", c.index}}.dump());
    // A successful move answers with a JSON object, the page view, and not with null.
    ASSERT_EQ(reply.front(), '{') << reply;
    EXPECT_EQ(children(r.p1), c.order) << c.index;
    // The reply is the active page's view of the committed scene.
    EXPECT_EQ(json::parse(reply)["id"], id(r.p1));
  }
  // The moved layer and a text group it goes into are the reader's.
  const std::string into = answer("move_layer", json{{"layer", id(r.l_read)}, {"parent", id(r.ko_group)}, {"index", 0}}.dump());
  ASSERT_EQ(into.front(), '{') << into;
  EXPECT_EQ(children(r.ko_group).front(), r.l_read);
  // Both the moved layer and the group it joined now carry a user origin.
  for (const EntityId& e : {r.l_read, r.ko_group})
    EXPECT_TRUE((*scene::read_entity_origin(*snapshot(), e))->origin.is_user());
  // A layer of another page answers the active page's view.
  const std::string other = answer("move_layer", json{{"layer", id(r.p2_line)}, {"parent", id(r.p2_group)}, {"index", 0}}.dump());
  ASSERT_EQ(other.front(), '{') << other;
  EXPECT_EQ(json::parse(other)["id"], id(r.p1));
  // A text layer must stay in a text group: the schema check of the edit has the last word.
  EXPECT_EQ(answer("move_layer", json{{"layer", id(r.p2_line)}, {"parent", id(r.p2)}, {"index", 0}}.dump()),
            "invalid project: text layer " + id(r.p2_line) + " is not contained by a page text group");

  struct Refusal {
    json args;
    std::string reply;
  } refusals[] = {
      {{{"layer", id(r.p2)}, {"parent", id(r.p1)}, {"index", 0}}, "invalid project: pages must remain at the project root"},
      {{{"layer", id(r.group)}, {"parent", id(r.inner)}, {"index", 0}}, "hierarchy operation would create a cycle"},
      {{{"layer", id(r.group)}, {"parent", id(r.group)}, {"index", 0}}, "hierarchy operation would create a cycle"},
      {{{"layer", id(r.group)}, {"parent", "0190a3f0-0000-7000-8000-000000000002"}, {"index", 0}},
       "entity 0190a3f0-0000-7000-8000-000000000002 is not part of the project hierarchy"},
  };
  // None of the refusals below, including the malformed indices, may commit.
  const std::uint64_t at = revision();
  for (const Refusal& c : refusals) EXPECT_EQ(answer("move_layer", c.args.dump()), c.reply) << c.args.dump();
  // A negative value, a fraction, 2^32 (one past the largest accepted value) and a string are all
  // refused while the arguments are parsed.
  for (const json& index : {json(-1), json(1.5), json(4294967296.0), json("0")})
    EXPECT_TRUE(answer("move_layer", json{{"layer", id(r.group)}, {"parent", id(r.p1)}, {"index", index}}.dump())
                    .starts_with("invalid args `index` for command `move_layer`: "))
        << index;
  EXPECT_EQ(revision(), at);

  // With no active page the move stays committed and recorded, and nothing is shown.
  with_project([](OpenProject& p) {
    // The active page is cleared directly, so that no view can be built after the commit.
    p.active_page.reset();
    return 0;
  });
  const std::size_t steps = undo_steps();
  const std::size_t pushed = canvas_pushes();
  // The answer is an error, yet the move is committed and recorded as a step, and no canvas push
  // follows.
  EXPECT_EQ(answer("move_layer", json{{"layer", id(r.paint)}, {"parent", id(r.p1)}, {"index", 9}}.dump()), "no active page");
  EXPECT_EQ(undo_steps(), steps + 1);
  EXPECT_EQ(canvas_pushes(), pushed);
}

TEST_F(EditingTest, DeleteLayersExpandsTextGroupsAndGuardsReadLines) {
  open_rich();
  // The read line is protected, so the whole request is refused, its text group included.
  const std::string refused = "a line read from the page is not deleted: clear its translation or turn it off";
  // The en group holds l_read, a read line; once the group is expanded into its lines, the whole
  // request is refused.
  EXPECT_EQ(answer("delete_layers", json{{"layers", {id(r.en_group)}}}.dump()), refused);
  // k_read presents the read content too, so it is protected, and l_typed, listed with it, stays
  // as well.
  EXPECT_EQ(answer("delete_layers", json{{"layers", {id(r.l_typed), id(r.k_read)}}}.dump()), refused);
  EXPECT_EQ(answer("delete_layers", json{{"layers", {id(r.p1)}}}.dump()), "invalid project: delete pages with delete_pages");
  // None of the refused requests recorded a step.
  EXPECT_EQ(undo_steps(), 0u);
  // A group and a child of it: the group goes with its whole subtree; the content shared by two
  // layers stays.
  ASSERT_EQ(answer("delete_layers", json{{"layers", {id(r.inner), id(r.group), id(r.l_typed)}}}.dump()), "null");
  EXPECT_FALSE(holds(r.group) || holds(r.inner) || holds(r.image) || holds(r.nested_mask) || holds(r.l_typed) || holds(r.typed));
  // The page-2 text group holds a typed line: expanding the group removes it and keeps the group.
  ASSERT_EQ(answer("delete_layers", json{{"layers", {id(r.p2_group)}}}.dump()), "null");
  // The text group itself remains; only the lines it held are removed.
  EXPECT_TRUE(holds(r.p2_group));
  EXPECT_FALSE(holds(r.p2_line) || holds(r.p2_content));
  // Two accepted requests make two steps, one each.
  EXPECT_EQ(undo_steps(), 2u);
}

// A line whose content sits in a group that is deleted with it: the content goes with the group, and
// the removal does not fail on it afterwards. A content two layers present stays.
TEST_F(EditingTest, DeleteLayersSkipsAContentAnEarlierRemovalTook) {
  open_rich();
  EntityId holder, layer, content, shared, one, two;
  edit_project([&](SceneEdit& e) {
    // A user group on page 3 that holds the content of the line created next.
    holder = *e.create_entity(r.p3, SiblingPosition::end());
    OK(e.set_group(holder, scene::Group{scene::Origin::user(), "holder"}));
    content = *e.write_text_content(holder, SiblingPosition::end());
    // The layer sits in page 3's text group, while its content sits inside holder.
    layer = *e.write_text_layers(r.p3, scene::LanguageTag{"en"}, SiblingPosition::end(), content, scene::TextLayout{});
    shared = *e.write_text_content(r.p3, SiblingPosition::end());
    one = *e.write_text_layers(r.p3, scene::LanguageTag{"en"}, SiblingPosition::end(), shared, scene::TextLayout{});
    two = *e.write_text_layers(r.p3, scene::LanguageTag{"ko"}, SiblingPosition::end(), shared, scene::TextLayout{});
  });
  // The content both layers present stays, even when both layers are deleted in one request.
  ASSERT_EQ(answer("delete_layers", json{{"layers", {id(one), id(two)}}}.dump()), "null");
  EXPECT_FALSE(holds(one) || holds(two));
  EXPECT_TRUE(holds(shared));
  // Sorted by id, the group comes first and takes the layer's content along.
  ASSERT_LT(holder, layer);
  ASSERT_EQ(answer("delete_layers", json{{"layers", {id(layer), id(holder)}}}.dump()), "null");
  EXPECT_FALSE(holds(holder) || holds(layer) || holds(content));
  // A single undo brings the group, the line and its content back together.
  ASSERT_EQ(answer("undo", "{}"), "null");
  EXPECT_TRUE(holds(holder) && holds(layer) && holds(content));
}

TEST_F(EditingTest, SetVisibilityRows) {
  open_rich();
  struct Case {
    // visible and opacity are JSON null when the row leaves them out of the request.
    json visible, opacity;
    std::string reply;
    bool shown;
    float opacity_now;
  } cases[] = {
      {json(), json(), "null", true, 1.0f},  // the default written
      {false, json(), "null", false, 1.0f},
      {json(), 0.25, "null", false, 0.25f},
      {true, 0, "null", true, 0.0f},
      {json(), 1.5, "invalid project: opacity must be finite and between zero and one", true, 0.0f},
      {json(), -0.1, "invalid project: opacity must be finite and between zero and one", true, 0.0f},
  };
  for (const Case& c : cases) {
    // paint is listed twice; the duplicate does not cause a refusal.
    json args{{"layers", {id(r.paint), id(r.group), id(r.paint)}}};
    if (!c.visible.is_null()) args["visible"] = c.visible;
    if (!c.opacity.is_null()) args["opacity"] = c.opacity;
    EXPECT_EQ(answer("set_visibility", args.dump()), c.reply) << args.dump();
    for (const EntityId& e : {r.paint, r.group}) {
      auto v = *scene::read_visibility(*snapshot(), e);
      ASSERT_TRUE(v);
      EXPECT_EQ(v->visible, c.shown) << args.dump();
      EXPECT_EQ(v->opacity, c.opacity_now) << args.dump();
      // Every successful write stamps the visibility with a user origin.
      EXPECT_TRUE(v->origin.is_user());
    }
  }
  // A string opacity fails while the arguments are parsed, before any layer is looked up.
  EXPECT_TRUE(answer("set_visibility", json{{"layers", {id(r.paint)}}, {"opacity", "x"}}.dump())
                  .starts_with("invalid args `opacity` for command `set_visibility`: "));
  EXPECT_EQ(answer("set_visibility", json{{"layers", {id(EntityId::generate())}}}.dump()).find("is not part of the project hierarchy") !=
                std::string::npos,
            true);
}

// ---- text --------------------------------------------------------------------------------------------

TEST_F(EditingTest, SetTranslationLettersInTheEditionsCase) {
  // The open edition decides the lettering case. Each row sets it directly and writes the same
  // line again.
  open_rich();
  struct Case {
    std::string edition, text, stored;
  } cases[] = {
      {"en", "hello", "HELLO"},   {"es-419", "hello", "HELLO"}, {"pt-BR", "hello", "HELLO"},
      {"de", "straße", "STRASSE"}, {"en-GB", "hello", "HELLO"},  {"id", "hello", "HELLO"},
      {"ja", "hello", "hello"},   {"ko", "hello", "hello"},     {"zh-Hans", "hello", "hello"},
      {"EN", "hello", "hello"},   {"eng", "hello", "hello"},    {"fr-CA", "hello", "HELLO"},
  };
  for (const Case& c : cases) {
    with_project([&](OpenProject& p) {
      // The edition is set on the open project only; nothing about it is committed.
      p.edition = scene::LanguageTag{c.edition};
      return 0;
    });
    ASSERT_EQ(answer("set_translation", json{{"layer", id(r.l_read)}, {"text", c.text}}.dump()), "null");
    EXPECT_EQ(translation_of(r.l_read)->text, c.stored) << c.edition;
    // The old record's language tag is kept.
    EXPECT_EQ(translation_of(r.l_read)->language->text, "en");
  }
  // "" keeps an empty translation; null (or no text) removes it.
  ASSERT_EQ(answer("set_translation", json{{"layer", id(r.l_read)}, {"text", ""}}.dump()), "null");
  EXPECT_EQ(translation_of(r.l_read)->text, "");
  ASSERT_EQ(answer("set_translation", json{{"layer", id(r.l_read)}, {"text", nullptr}}.dump()), "null");
  EXPECT_FALSE(translation_of(r.l_read));
  ASSERT_EQ(answer("set_translation", json{{"layer", id(r.l_typed)}, {"text", "x"}}.dump()), "null");
  // A request with no text key removes the translation, as null does.
  ASSERT_EQ(answer("set_translation", json{{"layer", id(r.l_typed)}}.dump()), "null");
  EXPECT_FALSE(translation_of(r.l_typed));
  // A new translation carries no language tag; both entities are claimed.
  ASSERT_EQ(answer("set_translation", json{{"layer", id(r.l_typed)}, {"text", "x"}}.dump()), "null");
  // The earlier record was removed, so no language tag carries over to the new one.
  EXPECT_FALSE(translation_of(r.l_typed)->language);

  struct Refusal {
    EntityId layer;
    std::string reply;
  } refusals[] = {
      {r.paint, "invalid project: entity " + id(r.paint) + " is not text layout"},
      {r.p1, "line " + id(r.p1) + " is not on a page"},
  };
  for (const Refusal& c : refusals)
    EXPECT_EQ(answer("set_translation", json{{"layer", id(c.layer)}, {"text", "x"}}.dump()), c.reply);
  // A fresh id, which no entity in the scene holds.
  const EntityId missing = EntityId::generate();
  EXPECT_EQ(answer("set_translation", json{{"layer", id(missing)}, {"text", "x"}}.dump()),
            "entity " + id(missing) + " is not part of the project hierarchy");
}

TEST_F(EditingTest, SetSourceTextClaimsTheLine) {
  open_rich();
  // The spaces around the text are kept as given.
  ASSERT_EQ(answer("set_source_text", json{{"layer", id(r.l_read)}, {"text", "  new  "}}.dump()), "null");
  const auto source = *snapshot()->text_source(r.read);
  EXPECT_EQ(source->text, "  new  ");
  // The source's language tag "ja" stays while the text is replaced, and the origin becomes the
  // user's.
  EXPECT_EQ(source->language->text, "ja");
  EXPECT_TRUE(source->origin.is_user());
  EXPECT_EQ(answer("set_source_text", json{{"layer", id(r.bubble)}, {"text", "x"}}.dump()),
            "invalid project: entity " + id(r.bubble) + " is not text layout");
  // A line whose content went away.
  EntityId bare;
  // A line whose content is created and then removed in the same edit, so the layer points at
  // nothing.
  edit_project([&](SceneEdit& e) {
    const EntityId gone = *e.write_text_content(r.p3, SiblingPosition::end());
    bare = *e.write_text_layers(r.p3, scene::LanguageTag{"en"}, SiblingPosition::end(), gone, {});
    OK(e.remove_entity(gone, scene::RemovalMode::Subtree));
  });
  // The missing content is reported by the edit's check, not by the command.
  EXPECT_EQ(answer("set_source_text", json{{"layer", id(bare)}, {"text", "x"}}.dump()),
            "invalid project: text layer " + id(bare) + " has no content");
  // Unlike set_translation, the text key is required here.
  EXPECT_EQ(answer("set_source_text", json{{"layer", id(bare)}}.dump()),
            "invalid args `text` for command `set_source_text`: command set_source_text missing required key text");
}

TEST_F(EditingTest, SetTypographyReplacesTheWholeValue) {
  open_rich();
  struct Case {
    json typography;
    std::string reply;
    std::function<void(const scene::Typography&)> check;
  } cases[] = {
      {{{"auto_fit", true}}, "null",
       [](const scene::Typography& t) {
         EXPECT_FALSE(t.size || t.preferred_font || t.color);
         EXPECT_TRUE(t.auto_fit);
       }},
      {{{"auto_fit", true}, {"size", 0}}, "null", [](const scene::Typography& t) { EXPECT_FALSE(t.size); }},
      {{{"auto_fit", true}, {"size", -3}}, "null", [](const scene::Typography& t) { EXPECT_FALSE(t.size); }},
      {{{"auto_fit", false}, {"size", 0}}, "invalid project: typography intent is invalid", {}},
      {{{"auto_fit", true}, {"line_height", 0}}, "null", [](const scene::Typography& t) { EXPECT_FALSE(t.line_height); }},
      {{{"auto_fit", true}, {"line_height", 20}}, "null", [](const scene::Typography& t) { EXPECT_EQ(t.line_height, 20.0f); }},
      {{{"auto_fit", true}, {"line_height", 21}}, "invalid project: typography intent is invalid", {}},
      {{{"auto_fit", true}, {"stroke_width", 0}, {"letter_spacing", -1}}, "null",
       [](const scene::Typography& t) {
         EXPECT_EQ(t.stroke_width, 0.0f);
         EXPECT_EQ(t.letter_spacing, -1.0f);
       }},
      {{{"auto_fit", true}, {"font_weight", 0}}, "invalid project: typography intent is invalid", {}},
      {{{"auto_fit", false}, {"size", 18}, {"font_style", "italic"}, {"alignment", "Center"}, {"writing_mode", "Vertical"},
        {"stroke_color", {1, 2, 3, 4}}},
       "null",
       [](const scene::Typography& t) {
         EXPECT_EQ(t.size, 18.0f);
         EXPECT_EQ(t.font_style, scene::FontStyle::Italic);
         EXPECT_EQ(t.alignment, scene::TextAlignment::Center);
         EXPECT_EQ(t.writing_mode, scene::WritingMode::Vertical);
         EXPECT_EQ(t.stroke_color, (scene::Color{1, 2, 3, 4}));
       }},
      {{{"size", 18}}, "", {}},
  };
  for (const Case& c : cases) {
    const json args{{"updates", {{{"layer", id(r.l_read)}, {"typography", c.typography}}}}};
    const std::string reply = answer("set_typography", args.dump());
    // Parse refusals are matched by their prefix only, and such rows have no check to run.
    if (c.reply.empty()) {
      EXPECT_NE(reply.find("invalid args `updates` for command `set_typography`"), std::string::npos) << reply;
      continue;
    }
    EXPECT_EQ(reply, c.reply) << c.typography.dump();
    if (c.check) c.check(*typography_of(r.l_read));
    // Every accepted update stamps the typography with a user origin.
    EXPECT_TRUE(typography_of(r.l_read)->origin.is_user());
  }
  // Every layer is resolved before anything is written: a raster layer anywhere refuses all.
  const std::uint64_t at = revision();
  // l_read alone would be accepted, but the raster layer listed after it refuses the whole
  // request.
  const json mixed{{"updates",
                    {{{"layer", id(r.l_read)}, {"typography", {{"auto_fit", true}}}},
                     {{"layer", id(r.paint)}, {"typography", {{"auto_fit", true}}}}}}};
  EXPECT_EQ(answer("set_typography", mixed.dump()), "invalid project: entity " + id(r.paint) + " is not text layout");
  EXPECT_EQ(revision(), at);
  // An empty list writes nothing and still refreshes the canvas.
  const std::size_t pushed = canvas_pushes();
  // An empty list commits nothing yet still pushes the canvas once.
  EXPECT_EQ(answer("set_typography", json{{"updates", json::array()}}.dump()), "null");
  EXPECT_EQ(canvas_pushes(), pushed + 1);
  EXPECT_EQ(revision(), at);
}

TEST_F(EditingTest, FillBoxStoresTheFittedSizeInOneStep) {
  open_rich();
  struct Case {
    float reported;
    std::optional<float> stored;
  } cases[] = {{23.5f, 24.0f}, {0.3f, 1.0f}, {-7.0f, 1.0f}, {std::nanf(""), 1.0f}, {12.49f, 12.0f}, {40.5f, 41.0f}};
  for (const Case& c : cases) {
    // Two entries name l_read. The first one is used, since each row expects its own value and
    // never the 5.0 after it.
    canvas->texts = {wire::TextState{r.p2_line, 99.0f}, wire::TextState{r.l_read, c.reported}, wire::TextState{r.l_read, 5.0f}};
    const std::size_t steps = undo_steps();
    ASSERT_EQ(answer("fill_box", json{{"layers", {id(r.l_read)}}}.dump()), "null");
    const auto t = *typography_of(r.l_read);
    EXPECT_EQ(t.size, c.stored) << c.reported;
    EXPECT_TRUE(t.auto_fit);
    EXPECT_EQ(t.preferred_font, "Comic");
    // Each fill_box records one step, even though it commits two revisions.
    EXPECT_EQ(undo_steps(), steps + 1);
  }
  // One undo takes the lines back to their typography before the command (two revisions at once).
  ASSERT_EQ(answer("set_typography", json{{"updates", {{{"layer", id(r.l_read)}, {"typography", {{"auto_fit", false}, {"size", 9}}}}}}}.dump()),
            "null");
  canvas->texts = {wire::TextState{r.l_read, 23.5f}};
  ASSERT_EQ(answer("fill_box", json{{"layers", {id(r.l_read)}}}.dump()), "null");
  // The step holds both revisions of this fill_box.
  EXPECT_EQ(with_project([](OpenProject& p) { return p.undo_steps.back().size(); }), 2u);
  ASSERT_EQ(answer("undo", "{}"), "null");
  // One undo takes back both revisions, so the line is back at 9 with auto_fit off.
  EXPECT_EQ(typography_of(r.l_read)->size, 9.0f);
  EXPECT_FALSE(typography_of(r.l_read)->auto_fit);

  // A line the canvas does not show keeps no size and fits itself.
  canvas->texts.clear();
  ASSERT_EQ(answer("fill_box", json{{"layers", {id(r.p2_line)}}}.dump()), "null");
  EXPECT_FALSE(typography_of(r.p2_line)->size);
  EXPECT_TRUE(typography_of(r.p2_line)->auto_fit);

  // A line without lettering fails before anything is committed.
  const std::uint64_t at = revision();
  // l_typed has no typography, so the request fails before p2_line, listed first, is touched.
  EXPECT_EQ(answer("fill_box", json{{"layers", {id(r.p2_line), id(r.l_typed)}}}.dump()), "this line has no lettering yet");
  EXPECT_EQ(revision(), at);

  // The first refresh fails: the first commit stands as a step of its own, nothing is pushed.
  canvas->show_error = Error("the canvas is gone");
  const std::size_t steps = undo_steps(), pushed = canvas_pushes();
  // The command answers with the canvas error, and only its first commit happened.
  EXPECT_EQ(answer("fill_box", json{{"layers", {id(r.l_read)}}}.dump()), "the canvas is gone");
  EXPECT_EQ(revision(), at + 1);
  EXPECT_EQ(undo_steps(), steps + 1);
  EXPECT_EQ(canvas_pushes(), pushed);
  // That first commit dropped the size and turned auto_fit on; the fitted size never arrived.
  EXPECT_FALSE(typography_of(r.l_read)->size);
}

// ---- masks ---------------------------------------------------------------------------------------------

TEST_F(EditingTest, MaskTables) {
  // Without an open project the page id is never checked.
  EXPECT_EQ(answer("add_mask", json{{"page", EntityId::generate().to_string()}, {"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}.dump()),
            "no project is open");
  open_rich();
  struct Case {
    double x, y, w, h;
    std::string error;
  } cases[] = {
      {10, 20, 30, 40, ""}, {-5, -6, 1, 1, ""}, {5000, 5000, 2.5, 3, ""}, {0, 0, 0.999, 10, "a mask needs a width and a height"},
      {0, 0, 100, 0, "a mask needs a width and a height"}, {0, 0, -1, 5, "a mask needs a width and a height"},
      {1.7e308, 0, 1.7e308, 1, "invalid project: geometry must contain finite polygon points"},
  };
  for (const Case& c : cases) {
    const std::string reply =
        answer("add_mask", json{{"page", id(r.p3)}, {"x", c.x}, {"y", c.y}, {"width", c.w}, {"height", c.h}}.dump());
    if (!c.error.empty()) {
      EXPECT_EQ(reply, c.error);
      continue;
    }
    // The new mask is the last child of page 3, and the reply is its id quoted as a JSON string.
    const EntityId mask = children(r.p3).back();
    EXPECT_EQ(reply, quoted(mask));
    const auto g = *scene::read_geometry(*snapshot(), mask);
    EXPECT_EQ(g->polygon, (std::vector<scene::Point>{{c.x, c.y}, {c.x + c.w, c.y}, {c.x + c.w, c.y + c.h}, {c.x, c.y + c.h}}));
    const auto region = *scene::read_analysis_region(*snapshot(), mask);
    EXPECT_EQ(region->kind.text(), scene::region_kinds::kMask);
    // A mask added by hand carries no label.
    EXPECT_FALSE(region->label);
  }
  // add_mask refuses any id that is not a page, a region included, with the hierarchy error.
  EXPECT_EQ(answer("add_mask", json{{"page", id(r.bubble)}, {"x", 0}, {"y", 0}, {"width", 5}, {"height", 5}}.dump()),
            "entity " + id(r.bubble) + " is not part of the project hierarchy");
  // A region of another kind, and a raster layer, are both refused as not a mask.
  EXPECT_EQ(answer("remove_mask", json{{"mask", id(r.bubble)}}.dump()), id(r.bubble) + " is not a mask");
  EXPECT_EQ(answer("remove_mask", json{{"mask", id(r.paint)}}.dump()), id(r.paint) + " is not a mask");
  const EntityId missing = EntityId::generate();
  EXPECT_EQ(answer("remove_mask", json{{"mask", id(missing)}}.dump()), "entity " + id(missing) + " is not part of the project hierarchy");
  // The group is refused as a page, just as the bubble was for add_mask.
  EXPECT_EQ(answer("clear_masks", json{{"page", id(r.group)}}.dump()), "entity " + id(r.group) + " is not part of the project hierarchy");

  // Clearing page 1 takes the mask on the page and the one in the group, in one step; page 2 has none.
  const std::size_t steps = undo_steps();
  // One request, one step, both masks gone; the bubble region and the group stay.
  ASSERT_EQ(answer("clear_masks", json{{"page", id(r.p1)}}.dump()), "null");
  EXPECT_FALSE(holds(r.mask) || holds(r.nested_mask));
  EXPECT_TRUE(holds(r.bubble) && holds(r.group));
  EXPECT_EQ(undo_steps(), steps + 1);
  // A page with no masks answers null and records no step.
  ASSERT_EQ(answer("clear_masks", json{{"page", id(r.p2)}}.dump()), "null");
  EXPECT_EQ(undo_steps(), steps + 1);

  // A mask the pipeline made is removed as well.
  EntityId made;
  {
    // Commits a mask made under a generation from the detection producer, straight through the
    // session under the slot's lock, with no command and no undo step.
    auto run = [&](CurrentProject* current) -> runtime::Task<void> {
      auto guard = co_await current->slot.lock();
      scene::Generation g;
      g.producer = scene::producers::detection();
      SceneEdit e = (**guard).session.current_snapshot()->edit_generated(g);
      made = *scene::app::create_mask_region(e, r.p2, SiblingPosition::end(), box(1, 1, 4, 4), std::nullopt);
      auto patch = SceneEdit::finish(std::move(e));
      EXPECT_TRUE(patch) << patch.error().message();
      EXPECT_TRUE(co_await (**guard).commit_patch(std::move(patch).value()));
    };
    rt.block_on(run(&app.state<CurrentProject>()));
  }
  // remove_mask takes this mask too, although the user did not make it.
  ASSERT_EQ(answer("remove_mask", json{{"mask", id(made)}}.dump()), "null");
  EXPECT_FALSE(holds(made));
}

// ---- jobs, failed refreshes and failed commits ------------------------------------------------------------

TEST_F(EditingTest, WhileAJobRuns) {
  open_rich();
  // While the fake job is registered, the project counts as busy.
  const JobId job = testing::register_fake_job(app.state<Processing>());
  const std::string busy = std::string(kAnotherProcessRunning);
  // Undo and redo are refused outright while the job runs.
  EXPECT_EQ(answer("undo", "{}"), busy);
  EXPECT_EQ(answer("redo", "{}"), busy);
  // A blank line getting text, or a line losing it, would start a job.
  EXPECT_EQ(answer("set_translation", json{{"layer", id(r.l_typed)}, {"text", "new"}}.dump()), busy);
  EXPECT_EQ(answer("set_translation", json{{"layer", id(r.l_read)}, {"text", " "}}.dump()), busy);
  EXPECT_EQ(answer("set_translation", json{{"layer", id(r.l_read)}}.dump()), busy);
  // None of the three refused requests recorded a step.
  EXPECT_EQ(undo_steps(), 0u);
  // Edits that keep the line's state, masks, visibility, typography and page edits go ahead.
  EXPECT_EQ(answer("set_translation", json{{"layer", id(r.l_read)}, {"text", "bye"}}.dump()), "null");
  EXPECT_EQ(answer("set_translation", json{{"layer", id(r.l_typed)}, {"text", "  "}}.dump()), "null");
  EXPECT_EQ(answer("add_mask", json{{"page", id(r.p1)}, {"x", 0}, {"y", 0}, {"width", 5}, {"height", 5}}.dump()).size(), 38u);
  EXPECT_EQ(answer("clear_masks", json{{"page", id(r.p1)}}.dump()), "null");
  EXPECT_EQ(answer("set_visibility", json{{"layers", {id(r.paint)}}, {"visible", false}}.dump()), "null");
  EXPECT_EQ(answer("rename_page", json{{"page", id(r.p1)}, {"label", "busy"}}.dump()), "null");
  // Six accepted edits, six steps, all recorded while the job runs.
  EXPECT_EQ(undo_steps(), 6u);
  testing::unregister_fake_job(app.state<Processing>(), job);
  // With the job gone, undo is allowed again.
  EXPECT_EQ(answer("undo", "{}"), "null");
}

// A page with a text mask is lettered again when a line's text appears or goes away, and only then.
// No pipeline is set up here, so a job start answers that it is not ready: the edit stays committed.
TEST_F(EditingTest, SetTranslationLettersThePageAgainOnlyWhenItsTextStateChanges) {
  open_rich();
  // A text-mask asset on page 1 is what makes its lines subject to relettering.
  edit_project([&](SceneEdit& e) { OK(e.add_asset(r.p1, "text-mask", "image/png", {}, Bytes::copy_of(std::string_view("mask")))); });
  const std::string not_ready = std::string(kNotReady);
  struct Case {
    EntityId layer;
    json text;
    std::string reply;
  } cases[] = {
      {r.l_read, "still text", "null"},       // text before and after
      {r.l_typed, "  ", "null"},              // blank before and after
      {r.l_typed, "now text", not_ready},     // blank to text
      {r.l_read, nullptr, not_ready},         // text to none
      {r.p2_line, "other page", "null"},      // page 2 has no text mask
  };
  for (const Case& c : cases) {
    const std::uint64_t at = revision();
    EXPECT_EQ(answer("set_translation", json{{"layer", id(c.layer)}, {"text", c.text}}.dump()), c.reply) << c.text;
    // Every row commits its edit, including the two whose job start answers not ready.
    EXPECT_EQ(revision(), at + 1);
  }
  // Five steps, one for each row.
  EXPECT_EQ(undo_steps(), 5u);
}

TEST_F(EditingTest, ARefreshFailureKeepsTheCommitAndItsStep) {
  open_rich();
  canvas->show_error = Error("the canvas is gone");
  const std::uint64_t at = revision();
  const std::size_t pushed = canvas_pushes();
  // The rename is committed and recorded; only the refresh fails, and its error is the reply.
  EXPECT_EQ(answer("rename_page", json{{"page", id(r.p1)}, {"label", "kept"}}.dump()), "the canvas is gone");
  EXPECT_EQ(revision(), at + 1);
  EXPECT_EQ(undo_steps(), 1u);
  // The undo also commits its revision and moves the step onto the redo list before the same
  // refresh error comes back.
  EXPECT_EQ(answer("undo", "{}"), "the canvas is gone");
  EXPECT_EQ(revision(), at + 2);
  EXPECT_EQ(with_project([](OpenProject& p) { return p.redo_steps.size(); }), 1u);
  // No failed refresh pushed anything to the canvas.
  EXPECT_EQ(canvas_pushes(), pushed);
  // The saved folder still matches the open project after both failures.
  expect_reopened_equal("after the failed refreshes");
}

// A commit that cannot be saved (a file size limit lower than the state file) leaves the lists and the
// active page as they were, and the saved project unchanged.
TEST_F(EditingTest, AFailedCommitChangesNothing) {
  open_rich();
  // A rename and its undo leave one step on the redo list and none on the undo list.
  ASSERT_EQ(answer("rename_page", json{{"page", id(r.p1)}, {"label", "one"}}.dump()), "null");
  ASSERT_EQ(answer("undo", "{}"), "null");
  const std::uint64_t at = revision();
  // The list sizes and the active page, as one string that can be compared before and after.
  const auto lists = [&] {
    return with_project([](OpenProject& p) {
      return std::to_string(p.undo_steps.size()) + " " + std::to_string(p.redo_steps.size()) + " " +
             (p.active_page ? p.active_page->to_string() : "none");
    });
  };
  const std::string before = lists();
  {
    // Only the commits below write regular files while the limit holds.
    const auto old_signal = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit low = old;
    // 64 bytes is below the size of the state file, so any commit must fail.
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    // Both calls run under the limit and must fail; the replies are checked only after the old
    // limit is back.
    const std::string deleted = answer("delete_pages", json{{"pages", {id(r.p1)}}}.dump());
    const std::string redone = answer("redo", "{}");
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_signal);
    EXPECT_NE(deleted, "null");
    EXPECT_NE(redone, "null");
  }
  EXPECT_EQ(lists(), before);
  // The expected state: no undo step, one redo step, and p1 still active.
  EXPECT_EQ(before, "0 1 " + id(r.p1));
  EXPECT_EQ(revision(), at);
  // The page that the failed delete named is still there.
  EXPECT_TRUE(holds(r.p1));
  expect_reopened_equal("after the failed commits");
  // The step that could not be redone is still there to redo.
  EXPECT_EQ(answer("redo", "{}"), "null");
  EXPECT_EQ(label_of(r.p1), "one");
}

// ---- preview -------------------------------------------------------------------------------------------

TEST_F(EditingTest, PreviewChangesNoSavedByte) {
  open_rich();
  const fs::path folder = with_project([](OpenProject& p) { return p.folder(); });
  // One digest per regular file, with its file name appended, leaving out project.lock; the string
  // changes if any saved byte changes.
  const auto digests = [&] {
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file() && e.path().filename() != "project.lock")
        out += lurafe::test::run("b3sum --no-names '" + e.path().string() + "'") + e.path().filename().string();
    return out;
  };
  const std::string saved = digests();
  const std::uint64_t at = revision();
  struct Case {
    std::string edition, text, shown;
  } cases[] = {{"en", "hello", "HELLO"}, {"ja", "hello", "hello"}, {"en", "", ""}};
  for (const Case& c : cases) {
    // The edition is set just for the preview, and the snapshot returned is not committed.
    auto preview = with_project([&](OpenProject& p) {
      p.edition = scene::LanguageTag{c.edition};
      return preview::translation_snapshot(p, r.l_typed, c.text);
    });
    ASSERT_TRUE(preview) << preview.error().to_string();
    const auto shown = *(*preview)->translation(r.l_typed);
    ASSERT_TRUE(shown);
    // The preview applies the same case rules as set_translation: upper case for "en", as given
    // for "ja", and empty stays empty.
    EXPECT_EQ(shown->text, c.shown);
    // In the preview the line already carries a user origin.
    EXPECT_TRUE((*scene::read_entity_origin(**preview, r.l_typed))->origin.is_user());
  }
  // A raster layer is refused by the same text-layout check as in set_translation.
  auto refused = with_project([&](OpenProject& p) { return preview::translation_snapshot(p, r.paint, "x"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "invalid project: entity " + id(r.paint) + " is not text layout");
  // No revision, no step, no stored translation and no changed byte on disk.
  EXPECT_EQ(revision(), at);
  EXPECT_EQ(undo_steps(), 0u);
  EXPECT_FALSE(translation_of(r.l_typed));
  EXPECT_EQ(digests(), saved);
}

// ---- refusal orders ------------------------------------------------------------------------------------

// Requests wrong in two ways at once: the check that comes first in the command's order answers, and
// nothing changes.
TEST_F(EditingTest, TheFirstRefusalInEachCommandsOrderAnswers) {
  open_rich();
  // An id that the project's scene does not hold.
  const std::string missing = "0190a3f0-0000-7000-8000-0000000000aa";
  const std::string not_held = "entity " + missing + " is not part of the project hierarchy";
  const std::string busy = std::string(kAnotherProcessRunning);
  struct Case {
    std::string name;
    json args;
    std::string reply;
    bool with_job = false;
  };
  const std::vector<Case> cases = {
      // the idle check comes before the lock and the lists
      {"undo", json::object(), busy, true},
      {"redo", json::object(), busy, true},
      // a layer as the page before the label's own check
      {"rename_page", {{"page", id(r.paint)}, {"label", std::string("a\0b", 3)}}, "entity " + id(r.paint) + " is not part of the project hierarchy"},
      // a page listed twice before a bad anchor
      {"move_pages", {{"pages", {id(r.p2), id(r.p2)}}, {"before", missing}}, "a page to move is not in the project"},
      {"move_pages", {{"pages", {missing}}, {"before", id(r.p2)}}, "a page to move is not in the project"},
      // the parent's children are listed before the layer is looked at
      {"move_layer", {{"layer", "0190a3f0-0000-7000-8000-0000000000bb"}, {"parent", missing}, {"index", 0}}, not_held},
      // an id the scene does not hold, then read lines, then pages
      {"delete_layers", {{"layers", {id(r.l_read), missing}}}, not_held},
      {"delete_layers", {{"layers", {id(r.p1), id(r.l_read)}}}, "a line read from the page is not deleted: clear its translation or turn it off"},
      // set_visibility works layer by layer: the first layer's own failure answers
      {"set_visibility", {{"layers", {missing, id(r.paint)}}, {"opacity", 2}}, not_held},
      {"set_visibility", {{"layers", {id(r.paint), missing}}, {"opacity", 2}}, "invalid project: opacity must be finite and between zero and one"},
      // the current translation is read before the idle check, the idle check before the page walk
      {"set_translation", {{"layer", missing}, {"text", "x"}}, not_held, true},
      {"set_translation", {{"layer", id(r.p1)}, {"text", "x"}}, busy, true},
      {"set_translation", {{"layer", id(r.p1)}, {"text", "x"}}, "line " + id(r.p1) + " is not on a page"},
      {"set_source_text", {{"layer", id(r.bubble)}, {"text", std::string("a\0b", 3)}}, "invalid project: entity " + id(r.bubble) + " is not text layout"},
      // every line is resolved before any typography is checked
      {"set_typography",
       {{"updates", {{{"layer", id(r.l_read)}, {"typography", {{"auto_fit", false}}}}, {{"layer", missing}, {"typography", {{"auto_fit", true}}}}}}},
       not_held},
      {"fill_box", {{"layers", {id(r.l_typed), missing}}}, "this line has no lettering yet"},
      // the size before the page
      {"add_mask", {{"page", id(r.paint)}, {"x", 0}, {"y", 0}, {"width", 0.5}, {"height", 9}}, "a mask needs a width and a height"},
      {"remove_mask", {{"mask", id(r.l_read)}}, id(r.l_read) + " is not a mask"},
      {"clear_masks", {{"page", id(r.bubble)}}, "entity " + id(r.bubble) + " is not part of the project hierarchy"},
  };
  for (const Case& c : cases) {
    const std::uint64_t at = revision();
    const std::size_t steps = undo_steps();
    std::optional<JobId> job;
    // The fake job is registered only for the rows that need it, and removed right after the call,
    // so every other row runs idle.
    if (c.with_job) job = testing::register_fake_job(app.state<Processing>());
    EXPECT_EQ(answer(c.name, c.args.dump()), c.reply) << c.name << " " << c.args.dump().substr(0, 100);
    if (job) testing::unregister_fake_job(app.state<Processing>(), *job);
    // No refusal may commit or record a step.
    EXPECT_EQ(revision(), at) << c.name;
    EXPECT_EQ(undo_steps(), steps) << c.name;
  }
}

}  // namespace
}  // namespace lurafe::app::commands

// ---- views -------------------------------------------------------------------------------------------

namespace lurafe::app::commands {
namespace {

// The project view, written out by hand from its table: twelve keys in order, the webtoon record shown
// when it reads.
TEST_F(EditingTest, ProjectInfoGolden) {
  open_rich();
  // The exact text of the reply, so the key order counts as well as the values.
  const auto expected = [&](const std::string& webtoon) {
    return R"({"name":"P","revision":)" + std::to_string(revision()) + R"(,"active_page":")" + id(r.p1) +
           R"(","can_undo":false,"can_redo":false,"target_language":"en","editions":["en","ko"],)"
           R"("source_language":"ko","model":null,"notes":"","translate_in_order":true,"webtoon":)" +
           webtoon + "}";
  };
  // The project record: source language "ko" and editions "en" and "ko", as the view then reports.
  edit_project([&](SceneEdit& e) {
    OK(scene::app::write_project(e, scene::Project{scene::LanguageTag{"ko"}, {scene::LanguageTag{"en"}, scene::LanguageTag{"ko"}}}));
  });
  // Before any webtoon record is written, the webtoon key is null.
  EXPECT_EQ(answer("get_project", "{}"), expected("null"));
  edit_project([&](SceneEdit& e) {
    OK(scene::app::write_project_webtoon(e, scene::Webtoon{100, {{"a", 150}, {"b", 150}}, {100, 100, 100}}));
  });
  // With the webtoon record, the view reports that the slices fit and that there are two.
  EXPECT_EQ(answer("get_project", "{}"), expected(R"({"slices_fit":true,"slices":2})"));
  // A rename followed by its undo leaves nothing to undo and one step to redo.
  ASSERT_EQ(answer("rename_page", json{{"page", id(r.p1)}, {"label", "x"}}.dump()), "null");
  ASSERT_EQ(answer("undo", "{}"), "null");
  const json i = info();
  EXPECT_EQ(i["can_undo"], false);
  EXPECT_EQ(i["can_redo"], true);
}

// The page view of page 1, written out by hand from the view's tables: the artwork first, groups before
// their members, the image in the nested group, only the open edition's text group, role without its
// prefix, and the regions in walk order.
TEST_F(EditingTest, PageViewGolden) {
  open_rich();
  const session::SnapshotPtr s = snapshot();
  // The "source" asset's blob as text, the value the view shows as a layer's image.
  const auto hex = [&](const EntityId& e) { return (*s->asset(e, "source"))->blob.to_string(); };
  // Four corners, clockwise from the top-left, in the order box() builds them.
  const auto pts = [](double x, double y, double w, double h) {
    return nlohmann::ordered_json{{{"x", x}, {"y", y}}, {{"x", x + w}, {"y", y}}, {{"x", x + w}, {"y", y + h}}, {{"x", x}, {"y", y + h}}};
  };
  using ojson = nlohmann::ordered_json;
  // The visibility every layer shows here: visible with opacity 1.
  const ojson shown = {{"visible", true}, {"opacity", 1.0}};
  // Built as ordered JSON, so the key order written here is the order compared.
  const std::string expected = nlohmann::ordered_json{
      {"id", id(r.p1)},
      {"label", "1"},
      {"size", {{"width", 100.0}, {"height", 100.0}}},
      {"layers",
       {
           {{"type", "artwork"}, {"id", id(r.p1)}, {"parent", nullptr}, {"geometry", {{"points", pts(0, 0, 100, 100)}}},
            {"visibility", shown}, {"image", hex(r.p1)}},
           {{"type", "raster"}, {"id", id(r.paint)}, {"parent", id(r.p1)}, {"visibility", shown}, {"image", nullptr},
            {"name", "Paint 1"}, {"kind", "paint"}},
           {{"type", "group"}, {"id", id(r.group)}, {"parent", id(r.p1)}, {"visibility", shown}, {"name", "Group"}, {"role", nullptr}},
           {{"type", "group"}, {"id", id(r.inner)}, {"parent", id(r.group)}, {"visibility", shown}, {"name", "Inner"}, {"role", nullptr}},
           {{"type", "image"}, {"id", id(r.image)}, {"parent", id(r.inner)}, {"geometry", {{"points", pts(5, 5, 20, 20)}}},
            {"visibility", shown}, {"image", hex(r.image)}},
           {{"type", "group"}, {"id", id(r.en_group)}, {"parent", id(r.p1)}, {"visibility", shown}, {"name", "Text · en"}, {"role", "text"}},
           {{"type", "text"}, {"id", id(r.l_read)}, {"parent", id(r.en_group)}, {"geometry", nullptr}, {"angle_degrees", nullptr},
            {"visibility", shown},
            {"content",
             {{"id", id(r.read)},
              {"source", {{"text", "こんにちは"}, {"language", "ja"}, {"edited", true}}},
              {"translation", {{"text", "HELLO"}, {"language", "en"}, {"model", nullptr}}},
              {"role", "dialogue"},
              {"source_region", id(r.bubble)}}},
            {"typography",
             {{"preferred_font", "Comic"}, {"font_weight", nullptr}, {"font_style", nullptr}, {"size", 20.0}, {"auto_fit", false},
              {"color", {0, 0, 0, 255}}, {"stroke_color", nullptr}, {"stroke_width", nullptr}, {"alignment", nullptr},
              {"writing_mode", nullptr}, {"line_height", nullptr}, {"letter_spacing", nullptr}}},
            {"layout", "paragraph"}, {"automatic_region", id(r.bubble)}, {"manual", false}, {"to_retouch", false}},
           {{"type", "text"}, {"id", id(r.l_typed)}, {"parent", id(r.en_group)}, {"geometry", nullptr}, {"angle_degrees", nullptr},
            {"visibility", shown},
            {"content", {{"id", id(r.typed)}, {"source", nullptr}, {"translation", nullptr}, {"role", nullptr}, {"source_region", nullptr}}},
            {"typography", nullptr}, {"layout", "paragraph"}, {"automatic_region", nullptr}, {"manual", false}, {"to_retouch", false}},
       }},
      {"regions",
       {
           {{"id", id(r.nested_mask)}, {"parent", id(r.group)}, {"geometry", {{"points", pts(70, 70, 5, 5)}}},
            {"kind", "dev.lurafe.region.mask"}, {"label", nullptr}},
           {{"id", id(r.bubble)}, {"parent", id(r.p1)}, {"geometry", {{"points", pts(10, 10, 40, 30)}}},
            {"kind", "dev.lurafe.region.bubble"}, {"label", "bubble"}},
           {{"id", id(r.mask)}, {"parent", id(r.p1)}, {"geometry", {{"points", pts(60, 60, 10, 10)}}},
            {"kind", "dev.lurafe.region.mask"}, {"label", nullptr}},
       }},
  }.dump();
  // Page 1's view for the "en" edition.
  auto view = page_view(*s, r.p1, "en");
  ASSERT_TRUE(view) << view.error().to_string();
  // Both sides are parsed and dumped again, so spacing does not matter but key order does.
  EXPECT_EQ(nlohmann::ordered_json::parse(*view).dump(1), nlohmann::ordered_json::parse(expected).dump(1));
  // The "ko" edition shows its own group and nothing of the "en" one.
  auto ko = page_view(*s, r.p1, "ko");
  ASSERT_TRUE(ko);
  const json k = json::parse(*ko);
  // Seven layers: artwork, paint, group, inner, image, the ko group and k_read.
  ASSERT_EQ(k["layers"].size(), 7u);
  EXPECT_EQ(k["layers"][5]["id"], id(r.ko_group));
  EXPECT_EQ(k["layers"][6]["id"], id(r.k_read));
  // k_read has no translation of its own.
  EXPECT_EQ(k["layers"][6]["content"]["translation"], nullptr);

  // A line read from a box the reader drew, still on the art; other roles shown whole.
  EntityId line, region;
  edit_project([&](SceneEdit& e) {
    // A text region on page 3 labelled "text", with a retouch record written on it.
    region = *scene::app::create_text_region(e, r.p3, SiblingPosition::end(), box(1, 1, 5, 5), std::string("text"));
    OK(scene::write_line_to_retouch(e, region, scene::ToRetouch{{}, {1, 1, 6, 6}}));
    const EntityId text = *e.write_text_content(r.p3, SiblingPosition::end());
    OK(scene::write_text_role(e, text, scene::TextRole{{}, "custom.role"}));
    OK(e.create_relation(scene::relation_kinds::kRecognizedFrom, text, region));
    // A point layout with an angle of 12.5 degrees.
    line = *e.write_text_layers(r.p3, scene::LanguageTag{"en"}, SiblingPosition::end(), text, scene::TextLayout{{}, scene::TextLayoutKind::Point, 12.5f});
  });
  auto p3 = page_view(*snapshot(), r.p3, "en");
  ASSERT_TRUE(p3) << p3.error().to_string();
  // Index 1 comes right after page 3's artwork layer.
  const json t = json::parse(*p3)["layers"][1];
  EXPECT_EQ(t["id"], id(line));
  EXPECT_EQ(t["manual"], true);
  EXPECT_EQ(t["to_retouch"], true);
  EXPECT_EQ(t["layout"], "point");
  EXPECT_EQ(t["angle_degrees"], 12.5);
  EXPECT_EQ(t["content"]["role"], "custom.role");
  // There is no flows-in relation, so there is no automatic region.
  EXPECT_EQ(t["automatic_region"], nullptr);
}

}  // namespace
}  // namespace lurafe::app::commands
