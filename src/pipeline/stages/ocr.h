// The reading stage: the lines detection left without text, on the text regions of the run's scope, are
// read by the service and written back as the lines' source texts and roles, with the writing direction
// of every region that was sent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "pipeline/stages/cloud_steps.h"
#include "pipeline/stages/stage.h"
#include "scene/state/edit.h"

namespace lurafe::pipeline::stages {

inline constexpr std::string_view kOcrTarget = "lurafe_pipeline::stages::ocr";

// The text regions of the page in the context's scope (subtree order), and for each the lines recognized
// from it (relation order) that have no source text yet: one crop per pair.
Result<std::vector<TextCrop>, Error> crop_text_regions(const StageContext& context);

// The first crop whose outline misses a `width` × `height` image: "text region {} is outside its source
// image" with "geometry is empty" or "geometry does not overlap the image" as its cause.
Result<void, Error> check_crops(std::span<const TextCrop> crops, std::uint32_t width, std::uint32_t height);

// The unclamped box of each crop's outline, in crop order.
std::vector<CropBox> crop_boxes(std::span<const TextCrop> crops);

// Vertical when the box of the points is at least 1.15 times as high as it is wide, else horizontal.
scene::TextDirection text_direction(std::span<const scene::Point> points);

// Pairs entry i with the line of box i: a text becomes the line's source text, a kind made of ASCII
// letters, digits, '-' and '_' its role "dev.lurafe.text.<kind>" unless another producer set the role.
Result<void, Error> write_read_results(scene::SceneEdit& edit, const scene::SceneSnapshot& snapshot,
                                       std::span<const CropBox> boxes, std::span<const std::optional<ReadEntry>> entries,
                                       const ProducerStamp& stamp);

// Everything after the reading: the observations, the read results and the regions' OCR records, in
// one edit stamped with `stamp`.
Result<StageOutput, Error> ocr_output(const scene::SceneSnapshot& snapshot, const EntityId& page,
                                      std::span<const TextCrop> crops, std::span<const CropBox> boxes,
                                      std::span<const std::optional<ReadEntry>> entries,
                                      const ProducerStamp& stamp);

}  // namespace lurafe::pipeline::stages
