/*
 * Tests PageSummary::build on scenes made with the Builder fixture, and the summary's JSON form
 * against fixed strings. Each test builds a new scene and summarizes it through summarize for one
 * language, English unless given. It then compares single fields or whole summaries. The cases
 * cover layer and retouch counts, texts reached by two paths, the translated and blocked rules and
 * the edition filter. They also cover group members without one presented text, the read and
 * cleaned flags, the page marker components, the JSON keys and failed reads.
 */
#include "library/page_summary.h"

#include <limits>

#include <gtest/gtest.h>

#include "library/test_scene.h"
#include "library/test_support.h"

namespace lurafe::project {
namespace {

using namespace testing;  // NOLINT: the fixture helpers

PageSummary summarize(const Builder& b, std::string_view lang = "en") {
  // Summarizes the page with the blob store from blobs() for the given edition language.
  auto s = PageSummary::build(b.snapshot(blobs()), b.page(), lang);
  EXPECT_TRUE(s) << s.error().message();
  // On a failed build the test is marked failed but a default summary is still returned, so the
  // caller's checks run and report each mismatch.
  return s ? *s : PageSummary{};
}

TEST(PageSummary, ArtworkOnly) {
  Builder b(1, "p. 1");
  add_assets(b, b.page(), {{"source", 3}});
  const PageSummary s = summarize(b);
  PageSummary expect;
  expect.id = b.page();
  expect.label = "p. 1";
  expect.size = {100, 200};
  // Only the artwork is set, so the layer count is 1 and every other field keeps its default;
  // comparing whole summaries makes any stray count fail.
  expect.source_asset = blob(3);
  expect.layer_count = 1;
  EXPECT_EQ(s, expect);

  // No artwork, no layers.
  Builder bare;
  // A default Builder page with no assets: no layers and no source asset, and blocked_refunded is
  // true because there is no block record.
  const PageSummary none = summarize(bare);
  EXPECT_EQ(none.layer_count, 0u);
  EXPECT_FALSE(none.source_asset);
  EXPECT_TRUE(none.blocked_refunded);
}

TEST(PageSummary, LayersAndRetouchMarks) {
  Builder b;
  add_assets(b, b.page(), {{"source", 1}});
  const EntityId group = b.text_group(10, "en");          // group: not counted
  b.text_layer(11, group);                                  // text layer inside the group
  ComponentList raster;
  put<kinds::RasterLayer>(raster, scene::RasterLayer{Origin::user(), "Paint", scene::RasterLayerKind::Paint});
  b.entity(12, std::move(raster));
  ComponentList image;
  put<kinds::Geometry>(image, scene::Geometry::rectangle(0, 0, 10, 10));
  const EntityId img = b.entity(13, std::move(image));
  add_assets(b, img, {{"source", 2}});
  ComponentList shape;  // geometry without a source asset: no layer
  put<kinds::Geometry>(shape, scene::Geometry::rectangle(0, 0, 5, 5));
  b.entity(14, std::move(shape));
  const EntityId region = b.box_region(15, scene::region_kinds::kText, 0, 0, 4, 4);
  // Two regions each carry a retouch mark, so to_retouch is 2; the expected layer count shows the
  // regions are not counted as layers.
  add<kinds::ToRetouch>(b, region, scene::ToRetouch{Origin::user(), {1, 2, 3, 4}});
  const EntityId other = b.box_region(16, scene::region_kinds::kText, 5, 5, 4, 4);
  add<kinds::ToRetouch>(b, other, scene::ToRetouch{Origin::user(), {1, 2, 3, 4}});

  const PageSummary s = summarize(b);
  EXPECT_EQ(s.layer_count, 4u);  // artwork, text layer, raster, image
  EXPECT_EQ(s.to_retouch, 2u);
}

TEST(PageSummary, TextsCountedOnceAndBlankSourcesLeftOut) {
  Builder b;
  const EntityId group = b.text_group(10, "en");
  line(b, 20, group, "Hello");              // reached both ways: once
  line(b, 30, group, " \t\u3000");          // blank source, but a line presents it
  const EntityId loose = b.text(40);        // blank and presented by nobody: not a text
  add<kinds::TextSource>(b, loose, text("   "));
  const EntityId orphan = b.text(41);       // source text without a line
  add<kinds::TextSource>(b, orphan, text("Hey"));
  const PageSummary s = summarize(b);
  // The three texts are 20 ("Hello", counted once), 30 (a blank source kept because its line
  // presents it) and 41 (a source with no line); 40 is blank and presented by nobody, so it is
  // dropped.
  EXPECT_EQ(s.texts, 3u);
  EXPECT_FALSE(s.translated);
}

TEST(PageSummary, TranslatedAndSoundEffects) {
  // Must match the role that build counts as a sound effect character for character.
  constexpr const char* kSfx = "dev.lurafe.text.sfx";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, bool>> lines;  // role, translated
    bool translated;
  } cases[] = {
      {"three sound effects, no translation", {{kSfx, false}, {kSfx, false}, {kSfx, false}}, true},
      {"two sound effects and a line", {{kSfx, false}, {kSfx, false}, {"dev.lurafe.text.dialogue", false}}, false},
      {"one translated line", {{"dev.lurafe.text.dialogue", true}, {"dev.lurafe.text.dialogue", false}}, true},
      {"role text that only ends in sfx", {{"dev.lurafe.text.not-sfx", false}}, false},
      {"no texts at all", {}, false},
  };
  // Every case marks the page ContentBlocked with refunded false, so blocked must equal
  // !translated and blocked_refunded must stay false.
  for (const auto& c : cases) {
    Builder b;
    const EntityId group = b.text_group(10, "en");
    int n = 20;
    for (const auto& [r, tr] : c.lines) {
      // A translation "y" is given only when tr is set; r becomes the text's role.
      line(b, n, group, "x", tr ? std::optional<std::string>("y") : std::nullopt, r);
      n += 10;
    }
    add<kinds::ContentBlocked>(b, b.page(), scene::ContentBlocked{"violence", false});
    const PageSummary s = summarize(b);
    EXPECT_EQ(s.translated, c.translated) << c.what;
    // A translated page is never blocked; the flag is the record's either way.
    EXPECT_EQ(s.blocked, !c.translated) << c.what;
    EXPECT_FALSE(s.blocked_refunded) << c.what;
  }
}

TEST(PageSummary, OnlyTheEditionsTextGroupCounts) {
  Builder b;
  const EntityId en = b.text_group(10, "en");
  const EntityId fr = b.text_group(11, "fr");
  // The English line has no source text but a translation "Hi"; the French line has neither. Both
  // still count as one text through the presented content.
  line(b, 20, en, std::nullopt, "Hi");
  line(b, 30, fr, std::nullopt);
  EXPECT_TRUE(summarize(b, "en").translated);
  EXPECT_EQ(summarize(b, "en").texts, 1u);
  EXPECT_FALSE(summarize(b, "fr").translated);
  EXPECT_EQ(summarize(b, "fr").texts, 1u);
  // No German group exists and the page has no other texts, so the count is 0.
  EXPECT_EQ(summarize(b, "de").texts, 0u);
}

TEST(PageSummary, MembersWithoutOneTextAreSkipped) {
  Builder b;
  const EntityId group = b.text_group(10, "en");
  const EntityId lone = b.text_layer(15, group);                 // no presents relation
  add<kinds::TextTranslation>(b, lone, text("ignored"));
  const EntityId two = b.text_layer(16, group);                  // two presents relations
  b.relate(1, scene::relation_kinds::kPresents, two, b.text(17));
  b.relate(2, scene::relation_kinds::kPresents, two, b.text(18));
  add<kinds::TextTranslation>(b, two, text("ignored too"));
  line(b, 20, group, "counted");
  const PageSummary s = summarize(b);
  EXPECT_EQ(s.texts, 1u);
  EXPECT_FALSE(s.translated);
}

TEST(PageSummary, ReadCleanedAndDeletedLines) {
  Builder b;
  add_assets(b, b.page(), {{"source", 1}, {"text-mask", 2}, {"text-free", 3}});
  // A text mask with no texts and no Segmented record makes lines_deleted true.
  PageSummary s = summarize(b);
  EXPECT_TRUE(s.detected);
  EXPECT_TRUE(s.retouched);
  EXPECT_TRUE(s.lines_deleted);
  add<kinds::Segmented>(b, b.page(), scene::Segmented{Origin::user(), "", ""});
  // A Segmented record clears the flag even though the page still has no texts.
  EXPECT_FALSE(summarize(b).lines_deleted);

  Builder with_text;
  add_assets(with_text, with_text.page(), {{"text-mask", 2}});
  line(with_text, 20, with_text.text_group(10, "en"), "still here");
  // With a text present, lines_deleted is not decided and stays false.
  EXPECT_FALSE(summarize(with_text).lines_deleted);
}

TEST(PageSummary, MarksAndJsonForm) {
  Builder b(1, "Cover \"A\"");
  add_assets(b, b.page(), {{"source", 1}});
  // An infinite price is kept in the summary but must be written as null in the JSON.
  add<kinds::OverAllowance>(b, b.page(), scene::OverAllowance{std::numeric_limits<double>::infinity(), "read"});
  add<kinds::FromScript>(b, b.page(), scene::FromScript{"script.txt", "Day 2"});
  // The largest std::uint32_t value, to check that the count is written in full.
  add<kinds::CheckOrder>(b, b.page(), scene::CheckOrder{4294967295u, 3});
  add<kinds::NotPlaced>(b, b.page(), scene::NotPlaced{{{"BOOM", true}, {"Hello", false}}});
  const PageSummary s = summarize(b);
  EXPECT_EQ(s.over_what, "read");
  ASSERT_TRUE(s.over_price);
  EXPECT_TRUE(std::isinf(*s.over_price));
  EXPECT_EQ(s.script, (ScriptMark{"script.txt", "Day 2"}));
  EXPECT_EQ(s.check_order, (OrderCount{4294967295u, 3}));
  EXPECT_EQ(s.not_placed, (std::vector<NotPlacedView>{{"BOOM", true}, {"Hello", false}}));

  // Ids and blob ids appear as quoted strings, and detected is false because no text-mask asset
  // was added.
  const std::string golden =
      R"({"id":")" + b.page().to_string() + R"(","label":"Cover \"A\"","size":{"width":100.0,"height":200.0},)"
      R"("source_asset":")" + blob(1).to_string() + R"(","layer_count":1,"translated":false,"detected":false,)"
      R"("texts":0,"retouched":false,"lines_deleted":false,"blocked":false,"blocked_refunded":true,)"
      R"("over_price":null,"over_what":"read","to_retouch":0,"script":{"file":"script.txt","day":"Day 2"},)"
      R"("check_order":{"lines":4294967295,"boxes":3},"not_placed":[{"text":"BOOM","sfx":true},{"text":"Hello","sfx":false}]})";
  EXPECT_EQ(to_json(s), golden);
  // jq reads it with the same keys in the same order.
  testing::TempDir dir;
  testing::write_text(dir.path() / "p.json", golden);
  // jq is an independent reader of the same text: it must see the keys in this order, a null price
  // and the width as the number 100.
  EXPECT_EQ(testing::run("jq -c '[keys_unsorted, .over_price, .size.width]' " + (dir.path() / "p.json").string()),
            R"([["id","label","size","source_asset","layer_count","translated","detected","texts","retouched",)"
            R"("lines_deleted","blocked","blocked_refunded","over_price","over_what","to_retouch","script",)"
            R"("check_order","not_placed"],null,100])"
            "\n");

  // Left with every default, for the all-null form checked below.
  PageSummary nothing;
  // A label taken from a file name that is no UTF-8 is written with U+FFFD (the tree writer threw here,
  // ending the process).
  PageSummary odd;
  // These bytes are not valid UTF-8; each one must come out as one replacement character in the
  // written label.
  odd.label = "scan\xff\xfe.png";
  EXPECT_NE(to_json(odd).find("\"label\":\"scan\xEF\xBF\xBD\xEF\xBF\xBD.png\""), std::string::npos);
  // Every one of the 18 keys is written when nothing is known, absent values as null.
  EXPECT_EQ(to_json(nothing),
            R"({"id":"00000000-0000-0000-0000-000000000000","label":"","size":{"width":0.0,"height":0.0},)"
            R"("source_asset":null,"layer_count":0,"translated":false,"detected":false,"texts":0,"retouched":false,)"
            R"("lines_deleted":false,"blocked":false,"blocked_refunded":true,"over_price":null,"over_what":null,)"
            R"("to_retouch":0,"script":null,"check_order":null,"not_placed":[]})");
}

TEST(PageSummary, FailedReads) {
  Builder b;
  // An entity that is not in the scene, and a page entity without its page record.
  EXPECT_FALSE(PageSummary::build(b.snapshot(), scene::testing::eid(77), "en"));
  ComponentList no_page = scene::testing::with_origin();
  // A page entity inserted without a page record, so build fails when it reads the record.
  ASSERT_TRUE(b.state().insert_page(scene::testing::eid(2), 1, std::move(no_page)));
  EXPECT_FALSE(PageSummary::build(b.snapshot(), scene::testing::eid(2), "en"));
  // A component that does not decode fails the summary.
  ASSERT_TRUE(b.state().insert_entity_component(b.page(), keys::key(keys::kPageBlocked),
                                                scene::testing::comp("\xff\xff")));
  EXPECT_FALSE(PageSummary::build(b.snapshot(), b.page(), "en"));
}

}  // namespace
}  // namespace lurafe::project
