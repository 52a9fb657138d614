// The service-backed steps of the stages: detection, translation and the context's facts about pages
// over the installed service context. Reading, script placement and cleaning answer "the {stage}
// stage is not built yet" for now.
#pragma once

#include <memory>

#include "pipeline/stages/cloud_steps.h"

namespace lurafe::pipeline::stages::service {

class ServiceSteps;

std::shared_ptr<CloudStageSteps> make_service_steps();

}  // namespace lurafe::pipeline::stages::service
