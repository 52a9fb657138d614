/*
 * Tests the typed component access layer: the policy table, the key and asset-role rules, the
 * stored-component builder, and typed reads with their schema gate, reference check and
 * per-component cache cell. Most tests build a snapshot with `snapshot_with` and read back through
 * the generated read_/decode_ wrappers. Tests that use `raw` store envelopes directly, so they can
 * hold schemas or blob references that a typed write would not produce. Edits on a snapshot are
 * checked for leaving the older snapshot unchanged and for failing early on a bad kind key.
 */
#include "scene/components/component_access.h"

#include <gtest/gtest.h>

#include "scene/components/component_ops.h"
#include "scene/stored/test_bytes.h"
#include "scene/test_support.h"

namespace lurafe::scene {
namespace {

using namespace testing;

const EntityId kPage = eid(1);
const EntityId kLine = eid(3);

// Builds a scene with page kPage and the entity kLine under it. kLine's list passes through
// `with_origin` first. Each project entry is then inserted on the project document. The two
// inserts sit inside EXPECT_TRUE, so a setup failure is reported in whichever test called this
// helper.
SceneSnapshot snapshot_with(ComponentList line, ComponentList project = {}) {
  SceneState s = SceneState::empty(DocumentId(eid(900).bytes()));
  EXPECT_TRUE(s.insert_page(kPage, 0, page_list()));
  EXPECT_TRUE(s.insert_entity(kPage, kLine, kPage, 0, with_origin(std::move(line))));
  for (const ComponentEntry& e : project) s.insert_project_component(e.key, e.component);
  return snapshot_of(std::move(s));
}

// Wraps an encoded value in an envelope with a schema chosen by the caller, plus optional blob
// references, bypassing the kind's own encoder. The result is dereferenced, so `create` is
// expected to succeed here.
template <class T>
StoredComponent raw(std::uint32_t schema, const T& value, std::vector<BlobId> blobs = {}) {
  return *StoredComponent::create(schema, encoded(value), {}, std::move(blobs));
}

// Each key in keys::kAll must map to a policy index of 0 or more, and an unknown key maps to -1.
// The static_asserts fix at compile time how a few kinds are classified: a project kind that is
// not managed, two managed kinds, a kind that is neither, and TextContent with the Scene rule.
TEST(ComponentPolicy, TableCoversEveryKey) {
  for (std::string_view key : keys::kAll) EXPECT_GE(component_policy_index(key), 0) << key;
  static_assert(is_project_kind_v<kinds::ProjectModel> && !is_managed_kind_v<kinds::ProjectModel>);
  static_assert(is_managed_kind_v<kinds::Visibility> && is_managed_kind_v<kinds::Segmented>);
  static_assert(!is_managed_kind_v<kinds::ContentBlocked> && !is_project_kind_v<kinds::ContentBlocked>);
  static_assert(component_rule_v<kinds::TextContent> == ComponentRule::Scene);
  EXPECT_EQ(component_policy_index("dev.lurafe.unknown"), -1);
}

TEST(ComponentKeys, KeyRuleAndAssetRoles) {
  EXPECT_TRUE(parse_component_key("dev.lurafe.geometry"));
  // "a." plus 253 characters makes 255 bytes, which is accepted. Appending one more character
  // makes 256, which goes into the rejected list below.
  std::string longest = "a." + std::string(253, 'b');
  ASSERT_EQ(longest.size(), 255u);
  EXPECT_TRUE(parse_component_key(longest));
  longest += 'b';
  // The rejected keys cover: no dot, a leading dot, a trailing dot, an empty segment, a space, the
  // empty string and the 256-byte key. All of them give the same message.
  for (std::string_view bad : {std::string_view("geometry"), std::string_view(".dev.x"), std::string_view("dev.x."),
                               std::string_view("dev..x"), std::string_view("dev.x y"), std::string_view(""),
                               std::string_view(longest)}) {
    auto k = parse_component_key(bad);
    ASSERT_FALSE(k) << bad;
    EXPECT_EQ(k.error().message(), "invalid project: component key is invalid");
  }

  // Roles may hold hyphens, underscores, digits, mixed case, or only dots, and the parsed text
  // equals the input exactly.
  for (std::string_view ok : {"text-mask", "...", "source", "A_b.9"}) {
    auto r = parse_asset_role(ok);
    ASSERT_TRUE(r) << ok;
    EXPECT_EQ(r->text, ok);
  }
  // 127 bytes is accepted and 128 is rejected. A space, the empty string and a non-ASCII byte
  // sequence are also rejected.
  EXPECT_TRUE(parse_asset_role(std::string(127, 'r')));
  for (const std::string& bad : {std::string("text mask"), std::string(), std::string(128, 'r'), std::string("m\xc3\xa4")})
    EXPECT_EQ(parse_asset_role(bad).error().message(), "invalid project: asset role is invalid") << bad;
}

TEST(ComponentKeys, StoredComponentBuilder) {
  const std::vector<std::uint8_t> payload{1, 2, 3};
  // The entity list {2, 1, 2} is stored sorted and without duplicates as {1, 2}. That is why its
  // digest equals the one built from {1, 2}. Changing the schema from 1 to 2 changes the digest,
  // an empty payload is accepted, and a freshly built component has an empty cache.
  const StoredComponent a = *new_stored_component(1, payload, {eid(2), eid(1), eid(2)});
  const StoredComponent b = *new_stored_component(1, payload, {eid(1), eid(2)});
  EXPECT_EQ(std::vector<EntityId>(a.entities().begin(), a.entities().end()), (std::vector<EntityId>{eid(1), eid(2)}));
  EXPECT_EQ(a.digest(), b.digest());
  EXPECT_NE(new_stored_component(2, payload, {eid(1), eid(2)})->digest(), a.digest());
  EXPECT_TRUE(new_stored_component(1, {}));
  EXPECT_TRUE(a.cache().empty());
}

TEST(ComponentRead, PresenceAndMissingOwners) {
  ComponentList line;
  put<kinds::Geometry>(line, Geometry::rectangle(1, 2, 3, 4));
  ComponentList project;
  put<kinds::TranslatorNotes>(project, TranslatorNotes{"notes"});
  const SceneSnapshot snap = snapshot_with(std::move(line), std::move(project));

  auto g = read_component<kinds::Geometry>(snap, kLine);
  ASSERT_TRUE(g);
  EXPECT_EQ(**g, Geometry::rectangle(1, 2, 3, 4));
  // An absent component is a success holding nullopt, not an error.
  EXPECT_EQ(read_component<kinds::Visibility>(snap, kLine).value(), std::nullopt);
  // A missing entity is an error for every kind, even one it could never carry.
  for (auto r : {read_component<kinds::Geometry>(snap, eid(55)).error(),
                 read_component<kinds::Page>(snap, eid(55)).error()}) {
    EXPECT_EQ(r.kind(), SceneError::Kind::EntityNotFound);
    EXPECT_EQ(r.entity(), eid(55));
  }
  // The project document has no model set, so that read gives nullopt, while the notes inserted by
  // snapshot_with come back intact.
  EXPECT_EQ(read_project_model(snap).value(), std::nullopt);
  EXPECT_EQ(read_project_notes(snap).value(), TranslatorNotes{"notes"});
}

TEST(ComponentRead, SchemaGateAndReferences) {
  Typography t;
  t.size = 12;
  ComponentList line;
  // Geometry stored at schema 2 is refused, and the error carries the schema number. Typography at
  // schema 1 on the same entity still reads, so one bad component does not block the others.
  line.put(keys::key(keys::kGeometry), raw(2, Geometry::rectangle(0, 0, 1, 1)));
  line.put(keys::key(keys::kTextTypography), raw(1, t));
  Digest32 d{};
  d[0] = 7;
  // The Visibility payload is valid, but the envelope lists a blob that the decoded value does not
  // reference.
  line.put(keys::key(keys::kVisibility), raw(1, Visibility{}, {BlobId(d)}));
  const SceneSnapshot snap = snapshot_with(std::move(line));

  auto g = read_component<kinds::Geometry>(snap, kLine);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().message(), "component dev.lurafe.geometry has unsupported schema 2");
  EXPECT_EQ(g.error().unsupported().schema, 2u);
  EXPECT_EQ(read_text_typography(snap, kLine).value()->size, 12.0f);

  // The payload decodes, but the envelope names a blob: refused every time, the cell stays empty.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto v = read_visibility(snap, kLine);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), "component reference envelope does not match its decoded value: dev.lurafe.visibility");
  }
  // A refused decode leaves the cache cell empty, which is why both attempts above fail with the
  // same message.
  EXPECT_TRUE((*snap.state().entity_component(kLine, keys::kVisibility))->cache().empty());

  // Typography decodes at schemas 1 and 2 only. Schemas 0 and 3 are refused.
  for (std::uint32_t schema : {0u, 1u, 2u, 3u}) {
    auto r = decode_text_typography(raw(schema, t), AcceptAll{});
    EXPECT_EQ(bool(r), schema == 1 || schema == 2) << schema;
  }
}

TEST(ComponentRead, TrailingBytesAndInvalidValues) {
  std::vector<std::uint8_t> payload = encoded(Visibility{Origin::user(), false, 0.25f});
  // Three extra bytes after a valid encoding are ignored, and the value decodes as written.
  payload.insert(payload.end(), {9, 9, 9});
  auto v = decode_visibility(*StoredComponent::create(1, payload), AcceptAll{});
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (Visibility{Origin::user(), false, 0.25f}));

  // An opacity of 1.5 is outside [0, 1], so validation refuses it on every decode. An empty
  // payload fails earlier, as a Codec error.
  const StoredComponent bad = raw(1, Visibility{Origin::user(), true, 1.5f});
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_EQ(decode_visibility(bad, AcceptAll{}).error().message(),
              "invalid project: opacity must be finite and between zero and one");
  EXPECT_EQ(decode_visibility(*StoredComponent::create(1, std::vector<std::uint8_t>{}), AcceptAll{}).error().kind(),
            SceneError::Kind::Codec);
}

TEST(ComponentRead, CacheCell) {
  ComponentList line;
  line.put(keys::key(keys::kGeometry), raw(1, Geometry::rectangle(1, 1, 2, 2)));
  const SceneSnapshot snap = snapshot_with(std::move(line));
  const StoredComponent& c = **snap.state().entity_component(kLine, keys::kGeometry);
  EXPECT_TRUE(c.cache().empty());
  // The first read fills the cell. The caller gets its own copy, so clearing its polygon leaves
  // the cached rectangle's four points.
  Geometry first = **read_geometry(snap, kLine);
  ASSERT_NE(c.cache().get<Geometry>(), nullptr);
  // Callers own their copies.
  first.polygon.clear();
  EXPECT_EQ(read_geometry(snap, kLine).value()->polygon.size(), 4u);

  // A cached value is returned without looking at the envelope, even at a schema the kind refuses.
  const StoredComponent odd = *StoredComponent::create(9, std::vector<std::uint8_t>{});
  odd.cache().offer<Geometry>(std::make_shared<const Geometry>(Geometry::rectangle(5, 5, 1, 1)));
  EXPECT_EQ(*decode_geometry(odd, AcceptAll{}), Geometry::rectangle(5, 5, 1, 1));

  // An encoded component starts with its value in the cell.
  const StoredComponent built = *encode_component<kinds::Geometry>(Geometry::rectangle(0, 0, 3, 3), AcceptAll{});
  ASSERT_NE(built.cache().get<Geometry>(), nullptr);
  EXPECT_EQ(*built.cache().get<Geometry>(), Geometry::rectangle(0, 0, 3, 3));
  EXPECT_TRUE(built.entities().empty());
  EXPECT_TRUE(built.blobs().empty());
  // Equal values encode to equal stored forms.
  const StoredComponent again = *encode_component<kinds::Geometry>(Geometry::rectangle(0, 0, 3, 3), AcceptAll{});
  EXPECT_EQ(built, again);
  EXPECT_EQ(built.digest(), again.digest());
}

TEST(ComponentRead, OlderSnapshotKeepsItsValue) {
  ComponentList line;
  put<kinds::Geometry>(line, Geometry::rectangle(1, 1, 1, 1));
  const SceneSnapshot old = snapshot_with(std::move(line));
  // The write goes through an edit on `old`, and the finished patch is committed into a new
  // snapshot. `old` still reads 1,1,1,1, so a commit never changes a snapshot taken earlier.
  SceneEdit e = old.edit();
  ASSERT_TRUE(write_geometry(e, kLine, Geometry::rectangle(2, 2, 2, 2)));
  ScenePatch p = *SceneEdit::finish(std::move(e));
  const SceneSnapshot next = snapshot_of(*committed(p.result()));
  EXPECT_EQ(*read_geometry(next, kLine).value(), Geometry::rectangle(2, 2, 2, 2));
  EXPECT_EQ(*read_geometry(old, kLine).value(), Geometry::rectangle(1, 1, 1, 1));
}

// "nodot" has no dot and "dev..lurafe" has an empty segment, so neither kind passes the key rule.
struct BadKeyKind : kinds::Base<Visibility> {
  static constexpr std::string_view kKey = "nodot";
  static constexpr ComponentOwnerKind kOwner = ComponentOwnerKind::Entity;
  static constexpr ComponentRule kRule = ComponentRule::Managed;
};
struct BadProjectKeyKind : kinds::Base<Visibility> {
  static constexpr std::string_view kKey = "dev..lurafe";
  static constexpr ComponentOwnerKind kOwner = ComponentOwnerKind::Project;
  static constexpr ComponentRule kRule = ComponentRule::Unmanaged;
};

TEST(ComponentRead, KeyRuleAppliesToEveryCall) {
  const SceneSnapshot snap = snapshot_with({});
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The key is checked before the entity: eid(55) does not exist, yet the key error is reported.
    // Both attempts give the same error.
    EXPECT_EQ(read_component<BadKeyKind>(snap, kLine).error().message(), "invalid project: component key is invalid");
    EXPECT_EQ(read_component<BadKeyKind>(snap, eid(55)).error().message(),
              "invalid project: component key is invalid");
    EXPECT_EQ(read_project_component<BadProjectKeyKind>(snap).error().message(),
              "invalid project: component key is invalid");
  }
  SceneEdit e = snap.edit();
  // The write stops at the key check inside the guard, before anything is observed, so the edit
  // records no observation.
  EXPECT_EQ(write_component<BadKeyKind>(e, kLine, Visibility{}).error().message(),
            "invalid project: component key is invalid");
  EXPECT_TRUE(e.observations().empty());
}

}  // namespace
}  // namespace lurafe::scene
