/*
 * Checks the cut planner against worked traces of its arithmetic and the row scores against a
 * Python script run on the same bytes. It also checks the strip functions: width and size checks,
 * page images spanning several sources, the three-image cache, progress and detector use, prepared
 * page names and the layout. Last come the refusals of strips too wide or cuts too tall, which
 * must happen before decoding. Calls records every range the planner asks about.
 */
#include "import/webtoon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "base/test_support.h"
#include "import/strip.h"
#include "codec/codec.h"

namespace lurafe::webtoon {
namespace {

using ::testing::ElementsAre;
using Pages = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
using P = std::pair<std::uint64_t, std::uint64_t>;

struct Calls {
  std::vector<P> seen;
  TextRows answer;
  Detect detect() {
    return [this](std::uint64_t a, std::uint64_t b) {
      seen.emplace_back(a, b);
      // The same answer goes to every window, so one answer can steer every cut of a plan.
      return answer;
    };
  }
};

TEST(WebtoonPlan, GutterLengthAndWhole) {
  EXPECT_EQ(gutter_rows(50), 1u);
  EXPECT_EQ(gutter_rows(250), 2u);  // 2.5 rounds to even
  EXPECT_EQ(gutter_rows(350), 4u);  // 3.5 rounds to even
  // 0.01 × 800 = 8, the gutter length the 800-wide case below relies on.
  EXPECT_EQ(gutter_rows(800), 8u);
  EXPECT_EQ(gutter_rows(10), 1u);
  EXPECT_EQ(whole(-3.5), 0u);
  EXPECT_EQ(whole(std::nan("")), 0u);
  EXPECT_EQ(whole(7.9), 7u);
  EXPECT_EQ(whole(1e30), ~0ull);
}

// Width 100 gives a target of 300 and a gutter length of 1, and the gutter middles are 295 and
// 650. From 0 the middle nearest 300 is 295. From 295 the only middle in range, 650, lies within
// 745. The last 350 rows are within 450, so the detector is never asked.
TEST(WebtoonPlan, WorkedExampleWithGutters) {
  std::vector<double> scores(1000, 0.5);
  for (int r = 290; r < 300; ++r) scores[r] = 1.0;
  for (int r = 640; r < 660; ++r) scores[r] = 1.0;
  Calls calls;
  const CutPlan plan = plan_cuts(100, scores, calls.detect());
  EXPECT_EQ(plan.pages, (Pages{{0, 295}, {295, 650}, {650, 1000}}));
  EXPECT_TRUE(plan.gutter);
  EXPECT_TRUE(calls.seen.empty());
}

TEST(WebtoonPlan, WorkedExampleWithoutGutters) {
  std::vector<double> scores(1000, 0.5);
  // Scores of 0.97 are near-blank (ink 0.03) but under 0.995, so these rows make no gutter.
  for (int r = 410; r < 420; ++r) scores[r] = 0.97;
  Calls calls;
  const CutPlan plan = plan_cuts(100, scores, calls.detect());
  EXPECT_EQ(plan.pages, (Pages{{0, 415}, {415, 566}, {566, 717}, {717, 1000}}));
  EXPECT_FALSE(plan.gutter);
  // Window 151–450 is cut at 415, the middle of 410–419. Windows 566–850 and 717–850 have equal
  // ink throughout, so their first rows win. The last 283 rows fit one target.
  EXPECT_THAT(calls.seen, ElementsAre(P{151, 451}, P{566, 851}, P{717, 851}));
}

TEST(WebtoonPlan, ShortStripsGutterStripsAndDegenerateOnes) {
  Calls calls;
  // 300 rows are exactly one target; a strip with no rows still gives one empty page.
  EXPECT_EQ(plan_cuts(100, std::vector<double>(300, 0.2), calls.detect()).pages, (Pages{{0, 300}}));
  EXPECT_EQ(plan_cuts(100, {}, calls.detect()).pages, (Pages{{0, 0}}));
  EXPECT_TRUE(calls.seen.empty());

  // A gutter of G rows every 250 rows: cut only at gutter middles, never asking for text.
  std::vector<double> scores(2000, 0.3);
  // Each single blank row is its own middle, since width 100 gives a gutter length of 1.
  for (int g = 250; g < 2000; g += 250) scores[g] = 1.0;
  const CutPlan plan = plan_cuts(100, scores, calls.detect());
  EXPECT_TRUE(plan.gutter);
  EXPECT_TRUE(calls.seen.empty());
  for (std::size_t i = 0; i + 1 < plan.pages.size(); ++i) EXPECT_EQ(plan.pages[i].second % 250, 0u);

  // One row short of G is no gutter, but its rows can still win a window.
  std::vector<double> wide(2400 * 2, 0.5);
  for (int r = 2000; r < 2007; ++r) wide[r] = 1.0;  // 7 rows, G = 8
  Calls wide_calls;
  const CutPlan w = plan_cuts(800, wide, wide_calls.detect());
  EXPECT_FALSE(w.gutter);
  // The target is 2400 and the window 1201–3600; the seven rows are its only near-blank run, with
  // middle 2003. The next window, 3204–3600, has no such run, so it is cut at 3204, and the 1596
  // rows left fit.
  EXPECT_EQ(w.pages.front(), (P{0, 2003}));
  EXPECT_EQ(wide_calls.seen.size(), w.pages.size() - 1);  // one call per cut
}

TEST(WebtoonPlan, TiesTextAndFallbacks) {
  // Two near-blank runs of five rows, their middles 48 rows either side of L + T = 300.
  std::vector<double> scores(1000, 0.5);
  for (int r = 250; r < 255; ++r) scores[r] = 0.99;
  for (int r = 346; r < 351; ++r) scores[r] = 0.99;
  Calls calls;
  // Both runs are 5 rows long; their middles 252 and 348 both lie 48 from 300, and the tie keeps
  // the earlier one.
  EXPECT_EQ(plan_cuts(100, scores, calls.detect()).pages.front(), (P{0, 252}));

  // Text within 8 rows of both runs: the allowed row of least ink wins instead.
  scores[400] = 0.9;
  calls.answer = {{240, 250}, {351, 360}};
  // Padding by 8 puts rows 232–258 and 343–368 off limits. Row 400, with ink 0.1, is too inky for
  // a near-blank run but is the least inky allowed row.
  EXPECT_EQ(plan_cuts(100, scores, calls.detect()).pages.front(), (P{0, 400}));

  // A window covered by text is cut at its first row.
  calls.answer = {{0, 5000}};
  EXPECT_EQ(plan_cuts(100, scores, calls.detect()).pages.front(), (P{0, 151}));
}

TEST(WebtoonScores, RowScoresMatchTheNumpyReference) {
  test::TempDir dir("lurafe-rows");
  std::mt19937 rng(7);
  for (unsigned channels : {3u, 4u}) {
    const std::uint32_t width = 83;
    const std::uint32_t rows = 60;
    // Rows get spreads of 0, 12, … 60 around a random base, so their scores range from fully
    // uniform to mixed; the 5 extra bytes must be ignored.
    std::vector<std::uint8_t> pixels(std::size_t{width} * rows * channels + 5);  // a partial row at the end
    for (std::uint32_t y = 0; y < rows; ++y) {
      const int base = static_cast<int>(rng() % 256);
      const int spread = static_cast<int>(y % 6) * 12;
      for (std::uint32_t x = 0; x < width * channels; ++x) {
        const int v = base + static_cast<int>(rng() % static_cast<unsigned>(2 * spread + 1)) - spread;
        pixels[y * width * channels + x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      }
    }
    const auto file = dir.path() / "rows.raw";
    test::write_all(file, pixels);
    const std::string want = test::run("/usr/bin/python3 " + std::string(LURAFE_SOURCE_DIR) +
                                       "/testdata/import/row_scores.py '" + file.string() + "' " +
                                       std::to_string(width) + " " + std::to_string(channels));
    const std::vector<double> got = scan_rows(pixels, width, channels);
    ASSERT_EQ(got.size(), rows);
    std::istringstream in(want);
    for (std::uint32_t y = 0; y < rows; ++y) {
      double v = -1;
      in >> v;
      // Compared exactly, not within a tolerance.
      EXPECT_EQ(got[y], v) << "row " << y << " channels " << channels;
    }
  }
  // Width 0 and two channels both give no scores.
  EXPECT_TRUE(scan_rows(std::vector<std::uint8_t>(10), 0, 3).empty());
  EXPECT_TRUE(scan_rows(std::vector<std::uint8_t>(10), 5, 2).empty());
}

// ---- strips ----

PendingImage image(std::string name, std::uint32_t w, std::uint32_t h, std::uint8_t fill = 90,
                   std::optional<std::pair<std::uint32_t, std::uint32_t>> recorded = std::nullopt) {
  codec::Rgb8 img(w, h, fill);
  // Column 0 carries the row number, so a page pixel shows which source row it came from.
  for (std::uint32_t y = 0; y < h; ++y) img.at(0, y) = static_cast<std::uint8_t>(y);  // rows tell apart
  auto png = codec::encode_png(img, {});
  const auto [rw, rh] = recorded.value_or(std::pair{w, h});
  return PendingImage{std::move(name), Bytes::from_vector(std::move(*png)), rw, rh, session::ImageFormat::Png};
}

// Columns alternating black and white: no row is anywhere near blank.
PendingImage striped(std::string name, std::uint32_t w, std::uint32_t h) {
  // Every 8th pixel is even and black, so the medians are 0 and only the black half is near: a
  // score of 0.5 for an even width.
  codec::Rgb8 img(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < 3; ++c) img.at(x, y, c) = x % 2 ? 255 : 0;
  auto png = codec::encode_png(img, {});
  return PendingImage{std::move(name), Bytes::from_vector(std::move(*png)), w, h, session::ImageFormat::Png};
}

class FakeDetector : public TextBoxDetector {
 public:
  std::vector<Result<std::vector<TextBox>, Error>> answers;
  std::size_t calls = 0;
  Result<std::vector<TextBox>, Error> detect(const codec::Rgb8&) override {
    // Answers are returned in order, and the last one repeats once they run out.
    const std::size_t i = std::min(calls++, answers.size() - 1);
    return answers[i];
  }
};

TEST(WebtoonStrip, WidthsAndSizesAreChecked) {
  EXPECT_EQ(check_widths({}).error().to_string(), "choose a volume first");
  const std::vector<PendingImage> mixed = {image("a", 800, 10), image("b", 801, 10)};
  EXPECT_EQ(check_widths(mixed).error().to_string(), "the images are not one width");
  // An image that decodes to another size than recorded is refused rather than read outside.
  const std::vector<PendingImage> lying = {image("001.png", 20, 10, 90, std::pair{20u, 30u})};
  auto cut = cut_pages(lying, nullptr, nullptr);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().to_string(), "failed to decode 001.png: the image decodes to 20x10 pixels, not the 20x30 recorded");
  std::vector<PendingImage> broken = {image("002.png", 20, 10)};
  broken[0].bytes = Bytes::copy_of(std::string_view("\x89PNG\r\n\x1a\nbroken"));
  EXPECT_THAT(cut_pages(broken, nullptr, nullptr).error().to_string(), ::testing::StartsWith("failed to decode 002.png: "));
}

TEST(WebtoonStrip, PageImagesSpanImagesAndTheCacheKeepsThree) {
  const std::vector<PendingImage> images = {image("a", 4, 10, 10), image("b", 4, 5, 20), image("c", 4, 7, 30),
                                            image("d", 4, 3, 40)};
  auto strip = check_widths(images);
  ASSERT_TRUE(strip);
  // Sources of 10, 5, 7 and 3 rows start at 0, 10, 15 and 22, so rows 8–22 take rows 8–9 of a, all
  // of b and c, and row 0 of d.
  auto page = strip->page_image(8, 23);  // 2 rows of a, all of b and c, 1 row of d
  ASSERT_TRUE(page);
  ASSERT_EQ(page->height(), 15u);
  EXPECT_EQ(page->at(1, 0), 10);
  EXPECT_EQ(page->at(0, 1), 9);   // row 9 of a
  EXPECT_EQ(page->at(1, 2), 20);
  EXPECT_EQ(page->at(0, 7), 0);   // row 0 of c
  EXPECT_EQ(page->at(1, 14), 40);
  EXPECT_EQ(strip->cached(), 3u);  // a went first
}

TEST(WebtoonStrip, CutsWithProgressDetectorAndErrors) {
  // Four images of 100 × 50: one page, no detector needed.
  std::vector<PendingImage> four;
  for (int i = 0; i < 4; ++i) four.push_back(image(std::to_string(i), 100, 50));
  std::vector<P> seen;
  import::ProgressTracker tracker("vol", [&](const import::TaskProgress& p) { seen.emplace_back(p.done, p.total); });
  auto cut = cut_pages(four, &tracker, nullptr);
  ASSERT_TRUE(cut) << cut.error().to_string();
  // The total grows by four before any image is done, then moves one step per image.
  EXPECT_THAT(seen, ElementsAre(P{0, 4}, P{1, 4}, P{2, 4}, P{3, 4}, P{4, 4}));
  // 200 rows fit the target of 300, so no window needs text rows; the ratio is 200 / 100.
  EXPECT_EQ(cut->pages, (Pages{{0, 200}}));
  EXPECT_THAT(page_ratios(*cut), ElementsAre(2.0));

  // A long strip without gutters needs the detector.
  std::vector<PendingImage> tall;
  // Width 20 gives a target of 60 and a gutter length of 1. All 300 rows score 0.5, so no gutter
  // exists and every window needs text rows.
  for (int i = 0; i < 3; ++i) tall.push_back(striped(std::to_string(i), 20, 100));
  auto not_ready = cut_pages(tall, nullptr, nullptr);
  ASSERT_FALSE(not_ready);
  EXPECT_EQ(not_ready.error().to_string(), "Lurafe is not ready");

  FakeDetector detector;
  // One box reaching above the window image's top, given for every call.
  detector.answers = {std::vector<TextBox>{{0, -4.0f, 10, 3.5f}}};
  std::size_t calls = 0;
  auto done = cut_pages(tall, nullptr, &detector, &calls);
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(calls, detector.calls);
  // One detector call for each cut made in a window.
  EXPECT_EQ(calls, done->pages.size() - 1);
  EXPECT_FALSE(done->gutter);

  FakeDetector failing;
  failing.answers = {unexpected(Error("first failure")), unexpected(Error("second failure"))};
  auto failed = cut_pages(tall, nullptr, &failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "first failure");
  // The second failure does not replace the first.
  EXPECT_GE(failing.calls, 2u);  // planning went on to its end
}

TEST(WebtoonStrip, PreparedPagesAndLayout) {
  const std::vector<PendingImage> images = {image("s1.png", 3, 600), image("s2.png", 3, 400)};
  WebtoonCut cut;
  cut.width = 3;
  // A thousand one-row pages make the names widen to four digits.
  for (std::uint64_t r = 0; r < 1000; ++r) cut.pages.emplace_back(r, r + 1);
  auto pages = prepare_strip(images, cut);
  ASSERT_TRUE(pages) << pages.error().to_string();
  ASSERT_EQ(pages->size(), 1000u);
  EXPECT_EQ((*pages)[0].name, "0001");
  EXPECT_EQ((*pages)[999].name, "1000");
  EXPECT_EQ((*pages)[599].width, 3u);
  auto last = codec::decode((*pages)[999].bytes);
  ASSERT_TRUE(last);
  EXPECT_EQ(codec::image_height(*last), 1u);

  cut.pages = {{0, 500}, {500, 1000}};
  auto two = prepare_strip(images, cut);
  ASSERT_TRUE(two);
  // Two pages still get three-digit names.
  EXPECT_EQ((*two)[1].name, "002");
  const scene::Webtoon layout = webtoon_layout(images, cut);
  EXPECT_EQ(layout.width, 3u);
  ASSERT_EQ(layout.slices.size(), 2u);
  EXPECT_EQ(layout.slices[1].name, "s2.png");
  EXPECT_EQ(layout.slices[1].height, 400u);
  EXPECT_THAT(layout.page_heights, ElementsAre(500u, 500u));
  // A layout without images has width 0.
  EXPECT_EQ(webtoon_layout({}, {}).width, 0u);
}

}  // namespace
}  // namespace lurafe::webtoon

namespace lurafe::webtoon {
namespace {

// 11500 px wide, three widths would be 34500 rows: three times what a page that wide may hold.
TEST(WebtoonPlan, WideStripsAreCutIntoPagesThatCanBeDecoded) {
  const std::uint32_t w = 11500;
  // At this width most is 11671, the figure the refusal message below also reports.
  const std::uint64_t most = max_page_rows(w);
  EXPECT_EQ(most, codec::kMaxDecodedBytes / (std::uint64_t{w} * 4));
  EXPECT_EQ(target_rows(800), 2400.0);  // strips of usual widths keep their aim
  EXPECT_LT(target_rows(w), 3.0 * w);
  struct Case {
    const char* name;
    std::vector<double> scores;
  };
  std::vector<double> gutters(100'000, 0.2);
  // Gutters of 400 rows at 30000, 60000 and 90000 far exceed the 115-row gutter length but lie
  // more than 1.5 targets apart.
  for (std::size_t g = 30'000; g < gutters.size(); g += 30'000)
    for (std::size_t i = g; i < g + 400; ++i) gutters[i] = 1.0;  // gutters too far apart for one page
  for (const Case& c : {Case{"ink everywhere", std::vector<double>(100'000, 0.2)}, Case{"far gutters", gutters}}) {
    SCOPED_TRACE(c.name);
    Calls calls;
    const CutPlan plan = plan_cuts(w, c.scores, calls.detect());
    std::uint64_t from = 0;
    for (const auto& [a, b] : plan.pages) {
      EXPECT_EQ(a, from);
      // Window cuts stay within last_cut + 1.5 targets and the final page within 1.5 targets, so
      // no page exceeds most.
      EXPECT_LE(b - a, most);
      from = b;
    }
    EXPECT_EQ(from, 100'000u);
    // The windows the detector is shown fit too.
    for (const auto& [a, b] : calls.seen) EXPECT_LE(b - a, most);
  }
}

TEST(WebtoonStrip, AStripTooWideOrACutTooTallIsRefusedBeforeAnythingIsDecoded) {
  // Bytes that would fail to decode: the refusals must come first.
  auto undecodable = [](std::uint32_t w, std::uint32_t h) {
    PendingImage p = image("001.png", 8, 8, 90, std::pair{w, h});
    p.bytes = Bytes::copy_of(std::string_view("\x89PNG\r\n\x1a\nbroken"));
    return p;
  };
  const std::vector<PendingImage> wide = {undecodable(90'000, 1'000)};
  // Width 90000 fails the width check before any byte is decoded, in cut_pages and in
  // prepare_strip alike.
  auto cut = cut_pages(wide, nullptr, nullptr);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().to_string(),
            "the images are 90000 pixels wide: too wide to cut into pages that can be decoded (pages of that width "
            "could be at most 1491 rows tall)");
  EXPECT_FALSE(prepare_strip(wide, WebtoonCut{{{0, 1000}}, 90'000, false}));

  const std::vector<PendingImage> tall = {undecodable(11'500, 12'000)};
  // Width 11500 allows 11671 rows, so a single 12000-row page is refused before decoding.
  auto pages = prepare_strip(tall, WebtoonCut{{{0, 12'000}}, 11'500, false});
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error().to_string(),
            "a page of the cut is 12000 rows tall: pages 11500 pixels wide can be at most 11671 rows tall to be "
            "decoded; cut the webtoon again");
}

}  // namespace
}  // namespace lurafe::webtoon
