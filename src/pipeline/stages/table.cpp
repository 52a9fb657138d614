/*
 * Builds the shared stage table by placing each stage's object at its stage_index slot, and wraps
 * cloud steps into the stages' resources, using the unbuilt steps when none are given.
 */
#include "pipeline/stages/table.h"

#include "pipeline/stages/stage.h"

namespace lurafe::pipeline::stages {

std::shared_ptr<const StageTable> make_stage_table() {
  auto table = std::make_shared<StageTable>();
  (*table)[stage_index(Stage::Detection)] = detection_stage();
  (*table)[stage_index(Stage::Ocr)] = ocr_stage();
  (*table)[stage_index(Stage::Translation)] = translation_stage();
  (*table)[stage_index(Stage::Inpainting)] = inpainting_stage();
  return table;
}

StageResourcesPtr make_stage_resources(std::shared_ptr<CloudStageSteps> steps) {
  if (!steps) steps = make_unbuilt_cloud_steps();
  return std::make_shared<StageResources>(std::move(steps));
}

}  // namespace lurafe::pipeline::stages
