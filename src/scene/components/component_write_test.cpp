/*
 * Tests the write guard on scene components, mostly against a scene of one page with a single
 * child line. Each test opens either a reader edit or a pipeline edit stamped with a generation,
 * then calls write, remove, observe, guard or entry functions. It checks three records separately:
 * the refusal message, the number of SetComponent operations and the ComponentDigest observations.
 * Successful writes also have their stored origin checked. Take-over and replace are raised on the
 * edit before a write, and two test-only kinds reach the stamping check and the payload limit.
 * Language tag parsing is checked at the end.
 */
#include "scene/components/component_write.h"

#include <gtest/gtest.h>

#include "scene/components/component_ops.h"
#include "scene/test_support.h"

namespace lurafe::scene {
namespace {

using namespace testing;

// The third Generation field is left empty. Two generations of one producer differ here only by
// metadata, as "earlier run" and "this run" do below.
Generation gen(std::string_view producer, std::optional<std::string> metadata = std::nullopt) {
  return Generation{ProducerId::unchecked(std::string(producer)), std::move(metadata), std::nullopt};
}

const EntityId kPage = eid(1);
const EntityId kLine = eid(3);
// Never inserted by state_with, so lookups of it fail with EntityNotFound or the hierarchy
// message.
const EntityId kMissing = eid(77);

// A page with one child; `line` is the child's component list besides its origin.
SceneState state_with(ComponentList line = {}) {
  SceneState s = SceneState::empty(DocumentId(eid(900).bytes()));
  // EXPECT rather than ASSERT, because a function returning a value cannot use ASSERT; a failed
  // insert still marks the test failed.
  EXPECT_TRUE(s.insert_page(kPage, 0, page_list()));
  EXPECT_TRUE(s.insert_entity(kPage, kLine, kPage, 0, with_origin(std::move(line))));
  return s;
}

// Success maps to the empty string, so an expected "" in the table means the call was allowed.
std::string message(const SceneResult<void>& r) { return r ? std::string() : r.error().message(); }

std::size_t component_ops(const SceneEdit& e) {
  std::size_t n = 0;
  // Each bool adds 0 or 1. Only SetComponent counts, so operations such as entity creation do not
  // affect these totals.
  for (const PatchOperation& op : e.operations()) n += std::holds_alternative<op::SetComponent>(op);
  return n;
}

std::vector<obs::ComponentDigest> component_observations(const SceneEdit& e) {
  std::vector<obs::ComponentDigest> out;
  for (const PatchObservation& o : e.observations())
    if (auto* d = std::get_if<obs::ComponentDigest>(&o)) out.push_back(*d);
  return out;
}

template <class K>
typename K::Value stored(const SceneEdit& e, const EntityId& id) {
  // Reads the edit's working state, which includes writes already made in this edit, and decodes
  // with AcceptAll. The outer dereference takes the lookup's success for granted.
  const StoredComponent* c = *e.working().entity_component(id, K::kKey);
  EXPECT_NE(c, nullptr);
  return *decode_component<K>(*c, AcceptAll{});
}

// Compared verbatim with the SceneError message, producer ids included.
constexpr std::string_view kUserRefusal =
    "component authorship conflict: pipeline cannot overwrite or remove a user-owned component";
constexpr std::string_view kOtherRefusal =
    "component authorship conflict: producer dev.lurafe.pipeline.detection owns this component, not "
    "dev.lurafe.pipeline.ocr";
constexpr std::string_view kWriteUnmanaged =
    "component authorship conflict: pipeline cannot write unmanaged component dev.lurafe.page.check-order";
constexpr std::string_view kRemoveUnmanaged =
    "component authorship conflict: pipeline cannot remove unmanaged component dev.lurafe.page.check-order";

// What the line holds before the write: nothing, a reader value, a value from the editing
// producer's earlier run, or one from detection.
enum class Present { None, User, Own, Other };
// Which of the two edit flags is raised for the write; at most one is raised per row.
enum class Mode { None, TakeOver, Replace };
// The origin expected after a successful managed write. Na covers refusals and unmanaged kinds,
// whose value has no origin to check. Edit is the edit's generation, and Carried is the written
// value's own origin kept as is.
enum class Stamp { Na, User, Edit, Carried };

// The ownership rules of a write, over every combination that can be set up: who edits, managed or
// unmanaged kind, what is there already, and the mode raised for the write. Successful managed writes
// also pin the stamp that was stored.
TEST(ComponentWriteRules, Table) {
  struct Row {
    bool pipeline;
    bool managed;
    Present present;
    Mode mode;
    std::string_view expected;  // empty: allowed
    Stamp stamp;
  };
  const Row rows[] = {
      // The reader's edits change anything and always store the reader's stamp.
      {false, true, Present::None, Mode::None, "", Stamp::User},
      {false, true, Present::User, Mode::None, "", Stamp::User},
      {false, true, Present::Own, Mode::None, "", Stamp::User},
      {false, true, Present::Other, Mode::None, "", Stamp::User},
      {false, true, Present::Other, Mode::TakeOver, "", Stamp::User},
      {false, true, Present::Other, Mode::Replace, "", Stamp::User},
      {false, false, Present::None, Mode::None, "", Stamp::Na},
      {false, false, Present::User, Mode::None, "", Stamp::Na},
      {false, false, Present::User, Mode::TakeOver, "", Stamp::Na},
      {false, false, Present::User, Mode::Replace, "", Stamp::Na},
      // A pipeline edit over a managed kind.
      {true, true, Present::None, Mode::None, "", Stamp::Edit},
      {true, true, Present::None, Mode::TakeOver, "", Stamp::Carried},
      {true, true, Present::None, Mode::Replace, "", Stamp::Edit},
      {true, true, Present::User, Mode::None, kUserRefusal, Stamp::Na},
      {true, true, Present::User, Mode::TakeOver, kUserRefusal, Stamp::Na},
      {true, true, Present::User, Mode::Replace, "", Stamp::Edit},
      {true, true, Present::Own, Mode::None, "", Stamp::Edit},
      {true, true, Present::Own, Mode::TakeOver, "", Stamp::Carried},
      {true, true, Present::Own, Mode::Replace, "", Stamp::Edit},
      {true, true, Present::Other, Mode::None, kOtherRefusal, Stamp::Na},
      {true, true, Present::Other, Mode::TakeOver, "", Stamp::Carried},
      {true, true, Present::Other, Mode::Replace, "", Stamp::Edit},
      // A pipeline edit over an unmanaged kind: adding needs take-over; a present value is never its.
      {true, false, Present::None, Mode::None, kWriteUnmanaged, Stamp::Na},
      {true, false, Present::None, Mode::TakeOver, "", Stamp::Na},
      {true, false, Present::None, Mode::Replace, kWriteUnmanaged, Stamp::Na},
      {true, false, Present::User, Mode::None, kRemoveUnmanaged, Stamp::Na},
      {true, false, Present::User, Mode::TakeOver, kRemoveUnmanaged, Stamp::Na},
      {true, false, Present::User, Mode::Replace, kRemoveUnmanaged, Stamp::Na},
  };
  // The inpainting producer differs from both the editing producer (OCR) and the present owner
  // (detection). A stored origin equal to this one can only mean the written origin was kept and
  // not restamped.
  const Origin carried = Origin::generated(gen(producers::kInpainting, "carried"));
  // The metadata differs from the Own row's "earlier run", so an Edit stamp shows the stored
  // generation was replaced even when the producer is the same.
  const Generation edit_gen = gen(producers::kOcr, "this run");
  for (const Row& row : rows) {
    // Names the failing row; the enums print as their integer values.
    SCOPED_TRACE(::testing::Message() << "pipeline " << row.pipeline << " managed " << row.managed << " present "
                                      << static_cast<int>(row.present) << " mode " << static_cast<int>(row.mode));
    ComponentList line;
    if (row.present != Present::None) {
      // Managed rows store Geometry with the chosen origin. Unmanaged rows use CheckOrder, which
      // carries no origin, so only None and User are set up for them.
      if (row.managed) {
        Origin o = row.present == Present::User  ? Origin::user()
                   : row.present == Present::Own ? Origin::generated(gen(producers::kOcr, "earlier run"))
                                                 : Origin::generated(gen(producers::kDetection));
        Geometry g = Geometry::rectangle(0, 0, 5, 5);
        g.origin = std::move(o);
        put<kinds::Geometry>(line, g);
      } else {
        put<kinds::CheckOrder>(line, CheckOrder{1, 2});
      }
    }
    const SceneSnapshot snap = snapshot_of(state_with(std::move(line)));
    // Pipeline rows edit as OCR with edit_gen; the others are reader edits.
    SceneEdit e = row.pipeline ? snap.edit_generated(edit_gen) : snap.edit();
    // Both setters run on every row, so Mode::None leaves both flags down.
    e.set_take_over(row.mode == Mode::TakeOver);
    e.set_replace(row.mode == Mode::Replace);
    SceneResult<void> r;
    if (row.managed) {
      Geometry g = Geometry::rectangle(1, 2, 3, 4);
      // The value always carries the inpainting origin; the guard decides whether it survives. For
      // example, the Own plus None row must come back as edit_gen.
      g.origin = carried;
      r = write_component<kinds::Geometry>(e, kLine, g);
    } else {
      r = write_component<kinds::CheckOrder>(e, kLine, CheckOrder{7, 8});
    }
    EXPECT_EQ(message(r), row.expected);
    // Refused or not, the guard has recorded what the base held.
    EXPECT_EQ(component_observations(e).size(), 1u);
    // The written values differ from the ones set up, (1,2,3,4) against (0,0,5,5) and {7,8}
    // against {1,2}. Every allowed write is therefore a change and adds exactly one operation.
    EXPECT_EQ(component_ops(e), r ? 1u : 0u);
    if (!r) continue;
    if (row.managed) {
      const Origin got = stored<kinds::Geometry>(e, kLine).origin;
      // Managed rows that pass never carry Na, so the last branch stands for Carried.
      const Origin want = row.stamp == Stamp::User ? Origin::user()
                          : row.stamp == Stamp::Edit ? Origin::generated(edit_gen)
                                                     : carried;
      EXPECT_EQ(got, want);
    } else {
      EXPECT_EQ(stored<kinds::CheckOrder>(e, kLine), (CheckOrder{7, 8}));
    }
  }
}

TEST(ComponentWriteRules, RemovalsFollowTheGuard) {
  Geometry detected = Geometry::rectangle(0, 0, 5, 5);
  detected.origin = Origin::generated(gen(producers::kDetection));
  ComponentList line;
  put<kinds::ToRetouch>(line, ToRetouch{Origin::generated(gen(producers::kDetection)), {1, 2, 3, 4}});
  put<kinds::CheckOrder>(line, CheckOrder{1, 2});
  const SceneSnapshot snap = snapshot_of(state_with(std::move(line)));

  SceneEdit ocr = snap.edit_generated(gen(producers::kOcr));
  // OCR may not remove a detection-owned value, nor any unmanaged value.
  EXPECT_EQ(message(remove_component<kinds::ToRetouch>(ocr, kLine)), kOtherRefusal);
  EXPECT_EQ(message(remove_component<kinds::CheckOrder>(ocr, kLine)), kRemoveUnmanaged);
  // Absent components: success, nothing recorded but the observation.
  EXPECT_EQ(message(remove_component<kinds::NotPlaced>(ocr, kLine)), "");
  EXPECT_EQ(component_ops(ocr), 0u);
  // An absent component on an existing entity succeeds, but an absent entity is an error.
  EXPECT_EQ(remove_component<kinds::NotPlaced>(ocr, kMissing).error().kind(), SceneError::Kind::EntityNotFound);

  // Different metadata from the stored generation, yet removal passes: ownership is checked by
  // producer.
  SceneEdit det = snap.edit_generated(gen(producers::kDetection, "another run"));
  ASSERT_TRUE(remove_component<kinds::ToRetouch>(det, kLine));
  EXPECT_EQ(component_ops(det), 1u);
  EXPECT_EQ(*det.working().entity_component(kLine, keys::kLineToRetouch), nullptr);

  // The reader removes values of any owner, and each removal is its own operation.
  SceneEdit reader = snap.edit();
  ASSERT_TRUE(remove_component<kinds::CheckOrder>(reader, kLine));
  ASSERT_TRUE(remove_component<kinds::ToRetouch>(reader, kLine));
  EXPECT_EQ(component_ops(reader), 2u);
}

TEST(ComponentWrite, SameValueTwiceRecordsOneOperation) {
  ComponentList line;
  put<kinds::Visibility>(line, Visibility{Origin::user(), true, 0.5f});
  const SceneSnapshot snap = snapshot_of(state_with(std::move(line)));
  SceneEdit e = snap.edit();
  // The stored value again: observed, but no operation.
  ASSERT_TRUE(write_component<kinds::Visibility>(e, kLine, Visibility{Origin::user(), true, 0.5f}));
  EXPECT_EQ(component_ops(e), 0u);
  EXPECT_EQ(component_observations(e).size(), 1u);
  const Geometry g = Geometry::rectangle(1, 1, 2, 2);
  ASSERT_TRUE(write_component<kinds::Geometry>(e, kLine, g));
  // The second guard compares against the working value left by the first write. Identical input
  // adds nothing, so the total stays at one.
  ASSERT_TRUE(write_component<kinds::Geometry>(e, kLine, g));
  EXPECT_EQ(component_ops(e), 1u);
  // The reader's write of a generated value stores it as the reader's, which is a change.
  Visibility generated{Origin::generated(gen(producers::kOcr)), true, 0.5f};
  ComponentList l2;
  put<kinds::Visibility>(l2, generated);
  const SceneSnapshot snap2 = snapshot_of(state_with(std::move(l2)));
  SceneEdit e2 = snap2.edit();
  ASSERT_TRUE(write_component<kinds::Visibility>(e2, kLine, generated));
  EXPECT_EQ(component_ops(e2), 1u);
  EXPECT_TRUE(stored<kinds::Visibility>(e2, kLine).origin.is_user());
}

// Writes and removals mark their entity touched even when nothing changes, so finishing the edit checks
// that entity against the schema; shown on an entity the schema refuses (typography on a non-layer).
TEST(ComponentWrite, UnchangedWritesAndAbsentRemovalsStillTouch) {
  Typography t;
  t.size = 10;
  ComponentList line;
  put<kinds::Typography>(line, t);
  const SceneSnapshot snap = snapshot_of(state_with(std::move(line)));
  const std::string refusal =
      fmt::format("invalid project: entity {} has typography but is not a text layer", kLine.to_string());
  // The base already has typography on a non-layer. An untouched edit still finishes, which shows
  // the schema check runs only for touched entities.
  EXPECT_TRUE(SceneEdit::finish(snap.edit()));

  SceneEdit same = snap.edit();
  ASSERT_TRUE(write_component<kinds::Typography>(same, kLine, t));
  EXPECT_TRUE(same.operations().empty());
  // No operations, yet finishing reports the refusal, because the unchanged write touched kLine.
  EXPECT_EQ(SceneEdit::finish(std::move(same)).error().message(), refusal);

  SceneEdit absent = snap.edit_generated(gen(producers::kOcr));
  // A removal of an absent component touches the entity the same way.
  ASSERT_TRUE(pipeline::remove_page_not_placed(absent, kLine));
  EXPECT_TRUE(absent.operations().empty());
  EXPECT_EQ(SceneEdit::finish(std::move(absent)).error().message(), refusal);

  // Observing touches nothing.
  SceneEdit seen = snap.edit();
  ASSERT_TRUE(observe_component<kinds::Typography>(seen, kLine));
  EXPECT_TRUE(SceneEdit::finish(std::move(seen)));
}

TEST(ComponentWrite, PipelineWritesItsOwnValueAgain) {
  const SceneSnapshot snap = snapshot_of(state_with());
  SceneEdit e = snap.edit_generated(gen(producers::kDetection));
  // The first write meets no present value and is stamped as detection's.
  ASSERT_TRUE(pipeline::write_geometry(e, kLine, Geometry::rectangle(0, 0, 1, 1)));
  // The second guard sees the first write's value, which is this producer's.
  ASSERT_TRUE(pipeline::write_geometry(e, kLine, Geometry::rectangle(0, 0, 2, 2)));
  // The two rectangles differ, so both writes are changes.
  EXPECT_EQ(component_ops(e), 2u);
  EXPECT_EQ(stored<kinds::Geometry>(e, kLine), [] {
    Geometry g = Geometry::rectangle(0, 0, 2, 2);
    // The expected origin is the edit's generation, which here has no metadata.
    g.origin = Origin::generated(gen(producers::kDetection));
    return g;
  }());
}

TEST(ComponentWrite, EntityChecksAndObservations) {
  ComponentList line;
  // A stored value that does not decode (schema 9 is not read).
  line.put(keys::key(keys::kGeometry), *StoredComponent::create(9, std::vector<std::uint8_t>{1, 2}));
  const SceneSnapshot snap = snapshot_of(state_with(std::move(line)));
  SceneEdit e = snap.edit();

  // The hierarchy check comes first, so the value is never validated or guarded.
  SceneResult<void> missing = write_component<kinds::Visibility>(e, kMissing, Visibility{});
  EXPECT_EQ(message(missing), fmt::format("entity {} is not part of the project hierarchy", kMissing.to_string()));
  // A present value that cannot be decoded ends the guard before it observes anything.
  SceneResult<void> bad = write_component<kinds::Geometry>(e, kLine, Geometry::rectangle(0, 0, 1, 1));
  EXPECT_EQ(bad.error().kind(), SceneError::Kind::UnsupportedComponent);
  // Removal meets the same undecodable value and fails with the identical error.
  EXPECT_EQ(message(remove_component<kinds::Geometry>(e, kLine)), bad.error().message());
  EXPECT_TRUE(component_observations(e).empty());
  EXPECT_TRUE(e.operations().empty());

  // An entity created in this edit is not in the base: writes pass and observe nothing.
  const EntityId fresh = *e.create_entity(kPage, SiblingPosition::end());
  ASSERT_TRUE(write_component<kinds::Geometry>(e, fresh, Geometry::rectangle(0, 0, 1, 1)));
  ASSERT_TRUE(observe_component<kinds::Geometry>(e, fresh));
  // Observing an entity that does not exist succeeds and records nothing either.
  ASSERT_TRUE(observe_component<kinds::Geometry>(e, kMissing));
  EXPECT_TRUE(component_observations(e).empty());

  // Observing a base component records its digest without decoding it.
  ASSERT_TRUE(observe_component<kinds::Geometry>(e, kLine));
  const auto seen = component_observations(e);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].digest, (*snap.state().entity_component(kLine, keys::kGeometry))->digest());
}

TEST(ComponentWrite, GuardOwners) {
  const SceneSnapshot snap = snapshot_of(state_with());
  SceneEdit e = snap.edit_generated(gen(producers::kOcr));
  // The owner may be a relation; an unknown relation id gives RelationNotFound instead of
  // EntityNotFound.
  EXPECT_EQ(guard_component<kinds::Geometry>(e, ComponentOwner::of(rid(9))).error().kind(),
            SceneError::Kind::RelationNotFound);
  EXPECT_EQ(guard_text_translation(e, ComponentOwner::of(kMissing)).error().kind(), SceneError::Kind::EntityNotFound);
  // Nothing there: the guard passes and records the absence.
  ASSERT_TRUE(guard_project_model(e));
  ASSERT_TRUE(pipeline::guard_page_check_order(e, ComponentOwner::of(kLine)));
  EXPECT_EQ(component_observations(e).size(), 2u);
  EXPECT_TRUE(e.operations().empty());
}

TEST(ComponentWrite, InvalidValueIsRefusedBeforeTheStore) {
  const SceneSnapshot snap = snapshot_of(state_with());
  SceneEdit e = snap.edit();
  // validate() runs before the guard and the store. An opacity of 1.5 is above one, so the write
  // is refused.
  EXPECT_EQ(message(write_component<kinds::Visibility>(e, kLine, Visibility{Origin::user(), true, 1.5f})),
            "invalid project: opacity must be finite and between zero and one");
  EXPECT_EQ(message(write_component<kinds::RasterLayer>(e, kLine, RasterLayer{Origin::user(), "", {}})),
            "invalid project: raster layer name is invalid");
  // Neither refused value reached the working state.
  EXPECT_EQ(component_ops(e), 0u);
}

TEST(ComponentWrite, TakeOverAndReplaceEntries) {
  ComponentList line;
  put<kinds::TextTranslation>(line, TextRecord{"by the reader", Origin::user(), std::nullopt});
  ComponentList other;
  put<kinds::TextTranslation>(other, TextRecord{"by detection", Origin::generated(gen(producers::kDetection)),
                                                std::nullopt});
  const SceneSnapshot user_snap = snapshot_of(state_with(std::move(line)));
  const SceneSnapshot other_snap = snapshot_of(state_with(std::move(other)));
  const TextRecord carried{"new", Origin::generated(gen(producers::kDetection, "kept")), std::nullopt};

  SceneEdit reader = user_snap.edit();
  // A reader edit may enter neither mode. The refusal comes before any guard, so nothing is
  // observed.
  EXPECT_EQ(message(take_over_text_translation(reader, kLine, carried)),
            "component authorship conflict: only a pipeline edit takes over generated components");
  EXPECT_EQ(message(replace_text_translation(reader, kLine, carried)),
            "component authorship conflict: only a pipeline edit replaces what is there");
  EXPECT_TRUE(reader.observations().empty());

  SceneEdit inpaint = other_snap.edit_generated(gen(producers::kInpainting));
  // A take-over value must carry a generated origin. A user origin is refused before the guard
  // observes anything.
  EXPECT_EQ(message(take_over_text_translation(inpaint, kLine, TextRecord{"x", Origin::user(), std::nullopt})),
            "component authorship conflict: a taken-over component keeps its generation");
  EXPECT_TRUE(inpaint.observations().empty());
  // The carried detection origin is stored unchanged, and the entry lowers the flag again
  // afterwards.
  ASSERT_TRUE(take_over_text_translation(inpaint, kLine, carried));
  EXPECT_FALSE(inpaint.take_over());
  EXPECT_EQ(stored<kinds::TextTranslation>(inpaint, kLine), carried);
  // Without the entry the same write is refused: the flag did not stay up.
  EXPECT_EQ(message(pipeline::write_text_translation(inpaint, kLine, carried)),
            "component authorship conflict: producer dev.lurafe.pipeline.detection owns this component, not "
            "dev.lurafe.pipeline.inpainting");

  // Take-over does not pass the reader's value; replace does and stamps with the edit's generation.
  SceneEdit translate = user_snap.edit_generated(gen("dev.lurafe.pipeline.translation", "m"));
  // Take-over still cannot pass a reader's value.
  EXPECT_EQ(message(take_over_text_translation(translate, kLine, carried)), kUserRefusal);
  EXPECT_FALSE(translate.take_over());
  // Replace passes the reader's value but restamps with the translation edit's generation, which
  // has "m" as metadata.
  ASSERT_TRUE(replace_text_translation(translate, kLine, carried));
  EXPECT_FALSE(translate.replace());
  EXPECT_EQ(stored<kinds::TextTranslation>(translate, kLine).origin,
            Origin::generated(gen("dev.lurafe.pipeline.translation", "m")));

  // A failed entry leaves both modes down.
  EXPECT_EQ(take_over_text_translation(translate, kMissing, carried).error().kind(),
            SceneError::Kind::EntityNotFound);
  EXPECT_EQ(replace_text_translation(translate, kMissing, carried).error().kind(), SceneError::Kind::EntityNotFound);
  EXPECT_FALSE(translate.take_over());
  EXPECT_FALSE(translate.replace());
}

// A kind that says it is managed but whose value has no stamp to replace.
struct Unstampable {
  std::uint8_t byte = 0;
  void encode(RecordWriter& w) const { w.u8(byte); }
  static CodecResult<Unstampable> decode(RecordReader& r) {
    auto b = r.u8();
    if (!b) return unexpected(std::move(b).error());
    return Unstampable{*b};
  }
  SceneResult<void> validate() const { return {}; }
};
struct UnstampableKind : kinds::Base<Unstampable> {
  static constexpr std::string_view kKey = "dev.test.unstampable";
  static constexpr ComponentOwnerKind kOwner = ComponentOwnerKind::Entity;
  static constexpr ComponentRule kRule = ComponentRule::Managed;
};

TEST(ComponentWrite, ManagedKindThatCannotBeStamped) {
  const SceneSnapshot snap = snapshot_of(state_with());
  SceneEdit reader = snap.edit();
  // A reader write of this kind reports that it cannot be stamped. A pipeline write is refused
  // with the unmanaged message, and neither edit records an operation.
  EXPECT_EQ(message(write_component<UnstampableKind>(reader, kLine, Unstampable{1})),
            "component authorship conflict: component dev.test.unstampable reports ownership but cannot be stamped");
  SceneEdit pipe = snap.edit_generated(gen(producers::kOcr));
  EXPECT_EQ(message(write_component<UnstampableKind>(pipe, kLine, Unstampable{1})),
            "component authorship conflict: pipeline cannot write unmanaged component dev.test.unstampable");
  EXPECT_EQ(component_ops(reader) + component_ops(pipe), 0u);
}

// A kind whose payload is `size` filler bytes, to hit the payload limit exactly without large values.
struct Filler {
  std::size_t size = 0;
  void encode(RecordWriter& w) const { w.buffer().resize(w.size() + size, 0x5a); }
  static CodecResult<Filler> decode(RecordReader& r) {
    auto b = r.raw(r.remaining());
    if (!b) return unexpected(std::move(b).error());
    return Filler{b->size()};
  }
  SceneResult<void> validate() const { return {}; }
};
struct FillerKind : kinds::Base<Filler> {
  static constexpr std::string_view kKey = "dev.test.filler";
  static constexpr ComponentOwnerKind kOwner = ComponentOwnerKind::Entity;
  static constexpr ComponentRule kRule = ComponentRule::Unmanaged;
};

TEST(ComponentWrite, PayloadLimit) {
  const SceneSnapshot snap = snapshot_of(state_with());
  SceneEdit e = snap.edit();
  // A payload of exactly kMaxComponentPayloadLen bytes is accepted; one byte more is refused.
  ASSERT_TRUE(write_component<FillerKind>(e, kLine, Filler{kMaxComponentPayloadLen}));
  EXPECT_EQ(component_ops(e), 1u);
  EXPECT_EQ(message(write_component<FillerKind>(e, kLine, Filler{kMaxComponentPayloadLen + 1})),
            "invalid project: component payload exceeds the hard limit");
  EXPECT_EQ(component_ops(e), 1u);
  // The refused write left the first value in place, at exactly the limit.
  EXPECT_EQ((*e.working().entity_component(kLine, "dev.test.filler"))->payload().size(), kMaxComponentPayloadLen);
}

TEST(ComponentWrite, ProjectKindsAreTheReaders) {
  const SceneSnapshot snap = snapshot_of(state_with());
  SceneEdit pipe = snap.edit_generated(gen(producers::kOcr));
  // The project model kind is unmanaged, so a pipeline edit cannot add it without take-over.
  EXPECT_EQ(message(write_project_model(pipe, ProjectModel{"m"})),
            "component authorship conflict: pipeline cannot write unmanaged component dev.lurafe.project.model");
  SceneEdit reader = snap.edit();
  ASSERT_TRUE(write_project_model(reader, ProjectModel{"m"}));
  // The same value a second time adds no operation.
  ASSERT_TRUE(write_project_model(reader, ProjectModel{"m"}));
  EXPECT_EQ(component_ops(reader), 1u);
  // Finishing and committing move the model into the next snapshot's base.
  ScenePatch p = *SceneEdit::finish(std::move(reader));
  const SceneSnapshot next = snapshot_of(*committed(p.result()));
  SceneEdit later = next.edit_generated(gen(producers::kOcr));
  // With a value present, the pipeline write is refused with the remove wording, and the guard
  // still records one observation.
  EXPECT_EQ(message(write_project_model(later, ProjectModel{"n"})),
            "component authorship conflict: pipeline cannot remove unmanaged component dev.lurafe.project.model");
  EXPECT_EQ(component_observations(later).size(), 1u);
}

TEST(LanguageTags, Rule) {
  for (std::string_view ok : {"ja", "ja-JP", "zh-Hant", "es-419", "EN-us"}) {
    SceneResult<LanguageTag> t = pipeline::parse_language_tag(ok);
    ASSERT_TRUE(t) << ok;
    EXPECT_EQ(t->text, ok);
  }
  // A 63-letter tag is accepted and a 64-letter one is refused, which places the length limit
  // between the two.
  EXPECT_TRUE(parse_language_tag(std::string(63, 'a')));
  const std::string too_long(64, 'a');
  for (std::string_view bad : {std::string_view(""), std::string_view("j"), std::string_view(too_long),
                               std::string_view("-ja"), std::string_view("ja-"), std::string_view("ja--JP"),
                               std::string_view("ja_JP"), std::string_view("ja JP"), std::string_view("j\xc3\xa4")}) {
    SceneResult<LanguageTag> t = parse_language_tag(bad);
    ASSERT_FALSE(t) << bad;
    // The refused input appears verbatim at the end of the message.
    EXPECT_EQ(t.error().message(), fmt::format("invalid project: invalid language tag: {}", bad));
  }
}

}  // namespace
}  // namespace lurafe::scene
