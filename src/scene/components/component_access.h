// Typed access to components: the per-kind policy (owner, ownership rule, stamp), typed reads on a
// snapshot, decoding through the cache and encoding for writes.
//
// A kind is a `kinds::` trait (typed_cache.h): key text, schema numbers, value type and its check. The
// owner and the ownership rule of the built-in kinds come from the table below, looked up by key text at
// compile time, so a new trait needs no change here; a trait may declare `kOwner` and `kRule` itself
// (tests do, for keys that are not built in).
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "scene/error.h"
#include "scene/kinds.h"
#include "scene/stored/origin.h"
#include "scene/state/snapshot.h"
#include "scene/stored/stored_component.h"
#include "scene/stored/typed_cache.h"

namespace lurafe::scene {

// What validation may ask about the scene a value is read from or written into.
using ValidationContext = ReferenceContext;

enum class ComponentOwnerKind : std::uint8_t { Project, Entity };

// Managed kinds carry an ownership stamp (`Origin`) that the write rules enforce; unmanaged ones carry
// none and only the reader's edits may change them; scene kinds are written only by the scene's own
// edit operations. Visibility is managed and also written by those operations.
enum class ComponentRule : std::uint8_t { Managed, Unmanaged, Scene, ManagedScene };

struct ComponentPolicy {
  std::string_view key;
  ComponentOwnerKind owner;
  ComponentRule rule;
};

inline constexpr std::array<ComponentPolicy, 31> kComponentPolicies = {{
    {keys::kProject, ComponentOwnerKind::Project, ComponentRule::Unmanaged},
    {keys::kProjectModel, ComponentOwnerKind::Project, ComponentRule::Unmanaged},
    {keys::kProjectContext, ComponentOwnerKind::Project, ComponentRule::Unmanaged},
    {keys::kProjectTranslationOrder, ComponentOwnerKind::Project, ComponentRule::Unmanaged},
    {keys::kProjectReadingDirection, ComponentOwnerKind::Project, ComponentRule::Unmanaged},
    {keys::kProjectNotes, ComponentOwnerKind::Project, ComponentRule::Unmanaged},
    {keys::kProjectWebtoon, ComponentOwnerKind::Project, ComponentRule::Unmanaged},
    {keys::kPage, ComponentOwnerKind::Entity, ComponentRule::Scene},
    {keys::kPageOver, ComponentOwnerKind::Entity, ComponentRule::Unmanaged},
    {keys::kPageBlocked, ComponentOwnerKind::Entity, ComponentRule::Unmanaged},
    {keys::kPageNotPlaced, ComponentOwnerKind::Entity, ComponentRule::Unmanaged},
    {keys::kPageSegmented, ComponentOwnerKind::Entity, ComponentRule::Managed},
    {keys::kPageCheckOrder, ComponentOwnerKind::Entity, ComponentRule::Unmanaged},
    {keys::kPageFromScript, ComponentOwnerKind::Entity, ComponentRule::Unmanaged},
    {keys::kLayerRaster, ComponentOwnerKind::Entity, ComponentRule::Managed},
    {keys::kVisibility, ComponentOwnerKind::Entity, ComponentRule::ManagedScene},
    {keys::kEntityOrigin, ComponentOwnerKind::Entity, ComponentRule::Scene},
    {keys::kGroup, ComponentOwnerKind::Entity, ComponentRule::Scene},
    {keys::kAssets, ComponentOwnerKind::Entity, ComponentRule::Scene},
    {keys::kTextSource, ComponentOwnerKind::Entity, ComponentRule::Managed},
    {keys::kTextTranslation, ComponentOwnerKind::Entity, ComponentRule::Managed},
    {keys::kTextRole, ComponentOwnerKind::Entity, ComponentRule::Managed},
    {keys::kTextContent, ComponentOwnerKind::Entity, ComponentRule::Scene},
    {keys::kTextGroup, ComponentOwnerKind::Entity, ComponentRule::Scene},
    {keys::kTextTypography, ComponentOwnerKind::Entity, ComponentRule::Managed},
    {keys::kLayerText, ComponentOwnerKind::Entity, ComponentRule::Managed},
    {keys::kGeometry, ComponentOwnerKind::Entity, ComponentRule::Managed},
    {keys::kAnalysisRegion, ComponentOwnerKind::Entity, ComponentRule::Managed},
    {keys::kAnalysisOcr, ComponentOwnerKind::Entity, ComponentRule::Managed},
    {keys::kAnalysisDetection, ComponentOwnerKind::Entity, ComponentRule::Managed},
    {keys::kLineToRetouch, ComponentOwnerKind::Entity, ComponentRule::Managed},
}};

// The table row of a built-in key, or -1.
constexpr int component_policy_index(std::string_view key) noexcept {
  for (std::size_t i = 0; i < kComponentPolicies.size(); ++i) {
    if (kComponentPolicies[i].key == key) return static_cast<int>(i);
  }
  return -1;
}

namespace detail {
template <class K>
constexpr ComponentPolicy policy_of() noexcept {
  if constexpr (requires { K::kOwner; K::kRule; }) {
    return ComponentPolicy{K::kKey, K::kOwner, K::kRule};
  } else {
    constexpr int i = component_policy_index(K::kKey);
    static_assert(i >= 0, "a kind outside the built-in table declares kOwner and kRule");
    return kComponentPolicies[static_cast<std::size_t>(i)];
  }
}
}  // namespace detail

template <class K>
inline constexpr ComponentRule component_rule_v = detail::policy_of<K>().rule;
template <class K>
inline constexpr bool is_managed_kind_v =
    component_rule_v<K> == ComponentRule::Managed || component_rule_v<K> == ComponentRule::ManagedScene;
template <class K>
inline constexpr bool is_project_kind_v = detail::policy_of<K>().owner == ComponentOwnerKind::Project;

// The stamp of a managed value: a trait may supply `stamp(v)` and `restamp(v, o)`; otherwise the value's
// `origin` member and its `replace_origin(o)` are used.
template <class K>
std::optional<Origin> component_stamp(const typename K::Value& v) {
  if constexpr (!is_managed_kind_v<K>) {
    return std::nullopt;
  } else if constexpr (requires { { K::stamp(v) } -> std::convertible_to<std::optional<Origin>>; }) {
    return K::stamp(v);
  } else if constexpr (requires { { v.origin } -> std::convertible_to<const Origin&>; }) {
    return v.origin;
  } else {
    return std::nullopt;
  }
}

// Replaces the stamp; false when the value cannot take one.
template <class K>
bool restamp_component(typename K::Value& v, Origin o) {
  if constexpr (requires { { K::restamp(v, std::move(o)) } -> std::convertible_to<bool>; }) {
    return K::restamp(v, std::move(o));
  } else if constexpr (requires { { v.replace_origin(std::move(o)) } -> std::convertible_to<bool>; }) {
    return v.replace_origin(std::move(o));
  } else {
    return false;
  }
}

// The key rule: 1 to 255 bytes, at least one ".", every "."-separated part non-empty ASCII letters,
// digits, "_" and "-"; else Invalid "component key is invalid" (the text is not echoed).
SceneResult<ComponentKey> parse_component_key(std::string_view text);

// The stored form of an encoded payload: refuses more than 64 MiB ("component payload exceeds the hard
// limit"), sorts both reference lists and drops repeats, computes the digest; the cell starts empty.
SceneResult<StoredComponent> new_stored_component(std::uint32_t schema, std::vector<std::uint8_t> payload,
                                                  std::vector<EntityId> entities = {},
                                                  std::vector<BlobId> blobs = {});

// The name of the role an asset plays for its entity: 1 to 127 bytes of ASCII letters, digits, "-",
// "." and "_" in any arrangement.
struct AssetRole {
  std::string text;
  friend bool operator==(const AssetRole&, const AssetRole&) = default;
};
// Invalid "asset role is invalid" for a text that breaks the rule.
SceneResult<AssetRole> parse_asset_role(std::string_view text);

namespace detail {
// The key rule is applied to the trait's text once per kind; the answer is the same on every call.
template <class K>
bool key_text_valid() noexcept {
  static const bool valid = is_dotted_id(K::kKey);
  return valid;
}
}  // namespace detail

// The kind's key, or Invalid "component key is invalid".
template <class K>
SceneResult<ComponentKey> component_key() {
  if (!detail::key_text_valid<K>()) return unexpected(SceneError::invalid("component key is invalid"));
  return ComponentKey::unchecked(std::string(K::kKey));
}

// Decoding through the component's cache cell: a cached value of this type is copied; otherwise schema
// gate, record decode, validation and reference check run, and the value is offered to the cell.
template <class K>
SceneResult<typename K::Value> decode_component(const StoredComponent& c, const ValidationContext& ctx) {
  return decoded<K>(c, ctx);
}

// The stored form of a value for a write: validated, encoded, schema number of the kind, the kind's
// references, and the cell already holding a copy of the value.
template <class K>
SceneResult<StoredComponent> encode_component(const typename K::Value& value, const ValidationContext& ctx) {
  return build<K>(value, ctx);
}

// The entity's component of kind K in the snapshot: none when the entity carries none; EntityNotFound
// when the snapshot has no such entity.
template <class K>
SceneResult<std::optional<typename K::Value>> read_component(const SceneSnapshot& snapshot, const EntityId& id) {
  static_assert(!is_project_kind_v<K>, "project kinds are read with read_project_component");
  using V = typename K::Value;
  if (!detail::key_text_valid<K>()) return unexpected(SceneError::invalid("component key is invalid"));
  const StoredComponent* c = LURAFE_TRY(snapshot.state().entity_component(id, K::kKey));
  if (c == nullptr) return std::optional<V>();
  SceneResult<V> v = decode_component<K>(*c, snapshot.references());
  if (!v) return unexpected(std::move(v).error());
  return std::optional<V>(std::move(v).value());
}

// The project document's component of kind K: none when it carries none.
template <class K>
SceneResult<std::optional<typename K::Value>> read_project_component(const SceneSnapshot& snapshot) {
  static_assert(is_project_kind_v<K>, "entity kinds are read with read_component");
  using V = typename K::Value;
  if (!detail::key_text_valid<K>()) return unexpected(SceneError::invalid("component key is invalid"));
  const StoredComponent* c = snapshot.state().project_component(K::kKey);
  if (c == nullptr) return std::optional<V>();
  SceneResult<V> v = decode_component<K>(*c, snapshot.references());
  if (!v) return unexpected(std::move(v).error());
  return std::optional<V>(std::move(v).value());
}

}  // namespace lurafe::scene
