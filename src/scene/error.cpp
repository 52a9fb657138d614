/*
 * Implements SceneError's kind names, payload accessors and its three text forms. Each factory
 * pairs a kind with one payload alternative, and the accessors panic through get_or_panic when
 * asked for another. message, debug and cause must therefore call only the accessor that matches
 * kind_. Storage and Codec errors hand their message, cause and debug text to the wrapped error,
 * so they show through unchanged.
 */
#include "scene/error.h"

#include "base/utf8.h"
#include "base/variant.h"

namespace lurafe::scene {

using K = SceneError::Kind;

// Names follow the Kind enumerators one for one and are the prefixes debug() prints.
std::string_view SceneError::kind_name(Kind kind) noexcept {
  switch (kind) {
    case K::Storage: return "Storage";
    case K::Codec: return "Codec";
    case K::Invalid: return "Invalid";
    case K::EntityNotFound: return "EntityNotFound";
    case K::RelationNotFound: return "RelationNotFound";
    case K::MultipleParents: return "MultipleParents";
    case K::HierarchyCycle: return "HierarchyCycle";
    case K::NonEmptyEntity: return "NonEmptyEntity";
    case K::IncidentRelations: return "IncidentRelations";
    case K::Authorship: return "Authorship";
    case K::PatchConflict: return "PatchConflict";
    case K::UnsupportedComponent: return "UnsupportedComponent";
    case K::ReferenceMismatch: return "ReferenceMismatch";
  }
  // Reached only for a value outside the enumerators, for example one cast from a raw byte.
  return "Invalid";
}

const StorageError& SceneError::storage_error() const {
  return get_or_panic<StorageError>(payload_, "SceneError::storage_error() on another variant");
}
const RecordCodecError& SceneError::codec_error() const {
  return get_or_panic<RecordCodecError>(payload_, "SceneError::codec_error() on another variant");
}
const std::string& SceneError::text() const {
  return get_or_panic<std::string>(payload_, "SceneError::text() on another variant");
}
const EntityId& SceneError::entity() const {
  return get_or_panic<EntityId>(payload_, "SceneError::entity() on another variant");
}
const RelationId& SceneError::relation() const {
  return get_or_panic<RelationId>(payload_, "SceneError::relation() on another variant");
}
const SceneError::Unsupported& SceneError::unsupported() const {
  return get_or_panic<Unsupported>(payload_, "SceneError::unsupported() on another variant");
}

// For example, invalid("component key is invalid") reads "invalid project: component key is
// invalid"; the wrapped kinds add no prefix.
std::string SceneError::message() const {
  switch (kind_) {
    case K::Storage: return storage_error().message();
    case K::Codec: return codec_error().message();
    case K::Invalid: return "invalid project: " + text();
    case K::EntityNotFound: return fmt::format("entity {} is not part of the project hierarchy", entity());
    case K::RelationNotFound: return fmt::format("relation {} was not found", relation());
    case K::MultipleParents: return fmt::format("entity {} already has a parent", entity());
    case K::HierarchyCycle: return "hierarchy operation would create a cycle";
    case K::NonEmptyEntity: return fmt::format("entity {} has children", entity());
    case K::IncidentRelations: return fmt::format("entity {} has incident relations", entity());
    case K::Authorship: return "component authorship conflict: " + text();
    case K::PatchConflict: return "patch conflict: " + text();
    case K::UnsupportedComponent:
      return fmt::format("component {} has unsupported schema {}", unsupported().kind, unsupported().schema);
    case K::ReferenceMismatch:
      return "component reference envelope does not match its decoded value: " + text();
  }
  return {};
}

// Only the wrapped kinds can carry a cause; every variant of the scene's own has none.
std::optional<Error> SceneError::cause() const {
  if (kind_ == K::Storage) return storage_error().cause();
  if (kind_ == K::Codec) return codec_error().cause();
  return std::nullopt;
}

// The message becomes the head of the chain, and the wrapped error's cause, if any, is linked
// after it.
Error SceneError::to_error() const {
  if (auto c = cause()) return Error(message(), std::move(*c));
  return Error(message());
}

// Text payloads are quoted, id kinds show the id's own debug form, for example
// EntityNotFound(EntityId(...)), and HierarchyCycle prints its bare name.
std::string SceneError::debug() const {
  std::string name(kind_name(kind_));
  switch (kind_) {
    case K::Storage: return name + "(" + storage_error().debug() + ")";
    case K::Codec: return name + "(" + codec_error().debug() + ")";
    case K::Invalid:
    case K::Authorship:
    case K::PatchConflict:
    case K::ReferenceMismatch: return name + "(" + utf8::quoted(text()) + ")";
    case K::EntityNotFound:
    case K::MultipleParents:
    case K::NonEmptyEntity:
    case K::IncidentRelations: return name + "(" + entity().debug() + ")";
    case K::RelationNotFound: return name + "(" + relation().debug() + ")";
    case K::UnsupportedComponent:
      // The doubled braces are fmt escapes for literal braces.
      return fmt::format("{} {{ kind: {}, schema: {} }}", name, utf8::quoted(unsupported().kind),
                         unsupported().schema);
    case K::HierarchyCycle: return name;
  }
  return name;
}

}  // namespace lurafe::scene
