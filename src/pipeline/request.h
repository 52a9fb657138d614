// A processing request: the scope to work on and the operation whose stages run there (the wire records
// of `process`), the one rule that turns an operation into its ordered stage list, and the options a
// job hands its run beside them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "record/ids.h"
#include "wire/records/pipeline.h"

namespace lurafe::pipeline {

using record::EntityId;
using wire::Bounds;
using wire::Operation;
using wire::Scope;
using wire::Stage;

inline constexpr std::size_t kStageCount = 4;
inline constexpr std::array<Stage, kStageCount> kPipelineOrder = {Stage::Detection, Stage::Ocr, Stage::Translation,
                                                                  Stage::Inpainting};

inline constexpr std::string_view kNoStageSelected = "at least one pipeline stage must be selected";

// "detection", "ocr", "translation", "inpainting": the form every message prints.
inline std::string_view stage_text(Stage stage) noexcept { return wire::stage_name(stage); }
inline std::size_t stage_index(Stage stage) noexcept { return static_cast<std::size_t>(stage); }

// The stages a job on the operation runs, in pipeline order, each once; never empty.
Result<std::vector<Stage>, Error> operation_stages(const Operation& operation);

// The page a retouch names, the blocks on it to redraw and the slot for the job's block-progress
// callback (done, total).
struct RetouchOrder {
  EntityId page;
  std::vector<EntityId> blocks;
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// What placing a script's lines needs; made by the script import.
struct ScriptPlacement;

// The options of the run request that the stages read.
struct StageSettings {
  std::optional<std::string> model;
  std::shared_ptr<const ScriptPlacement> script;
  // Asks the translation service to carry on from an interrupted translation of the page.
  bool resume = false;
};

}  // namespace lurafe::pipeline
