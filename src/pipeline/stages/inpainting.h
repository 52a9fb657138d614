// The cleaning stage: the page's lettering is cleaned off locally (or from a retouched copy the service
// drew), the lettering boxes of its lines are placed, the blocks left for a retouch are marked, and the
// changed pixels become the page's cleanup layer: transparent wherever the cleaning left the page alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "page/raster.h"
#include "pipeline/stages/cloud_steps.h"
#include "pipeline/stages/stage.h"
#include "scene/state/edit.h"

namespace lurafe::pipeline::stages {

inline constexpr std::string_view kInpaintingTarget = "lurafe_pipeline::stages::inpainting";

// The page asset roles merged into the text mask, in merge order ("coo-mask" is read when a page has it;
// nothing here writes it).
inline constexpr std::array<std::string_view, 2> kMaskRoles = {"text-mask", "coo-mask"};

// Whether one of the page's children is a cleanup layer the reader owns.
Result<bool, Error> has_reader_cleanup_layer(const scene::SceneSnapshot& snapshot, const EntityId& page);
// The first child that is a cleanup layer, whoever owns it; children whose layer cannot be read are
// passed over.
std::optional<EntityId> find_cleanup_layer(const scene::SceneSnapshot& snapshot, const EntityId& page);

// Merges a mask asset into `mask` (the larger value wins); "{role} dimensions do not match page {page}"
// when its size differs.
Result<void, Error> merge_mask(page::Gray8& mask, const page::DecodedImage& asset, std::string_view role,
                               const EntityId& page);
// Clears every pixel whose unit square does not reach into the bounds.
void clip_mask(page::Gray8& mask, const Bounds& bounds);
bool mask_is_empty(const page::Gray8& mask);

// The cleanup layer's pixels: the cleaned colour, opaque, where the cleaning mask is 127 or more;
// transparent elsewhere. "inpainted image dimensions do not match page {}" unless both are W × H.
Result<page::Rgba8, Error> compose_cleanup_layer(const page::Rgb8& cleaned, const page::Gray8& mask,
                                                 std::uint32_t width, std::uint32_t height, const EntityId& page);

// The page's text regions in the context's scope, in subtree order, with their boxes.
Result<std::vector<EntityId>, Error> collect_text_regions(const StageContext& context);

}  // namespace lurafe::pipeline::stages
