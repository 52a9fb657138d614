/*
 * Tests SceneError's text forms and how wrapped errors behave. One table holds a case per kind in
 * declaration order and checks the kind number, message, fmt output and debug form. The other
 * tests check that storage and codec errors pass their causes through, and that LURAFE_TRY turns a
 * lower codec result into a SceneError.
 */
#include "scene/error.h"

#include <gtest/gtest.h>

namespace lurafe::scene {
namespace {

TEST(SceneError, MessagesAndDebugForms) {
  const EntityId zero;
  const RelationId rel;
  struct Case {
    SceneError error;
    std::string message;
    std::string debug;
  };
  // The cases follow Kind's declaration order, which the index check below depends on.
  const Case cases[] = {
      {SceneError(StorageError::locked()), "project is already open for writing", "Storage(Locked)"},
      {SceneError(RecordCodecError::integer_overflow()),
       "Encountered integer which doesn't fit the target integer type during deserialization.",
       "Codec(IntegerOverflow)"},
      {SceneError::invalid("component key is invalid"), "invalid project: component key is invalid",
       "Invalid(\"component key is invalid\")"},
      {SceneError::entity_not_found(zero),
       "entity 00000000-0000-0000-0000-000000000000 is not part of the project hierarchy",
       "EntityNotFound(EntityId(00000000-0000-0000-0000-000000000000))"},
      {SceneError::relation_not_found(rel), "relation 00000000-0000-0000-0000-000000000000 was not found",
       "RelationNotFound(RelationId(00000000-0000-0000-0000-000000000000))"},
      {SceneError::multiple_parents(zero), "entity 00000000-0000-0000-0000-000000000000 already has a parent",
       "MultipleParents(EntityId(00000000-0000-0000-0000-000000000000))"},
      {SceneError::hierarchy_cycle(), "hierarchy operation would create a cycle", "HierarchyCycle"},
      {SceneError::non_empty_entity(zero), "entity 00000000-0000-0000-0000-000000000000 has children",
       "NonEmptyEntity(EntityId(00000000-0000-0000-0000-000000000000))"},
      {SceneError::incident_relations(zero), "entity 00000000-0000-0000-0000-000000000000 has incident relations",
       "IncidentRelations(EntityId(00000000-0000-0000-0000-000000000000))"},
      {SceneError::authorship("owned by dev.lurafe.pipeline.ocr"),
       "component authorship conflict: owned by dev.lurafe.pipeline.ocr",
       "Authorship(\"owned by dev.lurafe.pipeline.ocr\")"},
      {SceneError::patch_conflict("component x changed"), "patch conflict: component x changed",
       "PatchConflict(\"component x changed\")"},
      {SceneError::unsupported_component("dev.lurafe.text.typography", 3),
       "component dev.lurafe.text.typography has unsupported schema 3",
       "UnsupportedComponent { kind: \"dev.lurafe.text.typography\", schema: 3 }"},
      {SceneError::reference_mismatch("dev.lurafe.page"),
       "component reference envelope does not match its decoded value: dev.lurafe.page",
       "ReferenceMismatch(\"dev.lurafe.page\")"},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Ties each case's kind to its position, so reordering Kind fails here.
    EXPECT_EQ(static_cast<int>(c.error.kind()), index++);
    EXPECT_EQ(c.error.message(), c.message);
    // The fmt formatter must print exactly the message.
    EXPECT_EQ(fmt::format("{}", c.error), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  // One case per kind, so adding a Kind without a case fails this count.
  EXPECT_EQ(index, 13);
}

TEST(SceneError, WrappedErrorsAreTransparent) {
  // A codec error around an I/O error shows the I/O error as its cause.
  const SceneError io(RecordCodecError::io(record::IoError::fill_whole_buffer()));
  ASSERT_TRUE(io.cause().has_value());
  EXPECT_EQ(io.cause()->message(), "failed to fill whole buffer");
  // to_error joins the links with ": ", and the codec message already includes the I/O text, so
  // that text appears twice.
  EXPECT_EQ(io.to_error().to_string(), "An IO error occured: failed to fill whole buffer: failed to fill whole buffer");

  // An integer overflow has no cause; neither have the scene's own variants.
  EXPECT_FALSE(SceneError(RecordCodecError::integer_overflow()).cause().has_value());
  EXPECT_FALSE(SceneError::hierarchy_cycle().cause().has_value());

  // A storage task error passes its own cause through.
  const SceneError task(StorageError::task(Error("project save task failed", Error("cancelled"))));
  EXPECT_EQ(task.to_error().to_string(), "project save task failed: cancelled");
  const SceneError codec_in_storage(StorageError::codec(RecordCodecError::utf8({0, 1})));
  // Two links: the storage message and the codec error below it.
  EXPECT_EQ(codec_in_storage.to_error().messages().size(), 2u);
}

TEST(SceneError, LowerErrorsPropagateThroughTry) {
  auto read = []() -> record::CodecResult<int> { return unexpected(RecordCodecError::invalid_bool_value(7)); };
  // LURAFE_TRY wraps the codec error through the implicit constructor; the failed bool value 7 is
  // still readable through codec_error().
  auto scene_op = [&]() -> SceneResult<int> { return LURAFE_TRY(read()) + 1; };
  auto r = scene_op();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), SceneError::Kind::Codec);
  EXPECT_EQ(r.error().codec_error().byte(), 7);
}

}  // namespace
}  // namespace lurafe::scene
