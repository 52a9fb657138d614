// The service-backed steps of the stages over the installed service context: detection, reading,
// translation, script placement, cleaning with its retouch and lettering plan, and the context's facts
// about pages.
#pragma once

#include <memory>

#include "pipeline/stages/cloud_steps.h"

namespace lurafe::pipeline::stages::service {

class ServiceSteps;

std::shared_ptr<CloudStageSteps> make_service_steps();

}  // namespace lurafe::pipeline::stages::service
