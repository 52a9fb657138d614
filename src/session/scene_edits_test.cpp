// The rules the editing builders share, on small snapshots: which lines count as read from the page,
// which ids a removal takes, what typography is stored, what counts as a layer, and the builders' own
// steps (claims, repeats, the content an earlier removal took).
#include "session/scene_edits.h"

#include <gtest/gtest.h>

#include <functional>

#include "scene/components/app_writers.h"
#include "scene/components/component_ops.h"
#include "scene/kinds.h"
#include "scene/test_support.h"

namespace lurafe::session {
namespace {
using scene::EntityId;
using scene::SceneEdit;
using scene::SceneSnapshot;
using scene::SiblingPosition;

// Parenthesizing the whole expression makes `.has_value()` apply to its result; as an ASSERT it
// returns from the enclosing test body on failure, so it fits only functions returning void.
#define OK(...) ASSERT_TRUE((__VA_ARGS__).has_value())

// The answer of a rule that must not fail.
bool answer(const scene::SceneResult<bool>& r) {
  // The streamed message is evaluated only when the check fails, so `error()` is read only from a
  // failed result; an error answers false and never passes as a true answer.
  EXPECT_TRUE(r) << r.error().message();
  return r && *r;
}

// Each call generates a new document id, so snapshots from separate calls belong to different
// projects.
SceneSnapshot empty() { return scene::testing::snapshot_of(scene::SceneState::empty(record::DocumentId::generate())); }

// Ends the edit into a patch and wraps the patch's result state as a fresh snapshot, the base for
// a later edit.
SceneSnapshot finished(SceneEdit edit) {
  auto patch = SceneEdit::finish(std::move(edit));
  EXPECT_TRUE(patch) << patch.error().message();
  return scene::testing::snapshot_of(*patch->result());
}

// Edits opened with this generation write as the detection producer, while `edit()` writes as the
// reader; `region_by_reader` picks between the two.
scene::Generation detection() { return scene::Generation{scene::producers::detection(), std::nullopt, std::nullopt}; }

// One line on a page: its region (when `region` names a kind), its source text (when given), the
// page's script mark; the region made by the reader or by the pipeline.
struct LineCase {
  std::string name;
  // None creates no region and no recognized-from relation.
  std::optional<std::string_view> region;
  bool region_by_reader;
  std::optional<std::string> source;
  bool from_script;
  // What is_read_from_page must answer for this setup.
  bool expected;
};

TEST(IsReadFromPage, TruthTable) {
  // Read across: a blank source (spaces, an ideographic space, a newline) still counts through a
  // pipeline bubble but not on a script page; a reader's text-kind region answers false even with
  // source text, while a reader's bubble answers true, so only the reader's text box is excluded.
  const LineCase cases[] = {
      {"source text, pipeline bubble", scene::region_kinds::kBubble, false, "テキスト", false, true},
      {"source text, no region", std::nullopt, false, "text", false, true},
      {"source text, script page", scene::region_kinds::kBubble, false, "text", true, true},
      {"source text, reader's text box", scene::region_kinds::kText, true, "text", false, false},
      {"blank source, pipeline bubble", scene::region_kinds::kBubble, false, " \u3000\n", false, true},
      {"blank source, pipeline bubble, script page", scene::region_kinds::kBubble, false, " ", true, false},
      {"no source, pipeline text region", scene::region_kinds::kText, false, std::nullopt, false, true},
      {"no source, reader's bubble", scene::region_kinds::kBubble, true, std::nullopt, false, true},
      {"no source, no region", std::nullopt, false, std::nullopt, false, false},
      {"no source, reader's text box", scene::region_kinds::kText, true, std::nullopt, false, false},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh project per case keeps one case's page, content and region out of the next.
    SceneEdit e = empty().edit();
    const EntityId page = *e.create_page(scene::Page{"p", 10, 10}, SiblingPosition::end());
    if (c.from_script) {
      OK(scene::write_page_from_script(e, page, scene::FromScript{"script.txt", "2024-01-01"}));
    }
    const EntityId content = *e.write_text_content(page, SiblingPosition::end());
    if (c.source) {
      OK(scene::app::write_text_source(e, content, scene::TextRecord{*c.source, {}, std::nullopt}));
    }
    // The layer presents `content`, and the rule is asked about the layer, not the content.
    const EntityId layer = *e.write_text_layers(page, scene::LanguageTag{"en"}, SiblingPosition::end(), content, {});
    // The first edit is finished before the region is added, because the region's maker is set by
    // which kind of edit writes it.
    SceneSnapshot s = finished(std::move(e));
    if (c.region) {
      SceneEdit g = c.region_by_reader ? s.edit() : s.edit_generated(detection());
      const EntityId region = *g.create_entity(page, SiblingPosition::end());
      OK(scene::app::write_geometry(g, region, scene::Geometry::rectangle(0, 0, 2, 2)));
      OK(scene::app::write_analysis_region(g, region, scene::Region{{}, scene::RegionKind::unchecked(std::string(*c.region)), std::nullopt}));
      // The relation runs from the content to the region; it is what ties the line to the region
      // it came from.
      OK(g.create_relation(scene::relation_kinds::kRecognizedFrom, content, region));
      s = finished(std::move(g));
    }
    auto read = line::is_read_from_page(s, layer);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, c.expected);
  }
}

TEST(IsReadFromPage, WhatIsNoLine) {
  SceneEdit e = empty().edit();
  const EntityId page = *e.create_page(scene::Page{"p", 10, 10}, SiblingPosition::end());
  const EntityId raster = *e.create_entity(page, SiblingPosition::end());
  OK(scene::app::write_layer_raster(e, raster, scene::RasterLayer{{}, "r", scene::RasterLayerKind::Paint}));
  // A line whose content went away.
  const EntityId gone = *e.write_text_content(page, SiblingPosition::end());
  const EntityId bare = *e.write_text_layers(page, scene::LanguageTag{"en"}, SiblingPosition::end(), gone, {});
  OK(e.remove_entity(gone, scene::RemovalMode::Subtree));
  const SceneSnapshot s = finished(std::move(e));
  // Not a text layer, a text layer presenting nothing, an id of no entity: no line read from the page.
  for (const EntityId& id : {raster, bare, EntityId::generate(), page}) EXPECT_FALSE(answer(line::is_read_from_page(s, id)));
  const EntityId ids[] = {raster, bare};
  EXPECT_TRUE(layers::ensure_lines_deletable(s, ids));
}

TEST(ResolveUnique, DropsRepeatsAndDescendantsAndSorts) {
  SceneEdit e = empty().edit();
  const EntityId a = *e.create_page(scene::Page{"a", 10, 10}, SiblingPosition::end());
  const EntityId b = *e.create_page(scene::Page{"b", 10, 10}, SiblingPosition::end());
  const EntityId group = *e.create_entity(b, SiblingPosition::end());
  const EntityId deep = *e.create_entity(group, SiblingPosition::end());
  // Hierarchy: a holds leaf; b holds group, which holds deep.
  const EntityId leaf = *e.create_entity(a, SiblingPosition::end());
  const SceneSnapshot s = finished(std::move(e));
  // First case: leaf drops under a, deep drops under b and the second b is a repeat, leaving a and
  // b; deep and leaf have no listed ancestor, so both stay; an empty request gives an empty
  // result, not an error.
  struct Case {
    std::vector<EntityId> requested, kept;
  } cases[] = {
      {{leaf, b, deep, b, a}, {a, b}},
      {{deep, group}, {group}},
      {{deep, leaf}, {deep, leaf}},
      {{leaf, leaf}, {leaf}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    auto kept = entities::resolve_unique(s, c.requested);
    ASSERT_TRUE(kept);
    // The result comes in ascending order rather than request order, so the expected ids are
    // sorted with EntityId's own ordering.
    std::vector<EntityId> sorted = c.kept;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(*kept, sorted);
  }
  // A freshly generated id is held by no entity, so the whole request fails with the exact message
  // below.
  const EntityId missing = EntityId::generate();
  const EntityId with_missing[] = {a, missing};
  auto refused = entities::resolve_unique(s, with_missing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "entity " + missing.to_string() + " is not part of the project hierarchy");
}

TEST(StoredTypography, Table) {
  // Each case changes one field of the request and checks that field of the stored value.
  struct Case {
    std::function<void(scene::Typography&)> asked;
    std::function<void(const scene::Typography&)> check;
  } cases[] = {
      {[](scene::Typography& t) { t.size = 0; }, [](const scene::Typography& t) { EXPECT_FALSE(t.size); }},
      {[](scene::Typography& t) { t.size = -1; }, [](const scene::Typography& t) { EXPECT_FALSE(t.size); }},
      {[](scene::Typography& t) { t.size = std::nanf(""); }, [](const scene::Typography& t) { EXPECT_FALSE(t.size); }},
      {[](scene::Typography& t) { t.size = 0.5f; }, [](const scene::Typography& t) { EXPECT_EQ(t.size, 0.5f); }},
      {[](scene::Typography& t) { t.line_height = 0; }, [](const scene::Typography& t) { EXPECT_FALSE(t.line_height); }},
      {[](scene::Typography& t) { t.line_height = 1.2f; }, [](const scene::Typography& t) { EXPECT_EQ(t.line_height, 1.2f); }},
      {[](scene::Typography& t) { t.stroke_width = -2; }, [](const scene::Typography& t) { EXPECT_EQ(t.stroke_width, -2.0f); }},
      {[](scene::Typography& t) { t.letter_spacing = 0; }, [](const scene::Typography& t) { EXPECT_EQ(t.letter_spacing, 0.0f); }},
      {[](scene::Typography& t) {
         // Extensions and a pipeline origin on the request are both dropped: the stored value has
         // no extensions and reads as the reader's.
         t.extensions["dev.lurafe.x"] = "1";
         t.origin = scene::Origin::generated(detection());
       },
       [](const scene::Typography& t) {
         EXPECT_TRUE(t.extensions.empty());
         EXPECT_TRUE(t.origin.is_user());
       }},
  };
  // Size 0, -1 and NaN all end unset, since NaN fails an above-0 test; stroke width -2 and letter
  // spacing 0 are kept as given, as the rule covers only size and line height.
  for (const Case& c : cases) {
    scene::Typography asked;
    // Each request starts from a default value with auto_fit set, then takes one case's change.
    asked.auto_fit = true;
    c.asked(asked);
    c.check(stored_typography(asked));
  }
}

TEST(LayerRule, KindsInOrder) {
  SceneEdit e = empty().edit();
  const EntityId page = *e.create_page(scene::Page{"p", 10, 10}, SiblingPosition::end());
  // Each call adds a new last child of the page; the children are told apart only by the
  // components written below.
  const auto child = [&] { return *e.create_entity(page, SiblingPosition::end()); };
  const EntityId group = child(), raster = child(), image = child(), shape = child(), plain = child();
  OK(e.set_group(group, scene::Group{{}, "g"}));
  const EntityId content = *e.write_text_content(page, SiblingPosition::end());
  const EntityId text = *e.write_text_layers(page, scene::LanguageTag{"en"}, SiblingPosition::end(), content, {});
  OK(scene::app::write_layer_raster(e, raster, scene::RasterLayer{{}, "r", scene::RasterLayerKind::Cleanup}));
  OK(scene::app::write_geometry(e, image, scene::Geometry::rectangle(0, 0, 1, 1)));
  // The image is the geometry-plus-"source"-asset kind of layer; adding the asset leaves a pending
  // blob in the patch.
  OK(e.add_asset(image, "source", "image/png", {}, Bytes::copy_of(std::string_view("x"))));
  OK(scene::app::write_geometry(e, shape, scene::Geometry::rectangle(0, 0, 1, 1)));
  auto patch = SceneEdit::finish(std::move(e));
  ASSERT_TRUE(patch);
  // The pending blobs' ids form the snapshot's blob set, so the snapshot holds the blob the
  // image's asset names.
  std::set<record::BlobId> ids;
  for (const scene::PendingBlob& b : patch->blobs()) ids.insert(b.id);
  const SceneSnapshot s = scene::testing::snapshot_of(*patch->result(), std::make_shared<scene::MemoryBlobSet>(ids));
  // shape has geometry but no source asset and plain has no component, so neither is a layer; the
  // text content is no layer either; a group is a layer but not a leaf.
  struct Case {
    EntityId id;
    bool layer, leaf;
  } cases[] = {{group, true, false}, {text, true, true}, {raster, true, true}, {image, true, true},
               {shape, false, false}, {plain, false, false}, {content, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(answer(layers::is_layer(s, c.id)), c.layer);
    EXPECT_EQ(answer(layers::is_leaf_layer(s, c.id)), c.leaf);
  }
  // Unlike is_read_from_page, the layer rule answers an unknown id with an error rather than
  // false.
  EXPECT_FALSE(layers::is_layer(s, EntityId::generate()).has_value());
}

// The builders' own steps: visibility repeats written again from the snapshot's value; a move that
// moves nothing still claims; a content an earlier removal took is skipped.
TEST(EditBuilders, OwnSteps) {
  SceneEdit e = empty().edit();
  const EntityId page = *e.create_page(scene::Page{"p", 10, 10}, SiblingPosition::end());
  // holder is a group whose child is the content, while the text layer presenting that content
  // sits directly on the page.
  const EntityId holder = *e.create_entity(page, SiblingPosition::end());
  OK(e.set_group(holder, scene::Group{{}, "g"}));
  const EntityId content = *e.write_text_content(holder, SiblingPosition::end());
  const EntityId layer = *e.write_text_layers(page, scene::LanguageTag{"en"}, SiblingPosition::end(), content, {});
  const SceneSnapshot s = finished(std::move(e));
  // Claims of the pipeline's stamp are visible through the entity origin: start from a generated one.
  SceneEdit g = s.edit_generated(detection());
  const EntityId made = *g.create_entity(page, SiblingPosition::end());
  // made is a group with a generated origin, created last among the page's children.
  OK(g.set_group(made, scene::Group{scene::Origin::generated(detection()), "made"}));
  const SceneSnapshot s2 = finished(std::move(g));

  const EntityId twice[] = {holder, holder};
  // holder has no stored visibility, so both writes start from visible at 1.0 and set it hidden.
  auto vis = patch::set_visibility(s2, twice, false, std::nullopt);
  ASSERT_TRUE(vis);
  EXPECT_EQ(vis->operations().size(), 1u);  // the repeat writes the same value: nothing more recorded

  // made is already the page's last child, so moving it last under the page keeps the order, yet
  // the claim still turns its origin into the reader's.
  auto still = patch::move_layer(s2, made, page, std::nullopt);
  ASSERT_TRUE(still) << still.error().message();
  const SceneSnapshot moved = scene::testing::snapshot_of(*still->result());
  EXPECT_TRUE((*scene::read_entity_origin(moved, made))->origin.is_user());
  EXPECT_EQ(*moved.children(page), *s2.children(page));

  const EntityId layers_[] = {holder, layer};
  const EntityId contents[] = {content};
  // Removing holder takes content with its subtree; content is listed too, and the builder skips
  // it instead of failing on an id already gone.
  auto removed = patch::delete_layers(s2, layers_, contents);
  ASSERT_TRUE(removed) << removed.error().message();
  const SceneSnapshot after = scene::testing::snapshot_of(*removed->result());
  EXPECT_FALSE(after.state().contains_entity(content));
  EXPECT_FALSE(after.state().contains_entity(layer));
  const EntityId pages[] = {page};
  // A page among the layers is refused, and the message names the call meant for pages.
  auto refused = patch::delete_layers(s2, pages, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid project: delete pages with delete_pages");
}

}  // namespace
}  // namespace lurafe::session
