/*
 * Checks the app writers against a base snapshot of one page holding one child entity. The tests
 * cover the schema numbers and payload bytes that writes store, which writes a reader's edit
 * accepts and a pipeline edit refuses, and region creation. The region cases include refused steps
 * and a schema check that fails only when the edit is finished. Results are read back from the
 * edit's working state, or from a snapshot of the committed result.
 */
#include "scene/components/app_writers.h"

#include <gtest/gtest.h>

#include "scene/stored/test_bytes.h"
#include "scene/test_support.h"

namespace lurafe::scene {
namespace {

using namespace testing;

const EntityId kPage = eid(1);
const EntityId kLine = eid(3);

// Only the producer is set; the two other generation fields stay empty.
Generation gen(std::string_view producer) {
  return Generation{ProducerId::unchecked(std::string(producer)), std::nullopt, std::nullopt};
}

// The page sits at index 0 and the line is its first child. EXPECT_TRUE reports a failed setup but
// does not stop the test.
SceneSnapshot base_snapshot() {
  SceneState s = SceneState::empty(DocumentId(eid(900).bytes()));
  EXPECT_TRUE(s.insert_page(kPage, 0, page_list()));
  EXPECT_TRUE(s.insert_entity(kPage, kLine, kPage, 0, with_origin()));
  return snapshot_of(std::move(s));
}

// Success maps to an empty string, so comparing against an expected error text fails with both
// texts shown.
std::string message(const SceneResult<void>& r) { return r ? std::string() : r.error().message(); }

const StoredComponent& entity_component(const SceneEdit& e, const EntityId& id, std::string_view key) {
  const StoredComponent* c = *e.working().entity_component(id, key);
  EXPECT_NE(c, nullptr) << key;
  return *c;
}

// Each kind is checked for its own schema number. The page mark, typography and layout store 2,
// and the layout's first payload byte is also 2. The page allowance, geometry and project store 1.
TEST(AppWriters, SchemaNumbersAndRecordRevisions) {
  const SceneSnapshot snap = base_snapshot();
  SceneEdit e = snap.edit();
  ASSERT_TRUE(app::write_page_blocked(e, kPage, ContentBlocked{"adult", false}));
  Typography t;
  t.size = 20;
  ASSERT_TRUE(app::write_text_typography(e, kLine, t));
  ASSERT_TRUE(app::write_layer_text(e, kLine, TextLayout{Origin::generated(gen(producers::kOcr)), TextLayoutKind::Paragraph, 15.0f}));
  ASSERT_TRUE(app::write_page_over(e, kPage, OverAllowance{2.5, "page"}));
  ASSERT_TRUE(app::write_geometry(e, kLine, Geometry::rectangle(0, 0, 1, 1)));
  ASSERT_TRUE(app::write_project(e, Project{LanguageTag{"ja"}, {LanguageTag{"en"}}}));

  const StoredComponent& blocked = entity_component(e, kPage, keys::kPageBlocked);
  EXPECT_EQ(blocked.schema(), 2u);
  // Revision 2, the category text, the refunded byte.
  EXPECT_EQ(hex_of(blocked.payload().span()), "02056164756c7400");
  EXPECT_EQ(entity_component(e, kLine, keys::kTextTypography).schema(), 2u);
  const StoredComponent& layout = entity_component(e, kLine, keys::kLayerText);
  EXPECT_EQ(layout.schema(), 2u);
  EXPECT_EQ(layout.payload().span()[0], 2u);
  // The reader's edit stamps the layout as the reader's, whatever it carried.
  EXPECT_EQ(*decode_layer_text(layout, AcceptAll{}), (TextLayout{Origin::user(), TextLayoutKind::Paragraph, 15.0f}));
  EXPECT_EQ(entity_component(e, kPage, keys::kPageOver).schema(), 1u);
  EXPECT_EQ(entity_component(e, kLine, keys::kGeometry).schema(), 1u);
  EXPECT_EQ((*e.working().component(ComponentOwner::project(), keys::kProject))->schema(), 1u);
  // Neither component refers to other entities or to blobs.
  for (const StoredComponent* c : {&blocked, &layout}) {
    EXPECT_TRUE(c->entities().empty());
    EXPECT_TRUE(c->blobs().empty());
  }
}

// A reader's edit may write every project setting, while a pipeline edit is refused each one with
// an authorship conflict.
TEST(AppWriters, ProjectWritersAreTheReadersOnly) {
  const SceneSnapshot snap = base_snapshot();
  SceneEdit reader = snap.edit();
  ASSERT_TRUE(app::write_project_notes(reader, TranslatorNotes{""}));
  ASSERT_TRUE(app::write_project_reading_direction(reader, ReadingDirection{true}));
  ASSERT_TRUE(app::write_project_translation_order(reader, TranslationOrder{false}));
  ASSERT_TRUE(app::write_project_context(reader, ProjectContext{"a story"}));
  ASSERT_TRUE(app::write_project_model(reader, ProjectModel{"model"}));
  // Two equal editions are refused, yet the edit stays usable and still commits below.
  EXPECT_EQ(message(app::write_project(reader, Project{std::nullopt, {LanguageTag{"en"}, LanguageTag{"en"}}})),
            "invalid project: editions contain duplicates");
  const SceneSnapshot next = snapshot_of(*committed(SceneEdit::finish(std::move(reader))->result()));
  // Empty notes are kept as a component holding the empty text.
  auto notes = read_project_notes(next);
  ASSERT_TRUE(notes && notes->has_value());
  EXPECT_EQ((*notes)->notes, "");
  EXPECT_EQ(read_project_reading_direction(next).value(), ReadingDirection{true});

  // A pipeline edit from the OCR producer, used to try the same writes.
  SceneEdit pipe = next.edit_generated(gen(producers::kOcr));
  EXPECT_EQ(message(app::write_project(pipe, Project{})),
            "component authorship conflict: pipeline cannot write unmanaged component dev.lurafe.project");
  EXPECT_EQ(message(app::write_project_notes(pipe, TranslatorNotes{"x"})),
            "component authorship conflict: pipeline cannot remove unmanaged component dev.lurafe.project.notes");
  EXPECT_EQ(message(app::write_project_webtoon(pipe, Webtoon{})),
            "component authorship conflict: pipeline cannot write unmanaged component dev.lurafe.project.webtoon");
  // None of the refused writes recorded an operation.
  EXPECT_TRUE(pipe.operations().empty());
}

TEST(AppWriters, PageMarksInAPipelineEdit) {
  const SceneSnapshot snap = base_snapshot();
  SceneEdit pipe = snap.edit_generated(gen(producers::kOcr));
  // A pipeline edit may not add an unmanaged page mark.
  EXPECT_EQ(message(app::write_page_over(pipe, kPage, OverAllowance{1, "read"})),
            "component authorship conflict: pipeline cannot write unmanaged component dev.lurafe.page.over");
  // An unknown entity fails on the hierarchy check before any authorship rule is reached.
  EXPECT_EQ(message(app::write_page_blocked(pipe, eid(55), ContentBlocked{})),
            fmt::format("entity {} is not part of the project hierarchy", eid(55).to_string()));

  SceneEdit reader = snap.edit();
  ASSERT_TRUE(app::write_page_over(reader, kPage, OverAllowance{1, "read"}));
  const SceneSnapshot marked = snapshot_of(*committed(SceneEdit::finish(std::move(reader))->result()));
  EXPECT_EQ(app::read_page_over(marked, kPage).value(), (OverAllowance{1, "read"}));
  SceneEdit later = marked.edit_generated(gen(producers::kOcr));
  // Even with take-over set, the pipeline cannot replace a mark that the reader wrote.
  later.set_take_over(true);
  EXPECT_EQ(message(app::write_page_over(later, kPage, OverAllowance{2, "read"})),
            "component authorship conflict: pipeline cannot remove unmanaged component dev.lurafe.page.over");
  SceneEdit agree = marked.edit();
  ASSERT_TRUE(app::remove_page_over(agree, kPage));
  // Removing the mark records exactly one operation.
  EXPECT_EQ(agree.operations().size(), 1u);
}

TEST(AppWriters, CreateTextRegion) {
  const SceneSnapshot snap = base_snapshot();
  // Generated by the detection producer, so the expected stamp below is that producer's, not the
  // user's.
  SceneEdit e = snap.edit_generated(gen(producers::kDetection));
  const Geometry box = Geometry::rectangle(10, 20, 100, 50);
  auto id = app::create_text_region(e, kPage, SiblingPosition::start(), box, std::string("text"));
  ASSERT_TRUE(id);
  // The start position puts the new region before the existing line.
  EXPECT_EQ(*e.working().children(kPage), (std::vector<EntityId>{*id, kLine}));
  const Origin stamp = Origin::generated(gen(producers::kDetection));
  Geometry want = box;
  want.origin = stamp;
  EXPECT_EQ(*decode_geometry(entity_component(e, *id, keys::kGeometry), AcceptAll{}), want);
  EXPECT_EQ(*decode_analysis_region(entity_component(e, *id, keys::kAnalysisRegion), AcceptAll{}),
            (Region{stamp, region_kinds::text(), std::string("text")}));
  // The mask goes at the end with no label; only its kind is checked.
  auto mask = app::create_mask_region(e, kPage, SiblingPosition::end(), box, std::nullopt);
  ASSERT_TRUE(mask);
  EXPECT_EQ(decode_analysis_region(entity_component(e, *mask, keys::kAnalysisRegion), AcceptAll{})->kind,
            region_kinds::mask());
  ASSERT_TRUE(SceneEdit::finish(std::move(e)));

  // A failed step is the call's failure.
  SceneEdit r = snap.edit();
  // An unknown parent fails at the entity step with EntityNotFound.
  EXPECT_EQ(app::create_text_region(r, eid(55), SiblingPosition::end(), box, std::nullopt).error().kind(),
            SceneError::Kind::EntityNotFound);
  Geometry two = box;
  // Two points cannot make a polygon, so the geometry write refuses it after the entity was
  // created.
  two.polygon.resize(2);
  EXPECT_EQ(app::create_text_region(r, kPage, SiblingPosition::end(), two, std::nullopt).error().message(),
            "invalid project: geometry must contain finite polygon points");

  // Under a page text group the schema refuses the region when the edit ends.
  SceneEdit g = snap.edit();
  const EntityId text = *g.write_text_content(kPage, SiblingPosition::end());
  const EntityId layer =
      *g.write_text_layers(kPage, LanguageTag{"en"}, SiblingPosition::end(), text, TextLayout{});
  // The text group is the parent of the new text layer.
  const EntityId group = *g.working().parent_of(layer)->parent;
  // Creating the region under the group succeeds. The refusal comes only from the finish call
  // below, and its message names the region.
  const EntityId region = *app::create_text_region(g, group, SiblingPosition::end(), box, std::nullopt);
  auto finished = SceneEdit::finish(std::move(g));
  ASSERT_FALSE(finished);
  EXPECT_NE(finished.error().message().find(fmt::format("text group child {} is not a text layer", region.to_string())),
            std::string::npos)
      << finished.error().message();
}

}  // namespace
}  // namespace lurafe::scene
