/*
 * Implements the shared stage helpers: building producer stamps from a checked producer id,
 * turning scene errors into stage errors when an edit ends, and recovering the stages' own
 * resources from the runner's base pointer.
 */
#include "pipeline/stages/stage.h"

#include <fmt/format.h>

namespace lurafe::pipeline::stages {

Result<ProducerStamp, Error> ProducerStamp::create(std::string_view producer, std::string_view metadata) {
  auto id = scene::ProducerId::parse(producer);
  // The producer text is parsed first, so a malformed id returns the parse error's stage form and
  // no stamp is built.
  if (!id) return unexpected(id.error().to_error());
  // Confidence is left empty, and the metadata view is copied into an owned string, even when it
  // is empty.
  return ProducerStamp{scene::Generation{std::move(id).value(), std::string(metadata), std::nullopt}};
}

Result<ProducerStamp, Error> ProducerStamp::ocr(std::string_view metadata) {
  return create(scene::producers::kOcr, metadata);
}

std::optional<std::string> clone_nested_optional_string(const std::optional<ProducerStamp>& stamp) {
  if (!stamp) return std::nullopt;
  return stamp->generation.metadata;
}

std::optional<std::string> clone_nested_optional_string(const std::optional<scene::Generation>& stamp) {
  if (!stamp) return std::nullopt;
  return stamp->metadata;
}

Result<StageOutput, Error> finish_stage_edit(scene::SceneEdit edit) {
  auto patch = scene::SceneEdit::finish(std::move(edit));
  if (!patch) return unexpected(patch.error().to_error());
  return StageOutput{std::move(patch).value()};
}

Result<const StageResources*, Error> stage_resources(const pipeline::StageResourcesPtr& resources) {
  // dynamic_cast gives null both for a null pointer and for resources of another type, so those
  // cases and a null steps pointer all end in the same error.
  const auto* own = dynamic_cast<const StageResources*>(resources.get());
  if (own == nullptr || !own->steps) return unexpected(Error("stage resources are missing"));
  return own;
}

Error no_source_image(const EntityId& page) {
  return Error(fmt::format("page {} has no source image", page.to_string()));
}

}  // namespace lurafe::pipeline::stages
