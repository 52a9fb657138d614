#include "pipeline/stages/service/registration.h"

#include <atomic>
#include <fstream>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "log/capture.h"
#include "pipeline/stages/service/service_test_support.h"

namespace lurafe::pipeline::stages::service {
namespace {

using namespace std::chrono_literals;
using testing::json;
using testing::requests_to;
using testing::Service;
using namespace boost::asio::experimental::awaitable_operators;

// The name depends only on the process id, so each case overwrites the same file; the caller
// removes it after its checks.
std::string write_temp(const Bytes& bytes) {
  const auto path = std::filesystem::temp_directory_path() / ("lurafe-page-" + std::to_string(::getpid()) + ".jpg");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

// Worked cases: 3200 × 1000 shrinks by 0.5 to 1600 × 500; 1001 × 3200 scales 1001 by 0.5 to 500.5,
// which rounds to the even 500; 1 × 4000 scales by 0.4 and its width of 0.4 is held at 1.
TEST(PageJpeg, SizesScaleAndTheHash) {
  struct Case {
    std::uint32_t w, h, jw, jh;
    float s;
  } cases[] = {{3200, 1000, 1600, 500, 0.5f}, {1600, 1200, 1600, 1200, 1.0f}, {1001, 3200, 500, 1600, 0.5f},
               {1, 4000, 1, 1600, 0.4f},      {4000, 1, 1600, 1, 0.4f}};
  for (const Case& c : cases) {
    auto jpeg = encode_page_jpeg(testing::grey_page(c.w, c.h));
    ASSERT_TRUE(jpeg) << c.w << "x" << c.h << ": " << jpeg.error().to_string();
    EXPECT_EQ(jpeg->scale, c.s);
    EXPECT_EQ((std::pair{jpeg->width, jpeg->height}), (std::pair{c.jw, c.jh}));
    const std::string file = write_temp(jpeg->bytes);
    // %Q reads back the JPEG quality, which must equal kPageJpegQuality.
    EXPECT_EQ(testing::shell("identify -format '%Q %wx%h' '" + file + "'"), fmt::format("75 {}x{}", c.jw, c.jh));
    // The first 64 characters of sha256sum's output, plus the newline the shell output keeps, must
    // equal the hash.
    EXPECT_EQ(testing::shell("sha256sum '" + file + "' | cut -c1-64"), jpeg->image_hash + "\n");
    std::filesystem::remove(file);
  }
}

// Both pages share their colour channels while alpha grows from 0 to 228 along x; equal hashes
// hold only if alpha is dropped, since blending would change colours wherever alpha is below 255.
// At 20 × 10 no resize happens.
TEST(PageJpeg, AlphaIsDroppedNotBlended) {
  page::Rgba8 rgba(20, 10);
  page::Rgb8 rgb(20, 10);
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 20; ++x) {
      const std::uint8_t c[4] = {static_cast<std::uint8_t>(x * 10), static_cast<std::uint8_t>(y * 20), 90,
                                 static_cast<std::uint8_t>(x * 12)};
      for (unsigned k = 0; k < 3; ++k) rgb.at(x, y, k) = rgba.at(x, y, k) = c[k];
      rgba.at(x, y, 3) = c[3];
    }
  auto a = encode_page_jpeg(rgba), b = encode_page_jpeg(rgb);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->image_hash, b->image_hash);
}

TEST(PageJpeg, AMaskedPageHashesApart) {
  stages::testing::SceneFixture scene;
  const Image page = testing::shared(testing::grey_page(100, 200));
  auto bare = shown_image(*scene.snapshot(), scene.page, page);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->get(), page.get());  // nothing to hide: the image itself, not a copy
  // A 30 × 30 mask must change the shown image, and so the hash the service would receive.
  testing::add_region(scene, scene::region_kinds::kMask, 20, 40, 30, 30);
  auto masked = shown_image(*scene.snapshot(), scene.page, page);
  ASSERT_TRUE(masked);
  EXPECT_NE(encode_page_jpeg(**masked)->image_hash, encode_page_jpeg(*page)->image_hash);
}

// One registration or segmentation per case, each of a page the stand-in does not know yet.
struct Case {
  std::string name;
  std::vector<std::pair<std::string, json>> scripts;
  bool segment_only = false;  // register_by_segment instead of register_page
  std::string expected;       // the page id (a stand-in's "page-..." when "*"), or "error: " + the message
  // The method and path of each request other than the model list, in order, with upload paths
  // folded to "/upload/".
  std::vector<std::string> routes;
  // The retry waits the service clock recorded, in order; each one also expects one "trying again"
  // warning.
  std::vector<std::chrono::seconds> waits;
  // Whether a successful id should end up remembered.
  bool remembered = true;
};

json reply(int status, std::string body) { return json{{"status", status}, {"body", std::move(body)}}; }

TEST(Registration, TheCallDisciplineCaseByCase) {
  Service service;
  // No model is named: the service's list is out of reach.
  service.script("GET /api/v1/models", json::array({reply(503, ""), reply(503, ""), reply(503, ""), reply(503, ""),
                                                    reply(503, ""), reply(503, ""), reply(503, ""), reply(503, ""),
                                                    reply(503, ""), reply(503, ""), reply(503, ""), reply(503, "")}));
  const std::string page_call = "POST /api/v1/page", segment = "POST /api/v1/segment", upload = "POST /upload/";
  const std::string busy = R"({"error":"busy"})";
  // Retry timing read off these cases: three attempts are separated by waits of 3 s then 10 s, so
  // three 503s fail after two waits, while 401 and 402 fail at once. An expected value of ""
  // accepts an unexpected-response message or a network error.
  const std::vector<Case> cases = {
      {"503 twice then found", {{page_call, json::array({reply(503, busy), reply(503, busy),
                                                         reply(200, R"({"pageId":"p-9"})")})}},
       false, "p-9", {page_call, page_call, page_call}, {3s, 10s}},
      {"503 three times", {{page_call, json::array({reply(503, busy), reply(503, busy), reply(503, busy)})}},
       false, "error: the translation service is busy", {page_call, page_call, page_call}, {3s, 10s}, false},
      {"429 is retried", {{page_call, json::array({reply(429, "{}"), reply(200, R"({"pageId":"p-1","status":"open"})")})}},
       false, "p-1", {page_call, page_call}, {3s}},
      {"401 is not", {{page_call, reply(401, "{}")}}, false, "error: not signed in", {page_call}, {}, false},
      {"402 is not", {{page_call, reply(402, R"({"error":"insufficient_credits"})")}}, false,
       "error: not enough credits", {page_call}, {}, false},
      {"200 not JSON", {{page_call, reply(200, "x")}}, false, "", {page_call}, {}, false},
      {"unknown page: segmented", {}, false, "*", {page_call, segment, upload}, {}},
      {"over with a price", {{page_call, reply(200, R"({"pageId":"p-2","status":"over","price":2.5})")}}, false,
       "error: this needs 2.5 credits: the page is over the allowance, handle it by hand", {page_call}, {}, false},
      {"over without one", {{page_call, reply(200, R"({"pageId":"p-2","status":"over","price":null})")}}, false,
       "error: this needs 1 credits: the page is over the allowance, handle it by hand", {page_call}, {}, false},
      {"Over is a status", {{page_call, reply(200, R"({"pageId":"p-3","status":"Over"})")}}, false, "p-3",
       {page_call}, {}},
      {"over with a space too", {{page_call, reply(200, R"({"pageId":"p-4","status":"over "})")}}, false, "p-4",
       {page_call}, {}},
      {"not within", {{"POST /upload/segment", reply(200, R"({"bubbles":[],"sfx":[],"glyphs":[],"price":4,"within":false})")}},
       true, "error: this needs 4 credits: the page is over the allowance, handle it by hand", {segment, upload}, {},
       false},
      {"no glyphs", {{"POST /upload/segment", reply(200, R"({"bubbles":[],"sfx":[]})")}}, true, "", {segment, upload},
       {}, false},
      {"no ticket", {{segment, reply(200, R"({"pageId":"x","charged":true,"credits":1,"url":"http://127.0.0.1:1/"})")}},
       true, "", {segment}, {}, false},
      {"used ticket", {{"POST /upload/segment", reply(409, R"({"error":"ticket_used"})")}}, true, "*",
       {segment, upload, segment, upload}, {3s}},
      {"bad url three times",
       {{segment, json::array({reply(200, R"({"pageId":"x","charged":true,"credits":1,"ticket":"t","url":"not a url"})"),
                               reply(200, R"({"pageId":"x","charged":true,"credits":1,"ticket":"t","url":"::"})"),
                               reply(200, R"({"pageId":"x","charged":true,"credits":1,"ticket":"t","url":""})")})}},
       true, "", {segment, segment, segment}, {3s, 10s}, false},
      {"without glyphs and within: remembered", {{"POST /upload/segment", reply(200, R"({"bubbles":[],"sfx":[],"glyphs":[]})")}},
       true, "*", {segment, upload}, {}},
  };
  std::uint8_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripts left from the previous case are removed and the model list is scripted to fail
    // again.
    service.standin.control("DELETE", "/_standin/script");
    service.script("GET /api/v1/models", reply(503, ""));
    service.standin.clear_log();
    service.clock->clear_waits();
    for (const auto& [route, replies] : c.scripts) service.script(route, replies);
    stages::testing::SceneFixture scene;
    const EntityId page = scene.page;
    // A stale id goes in first: register_page starts from a forgotten id, while
    // register_by_segment must forget it itself, which the remembered check below proves.
    service.context->remember_service_page_id(page, "stale");
    if (!c.segment_only) service.context->forget_service_page_id(page);
    const Image image = testing::shared(testing::grey_page(300, 200, seed++));
    // Captures the cloud log at warning level so retry warnings can be counted.
    log::CapturedLog log("lurafe_cloud=warn");
    auto got = service.run(c.segment_only ? register_by_segment(page, scene.snapshot(), image)
                                          : register_page(page, scene.snapshot(), image));
    if (c.expected.starts_with("error: ")) {
      ASSERT_FALSE(got);
      // substr(7) drops the "error: " prefix.
      EXPECT_EQ(got.error().to_string(), c.expected.substr(7));
      EXPECT_NE(got.error().find<cloud::CloudError>(), nullptr);
    } else if (c.expected.empty()) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().to_string().find("unexpected response: ") != std::string::npos ||
                  got.error().find<cloud::CloudError>()->kind() == cloud::CloudError::Kind::Network)
          << got.error().to_string();
    } else {
      ASSERT_TRUE(got) << got.error().to_string();
      if (c.expected == "*") {
        EXPECT_TRUE(got->starts_with("page-")) << *got;
      } else {
        EXPECT_EQ(*got, c.expected);
      }
    }
    std::vector<std::string> routes;
    for (const json& e : service.log()) {
      const std::string path = e["path"];
      // Model list requests are skipped; how many are made is not part of these cases.
      if (path == "/api/v1/models") continue;
      routes.push_back(e["method"].get<std::string>() + " " + (path.starts_with("/upload/") ? "/upload/" : path));
    }
    EXPECT_EQ(routes, c.routes);
    std::vector<std::chrono::seconds> waits;
    // Waits are truncated to whole seconds before comparing.
    for (auto w : service.clock->waits()) waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(w));
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(log.count("gateway call failed; trying again"), c.waits.size());
    // Remembered exactly when the case expects it and the call succeeded; a failure must leave
    // nothing, not even the stale id.
    EXPECT_EQ(service.context->service_page_id(page).has_value(), c.remembered && got.has_value());
    if (got && c.remembered) {
      EXPECT_EQ(service.context->service_page_id(page), *got);
    }
  }
}

TEST(Registration, BodiesAndTheRememberedId) {
  Service service;
  stages::testing::SceneFixture scene;
  const Image image = testing::shared(testing::grey_page(300, 200));
  // Standard form with the service's default model: imageHash, model, sourceLang.
  auto id = service.run(register_by_segment(scene.page, scene.snapshot(), image));
  ASSERT_TRUE(id) << id.error().to_string();
  const std::string hash = encode_page_jpeg(*image)->image_hash;
  auto segments = requests_to(service.log(), "/api/v1/segment");
  ASSERT_EQ(segments.size(), 1u);
  // The fields appear in key order; "ja" and "standard" are what this fixture's project and model
  // resolution give.
  EXPECT_EQ(segments[0]["body"], R"({"imageHash":")" + hash + R"(","model":"standard","sourceLang":"ja"})");
  EXPECT_EQ(requests_to(service.log(), "/upload/")[0]["parts"][0]["filename"], "page.jpeg");

  // A remembered id: no request at all.
  service.standin.clear_log();
  // The segmentation's id was remembered, so register_page sends nothing.
  auto again = service.run(register_page(scene.page, scene.snapshot(), image));
  EXPECT_EQ(again.value(), *id);
  EXPECT_TRUE(service.log().empty());

  // Found by its hash after being forgotten.
  service.context->forget_service_page_id(scene.page);
  // After forgetting, the page call finds the same id by the same hash.
  EXPECT_EQ(service.run(register_page(scene.page, scene.snapshot(), image)).value(), *id);
  EXPECT_EQ(requests_to(service.log(), "/api/v1/page")[0]["body"], R"({"imageHash":")" + hash + R"("})");

  // Without a model: imageHash and sourceLang only (the cached list emptied, the service's list failing).
  service.run([](cloud::LurafeContext* c) -> runtime::Task<void> {
    auto cache = co_await c->model_cache.write();
    *cache = nullptr;
  }(service.context.get()));
  service.script("GET /api/v1/models", json{{"status", 500}, {"body", ""}});
  service.standin.clear_log();
  // Seed 9 gives a different page, so its hash differs from the first.
  const Image other = testing::shared(testing::grey_page(300, 200, 9));
  ASSERT_TRUE(service.run(register_by_segment(scene.page, scene.snapshot(), other)));
  EXPECT_EQ(requests_to(service.log(), "/api/v1/segment")[0]["body"],
            R"({"imageHash":")" + encode_page_jpeg(*other)->image_hash + R"(","sourceLang":"ja"})");

  // Signed out: refused before anything is sent; the old id is gone all the same.
  service.sign_out();
  service.standin.clear_log();
  // register_by_segment forgets the id before it is refused, so no id remains even though nothing
  // was sent.
  auto refused = service.run(register_by_segment(scene.page, scene.snapshot(), other));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "not signed in");
  EXPECT_TRUE(requests_to(service.log(), "/api/v1/segment").empty());
  EXPECT_EQ(service.context->service_page_id(scene.page), std::nullopt);
}

// The call limiter's one permit is held through the retry waits: with a limit of 1, a second page's
// call goes out only after the first page's third attempt.
TEST(Registration, OnePermitThroughTheWaits) {
  Service service;
  stages::testing::SceneFixture scene_a, scene_b;
  const Image a = testing::shared(testing::grey_page(300, 200, 1)), b = testing::shared(testing::grey_page(300, 200, 2));
  const std::string hash_a = encode_page_jpeg(*a)->image_hash;
  json busy = {{"status", 503}, {"body", R"({"error":"busy"})"}, {"match", {{"imageHash", hash_a}}}};
  json found = {{"status", 200}, {"body", R"({"pageId":"p-a"})"}, {"match", {{"imageHash", hash_a}}}};
  service.script("POST /api/v1/page", json::array({busy, busy, found}));
  service.run([](cloud::LurafeContext* c) -> runtime::Task<void> {
    auto gw = co_await c->runtime.read();
    // Limits the gateway to one call at a time.
    gw->set_limit_of(1);
  }(service.context.get()));
  auto later = [&]() -> runtime::Task<Result<std::string, Error>> {
    // The 1 ms delay lets a's registration take the permit first.
    co_await runtime::sleep_for(std::chrono::milliseconds(1));
    co_return co_await register_page(scene_b.page, scene_b.snapshot(), b);
  };
  auto both = [&]() -> runtime::Task<std::tuple<Result<std::string, Error>, Result<std::string, Error>>> {
    // Both registrations run concurrently and the test waits for both results.
    co_return co_await (register_page(scene_a.page, scene_a.snapshot(), a) && later());
  };
  auto [ra, rb] = service.run(both());
  ASSERT_TRUE(ra) << ra.error().to_string();
  ASSERT_TRUE(rb) << rb.error().to_string();
  EXPECT_EQ(*ra, "p-a");
  std::vector<std::string> order;
  for (const json& e : requests_to(service.log(), "/api/v1/page"))
    order.push_back(e["body"].get<std::string>().find(hash_a) != std::string::npos ? "a" : "b");
  // At least a's three attempts and b's one.
  ASSERT_GE(order.size(), 4u);
  // The first three page calls are all a's: b was not let through during a's two waits.
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3), (std::vector<std::string>{"a", "a", "a"}));
}

// A clock whose waits last until the test lets them go, counting the waits under way.
class HeldClock final : public cloud::Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  // Ignores the duration and polls every millisecond until release, counting itself in waiting_
  // meanwhile so the test can see a registration has entered its retry wait.
  runtime::Task<void> sleep_for(Duration) const override {
    ++waiting_;
    while (!released_) co_await runtime::sleep_for(std::chrono::milliseconds(1));
    --waiting_;
  }
  int waiting() const { return waiting_; }
  void release() { released_ = true; }

 private:
  // mutable because sleep_for is const; atomic because the waits and the test run on different
  // threads.
  mutable std::atomic<int> waiting_{0};
  std::atomic<bool> released_{false};
};

// A registration sitting in its retry wait holds no lock of the gateway: the reader's sign-out (a
// write of the token) finishes meanwhile; the registration goes on with the token it started with,
// and a call made after the sign-out goes without one.
TEST(Registration, ASignOutFinishesWhileARegistrationWaits) {
  // Two workers let the sign-out run while the registration polls in its wait.
  runtime::Runtime rt{{.worker_threads = 2}};
  cloud::testing::StandIn standin;
  const auto clock = std::make_shared<HeldClock>();
  cloud::GatewayOptions o;
  o.base_address = standin.url();
  o.clock = clock;
  auto gateway = cloud::Gateway::create("1.0.21", std::move(o));
  ASSERT_TRUE(gateway);
  gateway->set_token(SecretString(standin.issue_token()));
  auto context = std::make_shared<cloud::LurafeContext>(std::move(*gateway), testing::detector_model());
  // Removes any context left by another test so install can succeed.
  cloud::LurafeContext::uninstall_for_tests();
  ASSERT_TRUE(cloud::LurafeContext::install(context));
  // The first reply sends the registration into a held wait; the second gives its id.
  standin.script("POST /api/v1/page", json::array({reply(503, R"({"error":"busy"})"),
                                                   reply(200, R"({"pageId":"p-7","status":"open"})")}));

  stages::testing::SceneFixture scene;
  const Image image = testing::shared(testing::grey_page(300, 200, 3));
  auto result = std::make_shared<std::optional<Result<std::string, Error>>>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Captures nothing and takes every argument by value, so the spawned coroutine owns all it uses
  // instead of referring to this test's locals.
  auto registering = [](EntityId page, std::shared_ptr<const scene::SceneSnapshot> snapshot, Image image, decltype(result) out,
                        decltype(done) flag) -> runtime::Task<void> {
    auto r = co_await register_page(page, std::move(snapshot), std::move(image));
    out->emplace(std::move(r));
    *flag = true;
  };
  rt.spawn(registering(scene.page, scene.snapshot(), image, result, done));
  // One 30 s deadline bounds both waiting loops.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (clock->waiting() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(clock->waiting(), 1) << "the first attempt did not fail into its wait";

  auto sign_out = [](cloud::LurafeContext* c) -> runtime::Task<void> {
    auto gw = co_await c->runtime.write();
    gw->clear_token();
  };
  // Takes the gateway's write lock to clear the token; it finishes within 5 s only if the waiting
  // registration holds no lock.
  runtime::testing::run(rt, sign_out(context.get()), std::chrono::seconds(5));
  EXPECT_FALSE(*done) << "the registration was still waiting";

  clock->release();
  while (!*done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(*done);
  ASSERT_TRUE(**result) << (*result)->error().to_string();
  EXPECT_EQ(***result, "p-7");
  const auto calls = requests_to(standin.log(), "/api/v1/page");
  ASSERT_EQ(calls.size(), 2u);
  // The retry after the wait still sent an Authorization header.
  EXPECT_TRUE(calls[1]["headers"].contains("Authorization")) << "the retry kept its token";

  // Signed out: the page's next registration is refused before it goes out.
  context->forget_service_page_id(scene.page);
  auto later = runtime::testing::run(
      rt, register_page(scene.page, scene.snapshot(), testing::shared(testing::grey_page(300, 200, 4))));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().to_string(), "not signed in");
  // Still two page calls: the refused registration sent nothing.
  EXPECT_EQ(requests_to(standin.log(), "/api/v1/page").size(), 2u);
  // Uninstalls the context so later tests start without it.
  cloud::LurafeContext::uninstall_for_tests();
}

}  // namespace
}  // namespace lurafe::pipeline::stages::service
