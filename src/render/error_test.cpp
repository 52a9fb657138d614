/*
 * Tests RendererError's messages, cause chains, kind order and debug forms, and that a
 * FrameNotice's kind is its variant index. The command-layer form is checked through
 * to_error().to_string(), which joins the message and each cause with ": ".
 */
#include "render/error.h"

#include <gtest/gtest.h>

namespace lurafe::render {
namespace {

// A fixed entity id whose text appears verbatim in the expected messages.
const record::EntityId kEntity = *record::EntityId::parse("0190f1d2-3c4b-7a5e-8f60-112233445566");

TEST(RendererError, MessagesCausesAndKindsInOrder) {
  // A digest with first byte 0xab and every other byte zero, shown as "ab" followed by 62 zeros.
  const record::BlobId blob(Digest32{0xab});
  struct Case {
    RendererError error;
    RendererError::Kind kind;
    std::string shown;  // through the command layer: message and causes
  };
  const Case cases[] = {
      {RendererError(scene::SceneError::invalid("bad")), RendererError::Kind::Scene, "invalid project: bad"},
      {RendererError::invalid_input("no area"), RendererError::Kind::InvalidInput, "invalid renderer input: no area"},
      {RendererError::image(blob, Error("unrecognised image format")), RendererError::Kind::Image,
       "failed to decode image blob ab" + std::string(62, '0') + ": unrecognised image format"},
      {RendererError::font(kEntity, Error("none of the fonts", Error("deeper"))), RendererError::Kind::Font,
       "font resolution failed for entity 0190f1d2-3c4b-7a5e-8f60-112233445566: none of the fonts: deeper"},
      {RendererError::font_resource(Error("no font found for family X")), RendererError::Kind::FontResource,
       "font resource operation failed: no font found for family X"},
      {RendererError::layout(kEntity, Error("shaping failed")), RendererError::Kind::Layout,
       "text layout failed for entity 0190f1d2-3c4b-7a5e-8f60-112233445566: shaping failed"},
      {RendererError::backend(Error("device lost")), RendererError::Kind::Backend, "renderer backend failed: device lost"},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Cases are listed in declaration order, so each kind's underlying value must equal its
    // position.
    EXPECT_EQ(static_cast<int>(c.kind), index++);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.to_error().to_string(), c.shown);
    // The formatter prints the message alone, without causes.
    EXPECT_EQ(fmt::format("{}", c.error), c.error.message());
  }
  // Seven cases, one per kind.
  EXPECT_EQ(index, 7);
}

TEST(RendererError, EmptyInvalidInputHasNoCause) {
  const RendererError e = RendererError::invalid_input("");
  EXPECT_EQ(e.message(), "invalid renderer input: ");
  EXPECT_FALSE(e.cause().has_value());
  // An empty text still gets the prefix and has no cause, so the chain holds one message.
  EXPECT_EQ(e.to_error().messages().size(), 1u);
}

TEST(RendererError, SceneShowsTheSceneErrorWithItsOwnCauses) {
  const scene::SceneError inner(storage::StorageError::task(Error("project save task failed", Error("cancelled"))));
  const RendererError e(inner);
  EXPECT_EQ(e.message(), inner.message());
  // A wrapped scene error must show exactly like the scene error, with the same message and
  // causes. debug only adds the Scene(...) wrapper.
  EXPECT_EQ(e.to_error().to_string(), inner.to_error().to_string());
  EXPECT_EQ(e.to_error().messages(), inner.to_error().messages());
  EXPECT_EQ(e.debug(), "Scene(" + inner.debug() + ")");
}

TEST(RendererError, DebugNamesFields) {
  const RendererError e = RendererError::layout(kEntity, Error("x"));
  // debug names the fields and quotes the source's text.
  EXPECT_EQ(e.debug(), "Layout { entity: " + kEntity.debug() + ", source: \"x\" }");
  EXPECT_EQ(RendererError::invalid_input("a").debug(), "InvalidInput(\"a\")");
}

TEST(FrameNotice, KindsFollowTagOrder) {
  EXPECT_EQ((FrameNotice{kEntity, FrameNotice::MissingAsset{"source"}}.kind()), FrameNotice::Kind::MissingAsset);
  EXPECT_EQ((FrameNotice{kEntity, FrameNotice::Overflow{}}.kind()), FrameNotice::Kind::Overflow);
  EXPECT_EQ((FrameNotice{kEntity, FrameNotice::BelowMinimum{}}.kind()), FrameNotice::Kind::BelowMinimum);
  EXPECT_EQ((FrameNotice{kEntity, FrameNotice::Fallback{}}.kind()), FrameNotice::Kind::Fallback);
  // MissingFont is the fifth alternative, so its tag is 4.
  EXPECT_EQ(static_cast<int>((FrameNotice{kEntity, FrameNotice::MissingFont{}}.kind())), 4);
}

}  // namespace
}  // namespace lurafe::render
