// The typed operations of each component kind by name: read_K and decode_K for every kind, and
// guard_K, write_K, remove_K and observe_K where the kind offers them. K is the key's name after
// "dev.lurafe." with dots and hyphens written as underscores (`write_page_check_order`). Each is the
// generic operation of component_access.h / component_write.h for that kind.
#pragma once

#include <optional>

#include "scene/components/component_access.h"
#include "scene/components/component_write.h"

namespace lurafe::scene {

// Expands to read_name, which reads the entity's component as an optional value, and decode_name,
// which decodes a stored component given a validation context. Every entity kind listed below gets
// these two. Kinds listed only with READ, such as text_content, whose rule is Scene, get no write
// wrapper; write_component would refuse a Scene-rule kind at compile time in any case.
#define LURAFE_COMPONENT_READ(name, Kind)                                                                 \
  inline SceneResult<std::optional<kinds::Kind::Value>> read_##name(const SceneSnapshot& snapshot,       \
                                                                    const EntityId& entity) {            \
    return read_component<kinds::Kind>(snapshot, entity);                                                 \
  }                                                                                                       \
  inline SceneResult<kinds::Kind::Value> decode_##name(const StoredComponent& c,                         \
                                                       const ValidationContext& ctx) {                   \
    return decode_component<kinds::Kind>(c, ctx);                                                         \
  }

// Expands to guard_name and write_name. guard_name takes a ComponentOwner rather than an entity,
// so a caller can run the decode, observation and ownership check without writing. The pipeline
// namespace below re-exports several of these guards. write_name first refuses an entity that the
// working state lacks, then guards, stores and touches it.
#define LURAFE_COMPONENT_WRITE(name, Kind)                                                                \
  inline SceneResult<void> guard_##name(SceneEdit& edit, const ComponentOwner& owner) {                 \
    return guard_component<kinds::Kind>(edit, owner);                                                     \
  }                                                                                                       \
  inline SceneResult<void> write_##name(SceneEdit& edit, const EntityId& entity,                        \
                                        const kinds::Kind::Value& value) {                               \
    return write_component<kinds::Kind>(edit, entity, value);                                             \
  }

// Expands to remove_name. It runs the same guard as a write and then clears the component. If
// nothing is present, the guard returns early and the clear is still recorded as a put of nullopt.
#define LURAFE_COMPONENT_REMOVE(name, Kind)                                                               \
  inline SceneResult<void> remove_##name(SceneEdit& edit, const EntityId& entity) {                     \
    return remove_component<kinds::Kind>(edit, entity);                                                   \
  }

// Expands to observe_name. It records the base snapshot's component so that the patch conflicts if
// that component changes, without decoding or changing it. This needs a valid key but not an
// entity in the working state.
#define LURAFE_COMPONENT_OBSERVE(name, Kind)                                                              \
  inline SceneResult<void> observe_##name(SceneEdit& edit, const EntityId& entity) {                    \
    return observe_component<kinds::Kind>(edit, entity);                                                  \
  }

// For project-document kinds, takes no entity. The guard is bound to ComponentOwner::project().
// There are no remove or observe wrappers, because remove_component rejects project kinds at
// compile time. The write goes through write_project_component, which neither checks an entity nor
// touches one.
#define LURAFE_PROJECT_COMPONENT(name, Kind)                                                              \
  inline SceneResult<std::optional<kinds::Kind::Value>> read_##name(const SceneSnapshot& snapshot) {    \
    return read_project_component<kinds::Kind>(snapshot);                                                 \
  }                                                                                                       \
  inline SceneResult<kinds::Kind::Value> decode_##name(const StoredComponent& c,                         \
                                                       const ValidationContext& ctx) {                   \
    return decode_component<kinds::Kind>(c, ctx);                                                         \
  }                                                                                                       \
  inline SceneResult<void> guard_##name(SceneEdit& edit) {                                               \
    return guard_component<kinds::Kind>(edit, ComponentOwner::project());                                 \
  }                                                                                                       \
  inline SceneResult<void> write_##name(SceneEdit& edit, const kinds::Kind::Value& value) {              \
    return write_project_component<kinds::Kind>(edit, value);                                             \
  }

// Project settings: read and written on the project document.
LURAFE_PROJECT_COMPONENT(project, Project)
LURAFE_PROJECT_COMPONENT(project_model, ProjectModel)
LURAFE_PROJECT_COMPONENT(project_context, ProjectContext)
LURAFE_PROJECT_COMPONENT(project_translation_order, TranslationOrder)
LURAFE_PROJECT_COMPONENT(project_reading_direction, ReadingDirection)
LURAFE_PROJECT_COMPONENT(project_notes, TranslatorNotes)
LURAFE_PROJECT_COMPONENT(project_webtoon, Webtoon)

// Pages and their marks.
LURAFE_COMPONENT_READ(page, Page)
LURAFE_COMPONENT_READ(page_over, OverAllowance)
LURAFE_COMPONENT_WRITE(page_over, OverAllowance)
LURAFE_COMPONENT_REMOVE(page_over, OverAllowance)
LURAFE_COMPONENT_OBSERVE(page_over, OverAllowance)
LURAFE_COMPONENT_READ(page_blocked, ContentBlocked)
LURAFE_COMPONENT_WRITE(page_blocked, ContentBlocked)
LURAFE_COMPONENT_REMOVE(page_blocked, ContentBlocked)
LURAFE_COMPONENT_READ(page_not_placed, NotPlaced)
LURAFE_COMPONENT_WRITE(page_not_placed, NotPlaced)
LURAFE_COMPONENT_REMOVE(page_not_placed, NotPlaced)
LURAFE_COMPONENT_READ(page_segmented, Segmented)
LURAFE_COMPONENT_WRITE(page_segmented, Segmented)
LURAFE_COMPONENT_REMOVE(page_segmented, Segmented)
LURAFE_COMPONENT_READ(page_check_order, CheckOrder)
LURAFE_COMPONENT_WRITE(page_check_order, CheckOrder)
LURAFE_COMPONENT_REMOVE(page_check_order, CheckOrder)
LURAFE_COMPONENT_READ(page_from_script, FromScript)
LURAFE_COMPONENT_WRITE(page_from_script, FromScript)

// Layers, visibility and the scene's own bookkeeping.
LURAFE_COMPONENT_READ(layer_raster, RasterLayer)
LURAFE_COMPONENT_WRITE(layer_raster, RasterLayer)
LURAFE_COMPONENT_OBSERVE(layer_raster, RasterLayer)
LURAFE_COMPONENT_READ(visibility, Visibility)
LURAFE_COMPONENT_WRITE(visibility, Visibility)
LURAFE_COMPONENT_READ(entity_origin, EntityOrigin)
LURAFE_COMPONENT_READ(group, Group)
LURAFE_COMPONENT_READ(assets, Assets)

// Text.
LURAFE_COMPONENT_READ(text_source, TextSource)
LURAFE_COMPONENT_WRITE(text_source, TextSource)
LURAFE_COMPONENT_READ(text_translation, TextTranslation)
LURAFE_COMPONENT_WRITE(text_translation, TextTranslation)
LURAFE_COMPONENT_REMOVE(text_translation, TextTranslation)
LURAFE_COMPONENT_OBSERVE(text_translation, TextTranslation)
LURAFE_COMPONENT_READ(text_role, TextRole)
LURAFE_COMPONENT_WRITE(text_role, TextRole)
LURAFE_COMPONENT_READ(text_content, TextContent)
LURAFE_COMPONENT_READ(text_group, TextGroup)
LURAFE_COMPONENT_READ(text_typography, Typography)
LURAFE_COMPONENT_WRITE(text_typography, Typography)
LURAFE_COMPONENT_OBSERVE(text_typography, Typography)
LURAFE_COMPONENT_READ(layer_text, TextLayout)
LURAFE_COMPONENT_WRITE(layer_text, TextLayout)

// Geometry and analysis.
LURAFE_COMPONENT_READ(geometry, Geometry)
LURAFE_COMPONENT_WRITE(geometry, Geometry)
LURAFE_COMPONENT_OBSERVE(geometry, Geometry)
LURAFE_COMPONENT_READ(analysis_region, Region)
LURAFE_COMPONENT_WRITE(analysis_region, Region)
LURAFE_COMPONENT_READ(analysis_ocr, OcrAnalysis)
LURAFE_COMPONENT_WRITE(analysis_ocr, OcrAnalysis)
LURAFE_COMPONENT_READ(analysis_detection, DetectionAnalysis)
LURAFE_COMPONENT_WRITE(analysis_detection, DetectionAnalysis)
LURAFE_COMPONENT_READ(line_to_retouch, ToRetouch)
LURAFE_COMPONENT_WRITE(line_to_retouch, ToRetouch)
LURAFE_COMPONENT_REMOVE(line_to_retouch, ToRetouch)
LURAFE_COMPONENT_OBSERVE(line_to_retouch, ToRetouch)

#undef LURAFE_COMPONENT_READ
#undef LURAFE_COMPONENT_WRITE
#undef LURAFE_COMPONENT_REMOVE
#undef LURAFE_COMPONENT_OBSERVE
#undef LURAFE_PROJECT_COMPONENT

// The members the pipeline's stages call, under the names they use.
namespace pipeline {
using scene::guard_line_to_retouch;
using scene::guard_page_check_order;
using scene::guard_page_not_placed;
using scene::guard_text_translation;
using scene::observe_geometry;
using scene::observe_layer_raster;
using scene::observe_line_to_retouch;
using scene::observe_text_translation;
using scene::observe_text_typography;
using scene::parse_language_tag;
using scene::remove_line_to_retouch;
using scene::remove_page_check_order;
using scene::remove_page_not_placed;
using scene::remove_text_translation;
using scene::replace_text_translation;
using scene::take_over_text_translation;
using scene::write_analysis_detection;
using scene::write_analysis_ocr;
using scene::write_analysis_region;
using scene::write_geometry;
using scene::write_layer_raster;
using scene::write_line_to_retouch;
using scene::write_page_check_order;
using scene::write_page_from_script;
using scene::write_page_not_placed;
using scene::write_page_segmented;
using scene::write_text_translation;
using scene::write_text_typography;
using scene::write_visibility;
}  // namespace pipeline

}  // namespace lurafe::scene
