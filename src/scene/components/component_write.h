// Typed writes of components in an edit, with the ownership rules between the reader's edits and the
// pipeline's (generated) edits.
//
// Every change first runs the kind's guard: it decodes what the owner holds now, records what the
// edit's base snapshot held (so a later change there makes the patch conflict), and refuses a pipeline
// edit the component is not its to change. A write then stamps the value (managed kinds) or checks the
// edit may add it (unmanaged kinds), validates and encodes it, stores it and marks the entity touched.
// Storing a value equal to the present one records no operation.
//
// Take-over and replace are two modes of a pipeline edit's translation write, each raised for one write
// only: take-over keeps the value's own generation and ignores which producer owns the present value;
// replace overrides the owner check altogether and stamps as usual.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "scene/components/component_access.h"
#include "scene/state/edit.h"
#include "scene/stored/records.h"

namespace lurafe::scene {

namespace detail {
template <class K>
void static_assert_writable() {
  static_assert(component_rule_v<K> != ComponentRule::Scene,
                "this kind is written only by the scene's own edit operations");
}
}  // namespace detail

// Everything a change of the owner's component must pass: decode of the present value, the
// observation, then the ownership rule.
template <class K>
SceneResult<void> guard_component(SceneEdit& edit, const ComponentOwner& owner) {
  using V = typename K::Value;
  const ComponentKey key = LURAFE_TRY(component_key<K>());
  const StoredComponent* current = LURAFE_TRY(edit.component(owner, key.view()));
  std::optional<V> present;
  if (current != nullptr) present = LURAFE_TRY(decode_component<K>(*current, edit.references()));
  LURAFE_TRY(edit.observe_component(owner, key));
  if (!present) return {};
  if constexpr (is_managed_kind_v<K>) {
    return edit.check_component_authority(component_stamp<K>(*present));
  } else {
    // Unmanaged values are the reader's; no mode lets a pipeline edit replace or remove one.
    if (edit.is_pipeline())
      return unexpected(SceneError::authorship(fmt::format("pipeline cannot remove unmanaged component {}", K::kKey)));
    return {};
  }
}

namespace detail {
// The stamp of a managed value, or the permission of an unmanaged write.
template <class K>
SceneResult<void> stamp_or_permit(const SceneEdit& edit, typename K::Value& value) {
  if constexpr (is_managed_kind_v<K>) {
    // A take-over write keeps the generation the value came with.
    if (edit.is_pipeline() && edit.take_over()) return {};
    if (restamp_component<K>(value, edit.own_origin())) return {};
    if (edit.is_pipeline())
      return unexpected(SceneError::authorship(fmt::format("pipeline cannot write unmanaged component {}", K::kKey)));
    return unexpected(
        SceneError::authorship(fmt::format("component {} reports ownership but cannot be stamped", K::kKey)));
  } else {
    if (edit.is_pipeline() && !edit.take_over())
      return unexpected(SceneError::authorship(fmt::format("pipeline cannot write unmanaged component {}", K::kKey)));
    return {};
  }
}

template <class K>
SceneResult<void> store(SceneEdit& edit, const ComponentOwner& owner, const typename K::Value& value) {
  using V = typename K::Value;
  const ComponentKey key = LURAFE_TRY(component_key<K>());
  V stamped = value;
  LURAFE_TRY(stamp_or_permit<K>(edit, stamped));
  StoredComponent built = LURAFE_TRY(encode_component<K>(stamped, edit.references()));
  return edit.put_component(owner, key, std::move(built));
}
}  // namespace detail

// Sets the entity's component of kind K to (a stamped copy of) the value.
template <class K>
SceneResult<void> write_component(SceneEdit& edit, const EntityId& entity, const typename K::Value& value) {
  static_assert(!is_project_kind_v<K>, "project kinds are written with write_project_component");
  detail::static_assert_writable<K>();
  if (!edit.working().contains_entity(entity)) return unexpected(SceneError::entity_not_found(entity));
  const ComponentOwner owner = ComponentOwner::of(entity);
  LURAFE_TRY(guard_component<K>(edit, owner));
  LURAFE_TRY(detail::store<K>(edit, owner, value));
  edit.touch(entity);
  return {};
}

// Sets the project document's component of kind K (the document always exists; nothing is touched).
template <class K>
SceneResult<void> write_project_component(SceneEdit& edit, const typename K::Value& value) {
  static_assert(is_project_kind_v<K>, "entity kinds are written with write_component");
  detail::static_assert_writable<K>();
  const ComponentOwner owner = ComponentOwner::project();
  LURAFE_TRY(guard_component<K>(edit, owner));
  return detail::store<K>(edit, owner, value);
}

// Removes the entity's component of kind K; removing an absent component succeeds.
template <class K>
SceneResult<void> remove_component(SceneEdit& edit, const EntityId& entity) {
  static_assert(!is_project_kind_v<K>, "project components are not removed");
  detail::static_assert_writable<K>();
  const ComponentOwner owner = ComponentOwner::of(entity);
  LURAFE_TRY(guard_component<K>(edit, owner));
  const ComponentKey key = LURAFE_TRY(component_key<K>());
  LURAFE_TRY(edit.put_component(owner, key, std::nullopt));
  edit.touch(entity);
  return {};
}

// Records the component as the base snapshot holds it, without reading or changing it, so the patch
// conflicts when it changed meanwhile. An entity the base lacks records nothing.
template <class K>
SceneResult<void> observe_component(SceneEdit& edit, const EntityId& entity) {
  const ComponentKey key = LURAFE_TRY(component_key<K>());
  return edit.observe_component(ComponentOwner::of(entity), key);
}

// A pipeline edit rewrites a translation another stage generated, keeping that value's generation.
SceneResult<void> take_over_text_translation(SceneEdit& edit, const EntityId& entity, const TextRecord& value);
// A pipeline edit replaces whatever translation is there, the reader's included, stamping it as its own.
SceneResult<void> replace_text_translation(SceneEdit& edit, const EntityId& entity, const TextRecord& value);

// A language tag from text: 2 to 63 bytes of "-"-separated ASCII letter and digit parts, kept as
// written; else Invalid "invalid language tag: {}".
SceneResult<LanguageTag> parse_language_tag(std::string_view text);

}  // namespace lurafe::scene
