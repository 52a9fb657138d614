// The translation stage: a page waiting for the reader's script gets the script's lines placed on it;
// any other page sends its lines with a source text to the service and writes each translation onto the
// line's text layer for the run's language (a layer is made where the line has none).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "pipeline/stages/cloud_steps.h"
#include "pipeline/stages/stage.h"
#include "scene/state/edit.h"

namespace lurafe::pipeline::stages {

inline constexpr std::string_view kTranslationTarget = "lurafe_pipeline::stages::translation";

// Whether the line is in the context's scope: itself, or else the region it was recognized from.
Result<bool, Error> line_in_scope(const StageContext& context, const EntityId& line);

// The page's lines in scope with a source text that is not blank, in subtree order, each with its
// source trimmed and the text layer that presents it in the page's group for `language`, if any.
Result<std::vector<SourceLine>, Error> lines_to_translate(const scene::SceneSnapshot& snapshot, const EntityId& page,
                                                          std::string_view language, const StageContext& context);

// Writes translation i onto line i's layer (made when the line has none) in replace mode; absent
// translations and lines beyond the results are left alone.
Result<void, Error> write_translations(scene::SceneEdit& edit, const scene::SceneSnapshot& snapshot,
                                       const EntityId& page, std::string_view language,
                                       std::span<const SourceLine> lines,
                                       std::span<const std::optional<std::string>> translations,
                                       const ProducerStamp& stamp);

}  // namespace lurafe::pipeline::stages
