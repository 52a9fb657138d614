/*
 * Tests that geometry and typography edit targets resolve a layer id to the layer's text layout
 * and the one text it presents, while carrying the caller's element through unchanged. They also
 * check that every unsuitable entity is refused, with each resolver's own message. Further tests
 * cover the batch resolvers stopping at the first failure and page labels falling back to empty
 * text. The rest cover add_line_at_box, whose single patch is compared operation by operation
 * through describe, then committed and read back. Fixtures come from PageBuilder and are read
 * through immutable snapshots.
 */
#include "scene/components/edit_targets.h"

#include <gtest/gtest.h>

#include "scene/components/relation_lookup.h"
#include "scene/components/semantics_fixture.h"

namespace lurafe::scene {
namespace {

using namespace testing;
namespace rk = relation_kinds;

// The two element shapes the commands hand over: a transform frame names its layer `element`, a
// typography update `layer`.
struct Frame {
  EntityId element;
  // The tag lets a test check that the resolved target holds the very element that was passed in,
  // not a rebuilt one.
  int tag = 0;
};
struct Update {
  EntityId layer;
  int tag = 0;
};

std::string msg(const SceneError& e) { return e.message(); }
// Invalid errors carry this prefix; the unknown-entity message checked later has none.
std::string invalid(const std::string& text) { return "invalid project: " + text; }

// Fixture with one text group and four text layers, each set up for a different outcome: layer
// presents one text and has a paragraph layout, bare_layer presents nothing, doubled_layer
// presents two texts, and odd_layer presents a region.
struct Layers {
  // Declared first because the later member initializers call it, and members are initialized in
  // declaration order.
  PageBuilder b;
  EntityId group = b.text_group(10, "en");
  EntityId layer = b.text_layer(11, group, TextLayout{Origin::user(), TextLayoutKind::Paragraph, 12.5f});
  EntityId bare_layer = b.text_layer(12, group);
  EntityId doubled_layer = b.text_layer(13, group);
  EntityId odd_layer = b.text_layer(14, group);
  EntityId text = b.text(20);
  EntityId text2 = b.text(21);
  EntityId region = b.box_region(30, region_kinds::kText, 0, 0, 5, 5);
  // A layer entity that carries only a raster layer component, so it has no text layout.
  EntityId raster = [&] {
    ComponentList l;
    put<kinds::RasterLayer>(l, RasterLayer{Origin::user(), "paint", RasterLayerKind::Paint});
    return b.entity(40, l);
  }();

  // Relations are added once every entity exists; relation ids 1 to 4 are set here by hand.
  Layers() {
    b.relate(1, rk::kPresents, layer, text);
    b.relate(2, rk::kPresents, doubled_layer, text);
    b.relate(3, rk::kPresents, doubled_layer, text2);
    b.relate(4, rk::kPresents, odd_layer, region);  // the primitives allow what the schema would not
  }
};

// The target copies the element, tag included, and adds the layer's layout plus the text and its
// content, reached through the single presents relation.
TEST(EditTargets, GeometryTargetKeepsTheElementAndFindsTheText) {
  Layers f;
  const SceneSnapshot s = f.b.snapshot();
  auto t = resolve_geometry_target(s, Frame{f.layer, 7});
  ASSERT_TRUE(t) << msg(t.error());
  EXPECT_EQ(t->element.tag, 7);
  EXPECT_EQ(t->element.element, f.layer);
  EXPECT_EQ(t->layout, (TextLayout{Origin::user(), TextLayoutKind::Paragraph, 12.5f}));
  EXPECT_EQ(t->text, f.text);
  EXPECT_EQ(t->content, TextContent{Origin::user()});

  // Typography resolution of the same layer reaches the same text; tag 9 shows the Update's
  // element is the one kept.
  auto u = resolve_typography_target(s, Update{f.layer, 9});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->element.tag, 9);
  EXPECT_EQ(u->text, f.text);
}

TEST(EditTargets, RefusalsNameTheLayer) {
  Layers f;
  const SceneSnapshot s = f.b.snapshot();
  const std::string geometry_only = invalid("only text layers can change geometry");
  // Expected message per resolver. For odd_layer both messages name the presented region rather
  // than the layer, and an id the scene lacks (4000) gives a message without the invalid prefix.
  struct Case {
    EntityId layer;
    std::string geometry, typography;
  } cases[] = {
      {f.raster, geometry_only, invalid("entity " + f.raster.to_string() + " is not text layout")},
      {f.region, geometry_only, invalid("entity " + f.region.to_string() + " is not text layout")},
      {f.group, geometry_only, invalid("entity " + f.group.to_string() + " is not text layout")},
      {f.b.page(), geometry_only, invalid("entity " + f.b.page().to_string() + " is not text layout")},
      // A layer whose presents relation is gone fails on the content, not on the geometry rule.
      {f.bare_layer, invalid("text layer " + f.bare_layer.to_string() + " has no content"),
       invalid("text layer " + f.bare_layer.to_string() + " has no content")},
      {f.doubled_layer,
       invalid("entity " + f.doubled_layer.to_string() + " has multiple dev.lurafe.relation.presents relations"),
       invalid("entity " + f.doubled_layer.to_string() + " has multiple dev.lurafe.relation.presents relations")},
      {f.odd_layer, invalid("entity " + f.region.to_string() + " is not text content"),
       invalid("entity " + f.region.to_string() + " is not text content")},
      {eid(4000), "entity " + eid(4000).to_string() + " is not part of the project hierarchy",
       "entity " + eid(4000).to_string() + " is not part of the project hierarchy"},
  };
  // Both resolvers must fail on every case; the tag is left at 0 because only the errors are
  // checked.
  for (const Case& c : cases) {
    auto g = resolve_geometry_target(s, Frame{c.layer});
    auto t = resolve_typography_target(s, Update{c.layer});
    ASSERT_FALSE(g);
    ASSERT_FALSE(t);
    EXPECT_EQ(msg(g.error()), c.geometry);
    EXPECT_EQ(msg(t.error()), c.typography);
  }

  // A layout that does not decode is a read error for both.
  PageBuilder b;
  const EntityId group = b.text_group(10, "en");
  ComponentList bad;
  // A text-layout component whose bytes do not decode, so both resolvers report a Codec error
  // instead of an Invalid message.
  bad.put(keys::key(keys::kLayerText), comp("\x07"));
  const EntityId broken = b.entity(11, bad, group);
  const SceneSnapshot t = b.snapshot();
  EXPECT_EQ(resolve_geometry_target(t, Frame{broken}).error().kind(), SceneError::Kind::Codec);
  EXPECT_EQ(resolve_typography_target(t, Update{broken}).error().kind(), SceneError::Kind::Codec);
}

TEST(EditTargets, CollectionsStopAtTheFirstFailure) {
  Layers f;
  const SceneSnapshot s = f.b.snapshot();
  // Both updates name the same layer; each is resolved on its own and the results keep input order
  // and tags.
  auto both = resolve_typography_targets(s, std::vector<Update>{{f.layer, 1}, {f.layer, 2}});
  ASSERT_TRUE(both);
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[1].element.tag, 2);
  // The first frame resolves, the raster fails, and bare_layer's no-content error never shows, so
  // resolution stopped at the raster.
  auto failed = resolve_geometry_targets(s, std::vector<Frame>{{f.layer}, {f.raster}, {f.bare_layer}});
  EXPECT_EQ(msg(failed.error()), invalid("only text layers can change geometry"));
  // An empty input gives an empty list, not an error.
  EXPECT_TRUE(resolve_geometry_targets(s, std::vector<Frame>{})->empty());
}

TEST(EditTargets, PageLabelsNeverFail) {
  PageBuilder b(1, "first");
  SceneState& st = b.state();
  // A page with no page record gets an empty label.
  ASSERT_TRUE(st.insert_page(eid(2), 1, with_origin()));  // no page record
  ComponentList broken = with_origin();
  // A page record that does not decode also gets an empty label rather than an error.
  broken.put(keys::key(keys::kPage), comp("\x01"));
  ASSERT_TRUE(st.insert_page(eid(3), 2, broken));
  ASSERT_TRUE(st.insert_page(eid(4), 3, page_list("fourth")));
  const SceneSnapshot s = b.snapshot();
  // Labels follow the order given, not page order, and an id that is no page (4000) still gets an
  // entry with an empty label.
  const std::vector<EntityId> order = {eid(4), eid(2), eid(1), eid(3), eid(4000)};
  EXPECT_EQ(page_labels(s, order), (std::vector<PageLabel>{
                                       {eid(4), "fourth"}, {eid(2), ""}, {eid(1), "first"}, {eid(3), ""}, {eid(4000), ""}}));
  EXPECT_TRUE(page_labels(s, {}).empty());
}

// A short text of the operations, so a test can compare the whole patch at once.
std::vector<std::string> describe(const ScenePatch& p) {
  std::vector<std::string> out;
  for (const PatchOperation& o : p.operations()) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, op::CreateEntity>) {
            out.push_back("create " + v.entity.to_string() + " under " + v.parent.to_string() + " at " +
                          std::to_string(v.position));
          } else if constexpr (std::is_same_v<T, op::SetComponent>) {
            // Components owned by anything other than an entity print as "?".
            const std::string who = v.owner.kind == ComponentOwner::Kind::Entity ? v.owner.entity.to_string() : "?";
            out.push_back("set " + who + " " + v.key.text());
          } else if constexpr (std::is_same_v<T, op::CreateRelation>) {
            out.push_back("relate " + v.value.kind.text() + " " + v.value.source.to_string() + " " +
                          v.value.target.to_string());
          } else {
            out.push_back("other " + std::to_string(o.index()));
          }
        },
        o);
  }
  return out;
}

// The box 10,20 to 110,70 becomes the region's four corners, and 640 by 480 becomes the mask
// asset's recorded size.
AddLineRequest request(const EntityId& page) {
  AddLineRequest r;
  r.page = page;
  r.left = 10;
  r.top = 20;
  r.right = 110;
  r.bottom = 70;
  r.language = "en";
  r.mask_role = "text-mask";
  r.mask_image = Bytes::copy_of(std::string_view("mask-bytes"));
  r.width = 640;
  r.height = 480;
  return r;
}

TEST(AddLine, OnePatchWithRegionTextLayerRelationsAndMask) {
  PageBuilder b;
  // The page already holds a text and a text group, so the new region and text land at child
  // positions 2 and 3.
  const EntityId before = b.text(5);
  const EntityId group = b.text_group(10, "en");
  const EntityId first_layer = b.text_layer(11, group);
  b.relate(1, rk::kPresents, first_layer, before);
  const SceneSnapshot s = b.snapshot();

  auto made = add_line_at_box(s, request(b.page()));
  ASSERT_TRUE(made) << msg(made.error());
  const ScenePatch& patch = made->patch;
  // Commit the patch's result and read it back as a new snapshot.
  const SceneSnapshot after = snapshot_of(*committed(patch.result()));
  const std::vector<EntityId> kids = *after.children(b.page());
  ASSERT_EQ(kids.size(), 4u);
  const EntityId region = made->region;
  const EntityId text = kids[3];
  EXPECT_EQ(kids[2], region);  // region and text are the page's last two children, in this order
  // The group held first_layer, so the new layer is appended at position 1.
  const std::vector<EntityId> members = *after.children(group);
  ASSERT_EQ(members.size(), 2u);
  const EntityId layer = members[1];
  const std::string P = b.page().to_string(), R = region.to_string(), T = text.to_string(), L = layer.to_string();
  // The patch creates the region and its components, then the text, then the layer, then the three
  // relations, and writes the page's assets last.
  EXPECT_EQ(describe(patch), (std::vector<std::string>{
                                 "create " + R + " under " + P + " at 2",
                                 "set " + R + " dev.lurafe.geometry",
                                 "set " + R + " dev.lurafe.analysis.region",
                                 "create " + T + " under " + P + " at 3",
                                 "set " + T + " dev.lurafe.text.content",
                                 "create " + L + " under " + group.to_string() + " at 1",
                                 "set " + L + " dev.lurafe.layer.text",
                                 "relate dev.lurafe.relation.presents " + L + " " + T,
                                 "relate dev.lurafe.relation.recognized-from " + T + " " + R,
                                 "relate dev.lurafe.relation.fits-to " + L + " " + R,
                                 "set " + P + " dev.lurafe.assets",
                             }));

  // The values written, read back from the patched scene.
  EXPECT_EQ(after.read<kinds::Geometry>(region)->value().polygon,
            (std::vector<Point>{{10, 20}, {110, 20}, {110, 70}, {10, 70}}));
  EXPECT_EQ(**after.read<kinds::Region>(region), (Region{Origin::user(), region_kinds::text(), "text"}));
  // The new layout is a paragraph with no size set.
  EXPECT_EQ(**after.read<kinds::TextLayout>(layer), (TextLayout{Origin::user(), TextLayoutKind::Paragraph, std::nullopt}));
  EXPECT_EQ((*find_recognized_from_relation(after, text))->record().relation.target, region);
  EXPECT_EQ((*find_fits_to_relation(after, layer))->record().relation.target, region);
  EXPECT_EQ((*find_presents_relation(after, layer))->record().relation.target, text);

  // The mask is one new blob named by its BLAKE3 digest (b3sum of "mask-bytes").
  const std::string digest = "7a7184bfd6582c30bc51fb5632fc40ba449e6aeb7fd78786d116151e27fa700d";
  ASSERT_EQ(patch.blobs().size(), 1u);
  EXPECT_EQ(patch.blobs()[0].id.to_string(), digest);
  // A second snapshot whose blob set holds the patch's one blob, used to read the mask asset.
  const auto blobs = std::make_shared<MemoryBlobSet>(std::set<BlobId>{patch.blobs()[0].id});
  const SceneSnapshot stored = snapshot_of(*committed(patch.result()), blobs);
  const Asset mask = **stored.asset(b.page(), "text-mask");
  EXPECT_EQ(mask.blob.to_string(), digest);
  // The request names no media type; the stored asset records image/png.
  EXPECT_EQ(mask.media_type, "image/png");
  EXPECT_EQ(mask.metadata.width, 640u);
  EXPECT_EQ(mask.metadata.height, 480u);
  EXPECT_TRUE(mask.origin.is_user());
  // The base snapshot is unchanged.
  EXPECT_EQ(s.children(b.page())->size(), 2u);
}

// Only a "ja" group exists, so an "en" group is created after the region and text: page children
// go text, ja group, region, new text, en group, five in all.
TEST(AddLine, CreatesTheTextGroupAfterThePagesChildren) {
  PageBuilder b;
  b.text(5);
  b.text_group(6, "ja");
  auto made = add_line_at_box(b.snapshot(), request(b.page()));
  ASSERT_TRUE(made) << msg(made.error());
  const SceneSnapshot after = snapshot_of(*committed(made->patch.result()));
  const std::vector<EntityId> kids = *after.children(b.page());
  ASSERT_EQ(kids.size(), 5u);
  EXPECT_EQ(kids[2], made->region);
  EXPECT_EQ((*after.page_text_group(b.page(), "en"))->id(), kids[4]);
  const std::vector<EntityId> members = *after.children(kids[4]);
  ASSERT_EQ(members.size(), 1u);
  // The new group's single layer presents kids[3], the new text.
  EXPECT_EQ((*find_presents_relation(after, members[0]))->record().relation.target, kids[3]);
}

TEST(AddLine, FailedStepsLeaveNoPatch) {
  {
    PageBuilder b;
    // An unknown page fails with EntityNotFound before anything is built.
    EXPECT_EQ(add_line_at_box(b.snapshot(), request(eid(4000))).error().kind(), SceneError::Kind::EntityNotFound);
  }
  {
    // Two text groups for the language (only the primitives can make this).
    PageBuilder b;
    // Two groups for the same language make the target group ambiguous, and the call is refused.
    b.text_group(6, "en");
    b.text_group(7, "en");
    EXPECT_EQ(msg(add_line_at_box(b.snapshot(), request(b.page())).error()),
              invalid("page contains multiple text groups for en"));
  }
  {
    PageBuilder b;
    AddLineRequest r = request(b.page());
    // One character is below the two-character minimum for a language tag.
    r.language = "e";
    EXPECT_EQ(msg(add_line_at_box(b.snapshot(), r).error()), invalid("invalid language tag: e"));
  }
  {
    PageBuilder b;
    AddLineRequest r = request(b.page());
    // A space is not allowed in an asset role.
    r.mask_role = "bad role";
    EXPECT_EQ(msg(add_line_at_box(b.snapshot(), r).error()), invalid("asset role is invalid"));
  }
}

}  // namespace
}  // namespace lurafe::scene
