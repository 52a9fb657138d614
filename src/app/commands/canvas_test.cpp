// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined, and takes the optional members of designated temporaries for uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "app/commands/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/commands/canvas_edits.h"
#include "app/commands/canvas_refresh.h"
#include "app/commands/command_test_support.h"
#include "app/commands/lifecycle.h"
#include "app/commands/pages.h"
#include "base/test_support.h"
#include "codec/codec.h"
#include "scene/components/app_writers.h"
#include "scene/components/component_ops.h"
#include "scene/kinds.h"
#include "wire/json_writer.h"

namespace lurafe::app::commands {
namespace {

using json = nlohmann::json;
using record::EntityId;
using scene::SiblingPosition;
using namespace std::chrono_literals;

// Asserts that the expression holds a value; the variadic form lets an argument containing commas
// pass as one.
#define OK(...) ASSERT_TRUE((__VA_ARGS__).has_value())

// The state as the interface receives it, compared as text in the golden checks.
std::string state_json(const wire::CanvasState& state) { return wire::to_json_text(state, 256); }

// Copies a reply's bytes so two replies can be compared by value.
std::vector<std::uint8_t> bytes_of(const shell::IpcReply& reply) {
  const auto span = reply.bytes.span();
  return std::vector<std::uint8_t>(span.begin(), span.end());
}

// Writes each packet to its own file in a temporary directory (p0, p1, …), runs the packet reader
// script on all of them with --json, expects an exit status of 0 and gives back what it printed.
std::string python_read(const std::vector<std::vector<std::uint8_t>>& packets) {
  lurafe::test::TempDir dir;
  std::string args;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    auto path = dir.path() / fmt::format("p{}", i);
    lurafe::test::write_all(path, packets[i]);
    args += " '" + path.string() + "'";
  }
  int status = 0;
  std::string out = lurafe::test::run(
      "/usr/bin/python3 '" + std::string(LURAFE_SOURCE_DIR) + "/tests/canvas/read_packets.py' --json" + args, &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// Splits the text at each newline and parses every non-empty line, the last one with or without a
// newline after it; "{}\n\n[1]" gives two values.
std::vector<json> json_lines(const std::string& text) {
  std::vector<json> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty()) out.push_back(json::parse(line));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// The commands on a desktop of scripted frames: the races and the cache, without pixels.
struct CanvasCommands : testing::CommandTest {
  // Only the canvas, pages and lifecycle commands are registered; the gesture commands are not.
  CanvasCommands() {
    register_canvas_commands(table);
    register_pages_commands(table);
    register_lifecycle_commands(table);
  }
  std::string prepare(const EntityId& page) { return answer("prepare_canvas_page", json{{"page", page.to_string()}}.dump()); }
  shell::IpcReply page_manifest(const EntityId& page, std::uint64_t revision) {
    return call("get_canvas_page_manifest", json{{"page", page.to_string()}, {"revision", revision}}.dump());
  }
  std::string select(const EntityId& page) { return answer("select_page", json{{"page", page.to_string()}}.dump()); }
  // The message a page manifest or resource gets when the page is not cached at that revision.
  std::string not_prepared(const EntityId& page, std::uint64_t revision) {
    return fmt::format("canvas page {} at revision {} is not prepared", page.to_string(), revision);
  }
};

struct RenderedCanvas : testing::RendererHost, testing::CommandTest {
  EntityId page, second, bubble, line;
  // Built on a desktop from make_desktop rather than the default one, and registers the gesture
  // commands as well.
  RenderedCanvas() : testing::CommandTest(make_desktop()) {
    register_canvas_commands(table);
    register_canvas_gesture_commands(table);
    register_pages_commands(table);
    register_lifecycle_commands(table);
  }

  // Two pages of 400×300; the first with a white picture and a lettered line in a bubble.
  void open_lettered() {
    // Both pages are 400×300; the bubble is the rectangle at (20, 20) of 200×100, and the line in
    // it reads HELLO at size 20, black, without auto-fit.
    open_project(2);
    page = pages()[0];
    second = pages()[1];
    codec::Rgba8 white(400, 300);
    // Every byte set to 255 makes the picture white.
    std::fill(white.vector().begin(), white.vector().end(), std::uint8_t{255});
    const Bytes png = Bytes::from_vector(*codec::encode_png(white, {}));
    edit_project([&](scene::SceneEdit& e) {
      namespace w = scene::app;
      const scene::Origin user = scene::Origin::user();
      ASSERT_TRUE(e.set_page(page, scene::Page{"1", 400, 300}));
      ASSERT_TRUE(e.add_asset(page, "source", "image/png", {}, png));
      bubble = *e.create_entity(page, SiblingPosition::end());
      ASSERT_TRUE(w::write_geometry(e, bubble, scene::Geometry::rectangle(20, 20, 200, 100)));
      ASSERT_TRUE(w::write_analysis_region(e, bubble, scene::Region{user, scene::region_kinds::bubble(), "bubble"}));
      const EntityId content = *e.write_text_content(page, SiblingPosition::end());
      const scene::TextLayout layout{user, scene::TextLayoutKind::Paragraph, std::nullopt};
      line = *e.write_text_layers(page, scene::LanguageTag{"en"}, SiblingPosition::end(), content, layout);
      ASSERT_TRUE(w::write_text_translation(e, line, scene::TextRecord{"HELLO", user, scene::LanguageTag{"en"}}));
      scene::Typography t;
      t.size = 20;
      t.auto_fit = false;
      t.color = scene::Color{0, 0, 0, 255};
      ASSERT_TRUE(w::write_text_typography(e, line, t));
      // Links the line to the bubble; the golden frame in the first test is taken from the
      // bubble's area.
      ASSERT_TRUE(e.create_relation(scene::relation_kinds::kFlowsIn, line, bubble));
    });
  }
  std::string select(const EntityId& p) { return answer("select_page", json{{"page", p.to_string()}}.dump()); }
  shell::IpcReply manifest(std::uint64_t generation) {
    return call("get_canvas_manifest", json{{"generation", generation}}.dump());
  }
  shell::IpcReply resource(std::uint64_t generation, const std::string& id) {
    return call("get_canvas_resource", json{{"generation", generation}, {"resource", id}}.dump());
  }
  // Every state sent on the canvas channel since the hub was last cleared, parsed.
  std::vector<json> pushed() {
    std::vector<json> out;
    for (const std::string& s : hub->on(testing::kCanvasChannel)) out.push_back(json::parse(s));
    return out;
  }
};

TEST_F(RenderedCanvas, CanvasStatesAsTheInterfaceReceivesThem) {
  // A fresh desktop shows nothing at generation 0; clearing the canvas makes a new generation even
  // with nothing to show.
  EXPECT_EQ(state_json(canvas->canvas_state()),
            R"({"page":null,"revision":null,"generation":0,"size":[0,0],"element_frames":[],"texts":[]})");
  rt.block_on(canvas->clear_canvas());
  EXPECT_EQ(state_json(canvas->canvas_state()),
            R"({"page":null,"revision":null,"generation":1,"size":[0,0],"element_frames":[],"texts":[]})");

  open_lettered();
  hub->clear();
  ASSERT_EQ(json::parse(select(page))["page"]["id"], page.to_string());
  const auto states = hub->on(testing::kCanvasChannel);
  // Selecting the page pushes exactly one state, the same one the desktop reports.
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0], state_json(canvas->canvas_state()));
  // The golden frame is the bubble less 12 on each side: x = 20 + 12 = 32, width = 200 − 24 = 176,
  // height = 100 − 24 = 76.
  const std::string golden = fmt::format(
      R"({{"page":"{}","revision":{},"generation":2,"size":[400,300],)"
      // The lettering's frame is the bubble's text area, inside its inset.
      R"("element_frames":[{{"element":"{}","frame":{{"x":32.0,"y":32.0,"width":176.0,"height":76.0,"angle_degrees":0.0}}}}],)"
      R"("texts":[{{"element":"{}","font_size":20.0,"vertical":false,"overflow":false,"fallback_characters":"",)"
      R"("fallback_family":null,"missing_font":null,"missing_drawn":null}}]}})",
      page.to_string(), revision(), line.to_string(), line.to_string());
  EXPECT_EQ(states[0], golden);
}

TEST_F(RenderedCanvas, OneManifestPerGenerationThenTheStaleMessage) {
  // With no frame, generation 0 gets the no-frame message while 3 is called stale against the
  // current 0.
  EXPECT_EQ(manifest(0).text, "there is no prepared canvas frame");
  EXPECT_EQ(manifest(3).text, "canvas generation 3 is stale; current generation is 0");
  open_lettered();
  ASSERT_EQ(json::parse(select(page))["page"]["id"], page.to_string());
  const std::uint64_t g = canvas->canvas_state().generation;
  const shell::IpcReply first = manifest(g);
  ASSERT_EQ(first.kind, shell::IpcReply::Kind::Bytes) << first.text;
  EXPECT_EQ(bytes_of(manifest(g)), bytes_of(first)) << "the same bytes on every call";

  // The packets as the canvas reads them: the manifest, then each resource it names, in either case.
  const std::vector<json> read = json_lines(python_read({bytes_of(first)}));
  ASSERT_EQ(read.size(), 1u);
  const json& m = read[0];
  EXPECT_EQ(m["packet"], "manifest");
  EXPECT_EQ(m["width"], 400);
  EXPECT_EQ(m["height"], 300);
  // The manifest names the page by its id with the dashes taken out.
  std::string hex = page.to_string();
  hex.erase(std::remove(hex.begin(), hex.end(), '-'), hex.end());
  EXPECT_EQ(m["page"], hex);
  ASSERT_GE(m["layers"].size(), 2u) << "the picture and the lettering";
  ASSERT_FALSE(m["resources"].empty());
  std::vector<std::vector<std::uint8_t>> packets;
  for (const json& ref : m["resources"]) {
    const std::string id = ref["id"];
    const shell::IpcReply lower = resource(g, id);
    ASSERT_EQ(lower.kind, shell::IpcReply::Kind::Bytes) << lower.text;
    std::string upper = id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(bytes_of(resource(g, upper)), bytes_of(lower)) << "upper-case hexadecimal is the same id";
    packets.push_back(bytes_of(lower));
  }
  const std::vector<json> resources = json_lines(python_read(packets));
  ASSERT_EQ(resources.size(), m["resources"].size());
  // At least one resource must be the page's 400-wide PNG picture and at least one a font.
  bool picture = false, font = false;
  for (std::size_t i = 0; i < resources.size(); ++i) {
    EXPECT_EQ(resources[i]["packet"], "resource");
    EXPECT_EQ(resources[i]["id"], m["resources"][i]["id"]);
    picture = picture || (resources[i]["resource"] == "encoded_raster" && resources[i]["media_type"] == "image/png" &&
                          resources[i]["width"] == 400);
    font = font || resources[i]["resource"] == "font";
  }
  EXPECT_TRUE(picture) << "the page's picture";
  EXPECT_TRUE(font) << "the lettering's face";
  // A well-formed id that names no resource of the frame gets the rasterizer's error.
  const std::string absent(64, 'a');
  EXPECT_EQ(resource(g, absent).text, "invalid rasterizer input: prepared frame has no resource " + absent);

  // A new frame: the old generation is stale, naming both numbers.
  ASSERT_EQ(json::parse(select(second))["page"]["id"], second.to_string());
  // Selecting the second page makes a newer generation; the old one is refused both for the
  // manifest and for a resource it named, while the current one answers.
  const std::uint64_t now = canvas->canvas_state().generation;
  EXPECT_GT(now, g);
  EXPECT_EQ(manifest(g).text, fmt::format("canvas generation {} is stale; current generation is {}", g, now));
  EXPECT_EQ(resource(g, m["resources"][0]["id"]).text,
            fmt::format("canvas generation {} is stale; current generation is {}", g, now));
  EXPECT_EQ(manifest(now).kind, shell::IpcReply::Kind::Bytes);
}

TEST_F(RenderedCanvas, ResourceIdsAreCheckedBeforeTheDesktopIsAsked) {
  // Nothing is shown: a well-formed id would be answered by the desktop, a malformed one never reaches it.
  const std::string wrong_length =
      "canvas resource id is invalid: invalid rasterizer input: resource id must contain exactly 64 hexadecimal "
      "characters";
  const std::string wrong_character =
      "canvas resource id is invalid: invalid rasterizer input: resource id contains a non-hexadecimal character";
  const EntityId page_id = EntityId::generate();
  auto page_resource = [&](const std::string& id) {
    return answer("get_canvas_page_resource",
                  json{{"page", page_id.to_string()}, {"revision", 3}, {"resource", id}}.dump());
  };
  // Ids of 63, 65 and 0 characters fail the length check for both commands.
  for (const std::string& id : {std::string(63, 'a'), std::string(65, 'a'), std::string()}) {
    EXPECT_EQ(resource(7, id).text, wrong_length) << id.size();
    EXPECT_EQ(page_resource(id), wrong_length) << id.size();
  }
  // A 'g' at the first, middle and last place of an otherwise valid id fails the character check.
  for (std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{63}}) {
    std::string id(64, 'a');
    id[at] = 'g';
    EXPECT_EQ(resource(7, id).text, wrong_character) << at;
    EXPECT_EQ(page_resource(id), wrong_character) << at;
  }
  // Upper-case hexadecimal passes both checks, so the desktop answers: generation 7 is stale
  // against 0, and the page at revision 3 is not prepared.
  const std::string upper(64, 'A');
  EXPECT_EQ(resource(7, upper).text, "canvas generation 7 is stale; current generation is 0") << "the desktop answers";
  EXPECT_EQ(page_resource(upper), fmt::format("canvas page {} at revision 3 is not prepared", page_id.to_string()));
  // A negative generation is refused while the arguments are read.
  EXPECT_EQ(answer("get_canvas_manifest", R"({"generation":-1})").find("invalid args `generation`"), 0u);
}

TEST_F(RenderedCanvas, PreparedPagesAreFetchedByPageAndRevision) {
  // Preparing with no project open is refused with the no-project message.
  EXPECT_EQ(answer("prepare_canvas_page", json{{"page", EntityId::generate().to_string()}}.dump()), "no project is open");
  open_lettered();
  const std::uint64_t at = revision();
  const json reply = json::parse(answer("prepare_canvas_page", json{{"page", page.to_string()}}.dump()));
  ASSERT_TRUE(reply.is_object()) << reply;
  EXPECT_EQ(reply["revision"], at);
  EXPECT_EQ(reply["page"]["id"], page.to_string());
  const shell::IpcReply m =
      call("get_canvas_page_manifest", json{{"page", page.to_string()}, {"revision", at}}.dump());
  ASSERT_EQ(m.kind, shell::IpcReply::Kind::Bytes) << m.text;
  const json read = json_lines(python_read({bytes_of(m)})).at(0);
  ASSERT_FALSE(read["resources"].empty());
  // Every resource the manifest names is fetched by page and revision, and the packet read back
  // carries the same id.
  for (const json& ref : read["resources"]) {
    const shell::IpcReply r = call("get_canvas_page_resource",
                                   json{{"page", page.to_string()}, {"revision", at}, {"resource", ref["id"]}}.dump());
    ASSERT_EQ(r.kind, shell::IpcReply::Kind::Bytes) << r.text;
    EXPECT_EQ(json_lines(python_read({bytes_of(r)})).at(0)["id"], ref["id"]);
  }
  // Preparing changes nothing the interface sees of the shown page.
  EXPECT_EQ(canvas->canvas_state().generation, 0u);
  EXPECT_TRUE(hub->on(testing::kCanvasChannel).empty());

  // Not a page: the view's error, and nothing rendered or cached.
  const std::size_t cached = canvas->cached_frames();
  EXPECT_EQ(call("prepare_canvas_page", json{{"page", line.to_string()}}.dump()).kind, shell::IpcReply::Kind::Error);
  EXPECT_EQ(canvas->cached_frames(), cached);
}

TEST_F(CanvasCommands, AShownPageAtItsRevisionIsPreparedAtOnce) {
  open_project(2);
  const auto p = pages();
  ASSERT_EQ(json::parse(select(p[0]))["page"]["id"], p[0].to_string());
  // The render count before preparing; an unchanged count afterwards shows the frame came from the
  // cache.
  const int renders = canvas->scripted->renders;
  const json reply = json::parse(prepare(p[0]));
  EXPECT_EQ(reply["revision"], revision());
  EXPECT_EQ(canvas->scripted->renders, renders) << "the shown frame waits in the cache already";
}

TEST_F(CanvasCommands, APreparationDuringAPageSwitchIsNull) {
  open_project(3);
  const auto p = pages();
  ASSERT_EQ(json::parse(select(p[0]))["page"]["id"], p[0].to_string());
  // Holds the render of the second page, so the preparation spawned below stops in the middle of
  // rendering.
  canvas->scripted->hold(p[1]);
  // The answer lives behind a shared pointer the coroutine keeps a copy of; the flag is atomic
  // because the test thread polls it while the coroutine sets it.
  auto out = std::make_shared<std::optional<std::string>>();
  std::atomic<bool> done{false};
  runtime::spawn(rt.executor(), [](CanvasCommands* self, EntityId page, std::shared_ptr<std::optional<std::string>> o,
                                   std::atomic<bool>* d) -> runtime::Task<void> {
    auto index = wire::find_command("prepare_canvas_page");
    // Runs the prepare command straight through the table on the runtime, so the test thread stays
    // free to select a page while it waits.
    Call c(shell::IpcRequest{"prepare_canvas_page", json{{"page", page.to_string()}}.dump(), false, "main"}, self->app);
    shell::IpcReply r = co_await self->table.body(*index)(c);
    *o = r.text;
    *d = true;
  }(this, p[1], out, &done));
  // Polls with up to 2000 sleeps of 1 ms until the held render is waiting.
  for (int i = 0; i < 2000 && canvas->scripted->waiting == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(canvas->scripted->waiting, 1) << "the preparation is rendering";

  // The reader switches pages: the preparation's render is dropped and its answer is null.
  ASSERT_EQ(json::parse(select(p[2]))["page"]["id"], p[2].to_string());
  for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(done);
  EXPECT_EQ(**out, "null");
  // Released only after the answer came back; the manifest check then shows the dropped render
  // left nothing in the cache.
  canvas->scripted->release();
  EXPECT_EQ(page_manifest(p[1], revision()).text, not_prepared(p[1], revision())) << "nothing was cached";
  EXPECT_EQ(canvas->canvas_state().page, p[2]);
}

TEST_F(CanvasCommands, TheNinthPreparedPageEvictsTheLeastRecentlyUsed) {
  open_project(9);
  const auto p = pages();
  const std::uint64_t at = revision();
  // Eight preparations fill the cache; reading each manifest afterwards, in order, leaves p[0] as
  // the least recently used.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(json::parse(prepare(p[i]))["revision"], at) << i;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(page_manifest(p[i], at).kind, shell::IpcReply::Kind::Bytes) << i;
  // The ninth keeps the count at 8 and pushes out p[0].
  ASSERT_EQ(json::parse(prepare(p[8]))["revision"], at);
  EXPECT_EQ(canvas->cached_frames(), 8u);
  EXPECT_EQ(page_manifest(p[0], at).text, not_prepared(p[0], at)) << "the least recently used left";
  for (int i = 1; i < 9; ++i) EXPECT_EQ(page_manifest(p[i], at).kind, shell::IpcReply::Kind::Bytes) << i;
}

TEST_F(CanvasCommands, ALanguageChangeDropsThePreparedPages) {
  open_project(2);
  const auto p = pages();
  const std::uint64_t at = revision();
  ASSERT_EQ(json::parse(prepare(p[1]))["revision"], at);
  ASSERT_EQ(page_manifest(p[1], at).kind, shell::IpcReply::Kind::Bytes);
  // Setting the tag already in use keeps the prepared pages; a new tag drops them.
  canvas->set_language("en");
  EXPECT_EQ(page_manifest(p[1], at).kind, shell::IpcReply::Kind::Bytes) << "the same tag keeps them";
  canvas->set_language("fr");
  EXPECT_EQ(page_manifest(p[1], at).text, not_prepared(p[1], at));
  // After an edit the page is prepared again at the new revision; the old one stays until it leaves.
  ASSERT_EQ(json::parse(prepare(p[1]))["revision"], at);
  edit_project([&](scene::SceneEdit& e) { ASSERT_TRUE(e.set_page(p[1], scene::Page{"2b", 100, 100})); });
  // The edit raises the revision by one; both revisions of the page are then cached side by side.
  ASSERT_EQ(json::parse(prepare(p[1]))["revision"], at + 1);
  EXPECT_EQ(page_manifest(p[1], at).kind, shell::IpcReply::Kind::Bytes);
  EXPECT_EQ(page_manifest(p[1], at + 1).kind, shell::IpcReply::Kind::Bytes);
}

TEST_F(CanvasCommands, TheCanvasChannelDropsStatesWithoutAWorkingChannel) {
  const wire::CanvasState state = canvas->canvas_state();
  // An empty channel: the send is dropped and nothing reaches the hub.
  app.state<CanvasChannel>().set(shell::Channel());
  hub->clear();
  app.state<CanvasChannel>().send(state);
  EXPECT_TRUE(hub->sent.empty());
  app.state<CanvasChannel>().set(shell::Channel(hub, testing::kCanvasChannel));
  // A broken channel fails the send, after which the channel is unset; the next send, with the hub
  // working again, sends nothing.
  hub->set_broken(testing::kCanvasChannel, true);
  app.state<CanvasChannel>().send(state);
  EXPECT_FALSE(app.state<CanvasChannel>().get()) << "a failed send takes the channel out";
  hub->set_broken(testing::kCanvasChannel, false);
  app.state<CanvasChannel>().send(state);
  EXPECT_TRUE(hub->sent.empty());
}

// ---- Gestures and typing on the shown frame ----------------------------------------------------

TEST_F(RenderedCanvas, ATransformIsCheckedAgainstTheShownFrameThenCommitted) {
  open_lettered();
  ASSERT_EQ(json::parse(select(page))["page"]["id"], page.to_string());
  // What a reader drags: a text box of their own, lettered, beside the bubble's line.
  const json box = json::parse(answer(
      "add_text_box", json{{"frame", {{"x", 230}, {"y", 150}, {"width", 120}, {"height", 60}, {"angle_degrees", 0}}}}.dump()));
  ASSERT_TRUE(box.contains("layer")) << box;
  const EntityId typed = *EntityId::parse(box["layer"].get<std::string>());
  // The box's layer is given a translation so it is lettered and gets a control frame.
  edit_project([&](scene::SceneEdit& e) {
    ASSERT_TRUE(scene::app::write_text_translation(
        e, typed, scene::TextRecord{"BOX", scene::Origin::user(), scene::LanguageTag{"en"}}));
  });
  // Selecting the page again brings the shown frame to the revision after the translation edit.
  ASSERT_EQ(json::parse(select(page))["page"]["id"], page.to_string());
  const std::uint64_t at = revision();
  auto transform = [&](std::uint64_t expected, json elements) {
    return answer("commit_transform", json{{"expectedRevision", expected}, {"elements", std::move(elements)}}.dump());
  };
  auto frame = [&](const EntityId& element, double x, double y, double w, double h, double angle) {
    return json{{"element", element.to_string()},
                {"frame", {{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"angle_degrees", angle}}}};
  };
  // The control frame the interface was sent for the box.
  const wire::CanvasState shown = canvas->canvas_state();
  // Finds the box's control frame in the state the interface was sent.
  std::optional<wire::Frame> sent;
  for (const wire::TransformFrame& t : shown.element_frames)
    if (t.element == typed) sent = t.frame;
  ASSERT_TRUE(sent);
  const wire::Frame f = *sent;
  // The frame sent is the one the box was added with.
  EXPECT_EQ(f, (wire::Frame{230, 150, 120, 60, 0}));
  // Nothing moves: no commit, nothing sent.
  hub->clear();
  // An empty list and a frame equal to the sent one both answer null, with no commit and no push.
  EXPECT_EQ(transform(at, json::array()), "null");
  EXPECT_EQ(transform(at, json::array({frame(typed, f.x, f.y, f.width, f.height, f.angle_degrees)})), "null");
  EXPECT_EQ(revision(), at);
  EXPECT_TRUE(hub->on(testing::kCanvasChannel).empty());
  // The desktop's checks come first, before the project is locked.
  EXPECT_EQ(transform(at, json::array({frame(line, 1, 1, 5, 5, 0), frame(line, 2, 2, 5, 5, 0)})),
            "canvas transform repeats element " + line.to_string());
  // A revision five ahead of the frame is refused, naming both numbers.
  EXPECT_EQ(transform(at + 5, json::array({frame(line, 1, 1, 5, 5, 0)})),
            fmt::format("canvas transform expected revision {}, but the prepared frame is at {}", at + 5, at));
  // The bubble is no rendered element, so it cannot be transformed.
  EXPECT_EQ(transform(at, json::array({frame(bubble, 1, 1, 5, 5, 0)})),
            "canvas transform element " + bubble.to_string() + " is not rendered");
  // A width of 0 is refused as an empty frame.
  EXPECT_EQ(transform(at, json::array({frame(line, 1, 1, 0, 5, 0)})), "canvas transform frame must be finite and non-empty");
  // None of the refused transforms committed.
  EXPECT_EQ(revision(), at);

  // A move and a turn: one commit, the outline carried, the angle stored, the new state pushed.
  const std::string moved = transform(at, json::array({frame(typed, f.x + 20, f.y + 10, f.width, f.height, 15)}));
  // A move of 20 right and 10 down with a turn of 15 degrees answers the new revision, at + 1.
  ASSERT_EQ(moved, std::to_string(at + 1));
  // The last pushed state carries the new revision and the moved frame.
  const auto states = pushed();
  ASSERT_FALSE(states.empty());
  const json& last = states.back();
  EXPECT_EQ(last["revision"], at + 1);
  json moved_frame;
  for (const json& t : last["element_frames"])
    if (t["element"] == typed.to_string()) moved_frame = t["frame"];
  ASSERT_TRUE(moved_frame.is_object()) << last.dump();
  // Compared within 1e-3 since the pushed frame holds floating-point values.
  EXPECT_NEAR(moved_frame["x"].get<double>(), f.x + 20, 1e-3) << last.dump();
  EXPECT_NEAR(moved_frame["y"].get<double>(), f.y + 10, 1e-3);
  EXPECT_NEAR(moved_frame["width"].get<double>(), f.width, 1e-3);
  EXPECT_NEAR(moved_frame["angle_degrees"].get<double>(), 15, 1e-3);
  {
    // Read back from the project: the angle and the user origin are stored in the text layout.
    const session::SnapshotPtr s = snapshot();
    auto layout = scene::read_layer_text(*s, typed);
    ASSERT_TRUE(layout && *layout);
    EXPECT_EQ((*layout)->angle, 15.0f);
    EXPECT_EQ((*layout)->origin, scene::Origin::user());
  }
  // The gesture began on the frame before: refused by the desktop, nothing committed.
  EXPECT_EQ(transform(at, json::array({frame(typed, f.x + 30, f.y + 10, f.width, f.height, 15)})),
            fmt::format("canvas transform expected revision {}, but the prepared frame is at {}", at, at + 1));
  EXPECT_EQ(revision(), at + 1);
}

TEST_F(RenderedCanvas, APreviewDrawsTheTypedTextAndNeverTouchesTheProject) {
  // Sends the text for the layer; a null text ends the preview.
  auto preview = [&](const EntityId& layer, json text) {
    return answer("preview_translation", json{{"layer", layer.to_string()}, {"text", std::move(text)}}.dump());
  };
  EXPECT_EQ(preview(EntityId::generate(), "x"), "no project is open");
  open_lettered();
  ASSERT_EQ(json::parse(select(page))["page"]["id"], page.to_string());
  const std::uint64_t at = revision();
  const std::uint64_t g = canvas->canvas_state().generation;
  // The text of the line's layer in the current frame, or a marker in angle brackets saying why
  // there is none.
  auto shown_text = [&]() -> std::string {
    auto frame = canvas->current_frame(canvas->frame_generation());
    if (!frame) return "<" + frame.error().to_string() + ">";
    const render::SharedLayer layer = (*frame)->layer_of(line);
    if (!layer) return "<no layer>";
    const auto* text = std::get_if<render::TextDescriptor>(&layer->content);
    return text ? text->text : "<not text>";
  };
  ASSERT_EQ(shown_text(), "HELLO");

  hub->clear();
  // The typed text replaces HELLO in the shown frame without touching the project.
  EXPECT_EQ(preview(line, "GOODBYE"), "null");
  EXPECT_EQ(shown_text(), "GOODBYE");
  EXPECT_TRUE(canvas->showing_preview());
  // The preview makes a new generation and pushes one state, still at the saved revision.
  EXPECT_EQ(canvas->canvas_state().generation, g + 1);
  ASSERT_EQ(pushed().size(), 1u);
  EXPECT_EQ(pushed()[0]["generation"], g + 1);
  EXPECT_EQ(pushed()[0]["revision"], at);
  // An empty text is written like any other; a line without text letters nothing.
  EXPECT_EQ(preview(line, ""), "null");
  // With an empty text the line's layer leaves the frame.
  EXPECT_EQ(shown_text(), "<no layer>");
  EXPECT_TRUE(canvas->showing_preview());

  // Typing ended without a change: the page as saved again, from the cache.
  EXPECT_EQ(preview(line, nullptr), "null");
  // A null text ends the preview: HELLO is back and no preview is shown.
  EXPECT_EQ(shown_text(), "HELLO");
  EXPECT_FALSE(canvas->showing_preview());
  EXPECT_EQ(revision(), at) << "no preview commits anything";

  // A page is not a text layout, so a preview on it fails.
  EXPECT_NE(preview(page, "x").find(fmt::format("entity {} is not text layout", page.to_string())), std::string::npos);
}

}  // namespace
}  // namespace lurafe::app::commands
