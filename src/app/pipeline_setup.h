// The processing pipeline the start-up task registers: its stage resources (the service-backed steps
// over the installed service context) and the table of its four stages. Test builds can replace the
// table from the environment (LURAFE_TEST_STAGES, see the source).
#pragma once

#include <memory>

#include "app/startup.h"
#include "base/error.h"
#include "base/result.h"
#include "pipeline/stage_runner.h"

namespace lurafe::pipeline {
class Pipeline;
}

namespace lurafe::app {

// The one place the stage table is chosen.
std::shared_ptr<pipeline::Pipeline> make_pipeline(StartupContext& ctx);

// The start-up step: makes the pipeline and registers it, so jobs can start.
runtime::Task<Result<void, Error>> register_pipeline(StartupContext& ctx);

}  // namespace lurafe::app
