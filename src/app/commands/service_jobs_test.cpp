// Whole jobs on a real project with the real service-backed steps, beside the local stand-in service
// (its waits on a fast clock): each kind of service failure scripted at one call of a page's road
// (segmentation, reading, translation, a retouch's redraws), and what the job's final record and the
// page's marks say of it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"
#include "app/commands/dialogs.h"
#include "app/commands/import.h"
#include "app/commands/lifecycle.h"
#include "app/commands/processing.h"
#include "cloud/account.h"
#include "cloud/clock.h"
#include "cloud/context.h"
#include "cloud/standin_support.h"
#include "codec/codec.h"
#include "codec/png.h"
#include "page/layout_test_support.h"
#include "pipeline/run.h"
#include "pipeline/stages/service/redraw_crops.h"
#include "pipeline/stages/service/service_steps.h"
#include "pipeline/stages/table.h"
#include "scene/components/app_writers.h"
#include "scene/components/component_ops.h"
#include "scene/kinds.h"
#include "shell/scripted_dialogs.h"

namespace lurafe::app::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::StartsWith;
using json = nlohmann::json;
using record::EntityId;
namespace presets = processing::presets;

constexpr std::uint32_t kJobChannel = 2;

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A white 600 × 900 page with the two bubbles the stand-in's comic segmentation outlines, and bars of
// lettering inside them where the stand-in detector models put their text boxes.
std::vector<std::uint8_t> bubble_page() {
  constexpr float W = 600, H = 900;
  codec::Rgb8 art(600, 900, 255);
  page::testing::fill_ellipse_ring(art, 0.25f * W, 0.15f * H, 0.2f * W, 0.09f * H, 0.985f, 1.0f, {0, 0, 0});
  page::testing::fill_ellipse_ring(art, 0.10f * W, 0.65f * H, 0.09f * W, 0.09f * H, 0.97f, 1.0f, {0, 0, 0});
  for (float y : {0.12f, 0.15f, 0.18f})
    page::testing::fill_rect(art, 72, static_cast<std::uint32_t>(y * H), 180, static_cast<std::uint32_t>(y * H) + 6,
                             {20, 20, 20});
  for (float y : {0.62f, 0.66f})
    page::testing::fill_rect(art, 36, static_cast<std::uint32_t>(y * H), 84, static_cast<std::uint32_t>(y * H) + 5,
                             {20, 20, 20});
  return *codec::encode_png(art, {});
}

// A 300 × 400 page of busy tone everywhere: no block on it has a plain background, so a retouch
// redraws the reader's text regions.
std::vector<std::uint8_t> tone_page() {
  codec::Rgb8 art(300, 400, 255);
  page::testing::screentone(art, 0, 0, 300, 400);
  return *codec::encode_png(art, {});
}

json reply(int status, std::string body) { return json{{"status", status}, {"body", std::move(body)}}; }
json times(int n, const json& r) { return json(std::vector<json>(static_cast<std::size_t>(n), r)); }

struct ServiceJobs : CommandTest {
  std::shared_ptr<shell::ScriptedDialogs> dialogs = std::make_shared<shell::ScriptedDialogs>();
  fs::path files = dir.path() / "files";
  std::unique_ptr<cloud::testing::StandIn> standin;
  std::shared_ptr<cloud::ScaledClock> clock;
  std::shared_ptr<cloud::LurafeContext> context;
  int projects = 0;

  ServiceJobs() {
    commands::register_import_commands(table);
    commands::register_lifecycle_commands(table);
    commands::register_processing_commands(table);
    states.manage(std::make_shared<PendingImport>());
    states.manage(std::make_shared<commands::Dialogs>(commands::Dialogs{dialogs}));
    app.set_channels(hub);
    // The pipeline the start-up registers: the service-backed steps under the four stages.
    states.manage(std::make_shared<pipeline::Pipeline>(
        pipeline::stages::make_stage_resources(pipeline::stages::service::make_service_steps()),
        pipeline::stages::make_stage_table()));
    states.manage(std::make_shared<Initialization>());
    app.state<Initialization>().gate.open();
    app.state<JobChannel>().set(shell::Channel(hub, kJobChannel));
  }
  ~ServiceJobs() override { cloud::LurafeContext::uninstall_for_tests(); }

  // A fresh stand-in (the comic segmentation) and a signed-in service context over it.
  void start_service() {
    cloud::LurafeContext::uninstall_for_tests();
    context.reset();
    standin.reset();
    standin = std::make_unique<cloud::testing::StandIn>(std::vector<std::string>{
        "--segmentation", std::string(LURAFE_SOURCE_DIR) + "/tools/standin/comic-segmentation.json"});
    clock = std::make_shared<cloud::ScaledClock>(1000.0);
    cloud::GatewayOptions o;
    o.base_address = standin->url();
    o.clock = clock;
    auto gateway = cloud::Gateway::create("1.0.21", std::move(o));
    ASSERT_TRUE(gateway) << gateway.error().to_string();
    gateway->set_token(SecretString(standin->issue_token()));
    context = std::make_shared<cloud::LurafeContext>(std::move(gateway).value(),
                                                     fs::path(LURAFE_BINARY_DIR) / "models" / "detector.onnx");
    ASSERT_TRUE(cloud::LurafeContext::install(context));
  }

  // A new Japanese-to-English project of one imported page, opened; the page's id.
  EntityId new_project(const std::vector<std::uint8_t>& png) {
    const std::string name = "K" + std::to_string(++projects);
    const fs::path page = files / name / "p1.png";
    write_file(page, png);
    const std::string chosen =
        answer("choose_import", json{{"source", json{{"dropped", json::array({page.string()})}}}, {"onProgress", "__CHANNEL__:7"}}.dump());
    EXPECT_THAT(chosen, StartsWith("{"));
    EXPECT_EQ(answer("create_project_from_import",
                     json{{"name", name}, {"sourceLanguage", "ja"}, {"targetLanguage", "en"}, {"rightToLeft", true},
                          {"inOrder", true}, {"webtoon", false}}
                         .dump()),
              "null");
    const auto order = pages();
    EXPECT_EQ(order.size(), 1u);
    return order.empty() ? EntityId() : order[0];
  }

  JobId started(processing::JobRequest request) {
    auto id = rt.block_on(processing::start_job(app, std::move(request)));
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : JobId{};
  }
  json final_record(const JobId& id) {
    const std::string text = uuid_to_string(id.value);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      json last;
      for (const std::string& m : hub->on(kJobChannel)) {
        json j = json::parse(m);
        if (j["id"] == text) last = std::move(j);
      }
      if ((!last.is_null() && last["state"] != "running") || std::chrono::steady_clock::now() > until) {
        EXPECT_FALSE(last.is_null());
        EXPECT_NE(last["state"], "running") << "the job did not end";
        return last;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::optional<scene::ContentBlocked> blocked_mark(const EntityId& page) {
    auto mark = scene::read_page_blocked(*snapshot(), page);
    EXPECT_TRUE(mark);
    return mark ? *mark : std::nullopt;
  }
  std::optional<scene::OverAllowance> over_mark(const EntityId& page) {
    auto mark = scene::read_page_over(*snapshot(), page);
    EXPECT_TRUE(mark);
    return mark ? *mark : std::nullopt;
  }
};

// Which list of the final record names the page.
enum class Listed { None, Blocked, Over, Failed };

struct KindCase {
  const char* name;
  std::string route;
  json replies;
  std::string state;
  std::string error;  // the start of the job's error, then (after "…") its end; "" for none
  Listed listed = Listed::None;
  std::optional<scene::ContentBlocked> blocked = std::nullopt;
  std::optional<scene::OverAllowance> over = std::nullopt;
  std::optional<std::size_t> min_calls = std::nullopt;  // calls on the route; else one per scripted reply
};

constexpr const char* kSegment = "POST /api/v1/segment";
constexpr const char* kSegmentUpload = "POST /upload/segment";
constexpr const char* kRead = "POST /api/v1/read";
constexpr const char* kTranslate = "POST /api/v1/translate";

// Each failure at the call it is scripted on, through a whole job of one page: a refused page is
// marked and set aside, a priced one marked with what was priced, service trouble gives the page up
// after the retries, a lack of credits lets the page go and ends the job with it, everything else
// stops the run.
TEST_F(ServiceJobs, EachKindOfServiceFailureInTheFinalRecordAndTheMarks) {
  const std::string busy_host = "the " + std::string(cloud::service_host()) + " service is busy";
  const std::vector<KindCase> cases = {
      {"nothing scripted", kSegment, json::array(), "finished", ""},
      // Segmentation.
      {"unauthorized", kSegment, reply(401, R"({"error":"unauthorized"})"), "failed",
       "pipeline detection failed: lurafe failed: …not signed in"},
      {"insufficient credits", kSegment, reply(402, R"({"error":"insufficient_credits"})"), "failed",
       "pipeline detection failed: lurafe failed: …not enough credits"},
      {"content blocked", kSegment, reply(451, R"({"error":"content_blocked","category":"violence","refunded":true})"),
       "finished", "", Listed::Blocked, scene::ContentBlocked{"violence", true}},
      {"price", kSegment, reply(402, R"({"error":"price","credits":2.5})"), "finished", "", Listed::Over,
       std::nullopt, scene::OverAllowance{2.5, "translation"}},
      {"price over", kSegment, reply(402, R"({"error":"price","credits":4,"over":true})"), "finished", "",
       Listed::Over, std::nullopt, scene::OverAllowance{4, "page"}},
      {"rate limited", kSegment, times(3, reply(429, R"({"error":"too_many_requests"})")), "failed",
       "pipeline detection failed: lurafe failed: …too many requests", Listed::Failed},
      {"busy", kSegment, times(3, reply(503, R"({"error":"busy","service":"ocr"})")), "failed",
       "pipeline detection failed: lurafe failed: …" + busy_host, Listed::Failed},
      {"ticket", kSegmentUpload, times(3, reply(401, R"({"error":"ticket_used"})")), "failed",
       "pipeline detection failed: lurafe failed: …the upload was not accepted", Listed::Failed},
      // The HTTP client sends a request again on a new connection when a reused one was closed
      // unanswered, so more resets are scripted than the three attempts; any left serve nobody.
      {"network", kSegment, times(9, json{{"reset", true}}), "failed",
       "pipeline detection failed: lurafe failed: …/api/v1/segment): Empty reply from server", Listed::Failed,
       std::nullopt, std::nullopt, 3},
      {"http below 500", kSegment, reply(400, R"({"error":"bad_request"})"), "failed",
       R"(pipeline detection failed: lurafe failed: …returned 400: {"error":"bad_request"})"},
      // Reading.
      {"read refused", kRead, reply(451, R"({"error":"content_blocked","category":"gore","refunded":false})"),
       "finished", "", Listed::Blocked, scene::ContentBlocked{"gore", false}},
      {"read priced", kRead, reply(402, R"({"error":"price","credits":3})"), "finished", "", Listed::Over,
       std::nullopt, scene::OverAllowance{3, "read"}},
      // Translation.
      {"paid credits required", kTranslate, reply(402, R"({"error":"paid_credits_required"})"), "failed",
       "pipeline translation failed: lurafe failed: …free pages cover the base model only: other models and "
       "retouches need bought credits"},
      {"translation priced", kTranslate, reply(402, R"({"error":"price","credits":1.5})"), "finished", "",
       Listed::Over, std::nullopt, scene::OverAllowance{1.5, "translation"}},
      {"page expired twice", kTranslate, times(2, reply(404, R"({"error":"page_expired"})")), "failed",
       "pipeline translation failed: lurafe failed: …page expired"},
      {"provider", kTranslate, times(3, reply(502, R"({"error":"provider_error"})")), "failed",
       "pipeline translation failed: lurafe failed: …the translation service is temporarily unavailable",
       Listed::Failed},
      {"unreachable", kTranslate, times(3, reply(504, "")), "failed",
       "pipeline translation failed: lurafe failed: …(HTTP 504 from the network or a proxy)", Listed::Failed},
      {"http 500", kTranslate, times(3, reply(500, R"({"error":"internal"})")), "failed",
       R"(pipeline translation failed: lurafe failed: …returned 500: {"error":"internal"})", Listed::Failed},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    start_service();
    const EntityId page = new_project(bubble_page());
    if (!c.replies.empty()) standin->script(c.route, c.replies);
    const JobId id = started(presets::process(wire::ScopeProject{}, wire::OperationFull{}));
    const json last = final_record(id);
    EXPECT_EQ(last["state"], c.state) << last.dump();
    if (c.error.empty()) {
      EXPECT_TRUE(last["error"].is_null()) << last.dump();
    } else {
      ASSERT_TRUE(last["error"].is_string()) << last.dump();
      const std::string error = last["error"];
      const auto cut = c.error.find("…");
      EXPECT_THAT(error, StartsWith(c.error.substr(0, cut)));
      EXPECT_THAT(error, EndsWith(c.error.substr(cut + std::string_view("…").size())));
    }
    const json named = json::array({page.to_string()});
    EXPECT_EQ(last["blocked"], c.listed == Listed::Blocked ? named : json::array()) << last.dump();
    EXPECT_EQ(last["over"], c.listed == Listed::Over ? named : json::array()) << last.dump();
    EXPECT_EQ(last["failed"], c.listed == Listed::Failed ? named : json::array()) << last.dump();
    EXPECT_EQ(blocked_mark(page), c.blocked);
    EXPECT_EQ(over_mark(page), c.over);
    // Every scripted reply was used: the failure came from where it was scripted.
    const std::string path = c.route.substr(c.route.find(' ') + 1);
    const std::string prefix = path.starts_with("/upload/") ? "/upload/" : path;
    std::size_t calls = 0;
    for (const json& e : standin->log()) calls += e["path"].get<std::string>().starts_with(prefix);
    EXPECT_GE(calls, c.min_calls.value_or(c.replies.is_array() ? c.replies.size() : 1u));
    if (c.name == std::string("nothing scripted")) {
      EXPECT_EQ(last["completed"], 4);
      EXPECT_EQ(last["total"], 4);
    }
  }
}

// A retouch of two blocks the reader drew on tone, through a whole job: a redraw that fails for its
// own crop leaves a note on that block and the rest goes on; a lack of credits or a refusal before any
// block came back ends the retouch as such a failure ends any stage; credits that run out after one
// did stop the pass with a note on each block left.
TEST_F(ServiceJobs, RedrawFailuresAsNotesOrAsTheStagesFailure) {
  struct Note {
    int block;  // 0 or 1
    std::string reason;
    std::string detail;
  };
  struct RedrawCase {
    const char* name;
    std::string route;
    json reply;
    bool at_second = false;  // the reply serves the second block's redraw
    std::string state = "finished";
    std::string error_end = "";
    std::vector<Note> notes = {};
    Listed listed = Listed::None;
  };
  const std::string start = "POST /api/v1/redraw";
  const std::vector<RedrawCase> cases = {
      {"both come back", start, json()},
      {"busy", start, reply(503, R"({"error":"busy"})"), false, "finished", "",
       {{0, "block_refunded", "the retouch failed: the translation service is busy"}}},
      {"priced", start, reply(402, R"({"error":"price","credits":3})"), false, "finished", "",
       {{0, "block_refunded", "the retouch failed: this needs 3 credits"}}},
      {"page expired", start, reply(404, R"({"error":"page_expired"})"), false, "finished", "",
       {{0, "block_refunded", "the retouch failed: page expired"}}},
      {"http below 500", start, reply(400, R"({"error":"bad_crop"})"), true, "finished", "",
       {{1, "block_refunded",
         "the retouch failed: " + std::string(cloud::service_host()) + R"( returned 400: {"error":"bad_crop"})"}}},
      {"task failed, not refunded", "GET /api/v1/redraw/task-1", reply(200, R"({"error":"gone","refunded":false})"),
       false, "finished", "", {{0, "block_used", "the retouch took too long: gone"}}},
      {"task failed, refunded", "GET /api/v1/redraw/task-1", reply(200, R"({"error":"gone","refunded":true})"),
       false, "finished", "", {{0, "block_refunded", "the retouch failed: gone"}}},
      {"credits at the first block", start, reply(402, R"({"error":"insufficient_credits"})"), false, "failed",
       "not enough credits"},
      {"credits at the second block", start, reply(402, R"({"error":"insufficient_credits"})"), true, "finished", "",
       {{1, "block_refunded", "not enough credits"}}},
      {"refused at the first block", start, reply(451, R"({"error":"content_blocked","category":"violence"})"),
       false, "finished", "", {}, Listed::Blocked},
      {"signed out at the first block", start, reply(401, R"({"error":"unauthorized"})"), false, "failed",
       "not signed in"},
  };
  const std::array<page::PixelRect, 2> areas{page::PixelRect{20, 20, 120, 80}, page::PixelRect{150, 250, 270, 330}};
  for (const RedrawCase& c : cases) {
    SCOPED_TRACE(c.name);
    start_service();
    standin->account({{"redraw", "white"}, {"redraw_polls", 1}});
    const EntityId page = new_project(tone_page());
    std::vector<EntityId> blocks;
    edit_project([&](scene::SceneEdit& e) {
      for (const page::PixelRect& a : areas) {
        const EntityId id = *e.create_entity(page, scene::SiblingPosition::end());
        ASSERT_TRUE(e.write_stamped<scene::kinds::Geometry>(
            id, scene::Geometry::rectangle(a.x0, a.y0, a.x1 - a.x0, a.y1 - a.y0)));
        ASSERT_TRUE(e.write_stamped<scene::kinds::Region>(
            id, scene::Region{scene::Origin::user(),
                              scene::RegionKind::unchecked(std::string(scene::region_kinds::kText)), std::nullopt}));
        blocks.push_back(id);
      }
    });
    if (!c.reply.is_null()) {
      json r = c.reply;
      if (c.at_second) {
        const page::PixelRect crop = pipeline::stages::service::retouch_crop(areas[1], 300, 400);
        const auto [w, h] = pipeline::stages::service::redraw_size(crop.width(), crop.height());
        r["match"] = {{"size", std::to_string(w) + "x" + std::to_string(h)}};
      }
      standin->script(c.route, json::array({r}));
    }
    const JobId id = started(presets::retouch_page(page, blocks));
    const json last = final_record(id);
    EXPECT_EQ(last["state"], c.state) << last.dump();
    if (c.error_end.empty()) {
      EXPECT_TRUE(last["error"].is_null()) << last.dump();
    } else {
      ASSERT_TRUE(last["error"].is_string()) << last.dump();
      EXPECT_THAT(last["error"].get<std::string>(),
                  ::testing::AllOf(StartsWith("pipeline inpainting failed: lurafe failed: "), EndsWith(c.error_end)));
    }
    json notes = json::array();
    for (const Note& n : c.notes)
      notes.push_back({{"page", page.to_string()},
                       {"line", blocks[static_cast<std::size_t>(n.block)].to_string()},
                       {"reason", n.reason},
                       {"detail", n.detail}});
    EXPECT_EQ(last["notes"], notes) << last.dump();
    const json named = json::array({page.to_string()});
    EXPECT_EQ(last["blocked"], c.listed == Listed::Blocked ? named : json::array()) << last.dump();
    EXPECT_EQ(last["failed"], json::array()) << last.dump();
    EXPECT_EQ(blocked_mark(page).has_value(), c.listed == Listed::Blocked);
    // Where a block came back, the page's text-free raster was stored.
    auto text_free = snapshot()->asset(page, "text-free");
    ASSERT_TRUE(text_free);
    EXPECT_EQ(text_free->has_value(), c.state == "finished" && c.listed == Listed::None);
  }
}

}  // namespace
}  // namespace lurafe::app::testing
