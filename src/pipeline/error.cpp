/*
 * Formats pipeline errors: both displays share a prefix naming the stage by its wire name, if any,
 * and differ only in whether the error's causes follow.
 */
#include "pipeline/error.h"

#include <fmt/format.h>

namespace lurafe::pipeline {

namespace {
std::string prefix(const std::optional<Stage>& stage) {
  if (stage) return fmt::format("pipeline {} failed: ", wire::stage_name(*stage));
  return "pipeline failed: ";
}
}  // namespace

std::string PipelineError::display() const { return prefix(stage) + error.message(); }

std::string PipelineError::display_alternate() const { return prefix(stage) + error.to_string(); }

// The name wraps the error as its outer context.
PipelineError make_failed_error(Stage stage, std::string_view name, Error error, Phase phase) {
  return PipelineError{std::move(error).context(fmt::format("{} failed", name)), stage, phase};
}

}  // namespace lurafe::pipeline
