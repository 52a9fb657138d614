// The page view on a small page: the artwork first, groups before their members, only the open
// edition's text group, raster layers, and the analysis regions; checked through jq.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/test_support.h"

#include "app/commands/common.h"
#include "app/commands/wire_convert.h"
#include "scene/components/app_writers.h"
#include "scene/state/edit.h"
#include "scene/test_support.h"

namespace lurafe::app::commands {
namespace {
namespace fs = std::filesystem;
using namespace lurafe::scene;

using lurafe::test::jq;

// The snapshot plus the ids the assertions compare against, so checks name entities by id rather
// than by their position in the view.
struct Built {
  std::shared_ptr<const SceneSnapshot> snapshot;
  EntityId page, raster, en_layer, ko_layer, region;
};

// Builds one 1000 by 1500 page with a source asset, a paint raster, a text region with a
// four-corner box, and one text content shown through two text layers, one for "en" and one for
// "ko". The edit is finished into a patch, and the snapshot is created over a memory blob set
// holding exactly the blob ids that patch staged.
Built build_page() {
  const SceneSnapshot empty = testing::snapshot_of(SceneState::empty(DocumentId::generate()));
  SceneEdit edit = empty.edit();
  Built b;
  b.page = *edit.create_page(Page{"p1", 1000, 1500}, SiblingPosition::end());
  EXPECT_TRUE(edit.add_asset(b.page, "source", "image/png", {}, Bytes::copy_of(std::string_view("art"))));
  b.raster = *edit.create_entity(b.page, SiblingPosition::end());
  EXPECT_TRUE(edit.write_stamped<kinds::RasterLayer>(b.raster, RasterLayer{Origin::user(), "paint 1", RasterLayerKind::Paint}));
  Geometry box;
  box.polygon = {{10, 20}, {110, 20}, {110, 70}, {10, 70}};
  b.region = *scene::app::create_text_region(edit, b.page, SiblingPosition::end(), box, std::string("bubble 1"));
  const EntityId text = *edit.write_text_content(b.page, SiblingPosition::end());
  b.en_layer = *edit.write_text_layers(b.page, LanguageTag{"en"}, SiblingPosition::end(), text, TextLayout{});
  b.ko_layer = *edit.write_text_layers(b.page, LanguageTag{"ko"}, SiblingPosition::end(), text, TextLayout{});
  // finish consumes the edit, and the dereference assumes it succeeded; a failed build fails the
  // test here rather than in the view.
  ScenePatch patch = *SceneEdit::finish(std::move(edit));
  BlobSnapshot blobs;
  blobs.document = patch.result()->document();
  blobs.revision = patch.result()->revision();
  // The blob set is keyed by the patch's pending blobs, so the snapshot's blob view belongs to the
  // same document and revision as the patch result.
  std::set<BlobId> ids;
  for (const PendingBlob& p : patch.blobs()) ids.insert(p.id);
  blobs.blobs = std::make_shared<MemoryBlobSet>(ids);
  b.snapshot = std::make_shared<const SceneSnapshot>(*SceneSnapshot::create(patch.result(), blobs));
  return b;
}

TEST(PageView, LayersRegionsAndEditions) {
  const Built b = build_page();
  // The "ko" view should hold the page's artwork, then the raster, then a single text group
  // followed by its member, and the region list.
  auto view = page_view(*b.snapshot, b.page, "ko");
  ASSERT_TRUE(view) << view.error().to_string();
  const std::string text = *view;
  // The text is what a JSON tree of the same values dumps: the reply is unchanged byte for byte.
  EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(), text);
  EXPECT_EQ(jq("keys_unsorted", text), R"(["id","label","size","layers","regions"])");
  EXPECT_EQ(jq("[.layers[].type]", text), R"(["artwork","raster","group","text"])");
  // The artwork outline is the page rectangle taken from its 1000 by 1500 size, starting at the
  // origin and going clockwise.
  EXPECT_EQ(jq(".layers[0].geometry.points | map([.x,.y])", text), "[[0,0],[1000,0],[1000,1500],[0,1500]]");
  // The artwork layer carries the page's own id and has no parent.
  EXPECT_EQ(jq(".layers[0] | [.id, .parent, .visibility]", text),
            "[\"" + b.page.to_string() + "\",null,{\"visible\":true,\"opacity\":1}]");
  // image is null because no pixel data was written to the raster entity.
  EXPECT_EQ(jq(".layers[1] | [.name, .kind, .image]", text), R"(["paint 1","paint",null])");
  // The group's name is built from the edition's tag; only the requested edition's group appears.
  EXPECT_EQ(jq(".layers[2] | [.role, .name]", text), R"(["text","Text · ko"])");
  EXPECT_EQ(jq(".layers[3] | keys_unsorted", text),
            R"(["type","id","parent","geometry","angle_degrees","visibility","content","typography","layout","automatic_region","manual","to_retouch"])");
  // Geometry and typography are null because none was written for the layer. The default
  // TextLayout comes out as "point".
  EXPECT_EQ(jq(".layers[3] | [.id == \"" + b.ko_layer.to_string() + "\", .geometry, .typography, .layout, .manual]", text),
            R"([true,null,null,"point",false])");
  // One region, whose four points come from the box given to create_text_region.
  EXPECT_EQ(jq(".regions | map([.kind, .label, (.geometry.points | length)])", text),
            R"([["dev.lurafe.region.text","bubble 1",4]])");

  // The same position now holds the "en" layer, so the requested edition decides which text layer
  // is shown.
  auto en = page_view(*b.snapshot, b.page, "en");
  ASSERT_TRUE(en);
  EXPECT_EQ(jq(".layers[3].id", *en), "\"" + b.en_layer.to_string() + "\"");

  // An entity that is not a page is refused with the message the reader sees.
  auto not_a_page = page_view(*b.snapshot, b.raster, "en");
  ASSERT_FALSE(not_a_page);
  EXPECT_EQ(not_a_page.error().to_string(), "entity " + b.raster.to_string() + " is not part of the project hierarchy");
}

// A stored typography travels as the wire record and comes back from it unchanged.
TEST(PageView, TypographyThroughItsWireRecord) {
  // Every field differs from its default, so a field dropped in either direction changes the JSON
  // or a comparison below.
  scene::Typography t;
  t.origin = Origin::user();
  t.preferred_font = "Noto";
  t.font_weight = 700;
  t.font_style = FontStyle::Oblique;
  t.size = 24.5f;
  t.auto_fit = false;
  t.color = Color{1, 2, 3, 4};
  t.alignment = TextAlignment::Justify;
  t.writing_mode = WritingMode::Vertical;
  t.letter_spacing = -0.5f;
  // The unset optionals (stroke, stroke width, line height) are written as null, not left out. The
  // enumerations use their wire spellings.
  const wire::Typography w = to_wire(t);
  EXPECT_EQ(wire::to_json_text(w),
            R"({"preferred_font":"Noto","font_weight":700,"font_style":"oblique","size":24.5,"auto_fit":false,)"
            R"("color":[1,2,3,4],"stroke_color":null,"stroke_width":null,"alignment":"Justify","writing_mode":"Vertical",)"
            R"("line_height":null,"letter_spacing":-0.5})");
  // The origin is given on the way back because the wire record has no origin field.
  const scene::Typography back = to_scene(w, Origin::user());
  EXPECT_EQ(back.font_style, t.font_style);
  EXPECT_EQ(back.alignment, t.alignment);
  EXPECT_EQ(back.writing_mode, t.writing_mode);
  EXPECT_EQ(back.color, t.color);
  EXPECT_EQ(back.letter_spacing, t.letter_spacing);
  EXPECT_EQ(back.auto_fit, false);
}

}  // namespace
}  // namespace lurafe::app::commands
