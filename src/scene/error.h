// SceneError: the error of the scene model and the scene state. Storage and codec failures are wrapped
// transparently: their message and cause chain are shown unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "base/error.h"
#include "record/codec_error.h"
#include "record/ids.h"
#include "storage/storage_error.h"

namespace lurafe::scene {

using record::BlobId;
using record::DocumentId;
using record::EntityId;
using record::RecordCodecError;
using record::RelationId;
using record::Revision;
using storage::StorageError;

class SceneError {
 public:
  // Declaration order is the variant order.
  enum class Kind : std::uint8_t {
    Storage,
    Codec,
    Invalid,
    EntityNotFound,
    RelationNotFound,
    MultipleParents,
    HierarchyCycle,
    NonEmptyEntity,
    IncidentRelations,
    Authorship,
    PatchConflict,
    UnsupportedComponent,
    ReferenceMismatch,
  };

  struct Unsupported {
    std::string kind;  // the component key text
    std::uint32_t schema = 0;
    friend bool operator==(const Unsupported&, const Unsupported&) = default;
  };

  // Invalid with an empty text; only for containers that need a default.
  SceneError() : kind_(Kind::Invalid), payload_(std::string()) {}
  // Propagating a lower error wraps it with nothing added.
  SceneError(StorageError e) : kind_(Kind::Storage), payload_(std::move(e)) {}     // NOLINT(implicit)
  SceneError(RecordCodecError e) : kind_(Kind::Codec), payload_(std::move(e)) {}  // NOLINT(implicit)

  static SceneError storage(StorageError e) { return SceneError(std::move(e)); }
  static SceneError codec(RecordCodecError e) { return SceneError(std::move(e)); }
  static SceneError invalid(std::string text) { return {Kind::Invalid, std::move(text)}; }
  static SceneError entity_not_found(EntityId id) { return {Kind::EntityNotFound, id}; }
  static SceneError relation_not_found(RelationId id) { return {Kind::RelationNotFound, id}; }
  static SceneError multiple_parents(EntityId id) { return {Kind::MultipleParents, id}; }
  static SceneError hierarchy_cycle() { return {Kind::HierarchyCycle, std::monostate{}}; }
  static SceneError non_empty_entity(EntityId id) { return {Kind::NonEmptyEntity, id}; }
  static SceneError incident_relations(EntityId id) { return {Kind::IncidentRelations, id}; }
  static SceneError authorship(std::string text) { return {Kind::Authorship, std::move(text)}; }
  static SceneError patch_conflict(std::string text) { return {Kind::PatchConflict, std::move(text)}; }
  static SceneError unsupported_component(std::string key, std::uint32_t schema) {
    return {Kind::UnsupportedComponent, Unsupported{std::move(key), schema}};
  }
  static SceneError reference_mismatch(std::string text) { return {Kind::ReferenceMismatch, std::move(text)}; }

  Kind kind() const noexcept { return kind_; }
  static std::string_view kind_name(Kind kind) noexcept;

  // Payload accessors; each panics on the wrong variant.
  const StorageError& storage_error() const;
  const RecordCodecError& codec_error() const;
  const std::string& text() const;  // Invalid, Authorship, PatchConflict, ReferenceMismatch
  const EntityId& entity() const;   // EntityNotFound, MultipleParents, NonEmptyEntity, IncidentRelations
  const RelationId& relation() const;
  const Unsupported& unsupported() const;

  // The display form: "invalid project: {}", "entity {} is not part of the project hierarchy", ...
  std::string message() const;
  // The next link of the chain: the wrapped error's own cause for Storage and Codec, else none.
  std::optional<Error> cause() const;
  Error to_error() const;
  // The diagnostic form: "EntityNotFound(EntityId(...))", "UnsupportedComponent { kind: \"k\", schema: 3 }".
  std::string debug() const;

 private:
  using Payload = std::variant<std::monostate, StorageError, RecordCodecError, std::string, EntityId,
                               RelationId, Unsupported>;
  SceneError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

template <class T>
using SceneResult = Result<T, SceneError>;

}  // namespace lurafe::scene

template <>
struct fmt::formatter<lurafe::scene::SceneError> : fmt::formatter<std::string_view> {
  auto format(const lurafe::scene::SceneError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
