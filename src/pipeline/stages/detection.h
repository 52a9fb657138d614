// The detection stage: the page's bubbles, texts and panels from the cloud text detection, written
// into the scene in place of what an earlier detection made in the same scope, with the segmentation
// mark and the page's text mask.
#pragma once

#include "base/error.h"
#include "base/result.h"
#include "pipeline/stage_runner.h"
#include "pipeline/stages/cloud_steps.h"
#include "pipeline/stages/stage.h"
#include "runtime/task.h"
#include "scene/state/edit.h"

namespace lurafe::pipeline::stages {

inline constexpr std::string_view kDetectionTarget = "lurafe_pipeline::stages::detection";
inline constexpr std::string_view kTextMaskRole = "text-mask";
inline constexpr std::string_view kBubbleMaskRole = "bubble-mask";

namespace detection {

Result<bool, Error> is_done(const StageContext& context);

// Removes, in scope, the regions this stamp's producer made, the texts recognized from them and the
// layers presenting those texts. Texts and layers the producer does not own (the reader's, say) stay,
// and so does a text that such a layer still presents.
Result<void, Error> replace_previous_regions(const StageContext& context, scene::SceneEdit& edit,
                                             const ProducerStamp& stamp);

}  // namespace detection

runtime::Task<Result<StageOutput, Error>> run_detection_stage(const StageResources& resources, StageContext context);

}  // namespace lurafe::pipeline::stages
