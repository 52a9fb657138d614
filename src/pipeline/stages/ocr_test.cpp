// The reading stage on fixture pages with scripted readings: which lines are sent, the checks of their
// outlines, what is written back (texts, roles, directions), scopes, and the event.
#include "pipeline/stages/ocr.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "log/capture.h"
#include "pipeline/stages/stage_scene_test_support.h"
#include "pipeline/test_support.h"

namespace lurafe::pipeline::stages {
namespace {

using namespace testing;  // NOLINT: the fixture helpers
using pipeline::testing::TraceCapture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A reader-typed text with no language.
scene::TextRecord user_text(std::string text) { return scene::TextRecord{std::move(text), scene::Origin::user(), {}}; }

// Returns nullopt both when the read fails and when the line has no source text.
std::optional<std::string> source_of(const StageScene& s, const EntityId& line) {
  auto t = scene::read_text_source(*s.snapshot(), line);
  if (!t || !*t) return std::nullopt;
  return (*t)->text;
}

TEST(OcrCrops, OutlineChecksAndBoxes) {
  using P = std::vector<scene::Point>;
  struct Case {
    P outline;
    std::string error;  // empty: passes
  };
  const Case cases[] = {
      {{}, "geometry is empty"},
      {{{-30, 0}, {0, 0}, {0, 10}}, "geometry does not overlap the image"},      // max x = 0: left of the page
      {{{-30, 0}, {0.5, 0}, {0.5, 10}}, ""},                                    // reaches column 0
      {{{35, 25}, {90, 25}, {90, 80}}, ""},                                      // partly outside
      {{{40, 0}, {50, 0}, {50, 10}}, "geometry does not overlap the image"},     // right of the page
      {{{1e9, 1e9}, {2e9, 1e9}, {2e9, 2e9}}, "geometry does not overlap the image"},
      {{{-1e300, -1e300}, {1e300, -1e300}, {1e300, 1e300}}, ""},                 // covers everything
      {{{kNaN, kNaN}, {kNaN, 3}, {5, kNaN}}, "geometry does not overlap the image"},  // NaN skipped: a line
      {{{kNaN, 0}, {5, 0}, {5, 5}, {1, 5}}, ""},
      {{{3, 3}, {3, 3}, {3, 3}}, "geometry does not overlap the image"},         // a point: empty box
  };
  for (const Case& c : cases) {
    // Fields in order: outline, region record, line eid(7), region eid(8); errors name the region,
    // eid(8).
    const TextCrop crop{c.outline, scene::Region{}, eid(7), eid(8)};
    // Every outline is checked against a 40 × 30 image.
    auto r = check_crops(std::span(&crop, 1), 40, 30);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().to_string();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().messages(),
                (std::vector<std::string>{"text region " + eid(8).to_string() + " is outside its source image", c.error}));
    }
  }
  // The box sent is the outline's, not clamped to the image; NaN coordinates are skipped.
  const TextCrop partly{{{35, 25}, {kNaN, 1}, {90, 80}}, scene::Region{}, eid(7), eid(8)};
  // The NaN x is skipped, so the box spans x 35–90 and y 1–80, past the 40 × 30 image.
  EXPECT_EQ(crop_boxes(std::span(&partly, 1)), (std::vector<CropBox>{{35, 1, 90, 80, eid(7)}}));
}

TEST(OcrCrops, DirectionFromTheOutlineBox) {
  using D = scene::TextDirection;
  struct Case {
    double w, h;
    D direction;
  };
  // 115 is exactly 1.15 × 100, the smallest height that reads vertical; a NaN width leaves a box 0
  // wide, so 5 ≥ 0 is vertical.
  for (const Case& c : {Case{100, 115, D::Vertical}, Case{100, 114, D::Horizontal}, Case{0, 0, D::Vertical},
                        Case{10, 0, D::Horizontal}, Case{kNaN, 5, D::Vertical}}) {
    const auto rect = scene::Geometry::rectangle(3, 4, c.w, c.h).polygon;
    EXPECT_EQ(text_direction(rect), c.direction) << c.w << "x" << c.h;
  }
  EXPECT_EQ(text_direction({}), D::Horizontal);
  // NaN corners are skipped (above: width 0); with no number at all on one axis the test fails: horizontal.
  const std::vector<scene::Point> no_x{{kNaN, 0}, {kNaN, 50}, {kNaN, 50}};
  EXPECT_EQ(text_direction(no_x), D::Horizontal);
}

// Three text regions: two with an unread line each, one whose line the reader typed; a sound effect.
struct OcrPage {
  StageScene s;
  std::vector<DetectedText> t = detect();

  std::vector<DetectedText> detect() {
    // Region 0 is 10 × 10 (horizontal), region 1 is 10 wide and 28 high (vertical), region 2 gets
    // a typed line below and is never sent.
    auto texts = s.detect({detected("text", {2, 2, 12, 12}), detected("text", {14, 2, 24, 30}), detected("text", {0, 20, 10, 28})});
    s.edit([&](scene::SceneEdit& e) { ASSERT_TRUE(scene::write_text_source(e, texts[2].line, user_text("typed"))); });
    return texts;
  }
};

TEST(OcrStage, ReadsTheUnreadLinesAndWritesTextsRolesAndDirections) {
  OcrPage f;
  StageScene& s = f.s;
  std::vector<CropBox> sent;
  // Only the first box gets a text; the kind " shout " trims to "shout".
  s.steps().on_read = [&](const StageContext&, const std::vector<CropBox>& boxes, bool narrowed) {
    EXPECT_FALSE(narrowed);
    sent = boxes;
    return std::vector<std::optional<ReadEntry>>{ReadEntry{"こんにちは", " shout "}, std::nullopt};
  };
  ASSERT_FALSE(*s.is_done(*ocr_stage(), s.context(Stage::Ocr)));
  TraceCapture log;
  auto out = s.run(*ocr_stage(), s.context(Stage::Ocr));
  ASSERT_TRUE(out) << out.error().to_string();
  // The reader-typed third line is not sent; the boxes are the regions' outlines in subtree order.
  EXPECT_EQ(sent, (std::vector<CropBox>{{2, 2, 12, 12, f.t[0].line}, {14, 2, 24, 30, f.t[1].line}}));
  EXPECT_EQ(log.matching("reading"),
            (std::vector<std::string>{"INFO lurafe_pipeline::stages::ocr: reading page=\"" + s.page().to_string() +
                                      "\" regions=2 read=1"}));
  s.apply(*out);

  EXPECT_EQ(source_of(s, f.t[0].line), "こんにちは");
  EXPECT_EQ(source_of(s, f.t[1].line), std::nullopt) << "no text: offered again next time";
  EXPECT_EQ(source_of(s, f.t[2].line), "typed");
  auto role = scene::read_text_role(*s.snapshot(), f.t[0].line);
  ASSERT_TRUE(role && *role);
  EXPECT_EQ((*role)->role, "dev.lurafe.text.shout");
  auto source = scene::read_text_source(*s.snapshot(), f.t[0].line);
  EXPECT_EQ((*source)->origin.generation->producer.view(), scene::producers::kOcr);
  EXPECT_EQ((*source)->origin.generation->metadata, "lurafe");

  using D = scene::TextDirection;
  // Region 2 was not sent, so it gets no OCR record; region 1 gets one even though its reading was
  // empty.
  const std::pair<int, std::optional<D>> directions[] = {{0, D::Horizontal}, {1, D::Vertical}, {2, std::nullopt}};
  for (const auto& [i, direction] : directions) {
    auto ocr = scene::read_analysis_ocr(*s.snapshot(), f.t[i].region);
    ASSERT_TRUE(ocr);
    EXPECT_EQ(*ocr ? std::optional<D>((*ocr)->direction) : std::nullopt, direction) << i;
  }
  // The unread line is read again, alone.
  EXPECT_FALSE(*s.is_done(*ocr_stage(), s.context(Stage::Ocr)));
}

TEST(OcrStage, DoneWhenEveryLineInScopeHasItsText) {
  OcrPage f;
  StageScene& s = f.s;
  // With both unread lines given texts, no crop remains in scope.
  s.edit([&](scene::SceneEdit& e) {
    ASSERT_TRUE(scene::write_text_source(e, f.t[0].line, user_text("a")));
    ASSERT_TRUE(scene::write_text_source(e, f.t[1].line, user_text("b")));
  });
  EXPECT_TRUE(*s.is_done(*ocr_stage(), s.context(Stage::Ocr)));

  // A text region without a line, and a sound-effect region with one, are never read.
  StageScene bare;
  // A text region with no recognized line yields no crop, and a sound-effect region is skipped by
  // its kind even with a line.
  bare.edit([&](scene::SceneEdit& e) {
    for (std::string_view kind : {scene::region_kinds::kText, scene::region_kinds::kSfx}) {
      auto region = e.create_entity(bare.page(), scene::SiblingPosition::end());
      ASSERT_TRUE(region);
      ASSERT_TRUE(scene::write_geometry(e, *region, scene::Geometry::rectangle(1, 1, 5, 5)));
      ASSERT_TRUE(scene::write_analysis_region(
          e, *region, scene::Region{scene::Origin::user(), scene::RegionKind::unchecked(std::string(kind)), "x"}));
      if (kind == scene::region_kinds::kText) continue;
      auto line = e.write_text_content(bare.page(), scene::SiblingPosition::end());
      ASSERT_TRUE(line);
      ASSERT_TRUE(e.create_relation(scene::relation_kinds::kRecognizedFrom, *line, *region));
    }
  });
  EXPECT_TRUE(*bare.is_done(*ocr_stage(), bare.context(Stage::Ocr)));
}

TEST(OcrStage, ScopesChooseTheRegionsAndTheReadingScope) {
  OcrPage f;
  StageScene& s = f.s;
  std::vector<std::pair<std::vector<EntityId>, bool>> reads;
  // Each reading records which lines were sent and whether the scope was narrowed, and returns
  // empty entries so nothing is written.
  s.steps().on_read = [&](const StageContext&, const std::vector<CropBox>& boxes, bool narrowed) {
    std::vector<EntityId> lines;
    for (const CropBox& b : boxes) lines.push_back(b.line);
    reads.emplace_back(lines, narrowed);
    return std::vector<std::optional<ReadEntry>>(boxes.size());
  };
  StageContext listed = s.context(Stage::Ocr);
  // An entity list selects only the second region's line and marks the reading narrowed.
  listed.entities = std::make_shared<const EntitySet>(EntitySet{f.t[1].region, f.t[1].line});
  ASSERT_TRUE(s.run(*ocr_stage(), listed));
  StageContext region = s.context(Stage::Ocr);
  // The region 0–13 × 0–13 contains only the first text region, and a region scope is not
  // narrowed.
  region.region = PageRegion{s.page(), Bounds{0, 0, 13, 13}};
  ASSERT_TRUE(s.run(*ocr_stage(), region));
  EXPECT_EQ(reads, (std::vector<std::pair<std::vector<EntityId>, bool>>{{{f.t[1].line}, true}, {{f.t[0].line}, false}}));
}

TEST(OcrStage, Failures) {
  OcrPage f;
  StageScene& s = f.s;
  // An outline wholly left of the page stops the run before any reading.
  s.generated(scene::producers::kDetection, [&](scene::SceneEdit& e, const ProducerStamp&) {
    // x from −50 to 0 gives a ceiling of 0, an empty box, so the check fails before any step runs.
    ASSERT_TRUE(scene::pipeline::write_geometry(e, f.t[1].region, scene::Geometry::rectangle(-50, 0, 50, 10)));
  });
  auto outside = s.run(*ocr_stage(), s.context(Stage::Ocr));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().to_string(), "text region " + f.t[1].region.to_string() +
                                             " is outside its source image: geometry does not overlap the image");
  EXPECT_EQ(s.steps().steps(), std::vector<std::string>{});

  // The reading's own failure passes up unchanged.
  OcrPage g;
  // The scripted reading fails; the stage returns that error as it is.
  g.s.steps().on_read = [](const StageContext&, const std::vector<CropBox>&, bool) {
    return Result<std::vector<std::optional<ReadEntry>>, Error>(unexpected(Error("not signed in")));
  };
  EXPECT_EQ(g.s.run(*ocr_stage(), g.s.context(Stage::Ocr)).error().to_string(), "not signed in");

  // A page without its source image.
  StageScene none;
  auto texts = none.detect({detected("text", {2, 2, 12, 14})});
  // Removing the page's source asset fails the image load.
  none.edit([&](scene::SceneEdit& e) { ASSERT_TRUE(e.remove_asset(none.page(), "source")); });
  EXPECT_EQ(none.run(*ocr_stage(), none.context(Stage::Ocr)).error().to_string(),
            "page " + none.page().to_string() + " has no source image");
}

// Kinds that trim to ASCII letters, digits, '-' and '_' become roles; a role the reader set is
// kept, and one written under the OCR producer is replaced.
TEST(OcrResults, RolesFollowTheKindAndTheOwner) {
  struct Case {
    std::string kind;
    std::optional<std::string> present;  // "user" or "ocr" or none
    std::optional<std::string> role;     // afterwards
  };
  const Case cases[] = {
      {"bubble", std::nullopt, "dev.lurafe.text.bubble"},
      {" side_note-2\t", std::nullopt, "dev.lurafe.text.side_note-2"},
      {"two words", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"ünicode", std::nullopt, std::nullopt},
      {"bubble", "user", "dev.lurafe.text.user"},
      {"bubble", "ocr", "dev.lurafe.text.bubble"},
  };
  for (const Case& c : cases) {
    StageScene s;
    auto t = s.detect({detected("text", {2, 2, 12, 14})});
    if (c.present == "user")
      s.edit([&](scene::SceneEdit& e) {
        ASSERT_TRUE(scene::write_text_role(e, t[0].line, scene::TextRole{scene::Origin::user(), "dev.lurafe.text.user"}));
      });
    if (c.present == "ocr")
      s.generated(scene::producers::kOcr, [&](scene::SceneEdit& e, const ProducerStamp&) {
        ASSERT_TRUE(scene::write_text_role(e, t[0].line, scene::TextRole{scene::Origin::user(), "dev.lurafe.text.old"}));
      });
    s.steps().on_read = [&](const StageContext&, const std::vector<CropBox>&, bool) {
      return std::vector<std::optional<ReadEntry>>{ReadEntry{"text", c.kind}};
    };
    auto out = s.run(*ocr_stage(), s.context(Stage::Ocr));
    ASSERT_TRUE(out) << c.kind << ": " << out.error().to_string();
    s.apply(*out);
    auto role = scene::read_text_role(*s.snapshot(), t[0].line);
    ASSERT_TRUE(role);
    EXPECT_EQ(*role ? std::optional<std::string>((*role)->role) : std::nullopt, c.role) << c.kind;
  }
}

}  // namespace
}  // namespace lurafe::pipeline::stages
