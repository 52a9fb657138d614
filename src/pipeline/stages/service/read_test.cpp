// The reading of line crops against the stand-in: the crop cap, the upload's parts and picture sizes
// (identify), the crop margins at the page's edges, the reply matched back to the crops, the retries
// with a new ticket each time, and the page registered again once when the service forgot it.
#include "pipeline/stages/service/read.h"

#include <fstream>

#include "codec/codec.h"
#include "page/inputs.h"
#include "pipeline/stages/service/service_test_support.h"

namespace lurafe::pipeline::stages::service {
namespace {

using namespace std::chrono_literals;
using testing::json;
using testing::requests_to;
using testing::Service;
using stages::testing::eid;

json reply(int status, std::string body) { return json{{"status", status}, {"body", std::move(body)}}; }

std::vector<CropBox> boxes(std::size_t n) {
  std::vector<CropBox> out;
  // Box i spans x from 10 + i to 40 + i and y from 20 to 50, for entity 100 + i. Each box is 30 ×
  // 30.
  for (std::size_t i = 0; i < n; ++i) out.push_back(CropBox{10.0 + i, 20, 40.0 + i, 50, eid(100 + i)});
  return out;
}

struct Reading {
  Service service;
  stages::testing::SceneFixture scene;
  // A 400 × 300 grey page that every read in these tests shows to the service.
  Image image = testing::shared(testing::grey_page(400, 300));

  Result<std::vector<std::optional<ReadEntry>>, Error> read(std::vector<CropBox> b, bool line_scope = false) {
    // The read coroutine is run to completion through the service helper, which also records the
    // requests made.
    return service.run(read_crops(scene.page, scene.snapshot(), image, std::move(b), line_scope));
  }
};

TEST(ReadCrops, NothingToReadAndTheCap) {
  Reading r;
  auto none = r.read({});
  ASSERT_TRUE(none);
  // No boxes gives an empty result, not an error.
  EXPECT_TRUE(none->empty());
  auto over = r.read(boxes(61));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "this page has 61 text regions; Lurafe reads at most 60 per page");
  // The refused read made no request at all.
  EXPECT_TRUE(r.service.log().empty());
  auto sixty = r.read(boxes(60));
  ASSERT_TRUE(sixty) << sixty.error().to_string();
  ASSERT_EQ(sixty->size(), 60u);
  // Exactly 60 crops are accepted, and the last slot holds the entry for segment id 60.
  EXPECT_EQ((*sixty)[59], (ReadEntry{"line 60", "dialogue"}));
}

TEST(ReadCrops, TheRequestAndItsUpload) {
  Reading r;
  // The mark set here is expected back as the request's agree value of 7.
  ASSERT_TRUE(cloud::LurafeContext::set_page_mark(r.scene.page, 7));
  auto read = r.read(boxes(2), true);
  ASSERT_TRUE(read) << read.error().to_string();
  const json log = r.service.log();
  const auto calls = requests_to(log, "/api/v1/read");
  ASSERT_EQ(calls.size(), 1u);
  const json body = json::parse(calls[0]["body"].get<std::string>());
  EXPECT_EQ(body["crops"], 2);
  EXPECT_EQ(body["scope"], "line");
  EXPECT_EQ(body["agree"], 7);
  // The source language comes from the fixture's project.
  EXPECT_EQ(body["sourceLang"], "ja");
  const auto uploads = requests_to(log, "/upload/");
  const json& parts = uploads.back()["parts"];
  // One page part and one part per crop. Crop file names are numbered from 1 in crop order.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0]["name"], "page");
  EXPECT_EQ(parts[0]["filename"], "page.png");
  EXPECT_EQ(parts[1]["name"], "crops");
  EXPECT_EQ(parts[1]["filename"], "crop1.png");
  EXPECT_EQ(parts[2]["filename"], "crop2.png");
  EXPECT_EQ(parts[2]["content_type"], "image/png");
  // The upload's Authorization header must not be the device's bearer token.
  EXPECT_FALSE(uploads.back()["headers"]["Authorization"].get<std::string>().starts_with("Bearer standin-device"));
}

std::string identify(const Bytes& png) {
  // The process id in the file name keeps parallel test processes from writing the same file.
  const auto path = std::filesystem::temp_directory_path() / ("lurafe-read-" + std::to_string(::getpid()) + ".png");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                              static_cast<std::streamsize>(png.size()));
  // The identify command prints the picture's size as WIDTHxHEIGHT.
  std::string out = testing::shell("identify -format '%wx%h' '" + path.string() + "'");
  std::filesystem::remove(path);
  return out;
}

TEST(ReadCrops, PictureSizesAndMargins) {
  page::Rgb8 page(2000, 1000, 200);
  const std::vector<CropBox> b = {
      {0, 0, 1500, 900, eid(1)},       // large: fitted to 640
      {3, 10, 20, 30, eid(2)},         // at the left edge: the margin is cut there
      {1990, 100, 2000, 120, eid(3)},  // at the right edge: 8 black columns past the page
      {50, 60, 50, 60, eid(4)},        // no width: 16 × 16
  };
  auto images = read_images(page::DecodedImage(page), b);
  ASSERT_TRUE(images);
  // The 2000 × 1000 page fitted to a longer side of 768 gives 768 × 384.
  EXPECT_EQ(identify(images->page), "768x384");
  // Box 0..1500 × 0..900 with 8-pixel margins, cut at the page's top-left, is 1508 × 908 before
  // fitting.
  const page::ImageSize fitted = page::fitted_size(1508, 908, 640);  // the crop with its margins
  EXPECT_EQ(fitted.width, 640u);
  EXPECT_EQ(identify(images->crops[0].png), fmt::format("{}x{}", fitted.width, fitted.height));
  // Box x 3..20 widened by 8 gives -5..28, cut at 0 to 28 columns. Box y 10..30 gives 2..38, which
  // is 36 rows.
  EXPECT_EQ(identify(images->crops[1].png), "28x36");  // columns 0 to 28, rows 2 to 38
  // A zero-size box at 50, 60 keeps only its margins: 42..58 in both directions.
  EXPECT_EQ(identify(images->crops[3].png), "16x16");
  auto right = codec::decode(images->crops[2].png.span());
  ASSERT_TRUE(right);
  const page::Rgb8 crop = codec::to_rgb8(*right);
  // Box x 1990..2000 widened by 8 gives 1982..2008, 26 columns. Columns 0 to 17 come from page
  // columns 1982 to 1999.
  EXPECT_EQ(crop.width(), 26u);
  EXPECT_EQ(crop.at(17, 10, 0), 200);  // the page's last column
  EXPECT_EQ(crop.at(18, 10, 0), 0);    // beyond it
}

TEST(ReadCrops, RepliesMatchedBackByTheirIds) {
  Reading r;
  r.service.script("POST /upload/read",
                   json::array({reply(200, R"({"segments":[{"id":0,"source":"zero","kind":"x"},)"
                                           R"({"id":3,"source":"late","kind":"sfx"},{"id":1,"source":"a","kind":"x"},)"
                                           R"({"id":1,"source":"b","kind":"narration"},{"id":9,"source":"far","kind":"x"}]})")}));
  auto read = r.read(boxes(3));
  ASSERT_TRUE(read) << read.error().to_string();
  // Segment 1 appears twice and the later one wins. Ids 0 and 9 fall outside the three crops, and
  // no segment names crop 2.
  EXPECT_EQ(*read, (std::vector<std::optional<ReadEntry>>{ReadEntry{"b", "narration"}, std::nullopt,
                                                          ReadEntry{"late", "sfx"}}));
}

TEST(ReadCrops, RetriesAndExpiry) {
  {
    Reading r;
    const std::string busy = R"({"error":"busy"})";
    // Two busy answers and then the default success give three read requests.
    r.service.script("POST /upload/read", json::array({reply(503, busy), reply(503, busy)}));
    auto read = r.read(boxes(1));
    ASSERT_TRUE(read) << read.error().to_string();
    const json log = r.service.log();
    // Three tickets, 3 s and 10 s apart.
    EXPECT_EQ(requests_to(log, "/api/v1/read").size(), 3u);
    std::vector<std::chrono::seconds> waits;
    // The waits are taken from the service's clock rather than measured in real time.
    for (auto w : r.service.clock->waits()) waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(w));
    EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{3s, 10s}));
  }
  {
    Reading r;
    const std::string gone = R"({"error":"page_expired"})";
    // One expiry makes the page register a second time and the read repeat, and the repeat
    // succeeds.
    r.service.script("POST /api/v1/read", json::array({reply(404, gone)}));
    auto read = r.read(boxes(1));
    ASSERT_TRUE(read) << read.error().to_string();
    const json log = r.service.log();
    EXPECT_EQ(requests_to(log, "/api/v1/read").size(), 2u);
    EXPECT_EQ(requests_to(log, "/api/v1/page").size(), 2u);  // registered again
  }
  {
    Reading r;
    const std::string gone = R"({"error":"page_expired"})";
    // A second expiry is not retried, and its error is returned as it stands.
    r.service.script("POST /api/v1/read", json::array({reply(404, gone), reply(404, gone)}));
    auto read = r.read(boxes(1));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), "page expired");
  }
}

}  // namespace
}  // namespace lurafe::pipeline::stages::service
