// The line lookups on a small scene: a line read from a region, a typed line, a text with two source
// regions, translations with and without text, and the walk up to the page.
#include "app/commands/line_lookup.h"

#include <gtest/gtest.h>

#include "scene/components/app_writers.h"
#include "scene/components/component_ops.h"
#include "scene/state/edit.h"
#include "scene/test_support.h"

namespace lurafe::app::commands {
namespace {
using namespace lurafe::scene;

struct Scene {
  std::shared_ptr<const SceneSnapshot> snapshot;
  EntityId page, read_layer, read_content, region, typed_layer, typed_content, twice_layer, blank_layer, plain;
};

Scene build() {
  const SceneSnapshot empty = testing::snapshot_of(SceneState::empty(DocumentId::generate()));
  SceneEdit edit = empty.edit();
  Scene s;
  s.page = *edit.create_page(Page{"p1", 100, 100}, SiblingPosition::end());
  Geometry box;
  box.polygon = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  s.region = *scene::app::create_text_region(edit, s.page, SiblingPosition::end(), box, std::string("b1"));
  const EntityId region2 = *scene::app::create_text_region(edit, s.page, SiblingPosition::end(), box, std::string("b2"));
  const LanguageTag en{"en"};

  s.read_content = *edit.write_text_content(s.page, SiblingPosition::end());
  EXPECT_TRUE(edit.create_relation(relation_kinds::kRecognizedFrom, s.read_content, s.region));
  s.read_layer = *edit.write_text_layers(s.page, en, SiblingPosition::end(), s.read_content, TextLayout{});
  EXPECT_TRUE(write_text_translation(edit, s.read_layer, TextRecord{" Hello ", Origin::user(), en}));

  s.typed_content = *edit.write_text_content(s.page, SiblingPosition::end());
  s.typed_layer = *edit.write_text_layers(s.page, en, SiblingPosition::end(), s.typed_content, TextLayout{});
  EXPECT_TRUE(write_text_translation(edit, s.typed_layer, TextRecord{" \n\u3000\t", Origin::user(), en}));

  const EntityId twice = *edit.write_text_content(s.page, SiblingPosition::end());
  EXPECT_TRUE(edit.create_relation(relation_kinds::kRecognizedFrom, twice, s.region));
  s.twice_layer = *edit.write_text_layers(s.page, en, SiblingPosition::end(), twice, TextLayout{});
  s.plain = *edit.create_entity(s.page, SiblingPosition::end());

  ScenePatch patch = *SceneEdit::finish(std::move(edit));
  // Edits refuse a second source region; a stored scene may still hold one.
  auto state = std::make_shared<SceneState>(*patch.result());
  EXPECT_TRUE(state->insert_relation(RelationId::generate(),
                                     Relation{Origin::user(), relation_kinds::recognized_from(), twice, region2}));
  BlobSnapshot blobs;
  blobs.document = state->document();
  blobs.revision = state->revision();
  blobs.blobs = std::make_shared<MemoryBlobSet>(std::set<BlobId>{});
  s.snapshot = std::make_shared<const SceneSnapshot>(*SceneSnapshot::create(state, blobs));
  return s;
}

TEST(LineLookup, SourceRegions) {
  const Scene s = build();
  auto read = read_line_source(*s.snapshot, s.read_layer);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->content, s.read_content);
  EXPECT_EQ(read->region, s.region);
  // Typed by the reader: the message names the layer, not its content.
  auto typed = read_line_source(*s.snapshot, s.typed_layer);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().to_string(), "text " + s.typed_layer.to_string() + " has no region");
  auto twice = read_line_source(*s.snapshot, s.twice_layer);
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().to_string().find("has multiple dev.lurafe.relation.recognized-from relations"), std::string::npos)
      << twice.error().to_string();
  auto not_text = read_line_source(*s.snapshot, s.plain);
  ASSERT_FALSE(not_text);
  EXPECT_NE(not_text.error().to_string().find("is not text layout"), std::string::npos) << not_text.error().to_string();
}

TEST(LineLookup, TranslationsAndPages) {
  const Scene s = build();
  EXPECT_TRUE(*text_layer_translation(*s.snapshot, s.read_layer));
  EXPECT_FALSE(*text_layer_translation(*s.snapshot, s.typed_layer));  // blanks and line breaks only
  EXPECT_FALSE(*text_layer_translation(*s.snapshot, s.twice_layer));  // none at all, no error

  // Lines sit in their edition's group; the walk passes it and finds the page. A direct child too.
  EXPECT_EQ(*page_of_line(*s.snapshot, s.read_layer), s.page);
  EXPECT_EQ(*page_of_line(*s.snapshot, s.plain), s.page);
  // The walk starts at the parent: a page is not its own page.
  auto top = page_of_line(*s.snapshot, s.page);
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error().to_string(), "line " + s.page.to_string() + " is not on a page");
  EXPECT_FALSE(page_of_line(*s.snapshot, testing::eid(999)));
}

}  // namespace
}  // namespace lurafe::app::commands
