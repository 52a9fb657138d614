/*
 * Turns an operation into the ordered list of stages a job runs, walking the fixed pipeline order
 * so that the result is ordered and free of duplicates, whatever the request lists.
 */
#include "pipeline/request.h"

#include <algorithm>
#include <variant>


namespace lurafe::pipeline {

Result<std::vector<Stage>, Error> operation_stages(const Operation& operation) {
  std::vector<Stage> out;
  if (const auto* through = std::get_if<wire::OperationThrough>(&operation)) {
    // Cleaning needs the regions only, not their reading or translation.
    if (through->stage == Stage::Inpainting) return std::vector<Stage>{Stage::Detection, Stage::Inpainting};
    for (Stage s : kPipelineOrder) {
      out.push_back(s);
      if (s == through->stage) break;
    }
    return out;
  }
  if (const auto* only = std::get_if<wire::OperationOnly>(&operation)) return std::vector<Stage>{only->stage};
  if (const auto* listed = std::get_if<wire::OperationStages>(&operation)) {
    for (Stage s : kPipelineOrder)
      if (std::find(listed->stages.begin(), listed->stages.end(), s) != listed->stages.end()) out.push_back(s);
    // An explicit list that names no known stage is refused instead of running nothing.
    if (out.empty()) return unexpected(Error(std::string(kNoStageSelected)));
    return out;
  }
  // Any other operation, such as full, runs all four stages.
  return std::vector<Stage>(kPipelineOrder.begin(), kPipelineOrder.end());
}

}  // namespace lurafe::pipeline
