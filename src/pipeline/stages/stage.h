// What every analysis stage shares: the producer stamp its writes carry, the end of its edit, the
// resources the stage table hands every stage (the cloud steps behind the service-backed work), and the
// small helpers of the stage bodies.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "pipeline/stage_runner.h"
#include "scene/state/edit.h"
#include "scene/stored/origin.h"

namespace lurafe::pipeline::stages {

class CloudStageSteps;

// The provider behind all four stages: every stage answers it as its name, and detection, OCR and
// inpainting stamp it as their metadata.
inline constexpr std::string_view kProviderName = "lurafe";

// The generation a stage's writes carry: a checked producer id, an owned metadata text, no confidence.
struct ProducerStamp {
  scene::Generation generation;

  // "invalid producer: {}" for a malformed producer id.
  static Result<ProducerStamp, Error> create(std::string_view producer, std::string_view metadata);
  // Producer "dev.lurafe.pipeline.ocr" (OCR, translation and the line commands that translate again).
  static Result<ProducerStamp, Error> ocr(std::string_view metadata);

  const scene::ProducerId& producer() const noexcept { return generation.producer; }
  friend bool operator==(const ProducerStamp&, const ProducerStamp&) = default;
};

// The stamp's metadata when both the stamp and its metadata are present.
std::optional<std::string> clone_nested_optional_string(const std::optional<ProducerStamp>& stamp);
std::optional<std::string> clone_nested_optional_string(const std::optional<scene::Generation>& stamp);

// Ends a stage's edit: checks every touched entity and builds the patch; a scene error becomes the
// stage's error with the scene's message.
Result<StageOutput, Error> finish_stage_edit(scene::SceneEdit edit);

// The resources the stage table's stages share for the life of the pipeline.
struct StageResources final : pipeline::StageResources {
  explicit StageResources(std::shared_ptr<CloudStageSteps> steps) : steps(std::move(steps)) {}
  // The service-backed steps (segmentation and layout, reading, translation, script placement, cleaning
  // and the context's facts about pages). Never null.
  std::shared_ptr<CloudStageSteps> steps;
};

// The stages' resources from what the runner hands them: "stage resources are missing" when the
// pipeline was built with other resources (a programming error reported as the stage's failure).
Result<const StageResources*, Error> stage_resources(const pipeline::StageResourcesPtr& resources);

// "page {} has no source image".
Error no_source_image(const EntityId& page);

// Scene results as stage results: the scene error's text, optionally under a context message.
template <class T>
Result<T, Error> scene_step(scene::SceneResult<T> r) {
  if (!r) return unexpected(r.error().to_error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(r).value();
  }
}
template <class T>
Result<T, Error> scene_step(scene::SceneResult<T> r, std::string_view context) {
  if (!r) return unexpected(r.error().to_error().context(std::string(context)));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(r).value();
  }
}

}  // namespace lurafe::pipeline::stages
