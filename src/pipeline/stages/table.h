// The stage table: the four stateless stage objects in pipeline order (detection, OCR, translation,
// inpainting), each named "lurafe", and the resources they share.
#pragma once

#include <memory>

#include "pipeline/stage_runner.h"
#include "pipeline/stages/cloud_steps.h"

namespace lurafe::pipeline::stages {

std::shared_ptr<const StageTable> make_stage_table();
// The resources the table's stages expect; `steps` null installs the unbuilt steps.
StageResourcesPtr make_stage_resources(std::shared_ptr<CloudStageSteps> steps);

// The stage objects, one per stage (shared: each exists once).
std::shared_ptr<const StageRunner> detection_stage();
std::shared_ptr<const StageRunner> ocr_stage();
std::shared_ptr<const StageRunner> translation_stage();
std::shared_ptr<const StageRunner> inpainting_stage();

}  // namespace lurafe::pipeline::stages
