// PipelineError: why a run, or one stage of it, failed, with the stage and the step it failed in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "wire/records/pipeline.h"

namespace lurafe::pipeline {

using wire::Stage;

// Where an error arose. The scheduler's own failure at the end of a run counts as Rebase too.
enum class Phase : std::uint8_t { Planning = 0, Stage = 1, Commit = 2, Rebase = 3 };

struct PipelineError {
  Error error;
  std::optional<Stage> stage;
  Phase phase = Phase::Planning;

  // "pipeline ocr failed: <outer message>", "pipeline failed: <outer message>".
  std::string display() const;
  // The same with every cause after the message: "pipeline ocr failed: lurafe failed: <cause>: ...".
  std::string display_alternate() const;
};

// The error of a stage implementation named `name`: "<name> failed" around `error`.
PipelineError make_failed_error(Stage stage, std::string_view name, Error error, Phase phase);

}  // namespace lurafe::pipeline
